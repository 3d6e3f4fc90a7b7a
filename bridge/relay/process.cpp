#include "process.h"

#include <fcntl.h>
#include <initializer_list>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char **environ;

static volatile sig_atomic_t fStop; // a stop signal has arrived
static sigset_t setWait;             // the signal mask while waiting

static void OnStopSignal(int) { fStop = 1; }

void WatchStopSignals() {
  sigset_t setStop;
  sigemptyset(&setStop);
  struct sigaction sa = {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaddset(&setStop, sig);
    sigaction(sig, &sa, nullptr);
  }
  sigprocmask(SIG_BLOCK, &setStop, &setWait);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    sigdelset(&setWait, sig);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &sa, nullptr);
}

bool StopRequested() { return fStop != 0; }

const sigset_t *StopWaitMask() { return &setWait; }

int StartCommand(char *const apszArgv[]) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
  sigset_t setDefault, setEmpty;
  sigemptyset(&setEmpty);
  sigemptyset(&setDefault);
  static const int asigDefault[] = {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE};
  for (int sig : asigDefault)
    sigaddset(&setDefault, sig);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setsigdefault(&attr, &setDefault);
  posix_spawnattr_setsigmask(&attr, &setEmpty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Descriptors our own parent left open without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  pid_t pid;
  int err = posix_spawnp(&pid, apszArgv[0], &fa, &attr, apszArgv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return err;
}
