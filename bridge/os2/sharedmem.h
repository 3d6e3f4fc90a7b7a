// What the queue layer needs of a block from DosAllocSharedMem.
#pragma once

#include "os2def.h"

// Makes the block at pb, whose size must be cb, read-only for good and
// returns its descriptor, still owned by the block (DosFreeMem closes it).
// Fails with -1 when pb is no block of that size or was not given.
int SealGivenBlock(PVOID pb, ULONG cb);
