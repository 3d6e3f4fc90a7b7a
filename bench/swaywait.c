/* Times a program from its start to its first window mapped under the
 * sway in SWAYSOCK (its "new" window event), and ends it there. Prints
 * the median and the fastest of RUNS runs in milliseconds.
 * Usage: swaywait RUNS COMMAND [ARG...] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define IPC_SUBSCRIBE 2
#define IPC_EVENT_WINDOW 0x80000003u

#include "runtimes.h"

extern char **environ;

/* Reads exactly cb bytes, waiting at most until tEnd. */
static int ReadAll(int fd, void *pv, size_t cb, double tEnd) {
  for (size_t cbDone = 0; cbDone < cb;) {
    struct pollfd pfd = {fd, POLLIN, 0};
    double msLeft = tEnd - Now();
    if (msLeft <= 0 || poll(&pfd, 1, (int)msLeft + 1) <= 0)
      return 0;
    ssize_t cbRead = read(fd, (char *)pv + cbDone, cb - cbDone);
    if (cbRead <= 0)
      return 0;
    cbDone += (size_t)cbRead;
  }
  return 1;
}

/* One message: "i3-ipc", payload length, type, payload (kept NUL-ended
 * in achPayload when it fits). Returns its type, or 0. */
static uint32_t ReadMessage(int fd, char *achPayload, size_t cbMax, double tEnd) {
  char achHead[14];
  uint32_t cb, type;
  if (!ReadAll(fd, achHead, sizeof achHead, tEnd))
    return 0;
  memcpy(&cb, achHead + 6, 4);
  memcpy(&type, achHead + 10, 4);
  char ach[4096];
  size_t cbKept = 0;
  while (cb > 0) {
    size_t cbPart = cb < sizeof ach ? cb : sizeof ach;
    if (!ReadAll(fd, ach, cbPart, tEnd))
      return 0;
    size_t cbCopy = cbKept + cbPart < cbMax ? cbPart : cbMax - 1 - cbKept;
    memcpy(achPayload + cbKept, ach, cbCopy);
    cbKept += cbCopy;
    cb -= (uint32_t)cbPart;
  }
  achPayload[cbKept] = '\0';
  return type;
}

static int Subscribe(void) {
  const char *pszPath = getenv("SWAYSOCK");
  struct sockaddr_un sun = {.sun_family = AF_UNIX};
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!pszPath || strlen(pszPath) >= sizeof sun.sun_path || fd < 0)
    return -1;
  strcpy(sun.sun_path, pszPath);
  static const char szEvents[] = "[\"window\"]";
  char achMsg[14 + sizeof szEvents - 1];
  uint32_t cb = sizeof szEvents - 1, type = IPC_SUBSCRIBE;
  memcpy(achMsg, "i3-ipc", 6);
  memcpy(achMsg + 6, &cb, 4);
  memcpy(achMsg + 10, &type, 4);
  memcpy(achMsg + 14, szEvents, cb);
  char achReply[256];
  if (connect(fd, (struct sockaddr *)&sun, sizeof sun) != 0 ||
      write(fd, achMsg, sizeof achMsg) != (ssize_t)sizeof achMsg ||
      ReadMessage(fd, achReply, sizeof achReply, Now() + 5000) != IPC_SUBSCRIBE ||
      !strstr(achReply, "true"))
    return -1;
  return fd;
}

/* One run: start, wait at most ten seconds for the new window, end the
 * program. Returns ms or -1. */
static double TimeOneRun(int fd, char **argv) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  double tStart = Now(), ms = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0)
    return -1;
  static char achPayload[1 << 16];
  while (ms < 0) {
    uint32_t type = ReadMessage(fd, achPayload, sizeof achPayload, tStart + 10000);
    if (!type)
      break;
    if (type == IPC_EVENT_WINDOW && strstr(achPayload, "\"change\": \"new\""))
      ms = Now() - tStart;
  }
  kill(pid, SIGTERM);
  waitpid(pid, NULL, 0);
  return ms;
}

int main(int argc, char **argv) {
  int cRuns = argc > 2 ? atoi(argv[1]) : 0;
  int fd = Subscribe();
  if (cRuns < 1 || cRuns > 1000 || fd < 0) {
    fprintf(stderr, "usage: swaywait RUNS COMMAND [ARG...], with SWAYSOCK set\n");
    return 2;
  }
  double *ams = calloc((size_t)cRuns, sizeof *ams);
  for (int i = 0; i < cRuns; i++) {
    ams[i] = TimeOneRun(fd, argv + 2);
    if (ams[i] < 0) {
      fprintf(stderr, "swaywait: %s did not map a window\n", argv[2]);
      return 1;
    }
  }
  PrintMedian(ams, cRuns);
  return 0;
}
