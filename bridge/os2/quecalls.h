// The queue calls that a queue's writer uses.
#pragma once

#include "os2def.h"

// Opens the existing queue pszName; gives its handle and its owner's
// process id. Fails when no live owner serves it, or when its owner is
// another user.
APIRET DosOpenQueue(PPID ppidOwner, PHQUEUE phq, PCSZ pszName);

// Writes one element: request code ulRequest, cbData bytes of the block
// pbData, which must come from DosAllocSharedMem, be cbData bytes long and
// have been given to the queue's owner. ulPriority must be 0.
APIRET DosWriteQueue(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority);

APIRET DosCloseQueue(HQUEUE hq);
