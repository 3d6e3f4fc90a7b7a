// Why a run ended without a password, on request: with ORVEX_DEBUG set (to
// anything but "" or "0") each such decision writes one line to standard
// error. Without it nothing is written and nothing is asked of the system.
#pragma once

#include <stddef.h>

// Writes "PROGRAM: debug: " and the formatted text as one line. Never
// given a password; keys go through EscapeText first.
void DebugLine(const char *pszFormat, ...) __attribute__((format(printf, 1, 2)));
// Writes the line with the text between quotes, escaped (EscapeText).
void DebugQuoted(const char *pszBefore, const char *pszText, const char *pszAfter);
// Whether ORVEX_DEBUG asks for the lines, read once.
bool DebugWanted(void);
