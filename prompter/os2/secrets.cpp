#include "secrets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>

void HideProcessMemory(void) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  struct rlimit rl = {0, 0};
  setrlimit(RLIMIT_CORE, &rl);
}

// One poll tells which of the three are closed (POLLNVAL); they are opened
// in order, so each open takes the lowest free number, its own.
void FillStandardHandles(void) {
  struct pollfd apfd[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (poll(apfd, 3, 0) < 0)
    return;
  for (int fd = 0; fd <= 2; fd++)
    if (apfd[fd].revents & POLLNVAL)
      open("/dev/null", fd == 1 ? O_RDONLY : O_RDWR);
}

void KeepOutOfDumps(void *pb, size_t cb) { madvise(pb, cb, MADV_DONTDUMP); }

// Locking fails under a small memlock limit; the block then stays
// swappable, which is better than no cache at all.
void KeepOutOfSwap(int idShm) { shmctl(idShm, SHM_LOCK, nullptr); }
