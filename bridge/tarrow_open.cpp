// tarrow-open: has the editor show a file, or the first place a compiler's
// output names, through libtarrow as a development environment would: the
// library is loaded by its name and its entry points found by name.
//   tarrow-open FILE[:LINE[:COLUMN]]
//   tarrow-open -        the first FILE:LINE: line on standard input
// A relative FILE goes to the queue joined to this process's working
// directory, so it needs no help from the relay to find it.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "stdoptions.h"
#include "tarrow.h"

#define CCH_LINE_MAX 8192 // one line of a compiler's output
#define CCH_NAME_MAX 260  // the longest name the library sends, with its terminator

typedef int32_t (*PFNFILE)(const char *, intptr_t);
typedef int32_t (*PFNLOCATEERROR)(int32_t, intptr_t, intptr_t, intptr_t, intptr_t);

static const char szUsage[] =
    "usage: tarrow-open FILE[:LINE[:COLUMN]]\n"
    "       tarrow-open -\n"
    "Has the editor that tarrow-relay serves show FILE, at LINE when given.\n"
    "With -, the first FILE:LINE: line on standard input, as compilers print\n"
    "them. --help and --version, alone, print this text or the version.\n";

static bool IsFile(const char *pszPath) {
  struct stat st;
  return stat(pszPath, &st) == 0 && !S_ISDIR(st.st_mode);
}

// The place in pszArg ("FILE", "FILE:LINE", "FILE:LINE:COLUMN"): cuts
// pszArg after FILE and sets *plLine (0: none). A name that is a file as a
// whole stays whole; else up to two ":digits" are taken off its end. The
// column is accepted and not used: the queue carries lines.
static void SplitPlace(char *pszArg, long *plLine) {
  *plLine = 0;
  if (IsFile(pszArg))
    return;
  for (int iField = 0; iField < 2; iField++) {
    char *pszColon = strrchr(pszArg, ':');
    if (!pszColon || pszColon == pszArg || pszColon[1] == '\0' ||
        strspn(pszColon + 1, "0123456789") != strlen(pszColon + 1))
      return;
    *plLine = strtol(pszColon + 1, nullptr, 10); // the last cut is the line
    *pszColon = '\0';
  }
}

// "FILE:LINE:" at the start of pszLine, FILE an existing file: cuts
// pszLine after FILE and sets *plLine.
static bool ParseDiagnostic(char *pszLine, long *plLine) {
  for (char *pszColon = strchr(pszLine, ':'); pszColon; pszColon = strchr(pszColon + 1, ':')) {
    size_t cchDigits = strspn(pszColon + 1, "0123456789");
    if (pszColon == pszLine || cchDigits == 0 || pszColon[1 + cchDigits] != ':')
      continue;
    *pszColon = '\0';
    if (IsFile(pszLine)) {
      *plLine = strtol(pszColon + 1, nullptr, 10);
      return true;
    }
    *pszColon = ':';
  }
  return false;
}

// The first diagnostic on standard input; reads the rest so that the
// program before the pipe is not cut off.
static bool ReadFirstDiagnostic(char *pszFile, size_t cbFile, long *plLine) {
  static char szLine[CCH_LINE_MAX];
  bool fFound = false;
  while (fgets(szLine, sizeof szLine, stdin)) {
    szLine[strcspn(szLine, "\n")] = '\0';
    if (!fFound && ParseDiagnostic(szLine, plLine) && strlen(szLine) < cbFile) {
      strcpy(pszFile, szLine);
      fFound = true;
    }
  }
  return fFound;
}

// Joins a relative name to the working directory when the whole fits the
// library's name buffer; else it goes as it is, for the relay to resolve.
static void MakeAbsolute(char *pszFile, size_t cbFile) {
  static char szDir[CCH_NAME_MAX];
  if (pszFile[0] == '/' || !getcwd(szDir, sizeof szDir))
    return;
  size_t cchDir = strlen(szDir), cchFile = strlen(pszFile);
  if (cchDir + 1 + cchFile >= CCH_NAME_MAX || cchDir + 1 + cchFile >= cbFile)
    return;
  memmove(pszFile + cchDir + 1, pszFile, cchFile + 1);
  memcpy(pszFile, szDir, cchDir);
  pszFile[cchDir] = '/';
}

int main(int argc, char **argv) {
  static char szFile[CCH_LINE_MAX];
  long lLine = 0;
  int rc = AnswerStandardOption(argc, argv, szUsage);
  if (rc >= 0)
    return rc;
  if (argc != 2 || argv[1][0] == '\0' || strlen(argv[1]) >= sizeof szFile) {
    fputs(szUsage, stderr);
    return 2;
  }
  if (strcmp(argv[1], "-") == 0) {
    if (!ReadFirstDiagnostic(szFile, sizeof szFile, &lLine)) {
      fputs("tarrow-open: no FILE:LINE: of an existing file on standard input\n", stderr);
      return 1;
    }
  } else {
    strcpy(szFile, argv[1]);
    SplitPlace(szFile, &lLine);
  }
  MakeAbsolute(szFile, sizeof szFile);

  void *pvLib = dlopen("libtarrow.so.1", RTLD_NOW | RTLD_LOCAL);
  PFNFILE pfnFile = pvLib ? (PFNFILE)dlsym(pvLib, "EDITFile") : nullptr;
  PFNLOCATEERROR pfnLocateError = pvLib ? (PFNLOCATEERROR)dlsym(pvLib, "EDITLocateError") : nullptr;
  if (!pfnFile || !pfnLocateError) {
    fprintf(stderr, "tarrow-open: %s\n", dlerror());
    return 1;
  }
  bool fOk = pfnFile(szFile, 0) == 1;
  if (fOk && lLine > 0)
    fOk = pfnLocateError((int32_t)(lLine > INT32_MAX ? INT32_MAX : lLine), 0, 0, 0, 0) == 1;
  if (!fOk) {
    fputs("tarrow-open: the editor queue did not take the request (is tarrow-relay running?)\n",
          stderr);
    return 1;
  }
  return 0;
}
