// A queue is a SOCK_SEQPACKET socket that its owner listens on; a writer
// connects once per open, and every element is one message that carries
// its block as a sealed memfd (tarrow_queue.h, queue_socket.h).
//
// The socket is non-blocking, so the usual request costs no extra calls;
// only an owner that is slow to take it (a full backlog) makes the writer
// wait, and then for a bounded time.
#include "quecalls.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../queue_socket.h"
#include "sharedmem.h"

// Longest a connect or a send may block on an owner that does not read.
#define SEND_TIMEOUT_SEC 1

// Makes the socket wait, at most SEND_TIMEOUT_SEC for each connect or send.
static bool WaitBounded(int fdSocket) {
  timeval tv = {SEND_TIMEOUT_SEC, 0};
  return fcntl(fdSocket, F_SETFL, 0) == 0 &&
         setsockopt(fdSocket, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

static int ConnectTo(int fdSocket, const sockaddr_un *psun, socklen_t cb) {
  if (connect(fdSocket, (const sockaddr *)psun, cb) == 0)
    return 0;
  if (errno != EAGAIN || !WaitBounded(fdSocket))
    return errno;
  return connect(fdSocket, (const sockaddr *)psun, cb) == 0 ? 0 : errno;
}

// By path while it fits an address; else through the directory's
// descriptor, which the same checks gave.
static APIRET ConnectQueue(int fdSocket, PCSZ pszName, uid_t uid) {
  sockaddr_un sun;
  socklen_t cb;
  int err = CheckedQueuePath(pszName, uid, &sun, &cb);
  int fdDir = -1;
  if (err == ENAMETOOLONG) {
    PCSZ pszLeaf;
    fdDir = OpenQueueDirectory(pszName, false, uid, &pszLeaf);
    err = fdDir < 0 ? errno : QueueAddress(fdDir, pszLeaf, &sun, &cb) ? 0 : ENAMETOOLONG;
  }
  APIRET rc = err == EACCES                                    ? ERROR_ACCESS_DENIED
              : err == ENAMETOOLONG                            ? ERROR_QUE_INVALID_NAME
              : err == 0 && ConnectTo(fdSocket, &sun, cb) == 0 ? NO_ERROR
                                                               : ERROR_QUE_NAME_NOT_EXIST;
  if (fdDir >= 0)
    close(fdDir);
  return rc;
}

// The owner's credentials as they were when it started listening.
static APIRET OwnerOf(int fdSocket, uid_t uid, PPID ppidOwner) {
  ucred cred;
  socklen_t cb = sizeof cred;
  if (getsockopt(fdSocket, SOL_SOCKET, SO_PEERCRED, &cred, &cb) != 0)
    return ERROR_QUE_NAME_NOT_EXIST;
  if (cred.uid != uid || cred.pid <= 0)
    return ERROR_ACCESS_DENIED;
  *ppidOwner = (PID)cred.pid;
  return NO_ERROR;
}

APIRET DosOpenQueue(PPID ppidOwner, PHQUEUE phq, PCSZ pszName) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return ERROR_QUE_NO_MEMORY;
  uid_t uid = geteuid();
  APIRET rc = ConnectQueue(fd, pszName, uid);
  if (rc == NO_ERROR)
    rc = OwnerOf(fd, uid, ppidOwner);
  if (rc != NO_ERROR) {
    close(fd);
    return rc;
  }
  *phq = (HQUEUE)fd;
  return NO_ERROR;
}

APIRET DosWriteQueue(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority) {
  if (ulPriority != 0)
    return ERROR_INVALID_PARAMETER;
  int fdBlock = SealGivenBlock(pbData, cbData);
  if (fdBlock < 0)
    return ERROR_ACCESS_DENIED;
  QUEUEELEMENT el = {ulRequest, cbData, ulPriority};
  int err = SendElement((int)hq, &el, fdBlock);
  if (err == EAGAIN && WaitBounded((int)hq))
    err = SendElement((int)hq, &el, fdBlock);
  return err == 0 ? NO_ERROR : ERROR_QUE_INVALID_HANDLE;
}

APIRET DosCloseQueue(HQUEUE hq) {
  return close((int)hq) == 0 ? NO_ERROR : ERROR_QUE_INVALID_HANDLE;
}
