// DosSleep, for the pause the sender keeps after each request.
#include "doscalls.h"

#include "deadline.h"

APIRET DosSleep(ULONG msec) {
  SleepFor(msec);
  return NO_ERROR;
}
