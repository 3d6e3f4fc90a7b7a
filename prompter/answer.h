// The askpass dialog: a whole prompt over a hidden field, OK and Cancel.
#pragma once

#include <stddef.h>

#define CCH_ANSWER_FIELD 128 // characters the field takes
#define CB_ANSWER (CCH_ANSWER_FIELD * 4 + 1) // as UTF-8, with the terminator

// Asks with the prompt, preceded by a line saying the last answer was not
// accepted when fRetry; true with the answer in pszAnswer (CB_ANSWER
// bytes) on OK, false on Cancel, Esc, Close or no dialog at all.
bool AskAnswer(const char *pszPrompt, bool fRetry, char *pszAnswer);
