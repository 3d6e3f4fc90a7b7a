#include "command.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "printable.h"

// The editors --editor names, with their remote-control commands. Vim's
// "+norm{line}G" goes to the last line for a line past the end, where "+N"
// fails.
static const EDITORCOMMAND aPresets[] = {
    {"emacs", "emacsclient --eval {elisp}", "emacsclient --eval {elisp}", "emacsclient --eval t",
     "emacs --daemon", 0},
    {"gvim", "gvim --servername GVIM --remote-silent {file}",
     "gvim --servername GVIM --remote-silent +norm{line}G {file}",
     "gvim --servername GVIM --remote-expr 1", "gvim --servername GVIM",
     NAME_NO_KEYS | NAME_UTF8_ONLY},
    {"code", "code -r {file}", "code -r -g {file}:{line}", nullptr, nullptr, 0},
    {"kate", "kate {file}", "kate -l {line} {file}", nullptr, nullptr, 0},
    {"gedit", "gedit {file}", "gedit +{line} {file}", nullptr, nullptr, 0},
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

// The request's place in the file system, as the editor gets it.
struct PLACE {
  const char *pszDir;  // joined before a relative name
  const char *pszFile; // as the request gave it
  long lLine;          // 1 or more
  bool fGoto;          // a line was asked for
};

// The name, absolute: a relative one joined to the sender's directory.
static bool PutName(OUTPUT *pout, const PLACE *pplace) {
  if (pplace->pszFile[0] != '/' &&
      !(Put(pout, pplace->pszDir, strlen(pplace->pszDir)) && Put(pout, "/", 1)))
    return false;
  return Put(pout, pplace->pszFile, strlen(pplace->pszFile));
}

// The bytes of psz inside a Lisp string: printable ASCII as it is, but for
// '"' and '\', every other byte as a three-digit octal escape, so the form
// is ASCII whatever the name and the Lisp side decodes it (decode-coding-string
// keeps a byte of no UTF-8 character as that raw byte, as Emacs does for a
// name it reads from a directory).
static bool PutLispBytes(OUTPUT *pout, const char *psz) {
  bool fOk = true;
  for (const unsigned char *p = (const unsigned char *)psz; fOk && *p; p++) {
    char szEscape[8];
    if (*p >= 0x20 && *p < 0x7f && *p != '"' && *p != '\\')
      fOk = Put(pout, (const char *)p, 1);
    else
      fOk = Put(pout, szEscape, (unsigned long)snprintf(szEscape, sizeof szEscape, "\\%03o", *p));
  }
  return fOk;
}

// A form that visits the file as the user would, by its plain name, so
// that its buffer shows that name, its directory and its version control
// state. Only a name that Emacs would take as remote (/method:host:) or as
// already quoted (/:) is quoted with "/:", which gives it no special meaning.
static bool PutElisp(OUTPUT *pout, const PLACE *pplace) {
  static const char szHead[] = "(let* ((f (decode-coding-string \"";
  static const char szVisit[] =
      "\" 'utf-8)) (f (if (or (file-remote-p f) (string-prefix-p \"/:\" f)) (concat \"/:\" f) f)))"
      " (find-file f)";
  char szGoto[64];
  int cchGoto = pplace->fGoto
                    ? snprintf(szGoto, sizeof szGoto, " (goto-char (point-min)) (forward-line %ld)",
                               pplace->lLine - 1)
                    : 0;
  bool fOk = Put(pout, szHead, sizeof szHead - 1);
  if (fOk && pplace->pszFile[0] != '/')
    fOk = PutLispBytes(pout, pplace->pszDir) && PutLispBytes(pout, "/");
  return fOk && PutLispBytes(pout, pplace->pszFile) && Put(pout, szVisit, sizeof szVisit - 1) &&
         Put(pout, szGoto, (unsigned long)cchGoto) && Put(pout, ")", 1);
}

// Vim's --remote types the name into the editor: '<' starts a key name
// there (<CR>, <Esc>) and control bytes are keys themselves.
static bool HoldsKeys(const char *pszFile) {
  for (const unsigned char *p = (const unsigned char *)pszFile; *p; p++)
    if (*p < 0x20 || *p == 0x7f || *p == '<')
      return true;
  return false;
}

// Vim recodes a name that is no UTF-8 and opens another file.
static bool IsUtf8(const char *psz) {
  for (const unsigned char *p = (const unsigned char *)psz; *p;) {
    bool fPrintable;
    size_t cb = Utf8CharLength(p, &fPrintable);
    if (cb == 0)
      return false;
    p += cb;
  }
  return true;
}

// Why the name cannot go to this editor, or NULL. An editor that parses
// "FILE:LINE" may take a ':N' anywhere in it for the line (code -g does),
// so there a name holding ':' is refused. The sender's directory becomes
// part of a relative name, so it is held to the same rules.
static const char *RefuseName(const PLACE *pplace, const char *pszTemplate, unsigned flName) {
  const char *pszFile = pplace->pszFile;
  const char *pszDir = pszFile[0] == '/' ? "" : pplace->pszDir;
  if (pszFile[0] == '\0')
    return "empty request: nothing to open";
  if (!pszDir)
    return "relative file name, and the sender's working directory cannot be known";
  if (flName & NAME_NO_KEYS && (HoldsKeys(pszDir) || HoldsKeys(pszFile)))
    return "file name holds what the editor would read as keys";
  if (flName & NAME_UTF8_ONLY && !(IsUtf8(pszDir) && IsUtf8(pszFile)))
    return "file name is not UTF-8, which the editor would change";
  if (strstr(pszTemplate, "{file}:") && (strchr(pszDir, ':') || strchr(pszFile, ':')))
    return "file name holds ':' where the editor looks for the line";
  return nullptr;
}

// One template word with its placeholders filled, NUL-terminated. No place:
// the word is taken as it is.
static bool PutWord(OUTPUT *pout, const char *pchWord, size_t cchWord, const PLACE *pplace) {
  char szLine[24];
  snprintf(szLine, sizeof szLine, "%ld", pplace ? pplace->lLine : 0);
  bool fOk = true;
  for (size_t i = 0; fOk && i < cchWord;) {
    const char *pch = pchWord + i;
    size_t cchLeft = cchWord - i;
    if (pplace && cchLeft >= 6 && strncmp(pch, "{file}", 6) == 0) {
      fOk = PutName(pout, pplace);
      i += 6;
    } else if (pplace && cchLeft >= 6 && strncmp(pch, "{line}", 6) == 0) {
      fOk = Put(pout, szLine, strlen(szLine));
      i += 6;
    } else if (pplace && cchLeft >= 7 && strncmp(pch, "{elisp}", 7) == 0) {
      fOk = PutElisp(pout, pplace);
      i += 7;
    } else {
      fOk = Put(pout, pch, 1);
      i++;
    }
  }
  return fOk && Put(pout, "", 1);
}

// The words of pszTemplate into apszArgv, placeholders filled from pplace.
static bool FillTemplate(const char *pszTemplate, const PLACE *pplace, char *apszArgv[],
                         OUTPUT *pout) {
  int cArg = 0;
  for (const char *p = pszTemplate; *p;) {
    size_t cch = strcspn(p, " ");
    if (cch > 0) {
      if (cArg == CARG_MAX)
        return false;
      apszArgv[cArg++] = pout->pch;
      if (!PutWord(pout, p, cch, pplace))
        return false;
    }
    p += cch + (p[cch] == ' ');
  }
  apszArgv[cArg] = nullptr;
  return true;
}

const char *BuildCommand(const EDITORCOMMAND *pcmd, const char *pszText, const char *pszDir,
                         char *apszArgv[], char *pchBuffer, unsigned long cbBuffer) {
  PLACE place = {pszDir, pszText, 1, false};
  place.fGoto = ParseGoto(pszText, &place.lLine, &place.pszFile);
  // Editors count lines from 1; nothing sensible lies before it.
  if (place.lLine < 1)
    place.lLine = 1;
  const char *pszTemplate = place.fGoto ? pcmd->pszGoto : pcmd->pszOpen;
  if (const char *pszFault = RefuseName(&place, pszTemplate, pcmd->flName))
    return pszFault;
  OUTPUT out = {pchBuffer, cbBuffer};
  return FillTemplate(pszTemplate, &place, apszArgv, &out)
             ? nullptr
             : "request too long for the editor command";
}

bool BuildPlainCommand(const char *pszTemplate, char *apszArgv[], char *pchBuffer,
                       unsigned long cbBuffer) {
  OUTPUT out = {pchBuffer, cbBuffer};
  return FillTemplate(pszTemplate, nullptr, apszArgv, &out);
}
