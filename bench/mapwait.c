/* Times a program from its start to the first top-level window it maps,
 * on the X display in DISPLAY, and ends it there. Prints the median and
 * the fastest of RUNS runs in milliseconds.
 * Usage: mapwait RUNS [-i TEXT] COMMAND [ARG...]
 * -i TEXT is written to the program's standard input, which then stays
 * open (pinentry shows its dialog only when asked through it). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "runtimes.h"

extern char **environ;

/* One run: start, wait at most ten seconds for the map, end the program.
 * Returns ms or -1. */
static double TimeOneRun(xcb_connection_t *pconn, char **argv, const char *pszInput) {
  int afd[2];
  if (pipe2(afd, O_CLOEXEC) != 0)
    return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, afd[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  double tStart = Now();
  int rc = posix_spawnp(&pid, argv[0], &fa, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(afd[0]);
  if (rc != 0) {
    close(afd[1]);
    return -1;
  }
  if (pszInput && write(afd[1], pszInput, strlen(pszInput)) < 0)
    perror("mapwait: write");
  double ms = -1;
  struct pollfd pfd = {xcb_get_file_descriptor(pconn), POLLIN, 0};
  while (ms < 0 && Now() - tStart < 10000) {
    xcb_generic_event_t *pev = xcb_poll_for_event(pconn);
    if (!pev) {
      if (xcb_connection_has_error(pconn))
        break;
      poll(&pfd, 1, 100);
      continue;
    }
    if ((pev->response_type & 0x7f) == XCB_MAP_NOTIFY &&
        !((xcb_map_notify_event_t *)pev)->override_redirect)
      ms = Now() - tStart;
    free(pev);
  }
  kill(pid, SIGTERM);
  waitpid(pid, NULL, 0);
  close(afd[1]);
  return ms;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: mapwait RUNS [-i TEXT] COMMAND [ARG...]\n");
    return 2;
  }
  int cRuns = atoi(argv[1]);
  const char *pszInput = NULL;
  int iCommand = 2;
  if (strcmp(argv[2], "-i") == 0 && argc > 4) {
    pszInput = argv[3];
    iCommand = 4;
  }
  xcb_connection_t *pconn = xcb_connect(NULL, NULL);
  if (cRuns < 1 || cRuns > 1000 || xcb_connection_has_error(pconn)) {
    fprintf(stderr, "mapwait: bad run count or no display\n");
    return 2;
  }
  xcb_screen_t *pscr = xcb_setup_roots_iterator(xcb_get_setup(pconn)).data;
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(pconn, pscr->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(pconn);
  double *ams = calloc((size_t)cRuns, sizeof *ams);
  for (int i = 0; i < cRuns; i++) {
    ams[i] = TimeOneRun(pconn, argv + iCommand, pszInput);
    if (ams[i] < 0) {
      fprintf(stderr, "mapwait: %s did not map a window\n", argv[iCommand]);
      return 1;
    }
  }
  PrintMedian(ams, cRuns);
  return 0;
}
