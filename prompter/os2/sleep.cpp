// Sleeping.
#include "doscalls.h"

#include <errno.h>
#include <time.h>

APIRET DosSleep(ULONG msec) {
  struct timespec ts = {(time_t)(msec / 1000), (long)(msec % 1000) * 1000000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return NO_ERROR;
}
