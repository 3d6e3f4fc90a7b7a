// DosRead, with which the git helper reads its request from standard input.
#include "doscalls.h"

#include <errno.h>
#include <unistd.h>

// Reads what one read returns; *pcbActual is 0 at the end of the input.
APIRET DosRead(HFILE hf, void *pBuffer, ULONG cbRead, ULONG *pcbActual) {
  ssize_t cb;
  while ((cb = read((int)hf, pBuffer, cbRead)) < 0 && errno == EINTR) {
  }
  *pcbActual = cb > 0 ? (ULONG)cb : 0;
  return cb >= 0 ? NO_ERROR : ERROR_ACCESS_DENIED;
}
