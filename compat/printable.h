// Reading UTF-8 that came from outside (a prompt from a remote host, a
// file name in a request) before it is shown on a terminal.
#pragma once

#include <stddef.h>

// The length of the UTF-8 character at pb when it is whole and in its
// shortest form (1 for ASCII); 0 for a stray or invalid byte. *pfPrintable
// says whether it is no control (C0, DEL, or C1, U+0080 to U+009F), on
// which a terminal might act.
size_t Utf8CharLength(const unsigned char *pb, bool *pfPrintable);

// Copies the text into pszOut (cbOut bytes, terminated, cut between
// escapes when it does not fit) with every byte a terminal could act on,
// every byte of no whole UTF-8 character, the backslash and the double
// quote escaped (\xHH, \\, \"), so that it shows safely between quotes.
void EscapeText(const char *pszText, char *pszOut, size_t cbOut);
