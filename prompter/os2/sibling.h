// Finding another program installed beside the running one.
#pragma once

#include <stddef.h>

// The path of the program named pszName in the running executable's
// folder; false when it does not fit cbPath.
bool QuerySiblingPath(const char *pszName, char *pszPath, size_t cbPath);
