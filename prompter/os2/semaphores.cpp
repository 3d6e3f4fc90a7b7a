// Named mutex and event semaphores.
//
// A mutex is an open-file-description write lock on byte 1 of its name
// file: the kernel hands it to the next requester when a holder ends
// without releasing it. Unlike OS/2 it does not count nested requests and
// does not exclude threads sharing the handle; orvex has one thread and
// never nests.
//
// An event is a 32-bit posted word in its name file, mapped shared; posting
// wakes the waiters through a shared futex. The creator's process id
// follows the word.
#include "names.h"

#include "deadline.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/futex.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
extern "C" {
#include <sys/pidfd.h> // glibc 2.36 declares these without C++ guards
}

#define CSEM_MAX 8
#define POSTER_CHECK_MS 10 // how often a wait looks whether its poster has ended

struct SEM {
  int fd;             // the name file, held
  uint32_t *pulPosted; // events only: the mapped posted word
};

static SEM aSem[CSEM_MAX]; // open semaphores; handle n is aSem[n - 1]
static uint32_t cSem;      // used slots of aSem

static SEM *SemFromHandle(uint32_t h) {
  return h >= 1 && h <= cSem && aSem[h - 1].fd >= 0 ? &aSem[h - 1] : nullptr;
}

// A closed semaphore's slot is used again.
static uint32_t AddSem(int fd, uint32_t *pulPosted) {
  for (uint32_t h = 1; h <= cSem; h++)
    if (aSem[h - 1].fd < 0) {
      aSem[h - 1] = {fd, pulPosted};
      return h;
    }
  aSem[cSem] = {fd, pulPosted};
  return ++cSem;
}

// A new event's word and creator are written while the names are locked,
// so no opener can map a file too short for them.
static bool MapPostedWord(int fd, bool fCreate, uint32_t **ppulPosted) {
  struct stat st;
  const uint32_t aul[2] = {0, (uint32_t)getpid()};
  if ((fCreate && pwrite(fd, aul, sizeof aul, 0) != (ssize_t)sizeof aul) || fstat(fd, &st) != 0 ||
      st.st_size < (off_t)sizeof aul)
    return false;
  void *pv = mmap(nullptr, sizeof(uint32_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pv == MAP_FAILED)
    return false;
  *ppulPosted = (uint32_t *)pv;
  return true;
}

// A mutex created owned is taken before the names are unlocked, and before
// its file gets its one byte: an opener could otherwise request it first
// and leave its creator without it (openers that do not lock the names
// pass over a file of size 0).
static bool SetUpSem(int fd, bool fCreate, bool fOwned, uint32_t **ppulPosted) {
  if (ppulPosted)
    return MapPostedWord(fd, fCreate, ppulPosted);
  return (!fOwned || LockByte(fd, F_WRLCK, 1, F_OFD_SETLK)) &&
         (!fCreate || ftruncate(fd, 1) == 0);
}

// An existing semaphore is opened without locking the names when it is
// plainly live.
static APIRET GetSemName(PCSZ pszName, bool fCreate, bool fOwned, uint32_t **ppulPosted,
                         int *pfd) {
  if (cSem == CSEM_MAX)
    return ERROR_TOO_MANY_HANDLES;
  APIRET rc = fCreate ? ERROR_NOT_READY : OpenLiveName(pszName, pfd);
  if (rc == NO_ERROR && !SetUpSem(*pfd, false, false, ppulPosted)) {
    ReleaseName(*pfd);
    return ERROR_ACCESS_DENIED;
  }
  if (rc != ERROR_NOT_READY)
    return rc;
  if (!LockNames())
    return ERROR_ACCESS_DENIED;
  rc = fCreate ? CreateName(pszName, pfd) : OpenName(pszName, pfd);
  if (rc == NO_ERROR && !SetUpSem(*pfd, fCreate, fOwned, ppulPosted)) {
    ReleaseName(*pfd);
    rc = ERROR_ACCESS_DENIED;
  }
  UnlockNames();
  return rc;
}

APIRET DosCreateMutexSem(PCSZ pszName, HMTX *phmtx, ULONG, BOOL32 fState) {
  int fd;
  APIRET rc = GetSemName(pszName, true, fState != 0, nullptr, &fd);
  if (rc == NO_ERROR)
    *phmtx = AddSem(fd, nullptr);
  return rc;
}

APIRET DosOpenMutexSem(PCSZ pszName, HMTX *phmtx) {
  int fd;
  APIRET rc = GetSemName(pszName, false, false, nullptr, &fd);
  if (rc == ERROR_FILE_NOT_FOUND)
    return ERROR_SEM_NOT_FOUND;
  if (rc == NO_ERROR)
    *phmtx = AddSem(fd, nullptr);
  return rc;
}

// Waits indefinitely whatever the timeout: the only wait orvex asks for.
APIRET DosRequestMutexSem(HMTX hmtx, ULONG) {
  SEM *psem = SemFromHandle(hmtx);
  if (!psem || !LockByte(psem->fd, F_WRLCK, 1, F_OFD_SETLKW))
    return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}

APIRET DosReleaseMutexSem(HMTX hmtx) {
  SEM *psem = SemFromHandle(hmtx);
  if (!psem || !LockByte(psem->fd, F_UNLCK, 1, F_OFD_SETLK))
    return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}

APIRET DosCreateEventSem(PCSZ pszName, HEV *phev, ULONG, BOOL32 fState) {
  int fd;
  uint32_t *pulPosted;
  APIRET rc = GetSemName(pszName, true, false, &pulPosted, &fd);
  if (rc != NO_ERROR)
    return rc;
  if (fState)
    __atomic_store_n(pulPosted, 1, __ATOMIC_SEQ_CST);
  *phev = AddSem(fd, pulPosted);
  return NO_ERROR;
}

APIRET DosOpenEventSem(PCSZ pszName, HEV *phev) {
  int fd;
  uint32_t *pulPosted;
  APIRET rc = GetSemName(pszName, false, false, &pulPosted, &fd);
  if (rc == ERROR_FILE_NOT_FOUND)
    return ERROR_SEM_NOT_FOUND;
  if (rc == NO_ERROR)
    *phev = AddSem(fd, pulPosted);
  return rc;
}

APIRET DosQueryEventSemCreator(HEV hev, PID *ppid) {
  SEM *psem = SemFromHandle(hev);
  uint32_t pid;
  if (!psem || !psem->pulPosted || pread(psem->fd, &pid, sizeof pid, sizeof(uint32_t)) != sizeof pid)
    return ERROR_INVALID_PARAMETER;
  *ppid = pid;
  return NO_ERROR;
}

APIRET DosCloseEventSem(HEV hev) {
  SEM *psem = SemFromHandle(hev);
  if (!psem || !psem->pulPosted)
    return ERROR_INVALID_PARAMETER;
  munmap(psem->pulPosted, sizeof(uint32_t));
  ReleaseName(psem->fd);
  *psem = {-1, nullptr};
  return NO_ERROR;
}

APIRET DosPostEventSem(HEV hev) {
  SEM *psem = SemFromHandle(hev);
  if (!psem || !psem->pulPosted)
    return ERROR_INVALID_PARAMETER;
  __atomic_store_n(psem->pulPosted, 1, __ATOMIC_SEQ_CST);
  syscall(SYS_futex, psem->pulPosted, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  return NO_ERROR;
}

static bool HasEnded(int fdPid) {
  struct pollfd pfd = {fdPid, POLLIN, 0};
  return fdPid < 0 || poll(&pfd, 1, 0) > 0;
}

// A futex cannot be waited on together with a process, so the wait is cut
// into short slices with a look at the poster between them; a post still
// ends the wait at once. A poster that cannot be watched counts as ended.
APIRET DosWaitEventSemOrEnd(HEV hev, ULONG msec, PID pidPoster) {
  SEM *psem = SemFromHandle(hev);
  if (!psem || !psem->pulPosted)
    return ERROR_INVALID_PARAMETER;
  int fdPid = pidfd_open((pid_t)pidPoster, 0);
  struct timespec tsDeadline = DeadlineAfter(msec);
  APIRET rc = NO_ERROR;
  while (!__atomic_load_n(psem->pulPosted, __ATOMIC_SEQ_CST)) {
    struct timespec tsNow = MonotonicNow();
    if (!IsBefore(&tsNow, &tsDeadline)) {
      rc = ERROR_TIMEOUT;
      break;
    }
    if (HasEnded(fdPid)) {
      rc = ERROR_SEM_OWNER_DIED;
      break;
    }
    struct timespec tsSlice = TimeAfter(tsNow, POSTER_CHECK_MS);
    syscall(SYS_futex, psem->pulPosted, FUTEX_WAIT_BITSET, 0,
            IsBefore(&tsSlice, &tsDeadline) ? &tsSlice : &tsDeadline, nullptr,
            FUTEX_BITSET_MATCH_ANY);
  }
  if (fdPid >= 0)
    close(fdPid);
  // A post that came with the end still counts.
  return __atomic_load_n(psem->pulPosted, __ATOMIC_SEQ_CST) ? NO_ERROR : rc;
}
