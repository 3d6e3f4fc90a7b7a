// The per-user runtime directory that holds every name file.
#include "runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "debug.h"
#include "runtimedir.h"

static int fdRuntime = -1; // the checked directory, open for the process's life

uid_t OwnUid(void) {
  static uid_t uid = (uid_t)-1;
  if (uid == (uid_t)-1)
    uid = geteuid();
  return uid;
}

// The orvex directory under the user's private runtime base, else
// /tmp/orvex-UID; -1 when it cannot be used safely.
static int OpenRuntimePath(bool fCreate) {
  return OpenRuntimeDir("orvex", "orvex", fCreate, OwnUid());
}

// Anything found in the way (a symlink, another owner, open modes) is
// refused, never repaired.
int RuntimeDir(void) {
  if (fdRuntime >= 0)
    return fdRuntime;
  umask(077);
  fdRuntime = OpenRuntimePath(true);
  if (fdRuntime < 0)
    DebugLine("no private runtime directory could be used");
  return fdRuntime;
}

int FindRuntimeDir(void) {
  if (fdRuntime < 0)
    fdRuntime = OpenRuntimePath(false);
  return fdRuntime;
}

bool QueryRuntimePath(char *pszPath, size_t cbPath) {
  char szLink[32];
  snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fdRuntime);
  ssize_t cb = fdRuntime >= 0 ? readlink(szLink, pszPath, cbPath - 1) : -1;
  if (cb < 0)
    return false;
  pszPath[cb] = '\0';
  return true;
}

// Removed, renamed, replaced, unmounted or made unsafe: a run started now
// would not find the directory this process uses.
bool RuntimeDirLost(void) {
  int fd = OpenRuntimePath(false);
  struct stat stNow, stOurs;
  bool fLost = fd < 0 || fstat(fd, &stNow) != 0 || fstat(RuntimeDir(), &stOurs) != 0 ||
               stNow.st_dev != stOurs.st_dev || stNow.st_ino != stOurs.st_ino;
  if (fd >= 0)
    close(fd);
  return fLost;
}

int OpenOwnFile(const char *pszFile, int flOpen) {
  int fdDir = RuntimeDir();
  if (fdDir < 0)
    return -1;
  int fd = openat(fdDir, pszFile, flOpen | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                  st.st_uid != OwnUid() || (st.st_mode & 077) != 0)) {
    close(fd);
    fd = -1;
    errno = EACCES;
  }
  return fd;
}
