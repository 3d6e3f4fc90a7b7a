// Times libtarrow against a live relay in print mode, in a private runtime
// directory. Usage: tarrow-bench request|threads RELAY
//   request  the cost of one request beside its fixed 100 ms pause: each
//            call's time less the time it spent in the pause, median of 40;
//            then the same with the pause skipped (calls back to back), and
//            a bare socket round after a pause, for this machine's floor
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

// The least any request over a socket costs here: a bare socket, connect,
// 12-byte send and close, each after the same 100 ms idle as a request.
static double SocketFloor(const char *pszQueue) {
  sockaddr_un sun = {AF_UNIX, {}};
  snprintf(sun.sun_path, sizeof sun.sun_path, "%s", pszQueue);
  double ad[CCALL];
  for (int i = 0; i < CCALL; i++) {
    timespec ts = {0, 100000000L};
    nanosleep(&ts, nullptr);
    char ach[12] = {};
    double t = Now();
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (connect(fd, (sockaddr *)&sun, sizeof sun) != 0 || send(fd, ach, sizeof ach, 0) < 0)
      return -1;
    close(fd);
    ad[i] = Now() - t;
  }
  return Median(ad, CCALL);
}

// The median cost of a request, its pause left out.
static double RequestCost() {
  double adCost[CCALL];
  for (int i = 0; i < CCALL; i++) {
    dSlept = 0;
    double t = Now();
    if (!EDITLocate(i + 1, 0, 0))
      return -1;
    adCost[i] = Now() - t - dSlept;
  }
  return Median(adCost, CCALL);
}

static int BenchRequest(const char *pszQueue) {
  double dCost = RequestCost();
  fSkipPause = true;
  double dHot = RequestCost();
  fSkipPause = false;
  if (dCost < 0 || dHot < 0)
    return 1;
  printf("tarrow request: %.1f us beside the fixed 100 ms pause, median of %d (target <= 50 us);"
         " %.1f us back to back without the pause; a bare socket, connect, send and close"
         " after the same pause costs %.1f us here\n",
         dCost * 1e6, CCALL, dHot * 1e6, SocketFloor(pszQueue) * 1e6);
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
  printf("tarrow 64 threads: %.1f ms median, %.1f ms worst of %d rounds (target <= 110 ms)\n",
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
