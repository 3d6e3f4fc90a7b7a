// The GNU standard options of a program, --help and --version, taken only
// as its sole argument.
#pragma once

#include <stdio.h>

// Prints the usage text (then what pfnMoreUsage, when given, writes to
// the stream it is handed) or the version line to standard output when
// argv is exactly "PROGRAM --help" or "PROGRAM --version": returns 0, or 1
// when standard output did not take it. -1 for any other command line.
int AnswerStandardOption(int argc, char **argv, const char *pszUsage,
                         void (*pfnMoreUsage)(FILE *pfile) = nullptr);
