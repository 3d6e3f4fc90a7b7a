#include "queueowner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../os2/runtime.h"

#define SEALS_REQUIRED (F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE)
#define CFD_CONTROL_MAX 8 // descriptors received per message before the rest are cut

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
  *pqo = QUEUEOWNER{-1, -1, -1, {}, 0, {}};
  APIRET rc = TakeQueue(pqo, pszName);
  if (rc != NO_ERROR)
    CloseOwnedQueue(pqo);
  return rc;
}

static void DropConnection(QUEUEOWNER *pqo, int i) {
  close(pqo->afdConnection[i]);
  pqo->afdConnection[i] = pqo->afdConnection[--pqo->cConnection];
}

static const char *AcceptWriter(QUEUEOWNER *pqo) {
  int fd = accept4(pqo->fdListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0)
    return nullptr;
  ucred cred;
  socklen_t cb = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cb) != 0 || cred.uid != geteuid()) {
    close(fd);
    return "writer of another user refused";
  }
  pqo->afdConnection[pqo->cConnection++] = fd;
  return nullptr;
}

// Keeps the one descriptor a message may carry in *pfd and closes every
// other; returns how many there were.
static int TakeDescriptors(msghdr *pmsg, int *pfd) {
  int cfd = 0;
  for (cmsghdr *pc = CMSG_FIRSTHDR(pmsg); pc; pc = CMSG_NXTHDR(pmsg, pc)) {
    if (pc->cmsg_level != SOL_SOCKET || pc->cmsg_type != SCM_RIGHTS)
      continue;
    int n = (int)((pc->cmsg_len - CMSG_LEN(0)) / sizeof(int));
    for (int i = 0; i < n; i++) {
      int fd;
      memcpy(&fd, CMSG_DATA(pc) + i * sizeof(int), sizeof fd);
      if (cfd++ == 0)
        *pfd = fd;
      else
        close(fd);
    }
  }
  if (cfd > 1)
    close(*pfd);
  return cfd;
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

// Returns the fault of a bad element, or NULL: then preq->fdBlock < 0 means
// that nothing was there (*pfEnded: the writer has gone).
static const char *ReceiveElement(int fdConnection, REQUEST *preq, bool *pfEnded) {
  alignas(cmsghdr) char achControl[CMSG_SPACE(CFD_CONTROL_MAX * sizeof(int))];
  char achData[sizeof(QUEUEELEMENT) + 1];
  iovec iov = {achData, sizeof achData};
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = achControl;
  msg.msg_controllen = sizeof achControl;
  ssize_t cb = recvmsg(fdConnection, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  *pfEnded = cb == 0 || (cb < 0 && errno != EAGAIN && errno != EINTR);
  if (cb <= 0)
    return nullptr;
  int cfd = TakeDescriptors(&msg, &preq->fdBlock);
  if (cfd != 1) {
    preq->fdBlock = -1;
    return cfd == 0 ? "element without a block" : "element with more than one descriptor";
  }
  if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC) || cb != (ssize_t)sizeof(QUEUEELEMENT))
    return "element of the wrong size";
  memcpy(&preq->el, achData, sizeof preq->el);
  return MapBlock(preq);
}

// Reads from the writer that poll marked; an ended writer is dropped.
static QUEUEREAD ServeConnection(QUEUEOWNER *pqo, int i, REQUEST *preq, const char **ppszFault) {
  bool fEnded;
  *preq = REQUEST{{}, -1, nullptr};
  const char *pszFault = ReceiveElement(pqo->afdConnection[i], preq, &fEnded);
  if (!pszFault && preq->fdBlock < 0) {
    if (fEnded)
      DropConnection(pqo, i);
    return QR_TIMEOUT;
  }
  if (pszFault) {
    ReleaseRequest(preq);
    *ppszFault = pszFault;
    return QR_DROPPED;
  }
  return QR_REQUEST;
}

QUEUEREAD ReadOwnedQueue(QUEUEOWNER *pqo, int msTimeout, const sigset_t *psetWait, REQUEST *preq,
                         const char **ppszFault) {
  timespec tsTimeout = {msTimeout / 1000, (long)(msTimeout % 1000) * 1000000L};
  for (;;) {
    pollfd apfd[CCONNECTION_MAX + 1];
    int cpfd = pqo->cConnection;
    for (int i = 0; i < cpfd; i++)
      apfd[i] = pollfd{pqo->afdConnection[i], POLLIN, 0};
    // With every place taken, new writers wait in the backlog.
    int iListen = cpfd < CCONNECTION_MAX ? cpfd++ : -1;
    if (iListen >= 0)
      apfd[iListen] = pollfd{pqo->fdListen, POLLIN, 0};
    int cReady = ppoll(apfd, (nfds_t)cpfd, msTimeout < 0 ? nullptr : &tsTimeout, psetWait);
    if (cReady < 0)
      return errno == EINTR ? QR_INTERRUPTED : QR_FAILED;
    if (cReady == 0)
      return QR_TIMEOUT;
    // Writers first, in reverse so that dropping one moves no unserved one.
    for (int i = pqo->cConnection - 1; i >= 0; i--) {
      if (!apfd[i].revents)
        continue;
      QUEUEREAD qr = ServeConnection(pqo, i, preq, ppszFault);
      if (qr != QR_TIMEOUT)
        return qr;
    }
    if (iListen >= 0 && apfd[iListen].revents && (*ppszFault = AcceptWriter(pqo)))
      return QR_DROPPED;
  }
}

void ReleaseRequest(REQUEST *preq) {
  if (preq->pszText)
    munmap((void *)preq->pszText, preq->el.cbData);
  if (preq->fdBlock >= 0)
    close(preq->fdBlock);
  *preq = REQUEST{{}, -1, nullptr};
}

void CloseOwnedQueue(QUEUEOWNER *pqo) {
  while (pqo->cConnection > 0)
    DropConnection(pqo, pqo->cConnection - 1);
  if (pqo->fdListen >= 0) {
    unlinkat(pqo->fdDir, pqo->szLeaf, 0);
    close(pqo->fdListen);
  }
  if (pqo->fdDir >= 0)
    close(pqo->fdDir);
  if (pqo->fdLock >= 0)
    close(pqo->fdLock);
  *pqo = QUEUEOWNER{-1, -1, -1, {}, 0, {}};
}
