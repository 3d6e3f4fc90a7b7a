// The shared-memory and timing calls of the Control Program interface that
// the request sender uses.
#pragma once

#include "os2def.h"

#define CB_SHARED_BLOCK_MAX 4096 // the largest block, one per thread at a time

// Allocates an unnamed giveable block of cb bytes; pszName must be NULL and
// flag PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE. A thread holds one
// block at a time, of at most CB_SHARED_BLOCK_MAX bytes.
APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag);

// Grants process pid read access (flag PAG_READ) to the block at pb.
APIRET DosGiveSharedMem(PVOID pb, PID pid, ULONG flag);

// Drops this process's access to the block at pb.
APIRET DosFreeMem(PVOID pb);

// Pauses the calling thread for msec milliseconds.
APIRET DosSleep(ULONG msec);
