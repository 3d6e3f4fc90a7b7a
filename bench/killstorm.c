// Kill storm: rounds of concurrent orvex runs (hits, misses, cold starts,
// fills, clears, keepers started by hand) with SIGKILLs landing at random
// moments on runs and keepers alike. A lookup or fill that was not killed
// must succeed; an answer filled in a round where neither a clear nor a
// keeper's kill could take it away must still be there after the round.
// After each round a clear must either fail or leave no keeper and no
// password, and once everything has ended no System V segment may be left.
//
// Meant to run as process 1 of private PID and IPC namespaces (see
// killstorm.bench), where it reaps every orphan and where every process,
// keeper and segment it sees is its own.
//   killstorm ROUNDS ORVEX CACHE_PROBE
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define CRUNS 8          // runs started at once in a round
#define CKEYS 4          // keys k0..k3, each always filled with pw-kN
#define KILL_SPREAD_US 1500 // kills land within this time after a start
#define HANG_MS 10000    // a run still going after this is a hang
#define SETTLE_MS 2000   // time a keeper gets to end by itself

struct RUN {
  pid_t pid;
  int fdOut;
  int status; // -1 while running; else the wait status
  char szExpected[16]; // "" when any output is wrong; hits may also print nothing
  int fMustSucceed;    // a lookup or a fill: status 0 unless killed
  int iFilledKey;      // a fill: the key's number; else -1
  char achOut[64];
  int cbOut;
  long long usStarted;
};

static const char *pszOrvex, *pszProbe;
static char szEnvDir[300];
static struct RUN arun[CRUNS];
static int cRun;
static unsigned long long ullRandom = 88172645463325252ull;
static long cHangs, cWrongHits, cKeepersLeft, cSegmentsLeft, cWrongClears, cKills, cRuns,
    cFailedClears, cFailedRuns, cUnkeptAnswers, cKeptRounds;
static int fRoundMayForget; // a clear ran or a keeper was killed this round

static unsigned Random(unsigned n) {
  ullRandom ^= ullRandom << 13;
  ullRandom ^= ullRandom >> 7;
  ullRandom ^= ullRandom << 17;
  return (unsigned)(ullRandom % n);
}

static long long NowUs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

static pid_t Spawn(char *const argv[], int *pfdOut) {
  int afd[2];
  if (pipe2(afd, O_CLOEXEC) != 0)
    return -1;
  char *apszEnv[] = {szEnvDir, NULL};
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, afd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, &attr, argv, apszEnv) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(afd[1]);
  *pfdOut = afd[0];
  return pid;
}

// Reaps every ended child; records the status of the round's runs.
static void Reap(void) {
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
    for (int i = 0; i < cRun; i++)
      if (arun[i].pid == pid)
        arun[i].status = status;
}

static int Running(void) {
  int c = 0;
  for (int i = 0; i < cRun; i++)
    c += arun[i].status == -1;
  return c;
}

// Waits for the round's runs; a run past the deadline is a hang.
static void AwaitRuns(void) {
  long long usDeadline = NowUs() + HANG_MS * 1000LL;
  for (Reap(); Running() > 0 && NowUs() < usDeadline; Reap())
    usleep(1000);
  for (int i = 0; i < cRun; i++)
    if (arun[i].status == -1) {
      cHangs++;
      kill(arun[i].pid, SIGKILL);
    }
  while (Running() > 0) {
    usleep(1000);
    Reap();
  }
  for (int i = 0; i < cRun; i++) {
    ssize_t cb = read(arun[i].fdOut, arun[i].achOut, sizeof arun[i].achOut - 1);
    arun[i].cbOut = cb > 0 ? (int)cb : 0;
    arun[i].achOut[arun[i].cbOut] = '\0';
    close(arun[i].fdOut);
  }
}

// Starts one run at once; returns its index.
static int Start(const char *psz0, const char *psz1, const char *psz2, const char *psz3,
                 const char *pszExpected) {
  char *argv[] = {(char *)psz0, (char *)psz1, (char *)psz2, (char *)psz3, NULL};
  struct RUN *prun = &arun[cRun];
  memset(prun, 0, sizeof *prun);
  prun->status = -1;
  snprintf(prun->szExpected, sizeof prun->szExpected, "%s", pszExpected);
  prun->usStarted = NowUs();
  prun->pid = Spawn(argv, &prun->fdOut);
  cRuns++;
  return cRun++;
}

// Runs one command to its end, alone; returns its exit status (-1: none).
static int RunAlone(const char *psz0, const char *psz1, char *pszOut, size_t cbOut) {
  cRun = 0;
  Start(psz0, psz1, NULL, NULL, "");
  AwaitRuns();
  snprintf(pszOut, cbOut, "%s", arun[0].achOut);
  return WIFEXITED(arun[0].status) ? WEXITSTATUS(arun[0].status) : -1;
}

// Keepers are the processes whose only argument is "/server".
static int Keepers(pid_t *apid, int cMax) {
  int c = 0;
  DIR *pdir = opendir("/proc");
  for (struct dirent *pent; pdir && (pent = readdir(pdir));) {
    char szPath[300], ach[256];
    snprintf(szPath, sizeof szPath, "/proc/%s/cmdline", pent->d_name);
    int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    ssize_t cb = fd >= 0 ? read(fd, ach, sizeof ach) : -1;
    if (fd >= 0)
      close(fd);
    size_t cch = cb > 0 ? strnlen(ach, (size_t)cb) : 0;
    if (cb > 0 && cch + 9 == (size_t)cb && memcmp(ach + cch, "\0/server\0", 9) == 0 && c < cMax)
      apid[c++] = atoi(pent->d_name);
  }
  if (pdir)
    closedir(pdir);
  return c;
}

// Keepers that are still there once those on their way out have ended.
static int SettledKeepers(void) {
  pid_t apid[64];
  int c;
  long long usDeadline = NowUs() + SETTLE_MS * 1000LL;
  while ((c = Keepers(apid, 64)) > 0 && NowUs() < usDeadline) {
    usleep(2000);
    Reap();
  }
  return c;
}

static int Segments(void) {
  char ach[4096];
  int fd = open("/proc/sysvipc/shm", O_RDONLY | O_CLOEXEC);
  ssize_t cb = fd >= 0 ? read(fd, ach, sizeof ach - 1) : -1;
  if (fd >= 0)
    close(fd);
  int cLines = 0;
  for (ssize_t i = 0; i < cb; i++)
    cLines += ach[i] == '\n';
  return cLines - 1; // the heading
}

// Segments still there once the processes on their way out have ended: a
// keeper whose starter was killed may still be starting, holding the block
// for a moment, before it finds it has nothing to keep.
static int SettledSegments(void) {
  int c;
  long long usDeadline = NowUs() + SETTLE_MS * 1000LL;
  while ((c = Segments()) > 0 && NowUs() < usDeadline) {
    usleep(2000);
    Reap();
  }
  return c;
}

static int aiVictim[CRUNS + 1], cVictims; // runs to kill; -1: a keeper
static long long ausKillAt[CRUNS + 1];

// About half of the runs get a SIGKILL at a random moment of their first
// milliseconds, and now and then a keeper does.
static void ChooseVictim(int iRun, long long usStarted) {
  if (Random(2) == 0) {
    aiVictim[cVictims] = iRun;
    ausKillAt[cVictims++] = usStarted + Random(KILL_SPREAD_US);
  }
}

// Sends the kills that are due; false once none is left to send.
static int KillDue(void) {
  int cLeft = 0;
  long long usNow = NowUs();
  for (int j = 0; j < cVictims; j++) {
    if (ausKillAt[j] > usNow) {
      cLeft += ausKillAt[j] != 1LL << 62;
      continue;
    }
    ausKillAt[j] = 1LL << 62;
    pid_t apid[64];
    int cKeepers = aiVictim[j] < 0 ? Keepers(apid, 64) : 0;
    Reap();
    pid_t pid = aiVictim[j] < 0 ? (cKeepers > 0 ? apid[Random(cKeepers)] : 0)
                : arun[aiVictim[j]].status == -1 ? arun[aiVictim[j]].pid : 0;
    cKills += pid > 0 && kill(pid, SIGKILL) == 0;
  }
  return cLeft;
}

// Kills fall due while the later runs are still being started.
static void StartRound(void) {
  char aszKey[CRUNS][8], aszPw[CRUNS][16];
  cRun = 0;
  cVictims = 0;
  fRoundMayForget = 0;
  if (Random(4) == 0) {
    fRoundMayForget = 1;
    aiVictim[cVictims] = -1;
    ausKillAt[cVictims++] = NowUs() + Random(KILL_SPREAD_US);
  }
  for (int i = 0; i < CRUNS; i++) {
    unsigned iKey = Random(CKEYS), iRole = Random(8);
    snprintf(aszKey[i], sizeof aszKey[i], "k%u", iKey);
    snprintf(aszPw[i], sizeof aszPw[i], "pw-k%u", iKey);
    int iRun = iRole < 4   ? Start(pszOrvex, aszKey[i], NULL, NULL, aszPw[i])
               : iRole < 6 ? Start(pszProbe, "fill", aszKey[i], aszPw[i], aszPw[i])
               : iRole < 7 ? Start(pszOrvex, "/clear", NULL, NULL, "")
                           : Start(pszOrvex, "/server", NULL, NULL, "");
    arun[iRun].fMustSucceed = iRole < 6;
    arun[iRun].iFilledKey = iRole >= 4 && iRole < 6 ? (int)iKey : -1;
    fRoundMayForget |= iRole == 6;
    ChooseVictim(iRun, arun[iRun].usStarted);
    KillDue();
  }
  while (KillDue() > 0)
    usleep(50);
}

// Every output is nothing or the key's one password, whole; a lookup or
// fill fails only when it was killed.
static void CheckOutputs(void) {
  for (int i = 0; i < cRun; i++) {
    if (arun[i].cbOut > 0 && strcmp(arun[i].achOut, arun[i].szExpected) != 0)
      cWrongHits++;
    int fKilled = WIFSIGNALED(arun[i].status) && WTERMSIG(arun[i].status) == SIGKILL;
    cFailedRuns += arun[i].fMustSucceed && !fKilled && arun[i].status != 0;
  }
}

// With every run of the round ended, only a keeper holds the cache: a key
// that a fill remembered must still be found, unless a clear or a keeper's
// kill may have taken it away.
static void CheckAnswersKept(void) {
  int afFilled[CKEYS] = {0};
  for (int i = 0; i < cRun; i++)
    if (arun[i].iFilledKey >= 0 && arun[i].status == 0)
      afFilled[arun[i].iFilledKey] = 1;
  if (fRoundMayForget)
    return;
  cKeptRounds++;
  int fLost = 0;
  for (int i = 0; i < CKEYS; i++) {
    if (!afFilled[i])
      continue;
    char szKey[8], szPw[16], szOut[64];
    snprintf(szKey, sizeof szKey, "k%d", i);
    snprintf(szPw, sizeof szPw, "pw-k%d", i);
    cRun = 0;
    Start(pszProbe, "lookup", szKey, NULL, "");
    AwaitRuns();
    snprintf(szOut, sizeof szOut, "%s", arun[0].achOut);
    fLost |= strcmp(szOut, szPw) != 0;
  }
  cUnkeptAnswers += fLost;
}

// A clear that reports success leaves no keeper, so no password. Then a
// last clear (the lookups made a new cache) must leave nothing at all.
static void CheckClear(void) {
  char szOut[64];
  int status = RunAlone(pszOrvex, "/clear", szOut, sizeof szOut);
  cFailedClears += status != 0;
  int fWrong = status == 0 && SettledKeepers() > 0;
  for (int i = 0; i < CKEYS && status == 0; i++) {
    char szKey[8];
    snprintf(szKey, sizeof szKey, "k%d", i);
    RunAlone(pszOrvex, szKey, szOut, sizeof szOut);
    fWrong |= szOut[0] != '\0';
  }
  cWrongClears += fWrong;
  RunAlone(pszOrvex, "/clear", szOut, sizeof szOut);
  cKeepersLeft += SettledKeepers();
  cSegmentsLeft += SettledSegments();
}

int main(int argc, char **argv) {
  if (argc != 4)
    return 2;
  long cRounds = atol(argv[1]);
  pszOrvex = argv[2];
  pszProbe = argv[3];
  char szDir[] = "/tmp/killstorm-XXXXXX";
  if (!mkdtemp(szDir))
    return 2;
  snprintf(szEnvDir, sizeof szEnvDir, "XDG_RUNTIME_DIR=%s", szDir);
  ullRandom ^= (unsigned long long)NowUs() * 2654435761u;
  for (long r = 0; r < cRounds; r++) {
    StartRound();
    AwaitRuns();
    CheckOutputs();
    CheckAnswersKept();
    CheckClear();
  }
  printf("kill storm: %ld rounds, %ld runs, %ld SIGKILLs: hangs %ld, wrong hits %ld, "
         "runs failed though not killed %ld, caches that lost answers without a keeper %ld "
         "(of %ld rounds with no clear or keeper kill), keepers left %ld, segments left %ld, "
         "clears that reported success wrongly %ld (clears that reported failure: %ld)\n",
         cRounds, cRuns, cKills, cHangs, cWrongHits, cFailedRuns, cUnkeptAnswers, cKeptRounds,
         cKeepersLeft, cSegmentsLeft, cWrongClears, cFailedClears);
  char szRm[64];
  snprintf(szRm, sizeof szRm, "rm -rf %s", szDir);
  if (system(szRm) != 0)
    return 2;
  return cHangs || cWrongHits || cFailedRuns || cUnkeptAnswers || cKeepersLeft ||
         cSegmentsLeft || cWrongClears;
}
