// Process information, the keeper's session start, and ending a process.
#include "names.h"
#include "runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>
extern "C" {
#include <sys/pidfd.h> // glibc 2.36 declares these without C++ guards
}

#define SESSIONS_FILE ".sessions" // holds the marks of DosMarkSession; nothing else opens it
#define KILL_WAIT_MS 10000        // how long DosKillProcess waits for the end

extern char **environ;

// An empty environment block, then the name of the running executable.
static const char achEnvExe[] = "\0/proc/self/exe";

APIRET DosGetInfoBlocks(TIB **pptib, PIB **pppib) {
  static TIB tib; // the blocks handed out; the PIB is filled afresh each call
  static PIB pib;
  pib.pib_ulpid = (PID)getpid();
  pib.pib_ulppid = (PID)getppid();
  pib.pib_pchenv = achEnvExe;
  if (pptib)
    *pptib = &tib;
  if (pppib)
    *pppib = &pib;
  return NO_ERROR;
}

#define CENV_MAX 16 // strings of a session's environment

// Of the caller's environment the session gets only what places the named
// objects, so it finds the same ones, and what finds the user's login
// session on the system bus; then the strings of the start record's own
// environment block. Nothing else of its caller.
static void SessionEnvironment(const char *pchBlock, char **apszEnv) {
  static const char *const apszPassed[] = {"XDG_RUNTIME_DIR=", "XDG_SESSION_ID=",
                                            "DBUS_SYSTEM_BUS_ADDRESS="};
  int c = 0;
  for (const char *pszVar : apszPassed) // the first of a repeated name, as getenv finds it
    for (char **ppsz = environ; ppsz && *ppsz; ppsz++)
      if (strncmp(*ppsz, pszVar, strlen(pszVar)) == 0) {
        apszEnv[c++] = *ppsz;
        break;
      }
  for (const char *psz = pchBlock; psz && *psz && c < CENV_MAX; psz += strlen(psz) + 1)
    apszEnv[c++] = (char *)psz;
  apszEnv[c] = nullptr;
}

// Descriptors that the caller's own parent passed down are not
// close-on-exec; a session holding, say, the write end of a $(...) pipe
// would keep its caller's caller waiting, so it gets none of them.
static bool SetUpSession(posix_spawnattr_t *pattr, posix_spawn_file_actions_t *pfa) {
  sigset_t sigsNone, sigsAll;
  sigemptyset(&sigsNone);
  sigfillset(&sigsAll);
  return posix_spawnattr_setflags(pattr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                             POSIX_SPAWN_SETSIGDEF) == 0 &&
         posix_spawnattr_setsigmask(pattr, &sigsNone) == 0 &&
         posix_spawnattr_setsigdefault(pattr, &sigsAll) == 0 &&
         posix_spawn_file_actions_addopen(pfa, 0, "/dev/null", O_RDONLY, 0) == 0 &&
         posix_spawn_file_actions_addopen(pfa, 1, "/dev/null", O_WRONLY, 0) == 0 &&
         posix_spawn_file_actions_adddup2(pfa, 1, 2) == 0 &&
         posix_spawn_file_actions_addclosefrom_np(pfa, 3) == 0 &&
         posix_spawn_file_actions_addchdir_np(pfa, "/") == 0;
}

// Starts PgmName with PgmInputs as its one argument. Unlike OS/2, the
// session inherits the caller's runtime directory setting rather than the
// shell's environment: it must meet the same named objects.
APIRET DosStartSession(const STARTDATA *psd, ULONG *pidSession, PID *ppid) {
  if (!psd || psd->Length < 30 || !psd->PgmName)
    return ERROR_INVALID_PARAMETER;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&fa);
  char *apszArg[] = {program_invocation_short_name, (char *)psd->PgmInputs, nullptr};
  char *apszEnv[CENV_MAX + 1];
  SessionEnvironment(psd->Environment, apszEnv);
  pid_t pid = 0;
  int rc = SetUpSession(&attr, &fa) ? posix_spawn(&pid, psd->PgmName, &fa, &attr,
                                                  apszArg, apszEnv)
                                    : EINVAL;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0)
    return rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  if (pidSession)
    *pidSession = (ULONG)pid;
  if (ppid)
    *ppid = (PID)pid;
  return NO_ERROR;
}

// A classic (per-process) write lock on the byte at the process's own id.
// It lasts while the process lives and keeps this descriptor: closing any
// descriptor of the file would drop it, hence the dedicated file. A mark
// that no clear can find any more is a lost name like any other.
APIRET DosMarkSession(PCSZ pszName) {
  int fd = OpenOwnFile(SESSIONS_FILE, O_RDWR | O_CREAT);
  if (fd < 0)
    return ERROR_ACCESS_DENIED;
  if (!LockByte(fd, F_WRLCK, getpid(), F_SETLK)) {
    close(fd);
    return ERROR_ACCESS_DENIED;
  }
  KeepFile(fd, SESSIONS_FILE);
  prctl(PR_SET_NAME, pszName, 0, 0, 0);
  return NO_ERROR;
}

static bool HoldsSessionMark(int fd, pid_t pid) {
  struct flock fl;
  return QueryByte(fd, pid, F_GETLK, &fl) && fl.l_type == F_WRLCK && fl.l_pid == pid;
}

APIRET DosQueryMarkedSession(PID pid) {
  if (pid == 0 || pid > 0x7FFFFFFF)
    return ERROR_INVALID_PROCID;
  int fdMarks = OpenOwnFile(SESSIONS_FILE, O_RDWR);
  if (fdMarks < 0)
    return ERROR_INVALID_PROCID;
  bool fMarked = HoldsSessionMark(fdMarks, (pid_t)pid);
  close(fdMarks);
  return fMarked ? NO_ERROR : ERROR_INVALID_PROCID;
}

// The pidfd pins the process that had the id when it was opened, so the
// mark is checked and the signal sent to one and the same process even if
// it ends and its id is reused meanwhile. Waits (boundedly) until it has
// ended, so that what it held is gone when this returns.
APIRET DosKillProcess(ULONG ulAction, PID pid) {
  if (ulAction != DKP_PROCESS || pid == 0 || pid > 0x7FFFFFFF)
    return ERROR_INVALID_PROCID;
  int fdMarks = OpenOwnFile(SESSIONS_FILE, O_RDWR);
  if (fdMarks < 0)
    return ERROR_INVALID_PROCID;
  int fdPid = pidfd_open((pid_t)pid, 0);
  bool fKilled = fdPid >= 0 && HoldsSessionMark(fdMarks, (pid_t)pid) &&
                 pidfd_send_signal(fdPid, SIGKILL, nullptr, 0) == 0;
  if (fKilled) {
    struct pollfd pfd = {fdPid, POLLIN, 0};
    while (poll(&pfd, 1, KILL_WAIT_MS) < 0 && errno == EINTR) {
    }
  }
  if (fdPid >= 0)
    close(fdPid);
  close(fdMarks);
  return fKilled ? NO_ERROR : ERROR_INVALID_PROCID;
}
