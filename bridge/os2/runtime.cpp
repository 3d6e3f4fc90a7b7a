#include "runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define CCH_COMPONENT_MAX 255

// The directory must be ours and private; checked on the open descriptor so
// that what we check is what we use.
static bool IsPrivateDirectory(int fd, uid_t uid) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == uid &&
         (st.st_mode & 077) == 0;
}

static int OpenPrivateDirectoryAt(int fdAt, const char *pszPath, bool fCreate, uid_t uid) {
  if (fCreate && mkdirat(fdAt, pszPath, 0700) != 0 && errno != EEXIST)
    return -1;
  int fd = openat(fdAt, pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return -1;
  if (!IsPrivateDirectory(fd, uid)) {
    close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// $XDG_RUNTIME_DIR, else /run/user/UID, else /tmp/tarrow-UID: the first that
// passes the checks. Only the last one is ever created by us.
static int OpenRuntimeRoot(bool fCreate, uid_t uid) {
  const char *pszXdg = getenv("XDG_RUNTIME_DIR");
  if (pszXdg && pszXdg[0] == '/') {
    int fd = OpenPrivateDirectoryAt(AT_FDCWD, pszXdg, false, uid);
    if (fd >= 0)
      return fd;
  }
  char szPath[64];
  snprintf(szPath, sizeof szPath, "/run/user/%u", (unsigned)uid);
  int fd = OpenPrivateDirectoryAt(AT_FDCWD, szPath, false, uid);
  if (fd >= 0)
    return fd;
  snprintf(szPath, sizeof szPath, "/tmp/tarrow-%u", (unsigned)uid);
  return OpenPrivateDirectoryAt(AT_FDCWD, szPath, fCreate, uid);
}

int OpenQueueDirectory(PCSZ pszName, bool fCreate, uid_t uid, PCSZ *ppszLeaf) {
  if (pszName[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  int fdDir = OpenRuntimeRoot(fCreate, uid);
  PCSZ psz = pszName + 1;
  for (PCSZ pszSlash; fdDir >= 0 && (pszSlash = strchr(psz, '/')); psz = pszSlash + 1) {
    char szComponent[CCH_COMPONENT_MAX + 1];
    size_t cch = (size_t)(pszSlash - psz);
    bool fValid = cch > 0 && cch <= CCH_COMPONENT_MAX && strncmp(psz, ".", cch) != 0 &&
                  strncmp(psz, "..", cch) != 0;
    int fdNext = -1;
    if (fValid) {
      memcpy(szComponent, psz, cch);
      szComponent[cch] = '\0';
      fdNext = OpenPrivateDirectoryAt(fdDir, szComponent, fCreate, uid);
    } else {
      errno = EINVAL;
    }
    int err = errno;
    close(fdDir);
    errno = err;
    fdDir = fdNext;
  }
  if (fdDir >= 0 && (psz[0] == '\0' || strcmp(psz, ".") == 0 || strcmp(psz, "..") == 0)) {
    close(fdDir);
    errno = EINVAL;
    return -1;
  }
  *ppszLeaf = psz;
  return fdDir;
}

bool QueueAddress(int fdDir, PCSZ pszLeaf, sockaddr_un *psun, socklen_t *pcb) {
  memset(psun, 0, sizeof *psun);
  psun->sun_family = AF_UNIX;
  int cch = snprintf(psun->sun_path, sizeof psun->sun_path, "/proc/self/fd/%d/%s", fdDir, pszLeaf);
  if (cch < 0 || (size_t)cch >= sizeof psun->sun_path)
    return false;
  *pcb = (socklen_t)(offsetof(sockaddr_un, sun_path) + (size_t)cch + 1);
  return true;
}
