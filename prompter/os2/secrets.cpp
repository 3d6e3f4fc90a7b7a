#include "secrets.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>

void HideProcessMemory(void) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct rlimit rl = {0, 0};
  setrlimit(RLIMIT_CORE, &rl);
}

void FillStandardHandles(void) {
  for (int fd = 0; fd <= 2; fd++)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
      open("/dev/null", fd == 1 ? O_RDONLY : O_RDWR);
}

void KeepOutOfDumps(void *pb, size_t cb) { madvise(pb, cb, MADV_DONTDUMP); }

// Locking fails under a small memlock limit; the block then stays
// swappable, which is better than no cache at all.
void KeepOutOfSwap(int idShm) { shmctl(idShm, SHM_LOCK, nullptr); }
