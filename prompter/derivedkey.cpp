// Cache keys derived from texts that are not orvex keys.
#include "derivedkey.h"

void DeriveKey(char chKind, const void *pv, size_t cb, char *pszKey) {
  static const char achHex[] = "0123456789abcdef";
  uint8_t abDigest[CB_SHA256];
  Sha256(pv, cb, abDigest);
  pszKey[0] = '\x01';
  pszKey[1] = chKind;
  for (int i = 0; i < CB_SHA256; i++) {
    pszKey[2 + 2 * i] = achHex[abDigest[i] >> 4];
    pszKey[3 + 2 * i] = achHex[abDigest[i] & 15];
  }
  pszKey[CCH_DERIVED_KEY] = '\0';
}
