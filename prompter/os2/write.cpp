// Writing to a handle.
#include "doscalls.h"

#include <errno.h>
#include <unistd.h>

// Writes everything unless the handle fails.
APIRET DosWrite(HFILE hf, const void *pBuffer, ULONG cbWrite, ULONG *pcbActual) {
  const char *pb = (const char *)pBuffer;
  ULONG cbDone = 0;
  while (cbDone < cbWrite) {
    ssize_t cb = write((int)hf, pb + cbDone, cbWrite - cbDone);
    if (cb < 0 && errno == EINTR)
      continue;
    if (cb <= 0)
      break;
    cbDone += (ULONG)cb;
  }
  if (pcbActual)
    *pcbActual = cbDone;
  return cbDone == cbWrite ? NO_ERROR : ERROR_ACCESS_DENIED;
}
