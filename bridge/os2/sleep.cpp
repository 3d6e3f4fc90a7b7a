// DosSleep, for the pause the sender keeps after each request.
#include "doscalls.h"

#include <errno.h>
#include <time.h>

// Sleeps to an absolute deadline, so that signals the host handles neither
// cut the pause short nor stretch it.
APIRET DosSleep(ULONG msec) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += msec / 1000;
  ts.tv_nsec += (long)(msec % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
  return NO_ERROR;
}
