/*
 * Answers --help or --version when it is the only argument, and leaves every other command line to
 * the caller with -1.
 */
#include "stdoptions.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "version.h"

int AnswerStandardOption(int argc, char **argv, const char *pszUsage,
                         void (*pfnMoreUsage)(FILE *pfile)) {
  if (argc != 2)
    return -1;
  if (strcmp(argv[1], "--help") == 0) {
    fputs(pszUsage, stdout);
    if (pfnMoreUsage)
      pfnMoreUsage(stdout);
  } else if (strcmp(argv[1], "--version") == 0)
    printf("%s (orvex) %s\n", program_invocation_short_name, ORVEX_VERSION);
  else
    return -1;
  // A write of the text that fails turns into status 1.
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
