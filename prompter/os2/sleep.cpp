// Sleeping, and the keeper's sleep that ends when its names are removed.
#include "names.h"
#include "runtime.h"

#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "deadline.h"

// How often the names are looked at without an event: a rename of a
// directory above the runtime directory, or an unmount, raises none in it.
#define NAMES_CHECK_MS 5000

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

APIRET DosWaitNamesLost(void) {
  int fdWatch = WatchRuntimeDir();
  struct pollfd pfd = {fdWatch, POLLIN, 0};
  alignas(struct inotify_event) char achEvents[4096];
  while (!NamesLost()) {
    if (poll(&pfd, 1, NAMES_CHECK_MS) > 0)
      while (read(fdWatch, achEvents, sizeof achEvents) > 0) {
      }
  }
  if (fdWatch >= 0)
    close(fdWatch);
  return NO_ERROR;
}
