// Sleeping and writing to a handle.
#include "doscalls.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

APIRET DosSleep(ULONG msec) {
  // Splits msec into seconds and nanoseconds: 1500 gives 1 s and 500000000 ns.
  struct timespec ts = {(time_t)(msec / 1000), (long)(msec % 1000) * 1000000};
  // A signal leaves the unslept rest in ts, so each retry sleeps only what remains.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
  return NO_ERROR;
}

// Writes everything unless the handle fails.
APIRET DosWrite(HFILE hf, const void *pBuffer, ULONG cbWrite, ULONG *pcbActual) {
  const char *pb = (const char *)pBuffer;
  ULONG cbDone = 0;
  while (cbDone < cbWrite) {
    ssize_t cb = write((int)hf, pb + cbDone, cbWrite - cbDone);
    if (cb < 0 && errno == EINTR)
      continue;
    // A zero-byte write or another error stops here; the short count is still reported, with
    // ERROR_ACCESS_DENIED.
    if (cb <= 0)
      break;
    cbDone += (ULONG)cb;
  }
  if (pcbActual)
    *pcbActual = cbDone;
  return cbDone == cbWrite ? NO_ERROR : ERROR_ACCESS_DENIED;
}
