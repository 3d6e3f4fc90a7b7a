// SHA-256 (FIPS 180-4), for deriving fixed-size cache keys from texts of
// any length.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define CB_SHA256 32

void Sha256(const void *pv, size_t cb, uint8_t abDigest[CB_SHA256]);
