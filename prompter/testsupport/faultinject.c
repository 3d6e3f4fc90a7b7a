// Test only: a library preloaded into a run to land a kill or a delay at
// one exact moment that a test cannot hit from outside.
//   ORVEX_FAULT_KILL=CALL         SIGKILL right after the first CALL returns
//                                 (shmget, shmat, shmctl or posix_spawn)
//   ORVEX_FAULT_STOP=posix_spawn  SIGSTOP right before posix_spawn is called
//   ORVEX_FAULT_LOCK_DELAY=MS     delay a non-blocking write lock by MS
//   ORVEX_FAULT_KEEPER_DELAY=MS   start what posix_spawn starts MS late
//   ORVEX_FAULT_SHOW_GUARD=1      at exit, write "dumpable D core C" (the
//                                 process's dump flag and core limit) to
//                                 standard error
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <time.h>

#define CENV_MAX 64

static void SleepMs(const char *pszMs) {
  long ms = pszMs ? atol(pszMs) : 0;
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000};
  while (ms > 0 && nanosleep(&ts, &ts) != 0) {
  }
}

static void KillAfter(const char *pszCall) {
  const char *pszKill = getenv("ORVEX_FAULT_KILL");
  if (pszKill && strcmp(pszKill, pszCall) == 0)
    raise(SIGKILL);
}

__attribute__((constructor)) static void StartLate(void) {
  SleepMs(getenv("ORVEX_FAULT_START_DELAY"));
}

// How main left the process's memory guard, seen after main has returned.
__attribute__((destructor)) static void ShowGuard(void) {
  struct rlimit rl;
  if (getenv("ORVEX_FAULT_SHOW_GUARD") && getrlimit(RLIMIT_CORE, &rl) == 0)
    fprintf(stderr, "dumpable %d core %llu\n", prctl(PR_GET_DUMPABLE),
            (unsigned long long)rl.rlim_cur);
}

int shmget(key_t key, size_t size, int flags) {
  int (*pfn)(key_t, size_t, int) = dlsym(RTLD_NEXT, "shmget");
  int id = pfn(key, size, flags);
  KillAfter("shmget");
  return id;
}

void *shmat(int id, const void *pv, int flags) {
  void *(*pfn)(int, const void *, int) = dlsym(RTLD_NEXT, "shmat");
  void *pb = pfn(id, pv, flags);
  KillAfter("shmat");
  return pb;
}

int shmctl(int id, int cmd, struct shmid_ds *pds) {
  int (*pfn)(int, int, struct shmid_ds *) = dlsym(RTLD_NEXT, "shmctl");
  int rc = pfn(id, cmd, pds);
  if (cmd == IPC_RMID)
    KillAfter("shmctl");
  return rc;
}

int fcntl(int fd, int cmd, ...) {
  int (*pfn)(int, int, void *) = dlsym(RTLD_NEXT, "fcntl");
  va_list va;
  va_start(va, cmd);
  void *pv = va_arg(va, void *);
  va_end(va);
  if (cmd == F_OFD_SETLK && ((struct flock *)pv)->l_type == F_WRLCK)
    SleepMs(getenv("ORVEX_FAULT_LOCK_DELAY"));
  return pfn(fd, cmd, pv);
}

// The started process gets this library and the delay in its environment.
int posix_spawn(pid_t *ppid, const char *pszPath, const posix_spawn_file_actions_t *pfa,
                const posix_spawnattr_t *pattr, char *const argv[], char *const envp[]) {
  int (*pfn)(pid_t *, const char *, const posix_spawn_file_actions_t *,
             const posix_spawnattr_t *, char *const[], char *const[]) =
      dlsym(RTLD_NEXT, "posix_spawn");
  char *apszEnv[CENV_MAX + 3];
  char szPreload[512], szDelay[64];
  int c = 0;
  for (; envp[c] && c < CENV_MAX; c++)
    apszEnv[c] = envp[c];
  const char *pszStop = getenv("ORVEX_FAULT_STOP");
  if (pszStop && strcmp(pszStop, "posix_spawn") == 0)
    raise(SIGSTOP);
  const char *pszDelay = getenv("ORVEX_FAULT_KEEPER_DELAY");
  if (pszDelay) {
    snprintf(szPreload, sizeof szPreload, "LD_PRELOAD=%s", getenv("LD_PRELOAD"));
    snprintf(szDelay, sizeof szDelay, "ORVEX_FAULT_START_DELAY=%s", pszDelay);
    apszEnv[c++] = szPreload;
    apszEnv[c++] = szDelay;
  }
  apszEnv[c] = NULL;
  int rc = pfn(ppid, pszPath, pfa, pattr, argv, apszEnv);
  KillAfter("posix_spawn");
  return rc;
}
