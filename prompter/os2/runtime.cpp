// The per-user runtime directory that holds every name file.
#include "runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include "debug.h"
#include "runtimedir.h"

static int fdRuntime = -1; // the checked directory, open for the process's life

// The kernel hands the effective user to every program at its start
// (AT_EUID), so asking costs no system call.
uid_t OwnUid(void) {
  static uid_t uid = (uid_t)-1;
  if (uid == (uid_t)-1)
    uid = (uid_t)getauxval(AT_EUID);
  return uid;
}

// The orvex directory under the user's private runtime base, else
// /tmp/orvex-UID; -1 when it cannot be used safely.
static int OpenRuntimePath(bool fCreate) {
  return OpenRuntimeDir("orvex", "orvex", fCreate, OwnUid());
}

// Anything found in the way (a symlink, another owner, open modes) is
// refused, never repaired. Only a run that makes something creates the
// directory: one that finds nothing leaves nothing behind.
static int OpenRuntime(bool fCreate) {
  if (fdRuntime < 0) {
    if (fCreate)
      umask(077);
    fdRuntime = OpenRuntimePath(fCreate);
    if (fdRuntime < 0 && (fCreate || errno != ENOENT))
      DebugLine("no private runtime directory could be used");
  }
  return fdRuntime;
}

int RuntimeDir(void) { return OpenRuntime(true); }

int FindRuntimeDir(void) { return OpenRuntime(false); }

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

bool IsOwnFile(int fd, struct stat *pst) {
  return fstat(fd, pst) == 0 && S_ISREG(pst->st_mode) && pst->st_uid == OwnUid() &&
         (pst->st_mode & 077) == 0;
}

int OpenOwnFile(const char *pszFile, int flOpen) {
  int fdDir = OpenRuntime(flOpen & O_CREAT);
  if (fdDir < 0)
    return -1;
  int fd = openat(fdDir, pszFile, flOpen | O_NOFOLLOW | O_CLOEXEC, 0600);
  struct stat st;
  if (fd >= 0 && !IsOwnFile(fd, &st)) {
    close(fd);
    fd = -1;
    errno = EACCES;
  }
  return fd;
}

int OpenOwnFileUnchecked(const char *pszFile, int flOpen) {
  int fdDir = OpenRuntime(false);
  return fdDir < 0 ? -1 : openat(fdDir, pszFile, flOpen | O_NOFOLLOW | O_CLOEXEC);
}
