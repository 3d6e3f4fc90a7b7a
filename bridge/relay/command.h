// Editor commands: argument templates, the presets, and how a request line
// becomes the argument vector of one command. No shell is ever involved: a
// file name is always exactly one argument, or part of one, and it always
// reaches the editor absolute, a relative name joined to the directory of
// the process that sent it, so no editor takes it for an option (-x), a
// command (+cmd), a position (+12) or a URL (scheme:...).
#pragma once

#include <stdio.h>

#define CARG_MAX 32 // words in a template

// What an editor needs beyond that, for names to stay names.
#define NAME_NO_KEYS 0x1   // the name is typed into the editor as keys (Vim's
                           // --remote): '<' and control bytes refused
#define NAME_UTF8_ONLY 0x2 // the editor recodes other names (Vim): refused

// One editor: the template to open a file and the one to show a line, and
// for an editor the relay may start itself, the command that answers on
// standard output while it runs and the one that starts it. Words are
// separated by blanks; {file} and {line} stand for the request's file name
// and line number, {elisp} for an Emacs Lisp form that visits the file and
// goes to the line.
struct EDITORCOMMAND {
  const char *pszName;
  const char *pszOpen;
  const char *pszGoto;
  const char *pszProbe; // NULL: never started by the relay
  const char *pszStart;
  unsigned flName; // NAME_ rules of this editor
};

// The preset called pszName ("emacs", "gvim", "code", "kate", "gedit"), or
// NULL.
const EDITORCOMMAND *FindPreset(const char *pszName);

// Lists the presets, one per line, on stderr.
void ListPresets(FILE *pfile);

// A template has a program, which holds no placeholder, and at most
// CARG_MAX words.
bool IsValidTemplate(const char *pszTemplate);

// Fills apszArgv (CARG_MAX + 1 entries, NULL-terminated) for the request
// text pszText, into the caller's buffer pchBuffer of cbBuffer bytes. A
// relative name is joined to pszDir, the sender's working directory (NULL
// when it is not known). Returns NULL, or why the request cannot go to this
// editor: no name, a relative name without a directory, a name the editor
// cannot take safely, or a command that does not fit.
const char *BuildCommand(const EDITORCOMMAND *pcmd, const char *pszText, const char *pszDir,
                         char *apszArgv[], char *pchBuffer, unsigned long cbBuffer);

// Fills apszArgv as BuildCommand does for a template without placeholders
// (a probe or a start command); false when it does not fit.
bool BuildPlainCommand(const char *pszTemplate, char *apszArgv[], char *pchBuffer,
                       unsigned long cbBuffer);
