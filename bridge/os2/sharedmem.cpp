// Giveable shared memory as memfds. On the platform the giver writes into
// the block after giving it, and the receiver sees those bytes. A memfd
// sealed against writing cannot be written any more, so here the giver
// writes into private memory, and the bytes are copied into the memfd and
// sealed when the block leaves through a queue (SealGivenBlock). The
// receiver gets the block only through a queue element, never by address.
//
// Small blocks come from a few buffers kept in the library, claimed and
// given back atomically, so that a request costs no memory mapping; a
// larger block, or one asked for while every buffer is taken, is mapped.
#include "sharedmem.h"
#include "doscalls.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define BLOCK_MAGIC 0x6b6f6c62u // "blok"
#define FL_GIVEABLE_BLOCK (PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE)
#define CBUFFER 16     // blocks in use at once without a mapping
#define CB_BUFFER 1088 // a request of the sender's, and then some

// Kept just before the block's bytes, so that the block's address alone
// finds it.
struct BLOCKHEADER {
  ULONG ulMagic;
  ULONG cb;     // the block's size
  int fdMemory; // the memfd that carries the block to its receiver
  PID pidGiven; // who was given read access; 0 until then
};

struct BUFFER {
  bool fTaken;
  BLOCKHEADER hdr;
  alignas(16) char ab[CB_BUFFER];
};

static BUFFER abuf[CBUFFER];

static size_t CbPage() { return (size_t)sysconf(_SC_PAGESIZE); }

// The buffer that holds pb, or NULL.
static BUFFER *BufferOf(PVOID pb) {
  for (BUFFER &buf : abuf)
    if (pb == buf.ab)
      return &buf;
  return nullptr;
}

static BLOCKHEADER *HeaderOf(PVOID pb) {
  BLOCKHEADER *phdr;
  if (BUFFER *pbuf = BufferOf(pb))
    phdr = &pbuf->hdr;
  else if (pb && (uintptr_t)pb % CbPage() == 0)
    phdr = (BLOCKHEADER *)((char *)pb - CbPage());
  else
    return nullptr;
  return phdr->ulMagic == BLOCK_MAGIC ? phdr : nullptr;
}

// A free buffer for cb bytes, taken; NULL when none is.
static BUFFER *TakeBuffer(ULONG cb) {
  if (cb <= CB_BUFFER)
    for (BUFFER &buf : abuf)
      if (!__atomic_exchange_n(&buf.fTaken, true, __ATOMIC_ACQUIRE))
        return &buf;
  return nullptr;
}

APIRET DosAllocSharedMem(PPVOID ppb, PCSZ pszName, ULONG cb, ULONG flag) {
  if (pszName || flag != FL_GIVEABLE_BLOCK || cb == 0)
    return ERROR_INVALID_PARAMETER;
  // The memfd gets its size, and its bytes, from SealGivenBlock.
  int fd = memfd_create("tarrow-request", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0)
    return ERROR_NOT_ENOUGH_MEMORY;
  BLOCKHEADER *phdr;
  if (BUFFER *pbuf = TakeBuffer(cb)) {
    phdr = &pbuf->hdr;
    *ppb = pbuf->ab;
  } else {
    void *pv =
        mmap(nullptr, CbPage() + cb, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pv == MAP_FAILED) {
      close(fd);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    phdr = (BLOCKHEADER *)pv;
    *ppb = (char *)pv + CbPage();
  }
  *phdr = BLOCKHEADER{BLOCK_MAGIC, cb, fd, 0};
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
  if (BUFFER *pbuf = BufferOf(pb)) {
    memset(pbuf->ab, 0, phdr->cb); // no request stays behind in the library
    __atomic_store_n(&pbuf->fTaken, false, __ATOMIC_RELEASE);
  } else {
    munmap(phdr, CbPage() + phdr->cb);
  }
  return NO_ERROR;
}
