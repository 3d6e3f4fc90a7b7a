// Giveable shared memory as memfds. On the platform the giver writes into
// the block after giving it, and the receiver sees those bytes. A memfd
// sealed against writing cannot be written any more, so here the giver
// writes into a private buffer of its thread, and the bytes are copied into
// the memfd and sealed when the block leaves through a queue
// (SealGivenBlock). The receiver gets the block only through a queue
// element, never by address.
#include "sharedmem.h"
#include "doscalls.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define BLOCK_MAGIC 0x6b6f6c62u // "blok"
#define FL_GIVEABLE_BLOCK (PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE)

// The one block a thread may hold at a time. Its buffer needs no system
// call to come and go, and is wiped when the block is freed.
struct BLOCK {
  ULONG ulMagic;
  ULONG cb;     // the block's size
  int fdMemory; // the memfd that carries the block to its receiver
  PID pidGiven; // who was given read access; 0 until then
  alignas(16) char ab[CB_SHARED_BLOCK_MAX];
};

static thread_local BLOCK blkThread;

static BLOCK *BlockAt(PVOID pb) {
  return pb && pb == blkThread.ab && blkThread.ulMagic == BLOCK_MAGIC ? &blkThread : nullptr;
}

APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag) {
  if (pszName || flag != FL_GIVEABLE_BLOCK || cb == 0)
    return ERROR_INVALID_PARAMETER;
  if (cb > CB_SHARED_BLOCK_MAX || blkThread.ulMagic == BLOCK_MAGIC)
    return ERROR_NOT_ENOUGH_MEMORY;
  // The memfd gets its size, and its bytes, from SealGivenBlock.
  int fd = memfd_create("tarrow-request", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0)
    return ERROR_NOT_ENOUGH_MEMORY;
  blkThread.ulMagic = BLOCK_MAGIC;
  blkThread.cb = cb;
  blkThread.fdMemory = fd;
  blkThread.pidGiven = 0;
  *ppb = blkThread.ab;
  return NO_ERROR;
}

APIRET DosGiveSharedMem(PVOID pb, PID pid, ULONG flag) {
  BLOCK *pblk = BlockAt(pb);
  if (!pblk || pid == 0 || flag != PAG_READ)
    return ERROR_INVALID_PARAMETER;
  pblk->pidGiven = pid;
  return NO_ERROR;
}

int SealGivenBlock(PVOID pb, ULONG cb) {
  BLOCK *pblk = BlockAt(pb);
  if (!pblk || pblk->cb != cb || pblk->pidGiven == 0)
    return -1;
  const unsigned fSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  if (pwrite(pblk->fdMemory, pb, cb, 0) != (ssize_t)cb ||
      fcntl(pblk->fdMemory, F_ADD_SEALS, fSeals) != 0)
    return -1;
  return pblk->fdMemory;
}

APIRET DosFreeMem(PVOID pb) {
  BLOCK *pblk = BlockAt(pb);
  if (!pblk)
    return ERROR_INVALID_PARAMETER;
  close(pblk->fdMemory);
  memset(pblk->ab, 0, pblk->cb);
  pblk->ulMagic = 0;
  return NO_ERROR;
}
