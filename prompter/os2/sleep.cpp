// Sleeping, and the keeper's sleep that ends when its names are removed.
#include "names.h"
#include "runtime.h"

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include "deadline.h"

// How often the names are looked at without an event: a rename of a
// directory above the runtime directory, or an unmount, raises none in it.
#define NAMES_CHECK_MS 5000
#define CWAKE_MAX 4 // descriptors besides the names a wait may watch

APIRET DosSleep(ULONG msec) {
  SleepFor(msec);
  return NO_ERROR;
}

// Events in the runtime directory that can take a name away. -1 when none
// can be watched; the timer alone then looks.
static int WatchRuntimeDir(void) {
  int fdWatch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  char szDir[32];
  snprintf(szDir, sizeof szDir, "/proc/self/fd/%d", RuntimeDir());
  if (fdWatch >= 0 &&
      inotify_add_watch(fdWatch, szDir, IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                            IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
    close(fdWatch);
    fdWatch = -1;
  }
  return fdWatch;
}

bool AwaitNamesLostOr(const int *afd, int cfd) {
  struct pollfd apfd[1 + CWAKE_MAX] = {{WatchRuntimeDir(), POLLIN, 0}};
  for (int i = 0; i < cfd && i < CWAKE_MAX; i++)
    apfd[1 + i] = {afd[i], POLLIN, 0};
  alignas(struct inotify_event) char achEvents[4096];
  bool fLost;
  while (!(fLost = NamesLost())) {
    if (poll(apfd, 1 + (nfds_t)(cfd < CWAKE_MAX ? cfd : CWAKE_MAX), NAMES_CHECK_MS) <= 0)
      continue;
    while (read(apfd[0].fd, achEvents, sizeof achEvents) > 0) {
    }
    bool fWoken = false;
    for (int i = 1; i <= cfd && i <= CWAKE_MAX; i++)
      fWoken |= (apfd[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (fWoken)
      break;
  }
  if (apfd[0].fd >= 0)
    close(apfd[0].fd);
  return fLost;
}

APIRET DosWaitNamesLost(void) {
  AwaitNamesLostOr(nullptr, 0);
  return NO_ERROR;
}

// CLOCK_BOOTTIME counts time asleep, as a lifetime rule must, and is read
// without a system call (the vDSO), as a hit must.
APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf) {
  if (iStart != QSV_MS_COUNT || iLast != QSV_MS_COUNT || cbBuf < sizeof(ULONG))
    return ERROR_INVALID_PARAMETER;
  struct timespec ts;
  if (clock_gettime(CLOCK_BOOTTIME, &ts) != 0)
    return ERROR_INVALID_PARAMETER;
  *(ULONG *)pBuf = (ULONG)((uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000);
  return NO_ERROR;
}
