// Cutting UTF-8 text only between characters: a cut inside one would
// leave a broken sequence in a title, a field or a password.
#pragma once

#include <stddef.h>

// A byte that continues a character rather than starting one.
inline bool IsUtf8Continuation(char ch) { return ((unsigned char)ch & 0xC0) == 0x80; }

// How much of the cb bytes of UTF-8 at pch fit cbMax bytes without cutting
// a character.
inline size_t FitUtf8(const char *pch, size_t cb, size_t cbMax) {
  if (cb <= cbMax)
    return cb;
  while (cbMax > 0 && IsUtf8Continuation(pch[cbMax]))
    cbMax--;
  return cbMax;
}
