#include "command.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The editors --editor names, with their remote-control commands.
static const EDITORCOMMAND aPresets[] = {
    {"emacs", "emacsclient -n {file}", "emacsclient -n +{line} {file}", NAME_QUOTE_ABSOLUTE},
    {"gvim", "gvim --remote-silent {file}", "gvim --remote-silent +{line} {file}", NAME_NO_KEYS},
    {"code", "code -r {file}", "code -r -g {file}:{line}", 0},
    {"kate", "kate {file}", "kate -l {line} {file}", 0},
    {"gedit", "gedit {file}", "gedit +{line} {file}", 0},
};

const EDITORCOMMAND *FindPreset(const char *pszName) {
  for (const EDITORCOMMAND &cmd : aPresets)
    if (strcmp(cmd.pszName, pszName) == 0)
      return &cmd;
  return nullptr;
}

void ListPresets(FILE *pfile) {
  for (const EDITORCOMMAND &cmd : aPresets)
    fprintf(pfile, "  %-6s %s | %s\n", cmd.pszName, cmd.pszOpen, cmd.pszGoto);
}

bool IsValidTemplate(const char *pszTemplate) {
  int cWord = 0;
  for (const char *p = pszTemplate; *p; p++)
    if (*p != ' ' && (p == pszTemplate || p[-1] == ' '))
      cWord++;
  // The program itself never comes from a request.
  const char *pszProgram = pszTemplate + strspn(pszTemplate, " ");
  return cWord > 0 && cWord <= CARG_MAX && !memchr(pszProgram, '{', strcspn(pszProgram, " "));
}

// "+LINE FILE" asks for a line; anything else is a file name to open.
static bool ParseGoto(const char *pszText, long *plLine, const char **ppszFile) {
  const char *p = pszText + 1;
  if (pszText[0] != '+')
    return false;
  p += *p == '-';
  if (*p < '0' || *p > '9')
    return false;
  p += strspn(p, "0123456789");
  if (*p != ' ')
    return false;
  errno = 0;
  *plLine = strtol(pszText + 1, nullptr, 10);
  *ppszFile = p + 1;
  return errno == 0;
}

// Appends to the output, failing once it is full.
struct OUTPUT {
  char *pch;
  unsigned long cbLeft;
};

static bool Put(OUTPUT *pout, const char *pch, unsigned long cb) {
  if (cb > pout->cbLeft)
    return false;
  memcpy(pout->pch, pch, cb);
  pout->pch += cb;
  pout->cbLeft -= cb;
  return true;
}

// What goes before the name: "./" keeps a relative name from reading as
// anything but a file; an absolute one begins with "/" already.
static const char *NamePrefix(const char *pszFile, unsigned flName) {
  if (pszFile[0] != '/')
    return "./";
  return flName & NAME_QUOTE_ABSOLUTE ? "/:" : "";
}

// Vim's --remote types the name into the editor: '<' starts a key name
// there (<CR>, <Esc>) and control bytes are keys themselves.
static bool HoldsKeys(const char *pszFile) {
  for (const unsigned char *p = (const unsigned char *)pszFile; *p; p++)
    if (*p < 0x20 || *p == 0x7f || *p == '<')
      return true;
  return false;
}

// Why the name cannot go to this editor, or NULL. An editor that parses
// "FILE:LINE" may take a ':N' anywhere in it for the line (code -g does),
// so there a name holding ':' is refused.
static const char *RefuseName(const char *pszFile, const char *pszTemplate, unsigned flName) {
  if (pszFile[0] == '\0')
    return "empty request: nothing to open";
  if (flName & NAME_NO_KEYS && HoldsKeys(pszFile))
    return "file name holds what the editor would read as keys";
  if (strstr(pszTemplate, "{file}:") && strchr(pszFile, ':'))
    return "file name holds ':' where the editor looks for the line";
  return nullptr;
}

// One template word with its placeholders filled, NUL-terminated.
static bool PutWord(OUTPUT *pout, const char *pchWord, size_t cchWord, const char *pszFile,
                    unsigned flName, long lLine) {
  char szLine[24];
  snprintf(szLine, sizeof szLine, "%ld", lLine);
  const char *pszPrefix = NamePrefix(pszFile, flName);
  bool fOk = true;
  for (size_t i = 0; fOk && i < cchWord;) {
    if (i + 6 <= cchWord && strncmp(pchWord + i, "{file}", 6) == 0) {
      fOk = Put(pout, pszPrefix, strlen(pszPrefix)) && Put(pout, pszFile, strlen(pszFile));
      i += 6;
    } else if (i + 6 <= cchWord && strncmp(pchWord + i, "{line}", 6) == 0) {
      fOk = Put(pout, szLine, strlen(szLine));
      i += 6;
    } else {
      fOk = Put(pout, pchWord + i, 1);
      i++;
    }
  }
  return fOk && Put(pout, "", 1);
}

const char *BuildCommand(const EDITORCOMMAND *pcmd, const char *pszText, char *apszArgv[],
                         char *pchBuffer, unsigned long cbBuffer) {
  static const char szTooLong[] = "request too long for the editor command";
  long lLine = 1;
  const char *pszFile = pszText;
  bool fGoto = ParseGoto(pszText, &lLine, &pszFile);
  // Editors count lines from 1; nothing sensible lies before it.
  if (lLine < 1)
    lLine = 1;
  const char *pszTemplate = fGoto ? pcmd->pszGoto : pcmd->pszOpen;
  if (const char *pszFault = RefuseName(pszFile, pszTemplate, pcmd->flName))
    return pszFault;
  OUTPUT out = {pchBuffer, cbBuffer};
  int cArg = 0;
  for (const char *p = pszTemplate; *p;) {
    size_t cch = strcspn(p, " ");
    if (cch > 0) {
      if (cArg == CARG_MAX)
        return szTooLong;
      apszArgv[cArg++] = out.pch;
      if (!PutWord(&out, p, cch, pszFile, pcmd->flName, lLine))
        return szTooLong;
    }
    p += cch + (p[cch] == ' ');
  }
  apszArgv[cArg] = nullptr;
  return nullptr;
}
