// A queue is a SOCK_SEQPACKET socket that its owner listens on; a writer
// connects once per open, and every element is one message that carries
// its block as a sealed memfd (tarrow_queue.h).
#include "quecalls.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../tarrow_queue.h"
#include "runtime.h"
#include "sharedmem.h"

// Longest a connect or a send may block on an owner that does not read.
#define SEND_TIMEOUT_SEC 1

static APIRET ConnectQueue(int fdSocket, PCSZ pszName, uid_t uid) {
  PCSZ pszLeaf;
  int fdDir = OpenQueueDirectory(pszName, false, uid, &pszLeaf);
  if (fdDir < 0)
    return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_QUE_NAME_NOT_EXIST;
  sockaddr_un sun;
  socklen_t cb;
  APIRET rc = NO_ERROR;
  if (!QueueAddress(fdDir, pszLeaf, &sun, &cb))
    rc = ERROR_QUE_INVALID_NAME;
  else if (connect(fdSocket, (sockaddr *)&sun, cb) != 0)
    rc = ERROR_QUE_NAME_NOT_EXIST;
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
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return ERROR_QUE_NO_MEMORY;
  // Also bounds connect, which waits while the owner's backlog is full.
  timeval tv = {SEND_TIMEOUT_SEC, 0};
  uid_t uid = geteuid();
  APIRET rc = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0
                  ? ConnectQueue(fd, pszName, uid)
                  : ERROR_QUE_NO_MEMORY;
  if (rc == NO_ERROR)
    rc = OwnerOf(fd, uid, ppidOwner);
  if (rc != NO_ERROR) {
    close(fd);
    return rc;
  }
  *phq = (HQUEUE)fd;
  return NO_ERROR;
}

// One message, never a partial one: a signal before anything was sent is
// retried, a timeout or a gone owner fails the write.
static bool SendElement(int fdSocket, const QUEUEELEMENT *pel, int fdBlock) {
  iovec iov = {(void *)pel, sizeof *pel};
  alignas(cmsghdr) char achControl[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = achControl;
  msg.msg_controllen = sizeof achControl;
  cmsghdr *pcmsg = CMSG_FIRSTHDR(&msg);
  pcmsg->cmsg_level = SOL_SOCKET;
  pcmsg->cmsg_type = SCM_RIGHTS;
  pcmsg->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(pcmsg), &fdBlock, sizeof(int));
  ssize_t cb;
  while ((cb = sendmsg(fdSocket, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return cb == (ssize_t)sizeof *pel;
}

APIRET DosWriteQueue(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority) {
  if (ulPriority != 0)
    return ERROR_INVALID_PARAMETER;
  int fdBlock = SealGivenBlock(pbData, cbData);
  if (fdBlock < 0)
    return ERROR_ACCESS_DENIED;
  QUEUEELEMENT el = {ulRequest, cbData, ulPriority};
  return SendElement((int)hq, &el, fdBlock) ? NO_ERROR : ERROR_QUE_INVALID_HANDLE;
}

APIRET DosCloseQueue(HQUEUE hq) {
  return close((int)hq) == 0 ? NO_ERROR : ERROR_QUE_INVALID_HANDLE;
}
