// Creating, opening and removing name files, and telling live from stale.
#include "names.h"
#include "runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define CHELD_MAX 16 // files a process keeps: its semaphores, blocks and mark
#define CCH_FILE 64  // a name file's name, with its terminator

// A file of the runtime directory that the process keeps open.
struct HELDFILE {
  int fd;
  char szFile[CCH_FILE];
};

static int fdNamesLock = -1; // the directory's lock file, open for the process's life
static HELDFILE aheld[CHELD_MAX]; // the files the process holds, for NamesLost
static int cHeld;

bool LockNames(void) {
  if (fdNamesLock < 0)
    fdNamesLock = OpenOwnFile(".lock", O_RDWR | O_CREAT);
  if (fdNamesLock < 0)
    return false;
  int rc;
  while ((rc = flock(fdNamesLock, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

void UnlockNames(void) { flock(fdNamesLock, LOCK_UN); }

static struct flock OneByte(short type, long offset) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = 1;
  return fl;
}

bool LockByte(int fd, short type, long offset, int cmd) {
  struct flock fl = OneByte(type, offset);
  int rc;
  while ((rc = fcntl(fd, cmd, &fl)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

bool QueryByte(int fd, long offset, int cmd, struct flock *pfl) {
  *pfl = OneByte(F_WRLCK, offset);
  return fcntl(fd, cmd, pfl) == 0;
}

// Asked after taking our own hold, so that the last other holder cannot
// leave unseen between the question and the hold.
static bool IsHeldByOthers(int fd) {
  struct flock fl;
  return QueryByte(fd, 0, F_OFD_GETLK, &fl) && fl.l_type != F_UNLCK;
}

// "/sem32/orvex/mtx" is kept in the file "sem32.orvex.mtx". Names are
// letters, digits and inner slashes only, so no name can reach outside the
// directory or meet its own dot files.
static bool FileName(PCSZ pszName, char *pszFile, size_t cbFile) {
  if (pszName[0] != '/' || strlen(pszName) >= cbFile)
    return false;
  size_t i = 0;
  for (const char *pch = pszName + 1; *pch; pch++, i++) {
    char ch = *pch;
    bool fAlnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                  (ch >= '0' && ch <= '9');
    if (!fAlnum && (ch != '/' || i == 0 || pch[-1] == '/' || !pch[1]))
      return false;
    pszFile[i] = ch == '/' ? '.' : ch;
  }
  pszFile[i] = '\0';
  return i > 0;
}

void KeepFile(int fd, const char *pszFile) {
  if (cHeld == CHELD_MAX || strlen(pszFile) >= CCH_FILE)
    return;
  aheld[cHeld].fd = fd;
  strcpy(aheld[cHeld].szFile, pszFile);
  cHeld++;
}

void ReleaseName(int fd) {
  for (int i = 0; i < cHeld; i++)
    if (aheld[i].fd == fd)
      aheld[i] = aheld[--cHeld];
  close(fd);
}

// A name is lost once its file was removed, renamed or replaced: the
// name no longer leads to the file this process holds.
static bool IsLost(const HELDFILE *pheld) {
  struct stat stHeld, stNamed;
  return fstat(pheld->fd, &stHeld) != 0 ||
         fstatat(RuntimeDir(), pheld->szFile, &stNamed, AT_SYMLINK_NOFOLLOW) != 0 ||
         stHeld.st_dev != stNamed.st_dev || stHeld.st_ino != stNamed.st_ino;
}

bool NamesLost(void) {
  if (RuntimeDirLost())
    return true;
  for (int i = 0; i < cHeld; i++)
    if (IsLost(&aheld[i]))
      return true;
  return false;
}

// With the names locked. A stale file is removed only under a write lock
// on byte 0, which no holder's read lock lets through: an opener that
// holds the file, even one that does not lock the names, keeps it in place.
static APIRET HoldOrRemoveStale(int fd, const char *pszFile) {
  if (LockByte(fd, F_WRLCK, 0, F_OFD_SETLK)) {
    ForgetSegment(fd);
    unlinkat(RuntimeDir(), pszFile, 0);
    return ERROR_FILE_NOT_FOUND;
  }
  return LockByte(fd, F_RDLCK, 0, F_OFD_SETLK) ? NO_ERROR : ERROR_ACCESS_DENIED;
}

// Without the names locked. Our hold comes first: from then on no one
// removes the file, so a file still linked after it is the name's one
// file. A file of size 0 is still being set up by its creator, who holds
// the names.
static APIRET HoldIfLive(int fd) {
  struct stat st;
  bool fLive = LockByte(fd, F_RDLCK, 0, F_OFD_SETLK) && IsHeldByOthers(fd) && IsOwnFile(fd, &st) &&
               st.st_nlink > 0 && st.st_size > 0;
  return fLive ? NO_ERROR : ERROR_NOT_READY;
}

static APIRET OpenHeld(PCSZ pszName, bool fNamesLocked, int *pfd) {
  char szFile[CCH_FILE];
  if (!FileName(pszName, szFile, sizeof szFile))
    return ERROR_INVALID_PARAMETER;
  int fd = fNamesLocked ? OpenOwnFile(szFile, O_RDWR) : OpenOwnFileUnchecked(szFile, O_RDWR);
  if (fd < 0)
    return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  APIRET rc = fNamesLocked ? HoldOrRemoveStale(fd, szFile) : HoldIfLive(fd);
  if (rc != NO_ERROR) {
    close(fd);
    return rc;
  }
  KeepFile(fd, szFile);
  *pfd = fd;
  return NO_ERROR;
}

APIRET OpenName(PCSZ pszName, int *pfd) { return OpenHeld(pszName, true, pfd); }

APIRET OpenLiveName(PCSZ pszName, int *pfd) { return OpenHeld(pszName, false, pfd); }

void RemoveName(int fd) {
  for (int i = 0; i < cHeld; i++)
    if (aheld[i].fd == fd)
      unlinkat(RuntimeDir(), aheld[i].szFile, 0);
  ReleaseName(fd);
}

APIRET CreateName(PCSZ pszName, int *pfd) {
  char szFile[CCH_FILE];
  if (!FileName(pszName, szFile, sizeof szFile))
    return ERROR_INVALID_PARAMETER;
  int fd = OpenOwnFile(szFile, O_RDWR | O_CREAT | O_EXCL);
  if (fd < 0 && errno == EEXIST) {
    // A live holder keeps the name; a stale file is removed on opening.
    APIRET rc = OpenName(pszName, &fd);
    if (rc == NO_ERROR) {
      ReleaseName(fd);
      return ERROR_DUPLICATE_NAME;
    }
    if (rc != ERROR_FILE_NOT_FOUND)
      return rc;
    fd = OpenOwnFile(szFile, O_RDWR | O_CREAT | O_EXCL);
  }
  if (fd < 0)
    return ERROR_ACCESS_DENIED;
  if (!LockByte(fd, F_RDLCK, 0, F_OFD_SETLK)) {
    unlinkat(RuntimeDir(), szFile, 0);
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  KeepFile(fd, szFile);
  *pfd = fd;
  return NO_ERROR;
}
