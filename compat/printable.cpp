#include "printable.h"

#include <stdint.h>
#include <string.h>

size_t Utf8CharLength(const unsigned char *pb, bool *pfPrintable) {
  // The least code point each length may carry: E0 80 80 decodes to 0, below 0x800, so it is
  // refused as overlong.
  static const uint32_t aulLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  *pfPrintable = pb[0] >= 0x20 && pb[0] < 0x7f;
  if (pb[0] < 0x80)
    return 1;
  size_t cb = pb[0] >= 0xF5 ? 0 : pb[0] >= 0xF0 ? 4 : pb[0] >= 0xE0 ? 3 : pb[0] >= 0xC2 ? 2 : 0;
  // 0x7F >> cb keeps the lead byte's payload: E2 (cb 3) gives 0x0F, so 2.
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

void EscapeText(const char *pszText, char *pszOut, size_t cbOut) {
  static const char achHex[] = "0123456789abcdef";
  size_t cbDone = 0;
  for (const unsigned char *pb = (const unsigned char *)pszText; *pb;) {
    bool fPrintable;
    size_t cb = Utf8CharLength(pb, &fPrintable);
    char achEscape[4] = {'\\', (char)*pb};
    const char *pch = (const char *)pb;
    size_t cbShown = cb;
    if (*pb == '\\' || *pb == '"') {
      pch = achEscape;
      cbShown = 2;
    } else if (cb == 0 || !fPrintable) {
      achEscape[1] = 'x';
      achEscape[2] = achHex[*pb >> 4];
      achEscape[3] = achHex[*pb & 15];
      pch = achEscape;
      cbShown = 4;
      cb = 1;
    }
    // The >= keeps a byte for the terminator, and an escape that does not fit whole ends the copy.
    if (cbDone + cbShown >= cbOut)
      break;
    memcpy(pszOut + cbDone, pch, cbShown);
    cbDone += cbShown;
    pb += cb;
  }
  if (cbOut > 0)
    pszOut[cbDone] = '\0';
}
