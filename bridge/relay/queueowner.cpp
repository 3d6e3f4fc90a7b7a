#include "queueowner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../queue_socket.h"
#include "deadline.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77 // Linux 6.5; older C library headers lack it
#endif

#define SEALS_REQUIRED (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE)

// A socket at the name that accepts a connection has a live owner that is
// not one of us (we hold the lock); one that refuses it was left by a dead
// owner and can go.
static APIRET RemoveStaleSocket(QUEUEOWNER *pqo) {
  struct stat st;
  if (fstatat(pqo->fdDir, pqo->szLeaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? NO_ERROR : ERROR_ACCESS_DENIED;
  if (!S_ISSOCK(st.st_mode))
    return ERROR_ACCESS_DENIED;
  sockaddr_un sun;
  socklen_t cb;
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || !QueueAddress(pqo->fdDir, pqo->szLeaf, &sun, &cb)) {
    if (fd >= 0)
      close(fd);
    return ERROR_QUE_NO_MEMORY;
  }
  bool fLive = connect(fd, (sockaddr *)&sun, cb) == 0 || errno == EAGAIN;
  close(fd);
  if (fLive)
    return ERROR_QUE_DUPLICATE;
  return unlinkat(pqo->fdDir, pqo->szLeaf, 0) == 0 ? NO_ERROR : ERROR_ACCESS_DENIED;
}

static APIRET ListenOn(QUEUEOWNER *pqo) {
  sockaddr_un sun;
  socklen_t cb;
  if (!QueueAddress(pqo->fdDir, pqo->szLeaf, &sun, &cb))
    return ERROR_QUE_INVALID_NAME;
  pqo->fdListen = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (pqo->fdListen < 0)
    return ERROR_QUE_NO_MEMORY;
  // Credentials ride on every message, even an empty one, and never on the
  // end of a connection: that tells the two apart (recvmsg gives 0 for
  // both). Accepted connections inherit the option.
  int fOn = 1;
  if (setsockopt(pqo->fdListen, SOL_SOCKET, SO_PASSCRED, &fOn, sizeof fOn) != 0)
    return ERROR_QUE_NO_MEMORY;
  if (bind(pqo->fdListen, (sockaddr *)&sun, cb) != 0) {
    close(pqo->fdListen); // the name is not ours to remove
    pqo->fdListen = -1;
    return ERROR_ACCESS_DENIED;
  }
  return listen(pqo->fdListen, SOMAXCONN) == 0 ? NO_ERROR : ERROR_ACCESS_DENIED;
}

static APIRET TakeQueue(QUEUEOWNER *pqo, PCSZ pszName) {
  PCSZ pszLeaf;
  pqo->fdDir = OpenQueueDirectory(pszName, true, geteuid(), &pszLeaf);
  if (pqo->fdDir < 0)
    return ERROR_ACCESS_DENIED;
  char szLock[sizeof pqo->szLeaf + 8];
  if (strlen(pszLeaf) >= sizeof pqo->szLeaf)
    return ERROR_QUE_INVALID_NAME;
  strcpy(pqo->szLeaf, pszLeaf);
  strcpy(szLock, pszLeaf);
  strcat(szLock, ".lock");
  pqo->fdLock = openat(pqo->fdDir, szLock, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (pqo->fdLock < 0)
    return ERROR_ACCESS_DENIED;
  if (flock(pqo->fdLock, LOCK_EX | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? ERROR_QUE_DUPLICATE : ERROR_ACCESS_DENIED;
  APIRET rc = RemoveStaleSocket(pqo);
  return rc != NO_ERROR ? rc : ListenOn(pqo);
}

APIRET CreateOwnedQueue(QUEUEOWNER *pqo, PCSZ pszName) {
  *pqo = QUEUEOWNER{};
  APIRET rc = TakeQueue(pqo, pszName);
  if (rc != NO_ERROR)
    CloseOwnedQueue(pqo);
  return rc;
}

static void DropWriter(QUEUEOWNER *pqo, int i) {
  close(pqo->aWriter[i].fd);
  if (pqo->aWriter[i].fdCwd >= 0)
    close(pqo->aWriter[i].fdCwd);
  pqo->aWriter[i] = pqo->aWriter[--pqo->cWriter];
}

// The writer that has waited longest, or -1.
static int OldestWriter(const QUEUEOWNER *pqo) {
  int iOldest = -1;
  for (int i = 0; i < pqo->cWriter; i++)
    if (iOldest < 0 || pqo->aWriter[i].msDeadline < pqo->aWriter[iOldest].msDeadline)
      iOldest = i;
  return iOldest;
}

// The block must be what tarrow_queue.h promises before anyone reads it.
static const char *MapBlock(REQUEST *preq) {
  struct stat st;
  if (fstat(preq->fdBlock, &st) != 0 || !S_ISREG(st.st_mode))
    return "block is no memory file";
  if (preq->el.cbData < CB_REQUEST_TRAILER || (uint64_t)st.st_size != preq->el.cbData)
    return "block size differs from element length";
  int fSeals = fcntl(preq->fdBlock, F_GET_SEALS);
  if (fSeals < 0 || (fSeals & SEALS_REQUIRED) != SEALS_REQUIRED)
    return "block is not sealed";
  // Private: what we write lands in our copy, never in the block.
  void *pv = mmap(nullptr, preq->el.cbData, PROT_READ | PROT_WRITE, MAP_PRIVATE, preq->fdBlock, 0);
  if (pv == MAP_FAILED)
    return "block cannot be mapped";
  preq->pszText = (char *)pv;
  size_t cchText = preq->el.cbData - CB_REQUEST_TRAILER;
  if (memcmp(preq->pszText + cchText, REQUEST_TRAILER, CB_REQUEST_TRAILER) != 0)
    return "block does not end in blank, line feed, NUL";
  if (memchr(preq->pszText, '\0', cchText))
    return "request text holds a NUL";
  preq->pszText[cchText] = '\0';
  return nullptr;
}

// Receives from writer i; whatever it is but RV_NOTHING ends the
// connection, one element or none.
static RECEIVED ReceiveFrom(QUEUEOWNER *pqo, int i, REQUEST *preq, const char **ppszFault) {
  *preq = REQUEST{};
  if (pqo->aWriter[i].fForeign) {
    DropWriter(pqo, i);
    *ppszFault = "writer of another user refused";
    return RV_BAD;
  }
  RECEIVED rv = ReceiveElement(pqo->aWriter[i].fd, &preq->el, &preq->fdBlock, ppszFault);
  if (rv == RV_ELEMENT && (*ppszFault = MapBlock(preq)))
    rv = RV_BAD;
  if (rv == RV_ELEMENT) {
    preq->fdCwd = pqo->aWriter[i].fdCwd; // the request's now
    pqo->aWriter[i].fdCwd = -1;
  }
  if (rv != RV_NOTHING)
    DropWriter(pqo, i);
  if (rv == RV_BAD)
    ReleaseRequest(preq);
  return rv;
}

// True with *pqr set when rv is something to hand out. A writer that left
// without an element is not (a relay checking for a live owner does that).
static bool Outcome(RECEIVED rv, QUEUEREAD *pqr) {
  *pqr = rv == RV_BAD ? QR_DROPPED : QR_REQUEST;
  return rv == RV_BAD || rv == RV_ELEMENT;
}

// Writer i's time is up, or its place is needed: it is served if its
// element has come after all, else dropped.
static bool ExpireWriter(QUEUEOWNER *pqo, int i, REQUEST *preq, const char **ppszFault,
                         QUEUEREAD *pqr) {
  RECEIVED rv = ReceiveFrom(pqo, i, preq, ppszFault);
  if (rv == RV_NOTHING) {
    DropWriter(pqo, i);
    *ppszFault = "writer sent nothing in time";
    rv = RV_BAD;
  }
  return Outcome(rv, pqr);
}

// The writer's working directory, or -1 (queueowner.h says how).
static int OpenWriterCwd(int fdWriter, pid_t pid) {
  int fdPid;
  socklen_t cb = sizeof fdPid;
  if (getsockopt(fdWriter, SOL_SOCKET, SO_PEERPIDFD, &fdPid, &cb) != 0)
    return -1;
  char szCwd[32];
  snprintf(szCwd, sizeof szCwd, "/proc/%d/cwd", (int)pid);
  int fdCwd = open(szCwd, O_PATH | O_DIRECTORY | O_CLOEXEC);
  pollfd pfd = {fdPid, POLLIN, 0};
  bool fRunning = poll(&pfd, 1, 0) == 0;
  close(fdPid);
  if (fdCwd >= 0 && !fRunning) {
    close(fdCwd);
    fdCwd = -1;
  }
  return fdCwd;
}

// Accepts the next writer from the backlog; false when none waits. One of
// another user is kept only to be refused when it is served.
static bool AcceptWriter(QUEUEOWNER *pqo) {
  int fd = accept4(pqo->fdListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0)
    return false;
  ucred cred;
  socklen_t cb = sizeof cred;
  bool fOwn = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cb) == 0 && cred.uid == geteuid();
  pqo->aWriter[pqo->cWriter++] =
      WRITER{fd, MonotonicMs() + MS_WRITER_IDLE,
             fOwn && pqo->fWriterCwd ? OpenWriterCwd(fd, cred.pid) : -1, !fOwn};
  return true;
}

// Takes the next writer from the backlog and serves it at once: its element
// is usually there already. With every place taken, the writer that has
// waited longest makes room first.
static bool TakeWriter(QUEUEOWNER *pqo, REQUEST *preq, const char **ppszFault, QUEUEREAD *pqr) {
  if (pqo->cWriter == CWRITER_MAX && ExpireWriter(pqo, OldestWriter(pqo), preq, ppszFault, pqr))
    return true;
  return AcceptWriter(pqo) && Outcome(ReceiveFrom(pqo, pqo->cWriter - 1, preq, ppszFault), pqr);
}

bool AcceptWriters(QUEUEOWNER *pqo) {
  while (pqo->cWriter < CWRITER_MAX && AcceptWriter(pqo)) {
  }
  return pqo->cWriter < CWRITER_MAX;
}

// ppoll until msWake (INT64_MAX: no limit).
static int WaitReady(pollfd *apfd, int cpfd, int64_t msWake, const sigset_t *psetWait) {
  int64_t ms = msWake - MonotonicMs();
  ms = ms < 0 ? 0 : ms;
  timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
  return ppoll(apfd, (nfds_t)cpfd, msWake == INT64_MAX ? nullptr : &ts, psetWait);
}

QUEUEREAD ReadOwnedQueue(QUEUEOWNER *pqo, int msTimeout, const sigset_t *psetWait, REQUEST *preq,
                         const char **ppszFault) {
  int64_t msEnd = msTimeout < 0 ? INT64_MAX : MonotonicMs() + msTimeout;
  for (;;) {
    QUEUEREAD qr;
    int iOldest = OldestWriter(pqo);
    int64_t msWake = iOldest >= 0 && pqo->aWriter[iOldest].msDeadline < msEnd
                         ? pqo->aWriter[iOldest].msDeadline
                         : msEnd;
    if (iOldest >= 0 && pqo->aWriter[iOldest].msDeadline <= MonotonicMs()) {
      if (ExpireWriter(pqo, iOldest, preq, ppszFault, &qr))
        return qr;
      continue;
    }
    // The listening socket is always watched, however many writers wait.
    pollfd apfd[CWRITER_MAX + 1];
    int cpfd = pqo->cWriter;
    for (int i = 0; i < cpfd; i++)
      apfd[i] = pollfd{pqo->aWriter[i].fd, POLLIN, 0};
    apfd[cpfd++] = pollfd{pqo->fdListen, POLLIN, 0};
    if (WaitReady(apfd, cpfd, msWake, psetWait) < 0)
      return errno == EINTR ? QR_INTERRUPTED : QR_FAILED;
    // Writers first, in reverse so that dropping one moves no unserved one.
    for (int i = cpfd - 2; i >= 0; i--)
      if (apfd[i].revents && Outcome(ReceiveFrom(pqo, i, preq, ppszFault), &qr))
        return qr;
    if (apfd[cpfd - 1].revents && TakeWriter(pqo, preq, ppszFault, &qr))
      return qr;
    if (MonotonicMs() >= msEnd)
      return QR_TIMEOUT;
  }
}

void ReleaseRequest(REQUEST *preq) {
  if (preq->pszText)
    munmap((void *)preq->pszText, preq->el.cbData);
  if (preq->fdBlock >= 0)
    close(preq->fdBlock);
  if (preq->fdCwd >= 0)
    close(preq->fdCwd);
  *preq = REQUEST{};
}

bool WriterDirectory(const REQUEST *preq, char *pszDir, unsigned long cbDir) {
  char szLink[32];
  snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", preq->fdCwd);
  ssize_t cch = preq->fdCwd >= 0 ? readlink(szLink, pszDir, cbDir - 1) : -1;
  if (cch <= 0 || (size_t)cch >= cbDir - 1 || pszDir[0] != '/')
    return false;
  pszDir[cch] = '\0';
  // The name must still lead to the directory itself: a removed one reads
  // as "PATH (deleted)", a moved one as where it was.
  struct stat stOpen, stNamed;
  return fstat(preq->fdCwd, &stOpen) == 0 && stat(pszDir, &stNamed) == 0 &&
         stOpen.st_dev == stNamed.st_dev && stOpen.st_ino == stNamed.st_ino;
}

void CloseOwnedQueue(QUEUEOWNER *pqo) {
  while (pqo->cWriter > 0)
    DropWriter(pqo, pqo->cWriter - 1);
  if (pqo->fdListen >= 0) {
    unlinkat(pqo->fdDir, pqo->szLeaf, 0);
    close(pqo->fdListen);
  }
  if (pqo->fdDir >= 0)
    close(pqo->fdDir);
  if (pqo->fdLock >= 0)
    close(pqo->fdLock);
  *pqo = QUEUEOWNER{};
}
