// SHA-256 over one buffer, as FIPS 180-4 describes it.
#include "sha256.h"

#include <string.h>

// One word per round: round i of HashBlock adds aulRound[i] into t1, and every block uses all 64.
static const uint32_t aulRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Rotates right by c; every caller passes c from 2 to 25, so neither shift reaches 32.
static uint32_t Rotr(uint32_t ul, int c) { return ul >> c | ul << (32 - c); }

// Folds one 64-byte block into the running eight-word state in place, so blocks must come in their
// order.
static void HashBlock(uint32_t aulState[8], const uint8_t *pb) {
  uint32_t aulW[64];
  // Words are read big-endian: bytes 01 02 03 04 give 0x01020304.
  for (int i = 0; i < 16; i++)
    aulW[i] = (uint32_t)pb[4 * i] << 24 | (uint32_t)pb[4 * i + 1] << 16 |
              (uint32_t)pb[4 * i + 2] << 8 | pb[4 * i + 3];
  // Word i draws on words 2, 7, 15 and 16 back, so the schedule fills strictly upward.
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = Rotr(aulW[i - 15], 7) ^ Rotr(aulW[i - 15], 18) ^ aulW[i - 15] >> 3;
    uint32_t s1 = Rotr(aulW[i - 2], 17) ^ Rotr(aulW[i - 2], 19) ^ aulW[i - 2] >> 10;
    aulW[i] = aulW[i - 16] + s0 + aulW[i - 7] + s1;
  }
  uint32_t a[8];
  memcpy(a, aulState, sizeof a);
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = a[7] + (Rotr(a[4], 6) ^ Rotr(a[4], 11) ^ Rotr(a[4], 25)) +
                  ((a[4] & a[5]) ^ (~a[4] & a[6])) + aulRound[i] + aulW[i];
    uint32_t t2 = (Rotr(a[0], 2) ^ Rotr(a[0], 13) ^ Rotr(a[0], 22)) +
                  ((a[0] & a[1]) ^ (a[0] & a[2]) ^ (a[1] & a[2]));
    // Moves each working word up one place, dropping a[7] after t1 has used it; a[4] then holds
    // the old a[3] plus t1.
    memmove(a + 1, a, 7 * sizeof a[0]);
    a[4] += t1;
    a[0] = t1 + t2;
  }
  for (int i = 0; i < 8; i++)
    aulState[i] += a[i];
}

// The text's last partial block gets the 0x80 marker, zeros and the bit
// length; one more block when the length does not fit after the marker.
void Sha256(const void *pv, size_t cb, uint8_t abDigest[CB_SHA256]) {
  uint32_t aulState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const uint8_t *pb = (const uint8_t *)pv;
  size_t cbLeft = cb;
  for (; cbLeft >= 64; pb += 64, cbLeft -= 64)
    HashBlock(aulState, pb);
  // Two zeroed blocks, so the padding's zeros need no writing.
  uint8_t abTail[128] = {};
  memcpy(abTail, pb, cbLeft);
  abTail[cbLeft] = 0x80;
  // Marker and 8-byte length need 9 bytes: 55 left gives exactly 64, one block; 56 left leaves
  // only 7 after the marker, so two.
  size_t cbTail = cbLeft < 56 ? 64 : 128;
  // Bit length, big-endian in the tail's last 8 bytes: cb 3 gives 24, a single 0x18 in the last
  // byte.
  uint64_t cBits = (uint64_t)cb * 8;
  for (int i = 0; i < 8; i++)
    abTail[cbTail - 1 - i] = (uint8_t)(cBits >> (8 * i));
  for (size_t ib = 0; ib < cbTail; ib += 64)
    HashBlock(aulState, abTail + ib);
  // Digest byte i is byte i%4, counted from the top, of state word i/4.
  for (int i = 0; i < 32; i++)
    abDigest[i] = (uint8_t)(aulState[i / 4] >> (24 - 8 * (i % 4)));
}
