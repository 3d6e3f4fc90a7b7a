#include "doscalls.h"

#include "deadline.h"

APIRET DosSleep(ULONG msec) {
  SleepFor(msec);
  return NO_ERROR;
}
