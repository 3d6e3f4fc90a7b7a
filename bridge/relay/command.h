// Editor commands: argument templates, the presets, and how a request line
// becomes the argument vector of one command. No shell is ever involved: a
// file name is always exactly one argument, or part of one.
#pragma once

#define CARG_MAX 32 // words in a template

// One editor: the template to open a file and the one to show a line.
// Words are separated by blanks; {file} and {line} stand for the request's
// file name and line number.
struct EDITORCOMMAND {
  const char *pszName;
  const char *pszOpen;
  const char *pszGoto;
};

// The preset called pszName ("emacs", "gvim", "code", "kate", "gedit"), or
// NULL.
const EDITORCOMMAND *FindPreset(const char *pszName);

// Lists the presets, one per line, on stderr.
void ListPresets();

// A template has a program, which holds no placeholder, and at most
// CARG_MAX words.
bool IsValidTemplate(const char *pszTemplate);

// Fills apszArgv (CARG_MAX + 1 entries, NULL-terminated) for the request
// text pszText, into the caller's buffer pchBuffer of cbBuffer bytes.
// Returns false when the command does not fit.
bool BuildCommand(const EDITORCOMMAND *pcmd, const char *pszText, char *apszArgv[],
                  char *pchBuffer, unsigned long cbBuffer);
