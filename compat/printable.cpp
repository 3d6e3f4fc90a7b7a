#include "printable.h"

#include <stdint.h>

size_t Utf8CharLength(const unsigned char *pb, bool *pfPrintable) {
  static const uint32_t aulLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  *pfPrintable = pb[0] >= 0x20 && pb[0] < 0x7f;
  if (pb[0] < 0x80)
    return 1;
  size_t cb = pb[0] >= 0xF5 ? 0 : pb[0] >= 0xF0 ? 4 : pb[0] >= 0xE0 ? 3 : pb[0] >= 0xC2 ? 2 : 0;
  uint32_t ulChar = pb[0] & (0x7F >> cb);
  for (size_t i = 1; i < cb; i++) {
    if ((pb[i] & 0xC0) != 0x80)
      return 0;
    ulChar = ulChar << 6 | (pb[i] & 0x3F);
  }
  if (cb == 0 || ulChar < aulLeast[cb] || ulChar > 0x10FFFF || (ulChar >= 0xD800 && ulChar <= 0xDFFF))
    return 0;
  *pfPrintable = ulChar >= 0xA0;
  return cb;
}
