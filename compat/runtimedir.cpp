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
// pszShown names it in debug lines.
static int OpenShownDir(int fdAt, const char *pszPath, const char *pszShown, bool fCreate,
                        uid_t uid) {
  int fd = OpenDir(fdAt, pszPath);
  if (fd < 0 && errno == ENOENT && fCreate &&
      (mkdirat(fdAt, pszPath, 0700) == 0 || errno == EEXIST))
    fd = OpenDir(fdAt, pszPath);
  if (fd < 0 && errno != ENOENT)
    DebugLine("runtime directory %s refused: %s", pszShown,
              errno == ELOOP || errno == ENOTDIR ? "a symbolic link or no directory" : strerror(errno));
  if (fd >= 0 && !IsPrivateDir(fd, pszShown, uid)) {
    close(fd);
    fd = -1;
    errno = EACCES;
  }
  return fd;
}

int OpenPrivateDir(int fdAt, const char *pszPath, bool fCreate, uid_t uid) {
  return OpenShownDir(fdAt, pszPath, pszPath, fCreate, uid);
}

#define CCH_BASE_SHOWN 256 // a base's path as debug lines show it

// $XDG_RUNTIME_DIR when it is private to uid, else /run/user/UID; -1 when
// neither is. The path chosen goes to pszShown.
static int OpenRuntimeBase(uid_t uid, char *pszShown) {
  const char *pszXdg = getenv("XDG_RUNTIME_DIR");
  if (pszXdg && pszXdg[0] != '/')
    DebugLine("XDG_RUNTIME_DIR passed over: not an absolute path");
  if (pszXdg && pszXdg[0] == '/') {
    snprintf(pszShown, CCH_BASE_SHOWN, "%s", pszXdg);
    int fd = OpenPrivateDir(AT_FDCWD, pszXdg, false, uid);
    if (fd >= 0)
      return fd;
  }
  snprintf(pszShown, CCH_BASE_SHOWN, "/run/user/%u", (unsigned)uid);
  return OpenPrivateDir(AT_FDCWD, pszShown, false, uid);
}

int OpenRuntimeDir(const char *pszFolder, const char *pszFallback, bool fCreate, uid_t uid) {
  char szBase[CCH_BASE_SHOWN], szShown[CCH_BASE_SHOWN + 64];
  int fdBase = OpenRuntimeBase(uid, szBase);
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
  snprintf(szShown, sizeof szShown, "%s/%s", szBase, pszFolder);
  int fd = OpenShownDir(fdBase, pszFolder, szShown, fCreate, uid);
  int err = errno;
  close(fdBase);
  errno = err;
  return fd;
}
