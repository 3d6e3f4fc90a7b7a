#include "secrets.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>

void HideProcessMemory(void) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct rlimit rl = {0, 0};
  setrlimit(RLIMIT_CORE, &rl);
}

void KeepOutOfDumps(void *pb, size_t cb) { madvise(pb, cb, MADV_DONTDUMP); }

// Locking fails under a small memlock limit; the block then stays
// swappable, which is better than no cache at all.
void KeepOutOfSwap(int idShm) { shmctl(idShm, SHM_LOCK, nullptr); }
