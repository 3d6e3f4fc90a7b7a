// The six entry points a host calls. Only EDITFile and the locate pair do
// work; the rest succeed at once.
#include <stdio.h>
#include <string.h>

#include "sender.h"
#include "tarrow.h"

#define EXPORT __attribute__((visibility("default")))
#define CCHMAXPATH 260 // a path and its terminator
#define CB_LOCATE_REQUEST 1024

// The file the last EDITFile named; empty until then. One per process.
static char szCurrentFile[CCHMAXPATH];

EXPORT int32_t EDITConnect(void) { return 1; }

// The caller removes the arguments, so one routine serves all three names
// whatever each one is passed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattribute-alias"
#pragma GCC diagnostic ignored "-Wmissing-attributes"
EXPORT int32_t EDITShowWindow(intptr_t) __attribute__((alias("EDITConnect")));
EXPORT int32_t EDITDisconnect(void) __attribute__((alias("EDITConnect")));
#pragma GCC diagnostic pop

// A name that does not fit is refused rather than cut, and forgotten, so a
// later locate cannot reach a different file than the one asked for.
EXPORT int32_t EDITFile(const char *pszFile, intptr_t) {
  size_t cch = strnlen(pszFile, CCHMAXPATH);
  if (cch == CCHMAXPATH) {
    szCurrentFile[0] = '\0';
    return 0;
  }
  memcpy(szCurrentFile, pszFile, cch + 1);
  return SendEditorRequest(szCurrentFile);
}

EXPORT int32_t EDITLocateError(int32_t lLine, intptr_t, intptr_t, intptr_t, intptr_t) {
  if (szCurrentFile[0] == '\0')
    return 0;
  char szRequest[CB_LOCATE_REQUEST];
  snprintf(szRequest, sizeof szRequest, "+%ld %s", (long)lLine, szCurrentFile);
  return SendEditorRequest(szRequest);
}

EXPORT int32_t EDITLocate(int32_t lLine, intptr_t unused1, intptr_t unused2) {
  return EDITLocateError(lLine, unused1, unused2, 0, 0);
}
