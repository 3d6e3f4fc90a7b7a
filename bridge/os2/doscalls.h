// The shared-memory and timing calls of the Control Program interface that
// the request sender uses.
#pragma once

#include "os2def.h"

// Allocates an unnamed giveable block of cb bytes; pszName must be NULL and
// flag PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE.
APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag);

// Grants process pid read access (flag PAG_READ) to the block at pb.
APIRET DosGiveSharedMem(PVOID pb, PID pid, ULONG flag);

// Drops this process's access to the block at pb.
APIRET DosFreeMem(PVOID pb);

// Pauses the calling thread for msec milliseconds.
APIRET DosSleep(ULONG msec);
