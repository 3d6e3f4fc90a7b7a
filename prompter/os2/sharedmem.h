// The name file of a shared block: what an opener needs to find the
// segment and to check that it is the one its creator made.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SEGREC_MAGIC "orvexshm"

struct SEGREC {
  char achMagic[8];
  int32_t keyShm; // the segment's key until it is marked for removal: chosen
                  // and recorded first, so that no segment is ever unrecorded
  int32_t idShm;
  uint32_t uidOwner;
  int32_t pidCreator;
  uint32_t cb; // bytes the caller asked for; the nonce follows them, 8-aligned
  uint64_t ullNonce;
  uint32_t fReady; // 0 while the creator is still setting the segment up
};

inline size_t NonceOffset(uint32_t cb) { return (cb + 7u) & ~(size_t)7; }
inline size_t SegmentSize(uint32_t cb) { return NonceOffset(cb) + sizeof(uint64_t); }
