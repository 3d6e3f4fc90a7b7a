// Times libtarrow against a live relay in print mode, in a private runtime
// directory. Usage: tarrow-bench request|threads RELAY
//   request  the cost of one request beside its fixed 100 ms pause (each
//            call's time less the time it spent in the pause) against the
//            minimal sender of the same element (minimal_sender.c), by
//            turns, each after 100 ms of idle, median of 40; then both back
//            to back (the library's pause skipped). In-process timing, as a
//            whole-process timer (hyperfine) would bury these microseconds
//            in exec.
//   threads  64 host threads each sending one request at once: the time
//            until all have returned, median and worst of 9 rounds
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "minimal_sender.h"
#include "tarrow.h"

extern char **environ;

#define CCALL 40
#define CTHREAD 64
#define CROUND 9

static double Now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static double Median(double *ad, int c) {
  std::sort(ad, ad + c);
  return ad[c / 2];
}

static thread_local double dSlept; // this thread's time inside the pause
static bool fSkipPause;            // pauses return at once: calls back to back

// The library's pause comes here first: how long a pause takes (this
// machine's timer wakes up late by a varying 50-200 us) is no cost of the
// request, so it is timed and taken out.
extern "C" int clock_nanosleep(clockid_t clock, int fl, const timespec *pts, timespec *ptsLeft) {
  typedef int (*PFN)(clockid_t, int, const timespec *, timespec *);
  static PFN pfn = (PFN)dlsym(RTLD_NEXT, "clock_nanosleep");
  double t = Now();
  int rc = fSkipPause ? 0 : pfn(clock, fl, pts, ptsLeft);
  dSlept += Now() - t;
  return rc;
}

static void Idle() {
  timespec ts = {0, 100000000L};
  nanosleep(&ts, nullptr);
}

// The median costs of a library request (its pause left out) and of the
// minimal sender's, by turns; after 100 ms of idle each unless fSkipPause.
// False when a request failed.
static bool TimeByTurns(const char *pszQueue, double *pdLibrary, double *pdMinimal) {
  double adLibrary[CCALL], adMinimal[CCALL];
  for (int i = 0; i < CCALL; i++) {
    if (!fSkipPause)
      Idle();
    dSlept = 0;
    double t = Now();
    if (!EDITLocate(i + 1, 0, 0))
      return false;
    adLibrary[i] = Now() - t - dSlept;
    if (!fSkipPause)
      Idle();
    t = Now();
    if (!MinimalSend(pszQueue, "+1 /src/bench.c"))
      return false;
    adMinimal[i] = Now() - t;
  }
  *pdLibrary = Median(adLibrary, CCALL);
  *pdMinimal = Median(adMinimal, CCALL);
  return true;
}

static void PrintFigures(const char *pszWhen, double dLibrary, double dMinimal) {
  double dRatio = dLibrary / dMinimal;
  printf("tarrow request %s: %.1f us, minimal sender %.1f us: %.2fx\n", pszWhen,
         dLibrary * 1e6, dMinimal * 1e6, dRatio);
}

static int BenchRequest(const char *pszQueue) {
  double dIdle, dIdleMinimal, dHot, dHotMinimal;
  if (!TimeByTurns(pszQueue, &dIdle, &dIdleMinimal))
    return 1;
  fSkipPause = true;
  bool fOk = TimeByTurns(pszQueue, &dHot, &dHotMinimal);
  fSkipPause = false;
  if (!fOk)
    return 1;
  PrintFigures("after 100 ms idle", dIdle, dIdleMinimal);
  PrintFigures("back to back", dHot, dHotMinimal);
  return 0;
}

static pthread_barrier_t barrier;
static int cFailed;

static void *OneRequest(void *pv) {
  pthread_barrier_wait(&barrier);
  if (!EDITLocate((int32_t)(intptr_t)pv, 0, 0))
    __atomic_add_fetch(&cFailed, 1, __ATOMIC_RELAXED);
  return nullptr;
}

static int BenchThreads() {
  double ad[CROUND];
  for (int r = 0; r < CROUND; r++) {
    pthread_t athread[CTHREAD];
    pthread_barrier_init(&barrier, nullptr, CTHREAD + 1);
    for (intptr_t i = 0; i < CTHREAD; i++)
      pthread_create(&athread[i], nullptr, OneRequest, (void *)i);
    pthread_barrier_wait(&barrier);
    double t = Now();
    for (int i = 0; i < CTHREAD; i++)
      pthread_join(athread[i], nullptr);
    ad[r] = Now() - t;
    pthread_barrier_destroy(&barrier);
  }
  if (cFailed)
    return 1;
  double dWorst = *std::max_element(ad, ad + CROUND);
  printf("tarrow 64 threads: %.1f ms median, %.1f ms worst of %d rounds\n",
         Median(ad, CROUND) * 1e3, dWorst * 1e3, CROUND);
  return 0;
}

int main(int argc, char **argv) {
  if (argc != 3 || (strcmp(argv[1], "request") != 0 && strcmp(argv[1], "threads") != 0)) {
    fputs("usage: tarrow-bench request|threads RELAY\n", stderr);
    return 2;
  }
  char szDir[] = "/tmp/tarrow-bench-XXXXXX";
  if (!mkdtemp(szDir))
    return 1;
  setenv("XDG_RUNTIME_DIR", szDir, 1);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char *apszArgv[] = {argv[2], (char *)"--print", nullptr};
  pid_t pid;
  if (posix_spawn(&pid, argv[2], &fa, nullptr, apszArgv, environ) != 0)
    return 1;
  for (int i = 0; i < 100 && !EDITFile("/src/bench.c", 0); i++)
    usleep(10000);
  char szQueue[64];
  snprintf(szQueue, sizeof szQueue, "%s/queues/wendle/server", szDir);
  int rc = strcmp(argv[1], "request") == 0 ? BenchRequest(szQueue) : BenchThreads();
  if (rc)
    fputs("tarrow-bench: a request failed\n", stderr);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  char szRemove[64];
  snprintf(szRemove, sizeof szRemove, "rm -rf %s", szDir);
  return system(szRemove) == 0 ? rc : 1;
}
