#include "debug.h"

#include "printable.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define CB_LINE 1024 // one line, cut when longer
#define CB_QUOTED 512 // an escaped text in a line, cut when longer

bool DebugWanted(void) {
  static int iWanted = -1;
  if (iWanted < 0) {
    const char *psz = getenv("ORVEX_DEBUG");
    iWanted = psz && *psz && strcmp(psz, "0") != 0;
  }
  return iWanted;
}

void DebugQuoted(const char *pszBefore, const char *pszText, const char *pszAfter) {
  if (!DebugWanted())
    return;
  char szEscaped[CB_QUOTED];
  EscapeText(pszText, szEscaped, sizeof szEscaped);
  DebugLine("%s\"%s\"%s", pszBefore, szEscaped, pszAfter);
}

// One write, so that the lines of concurrent runs never mix.
void DebugLine(const char *pszFormat, ...) {
  if (!DebugWanted())
    return;
  int err = errno;
  char ach[CB_LINE];
  int cch = snprintf(ach, sizeof ach - 1, "%s: debug: ", program_invocation_short_name);
  va_list va;
  va_start(va, pszFormat);
  if (cch > 0 && (size_t)cch < sizeof ach - 1)
    vsnprintf(ach + cch, sizeof ach - 1 - (size_t)cch, pszFormat, va);
  va_end(va);
  size_t cb = strlen(ach);
  ach[cb++] = '\n';
  ssize_t cbWritten = write(2, ach, cb);
  (void)cbWritten; // nothing to do about a standard error that refuses
  errno = err;
}
