/*
 * Opens a queue's directory one component at a time, each relative to the descriptor of the one
 * before, starting from the runtime directory; QueueAddress then names the socket through that
 * descriptor, so the address stays short however deep the directory is.
 */
#include "runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "runtimedir.h"

#define CCH_COMPONENT_MAX 255

int OpenQueueDirectory(PCSZ pszName, bool fCreate, uid_t uid, PCSZ *ppszLeaf) {
  if (pszName[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  // Queues live in the user's runtime directory itself, else in
  // /tmp/tarrow-UID, the only one of them ever created here.
  int fdDir = OpenRuntimeDir(nullptr, "tarrow", fCreate, uid);
  PCSZ psz = pszName + 1;
  // For "/queues/a/b" this opens queues, then a, and leaves psz at "b".
  for (PCSZ pszSlash; fdDir >= 0 && (pszSlash = strchr(psz, '/')); psz = pszSlash + 1) {
    char szComponent[CCH_COMPONENT_MAX + 1];
    size_t cch = (size_t)(pszSlash - psz);
    bool fValid = cch > 0 && cch <= CCH_COMPONENT_MAX && strncmp(psz, ".", cch) != 0 &&
                  strncmp(psz, "..", cch) != 0;
    int fdNext = -1;
    if (fValid) {
      memcpy(szComponent, psz, cch);
      szComponent[cch] = '\0';
      fdNext = OpenPrivateDir(fdDir, szComponent, fCreate, uid);
    } else {
      errno = EINVAL;
    }
    // Kept across close so a failed step still reports its own errno.
    int err = errno;
    close(fdDir);
    errno = err;
    fdDir = fdNext;
  }
  // A trailing slash leaves an empty leaf, refused like "." and "..".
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
