// Finding another program installed beside the running one, through
// /proc/self/exe rather than the environment or argv[0], which the caller
// chooses.
#include "sibling.h"

#include <string.h>
#include <unistd.h>

bool QuerySiblingPath(const char *pszName, char *pszPath, size_t cbPath) {
  ssize_t cb = readlink("/proc/self/exe", pszPath, cbPath);
  if (cb <= 0 || (size_t)cb >= cbPath)
    return false;
  pszPath[cb] = '\0';
  char *pszSlash = strrchr(pszPath, '/');
  size_t cbName = strlen(pszName) + 1;
  if (!pszSlash || (size_t)(pszSlash + 1 - pszPath) + cbName > cbPath)
    return false;
  memcpy(pszSlash + 1, pszName, cbName);
  return true;
}
