// DosWrite, with which the programs answer on standard output: every byte,
// or a failure that the caller turns into its status.
#include "doscalls.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

// Waits out a handle that the caller made non-blocking, instead of taking
// its EAGAIN for a failure.
static ssize_t WriteSome(int fd, const char *pb, size_t cb) {
  ssize_t cbDone;
  while ((cbDone = write(fd, pb, cb)) < 0 && (errno == EINTR || errno == EAGAIN)) {
    struct pollfd pfd = {fd, POLLOUT, 0};
    if (errno == EAGAIN && poll(&pfd, 1, -1) < 0 && errno != EINTR)
      break;
  }
  return cbDone;
}

// Writes everything unless the handle fails. A reader that went away is a
// failure like any other (EPIPE), not a SIGPIPE that would end the process
// with no status of its own: the signal is held off for the write and a
// SIGPIPE that the write raised is taken back; the caller's disposition
// stays as it was.
APIRET DosWrite(HFILE hf, const void *pBuffer, ULONG cbWrite, ULONG *pcbActual) {
  sigset_t sigsPipe, sigsOld, sigsPending;
  sigemptyset(&sigsPipe);
  sigaddset(&sigsPipe, SIGPIPE);
  sigprocmask(SIG_BLOCK, &sigsPipe, &sigsOld);
  // Only a SIGPIPE that was blocked already can be pending.
  bool fPipePending = sigismember(&sigsOld, SIGPIPE) && sigpending(&sigsPending) == 0 &&
                      sigismember(&sigsPending, SIGPIPE);
  const char *pb = (const char *)pBuffer;
  ULONG cbDone = 0;
  ssize_t cb = 0;
  while (cbDone < cbWrite && (cb = WriteSome((int)hf, pb + cbDone, cbWrite - cbDone)) > 0)
    cbDone += (ULONG)cb;
  if (cb < 0 && errno == EPIPE && !fPipePending) {
    const struct timespec tsNow = {0, 0};
    sigtimedwait(&sigsPipe, nullptr, &tsNow);
  }
  sigprocmask(SIG_SETMASK, &sigsOld, nullptr);
  if (pcbActual)
    *pcbActual = cbDone;
  return cbDone == cbWrite ? NO_ERROR : ERROR_ACCESS_DENIED;
}
