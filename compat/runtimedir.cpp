#include "runtimedir.h"

#include "debug.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

// Says why, for ORVEX_DEBUG, when it is not.
static bool IsPrivateDir(int fd, const char *pszPath, uid_t uid) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
    DebugLine("runtime directory %s refused: not a directory", pszPath);
  else if (st.st_uid != uid)
    DebugLine("runtime directory %s refused: owned by uid %u, not %u", pszPath,
              (unsigned)st.st_uid, (unsigned)uid);
  else if ((st.st_mode & 077) != 0)
    DebugLine("runtime directory %s refused: mode %04o lets group or others in", pszPath,
              (unsigned)(st.st_mode & 07777));
  else
    return true;
  return false;
}

static int OpenDir(int fdAt, const char *pszPath) {
  return openat(fdAt, pszPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Opened first and created only when missing: every run but the first finds
// it at once, and a creator that lost the race opens the winner's.
int OpenPrivateDir(int fdAt, const char *pszPath, bool fCreate, uid_t uid) {
  int fd = OpenDir(fdAt, pszPath);
  if (fd < 0 && errno == ENOENT && fCreate &&
      (mkdirat(fdAt, pszPath, 0700) == 0 || errno == EEXIST))
    fd = OpenDir(fdAt, pszPath);
  if (fd < 0 && errno != ENOENT)
    DebugLine("runtime directory %s refused: %s", pszPath,
              errno == ELOOP || errno == ENOTDIR ? "a symbolic link or no directory" : strerror(errno));
  if (fd >= 0 && !IsPrivateDir(fd, pszPath, uid)) {
    close(fd);
    fd = -1;
    errno = EACCES;
  }
  return fd;
}

// $XDG_RUNTIME_DIR when it is private to uid, else /run/user/UID; -1 when
// neither is.
static int OpenRuntimeBase(uid_t uid) {
  const char *pszXdg = getenv("XDG_RUNTIME_DIR");
  if (pszXdg && pszXdg[0] != '/')
    DebugLine("XDG_RUNTIME_DIR passed over: not an absolute path");
  if (pszXdg && pszXdg[0] == '/') {
    int fd = OpenPrivateDir(AT_FDCWD, pszXdg, false, uid);
    if (fd >= 0)
      return fd;
  }
  char szRun[32];
  snprintf(szRun, sizeof szRun, "/run/user/%u", (unsigned)uid);
  return OpenPrivateDir(AT_FDCWD, szRun, false, uid);
}

int OpenRuntimeDir(const char *pszFolder, const char *pszFallback, bool fCreate, uid_t uid) {
  int fdBase = OpenRuntimeBase(uid);
  if (fdBase < 0) {
    char szTmp[64];
    int cch = snprintf(szTmp, sizeof szTmp, "/tmp/%s-%u", pszFallback, (unsigned)uid);
    if (cch < 0 || (size_t)cch >= sizeof szTmp) {
      errno = ENAMETOOLONG;
      return -1;
    }
    return OpenPrivateDir(AT_FDCWD, szTmp, fCreate, uid);
  }
  if (!pszFolder)
    return fdBase;
  int fd = OpenPrivateDir(fdBase, pszFolder, fCreate, uid);
  int err = errno;
  close(fdBase);
  errno = err;
  return fd;
}
