/* Times whole runs of a program, as a caller sees them: posix_spawn until
 * the exit status is collected, standard output read through a pipe.
 *
 *   spawnbench serial N [-e TEXT] PROGRAM ARGS...
 *       N runs one after another; prints the median microseconds per run.
 *   spawnbench parallel N [-e TEXT] PROGRAM ARGS...
 *       N runs started at once, 15 rounds; prints the median microseconds
 *       per round.
 * With -e, every run must print exactly TEXT and end with status 0;
 * otherwise the benchmark fails with status 1. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define ROUNDS_PARALLEL 15
#define CB_OUTPUT 512

extern char **environ;

struct run {
  pid_t pid;
  int fd;
};

static double now_us(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static int start(char **argv, struct run *prun) {
  int afd[2];
  posix_spawn_file_actions_t fa;
  if (pipe2(afd, O_CLOEXEC) != 0)
    return -1;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, afd[1], 1);
  int rc = posix_spawn(&prun->pid, argv[0], &fa, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(afd[1]);
  prun->fd = afd[0];
  return rc == 0 ? 0 : -1;
}

/* Collects the output and the status; 0 when they are as expected. */
static int finish(struct run *prun, const char *pszExpect) {
  char ach[CB_OUTPUT];
  size_t cb = 0;
  ssize_t cbRead;
  while (cb < sizeof ach && (cbRead = read(prun->fd, ach + cb, sizeof ach - cb)) > 0)
    cb += (size_t)cbRead;
  close(prun->fd);
  int status;
  if (waitpid(prun->pid, &status, 0) != prun->pid)
    return -1;
  if (!pszExpect)
    return 0;
  int fOk = WIFEXITED(status) && WEXITSTATUS(status) == 0 && cb == strlen(pszExpect) &&
            memcmp(ach, pszExpect, cb) == 0;
  return fOk ? 0 : -1;
}

static int compare(const void *pv1, const void *pv2) {
  double d1 = *(const double *)pv1, d2 = *(const double *)pv2;
  return (d1 > d2) - (d1 < d2);
}

int main(int argc, char **argv) {
  int iArg = 3;
  const char *pszExpect = NULL;
  if (argc < 4)
    return 2;
  int fParallel = strcmp(argv[1], "parallel") == 0;
  int n = atoi(argv[2]);
  if (strcmp(argv[3], "-e") == 0 && argc > 5) {
    pszExpect = argv[4];
    iArg = 5;
  }
  int cRuns = fParallel ? n : 1;
  int cRounds = fParallel ? ROUNDS_PARALLEL : n;
  struct run *aRun = calloc((size_t)cRuns, sizeof *aRun);
  double *aus = calloc((size_t)cRounds, sizeof *aus);
  if (n <= 0 || !aRun || !aus)
    return 2;
  int cFailed = 0;
  for (int r = 0; r < cRounds; r++) {
    double usStart = now_us();
    for (int i = 0; i < cRuns; i++)
      if (start(argv + iArg, &aRun[i]) != 0)
        return 2;
    for (int i = 0; i < cRuns; i++)
      cFailed += finish(&aRun[i], pszExpect) != 0;
    aus[r] = now_us() - usStart;
  }
  qsort(aus, (size_t)cRounds, sizeof *aus, compare);
  printf("%.0f\n", aus[cRounds / 2]);
  if (cFailed)
    fprintf(stderr, "spawnbench: %d runs printed something else\n", cFailed);
  return cFailed ? 1 : 0;
}
