// Editor commands: argument templates, the presets, and how a request line
// becomes the argument vector of one command. No shell is ever involved: a
// file name is always exactly one argument, or part of one, and it always
// begins with "/" or "./", so no editor takes it for an option (-x), a
// command (+cmd), a position (+12) or a URL (scheme:...).
#pragma once

#include <stdio.h>

#define CARG_MAX 32 // words in a template

// What an editor needs beyond that, for names to stay names.
#define NAME_QUOTE_ABSOLUTE 0x1 // "/:" before an absolute name: Emacs then gives
                                // it no special meaning (remote hosts, ~, $)
#define NAME_NO_KEYS 0x2        // the name is typed into the editor as keys
                                // (Vim's --remote): '<' and control bytes refused

// One editor: the template to open a file and the one to show a line.
// Words are separated by blanks; {file} and {line} stand for the request's
// file name and line number.
struct EDITORCOMMAND {
  const char *pszName;
  const char *pszOpen;
  const char *pszGoto;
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
// text pszText, into the caller's buffer pchBuffer of cbBuffer bytes.
// Returns NULL, or why the request cannot go to this editor: no name, a
// name the editor cannot take safely, or a command that does not fit.
const char *BuildCommand(const EDITORCOMMAND *pcmd, const char *pszText, char *apszArgv[],
                         char *pchBuffer, unsigned long cbBuffer);
