// Giveable shared memory as memfds. On the platform the giver writes into
// the block after giving it, and the receiver sees those bytes. A memfd
// sealed against writing cannot be written any more, so here the giver
// writes into a private page run, and the bytes are copied into the memfd
// and sealed when the block leaves through a queue (SealGivenBlock). The
// receiver gets the block only through a queue element, never by address.
#include "doscalls.h"
#include "sharedmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#define BLOCK_MAGIC 0x6b6f6c62u // "blok"
#define FL_GIVEABLE_BLOCK (PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE)

// Kept in the page before the block's bytes, so that the block's address
// alone finds it.
struct BLOCKHEADER {
  ULONG ulMagic;
  ULONG cb;     // the block's size; the header page precedes it
  int fdMemory; // the memfd that carries the block to its receiver
  PID pidGiven; // who was given read access; 0 until then
};

static size_t CbPage() { return (size_t)sysconf(_SC_PAGESIZE); }

static BLOCKHEADER *HeaderOf(PVOID pb) {
  if (!pb || (uintptr_t)pb % CbPage() != 0)
    return nullptr;
  BLOCKHEADER *phdr = (BLOCKHEADER *)((char *)pb - CbPage());
  return phdr->ulMagic == BLOCK_MAGIC ? phdr : nullptr;
}

APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag) {
  if (pszName || flag != FL_GIVEABLE_BLOCK || cb == 0)
    return ERROR_INVALID_PARAMETER;
  int fd = memfd_create("tarrow-request", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0)
    return ERROR_NOT_ENOUGH_MEMORY;
  // The memfd gets its size, and its bytes, from SealGivenBlock.
  void *pv =
      mmap(nullptr, CbPage() + cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pv == MAP_FAILED) {
    close(fd);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  *(BLOCKHEADER *)pv = BLOCKHEADER{BLOCK_MAGIC, cb, fd, 0};
  *ppb = (char *)pv + CbPage();
  return NO_ERROR;
}

APIRET DosGiveSharedMem(PVOID pb, PID pid, ULONG flag) {
  BLOCKHEADER *phdr = HeaderOf(pb);
  if (!phdr || pid == 0 || flag != PAG_READ)
    return ERROR_INVALID_PARAMETER;
  phdr->pidGiven = pid;
  return NO_ERROR;
}

int SealGivenBlock(PVOID pb, ULONG cb) {
  BLOCKHEADER *phdr = HeaderOf(pb);
  if (!phdr || phdr->cb != cb || phdr->pidGiven == 0)
    return -1;
  const unsigned fSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
  if (pwrite(phdr->fdMemory, pb, cb, 0) != (ssize_t)cb ||
      fcntl(phdr->fdMemory, F_ADD_SEALS, fSeals) != 0)
    return -1;
  return phdr->fdMemory;
}

APIRET DosFreeMem(PVOID pb) {
  BLOCKHEADER *phdr = HeaderOf(pb);
  if (!phdr)
    return ERROR_INVALID_PARAMETER;
  close(phdr->fdMemory);
  phdr->ulMagic = 0;
  munmap(phdr, CbPage() + phdr->cb);
  return NO_ERROR;
}
