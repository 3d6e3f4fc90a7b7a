// Keeping passwords out of core dumps, swap and other processes' reach.
#pragma once

#include <stddef.h>

// No core dump, and no access through ptrace or /proc by processes of the
// same user.
void HideProcessMemory(void);
// Best effort: keeps the segment out of core dumps and out of swap.
void ProtectSegment(int idShm, void *pb, size_t cb);
