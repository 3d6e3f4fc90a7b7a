#include "queue_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtimedir.h"

#define CCH_COMPONENT_MAX 255
#define CFD_CONTROL_MAX 8 // descriptors received per message before the rest are cut

// One component of a queue name: not empty, not "." or "..", not too long.
static bool IsValidComponent(const char *pch, size_t cch) {
  return cch > 0 && cch <= CCH_COMPONENT_MAX && strncmp(pch, ".", cch) != 0 &&
         strncmp(pch, "..", cch) != 0;
}

int OpenQueueDirectory(const char *pszName, bool fCreate, uid_t uid, const char **ppszLeaf) {
  if (pszName[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  // Queues live in the user's runtime directory itself, else in
  // /tmp/tarrow-UID, the only one of them ever created here.
  int fdDir = OpenRuntimeDir(nullptr, "tarrow", fCreate, uid);
  const char *psz = pszName + 1;
  for (const char *pszSlash; fdDir >= 0 && (pszSlash = strchr(psz, '/')); psz = pszSlash + 1) {
    char szComponent[CCH_COMPONENT_MAX + 1];
    size_t cch = (size_t)(pszSlash - psz);
    int fdNext = -1;
    if (IsValidComponent(psz, cch)) {
      memcpy(szComponent, psz, cch);
      szComponent[cch] = '\0';
      fdNext = OpenPrivateDir(fdDir, szComponent, fCreate, uid);
    } else {
      errno = EINVAL;
    }
    int err = errno;
    close(fdDir);
    errno = err;
    fdDir = fdNext;
  }
  if (fdDir >= 0 && !IsValidComponent(psz, strlen(psz))) {
    close(fdDir);
    errno = EINVAL;
    return -1;
  }
  *ppszLeaf = psz;
  return fdDir;
}

bool QueueAddress(int fdDir, const char *pszLeaf, sockaddr_un *psun, socklen_t *pcb) {
  memset(psun, 0, sizeof *psun);
  psun->sun_family = AF_UNIX;
  int cch = snprintf(psun->sun_path, sizeof psun->sun_path, "/proc/self/fd/%d/%s", fdDir, pszLeaf);
  if (cch < 0 || (size_t)cch >= sizeof psun->sun_path)
    return false;
  *pcb = (socklen_t)(offsetof(sockaddr_un, sun_path) + (size_t)cch + 1);
  return true;
}

// 0 when the directory at pszPath, its last component not followed, is
// private to uid; else ENOENT or another errno of fstatat, or EACCES.
static int CheckPrivatePath(const char *pszPath, uid_t uid) {
  struct stat st;
  if (fstatat(AT_FDCWD, pszPath, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno;
  return S_ISDIR(st.st_mode) && st.st_uid == uid && (st.st_mode & 077) == 0 ? 0 : EACCES;
}

// The runtime directory OpenRuntimeDir would choose, written to pszPath:
// $XDG_RUNTIME_DIR, else /run/user/UID, else /tmp/tarrow-UID, the first
// that is private. Returns its length, or minus an errno: -ENAMETOOLONG
// when $XDG_RUNTIME_DIR is too long to be checked here, else the last
// one's, as OpenRuntimeDir fails with it.
static int RuntimePath(uid_t uid, char *pszPath, size_t cbPath) {
  const char *pszXdg = getenv("XDG_RUNTIME_DIR");
  int cch;
  if (pszXdg && pszXdg[0] == '/') {
    if ((cch = snprintf(pszPath, cbPath, "%s", pszXdg)) < 0 || (size_t)cch >= cbPath)
      return -ENAMETOOLONG;
    if (CheckPrivatePath(pszPath, uid) == 0)
      return cch;
  }
  static const char *const apszFormat[] = {"/run/user/%u", "/tmp/tarrow-%u"};
  int err = ENOENT;
  for (const char *pszFormat : apszFormat)
    if ((cch = snprintf(pszPath, cbPath, pszFormat, (unsigned)uid)) > 0 &&
        (err = CheckPrivatePath(pszPath, uid)) == 0)
      return cch;
  return -err;
}

int CheckedQueuePath(const char *pszName, uid_t uid, sockaddr_un *psun, socklen_t *pcb) {
  memset(psun, 0, sizeof *psun);
  psun->sun_family = AF_UNIX;
  char *pszPath = psun->sun_path;
  int cchBase = RuntimePath(uid, pszPath, sizeof psun->sun_path);
  if (cchBase < 0)
    return -cchBase;
  if (pszName[0] != '/')
    return EINVAL;
  size_t cch = (size_t)cchBase + strlen(pszName);
  if (cch >= sizeof psun->sun_path)
    return ENAMETOOLONG;
  strcpy(pszPath + cchBase, pszName);
  // Each directory below the base in turn, cut at its slash.
  for (char *pszSlash = pszPath + cchBase; pszSlash; pszSlash = strchr(pszSlash + 1, '/')) {
    const char *pszComponent = pszSlash + 1;
    char *pszNext = strchr(pszSlash + 1, '/');
    size_t cchComponent = pszNext ? (size_t)(pszNext - pszComponent) : strlen(pszComponent);
    if (!IsValidComponent(pszComponent, cchComponent))
      return EINVAL;
    if (!pszNext)
      break;
    *pszNext = '\0';
    int err = CheckPrivatePath(pszPath, uid);
    *pszNext = '/';
    if (err != 0)
      return err;
  }
  *pcb = (socklen_t)(offsetof(sockaddr_un, sun_path) + cch + 1);
  return 0;
}

int SendElement(int fdSocket, const QUEUEELEMENT *pel, int fdBlock) {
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
  if (cb < 0)
    return errno;
  return cb == (ssize_t)sizeof *pel ? 0 : EMSGSIZE;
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

RECEIVED ReceiveElement(int fdWriter, QUEUEELEMENT *pel, int *pfdBlock, const char **ppszFault) {
  alignas(cmsghdr) char
      achControl[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(CFD_CONTROL_MAX * sizeof(int))];
  char achData[sizeof(QUEUEELEMENT) + 1];
  iovec iov = {achData, sizeof achData};
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = achControl;
  msg.msg_controllen = sizeof achControl;
  *pfdBlock = -1;
  ssize_t cb = recvmsg(fdWriter, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  if (cb < 0)
    return errno == EAGAIN || errno == EINTR ? RV_NOTHING : RV_ENDED;
  if (cb == 0 && msg.msg_controllen == 0)
    return RV_ENDED; // no credentials: the writer has gone, sending nothing
  int cfd = TakeDescriptors(&msg, pfdBlock);
  if (cfd != 1) {
    *pfdBlock = -1;
    *ppszFault = cfd == 0 ? "element without a block" : "element with more than one descriptor";
    return RV_BAD;
  }
  if (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC) || cb != (ssize_t)sizeof(QUEUEELEMENT)) {
    *ppszFault = "element of the wrong size";
    return RV_BAD;
  }
  memcpy(pel, achData, sizeof *pel);
  return RV_ELEMENT;
}
