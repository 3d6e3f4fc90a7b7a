// Cache keys for texts that are not orvex keys (an askpass prompt, a git
// credential's context): fixed in size whatever the text's length, and
// apart from orvex's own keys.
#pragma once

#include <stddef.h>

#include "sha256.h"

// A byte no typed key begins with, a letter for the kind of text, and the
// text's SHA-256 in hexadecimal.
#define CCH_DERIVED_KEY (2 + 2 * CB_SHA256)
#define KEY_ASKPASS 'A'  // an askpass prompt
#define KEY_USERNAME 'U' // a credential context's user name
#define KEY_PASSWORD 'P' // a credential context and user's password

// Writes the key (CCH_DERIVED_KEY bytes and a terminator) for the text.
void DeriveKey(char chKind, const void *pv, size_t cb, char *pszKey);
