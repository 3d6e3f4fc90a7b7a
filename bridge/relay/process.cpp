#include "process.h"

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include "deadline.h"

extern char **environ;

static volatile sig_atomic_t fStop; // a stop signal has arrived
static sigset_t setWait;            // the signal mask while waiting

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

// Starts the command with its standard output on fdOut (-1: /dev/null) and
// its standard error the relay's own when fKeepErrors, else /dev/null.
static int Spawn(char *const apszArgv[], int fdOut, bool fKeepErrors, pid_t *ppid) {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
  sigset_t setDefault, setEmpty;
  sigemptyset(&setEmpty);
  sigemptyset(&setDefault);
  static const int asigDefault[] = {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE};
  for (int sig : asigDefault)
    sigaddset(&setDefault, sig);
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setsigdefault(&attr, &setDefault);
  posix_spawnattr_setsigmask(&attr, &setEmpty);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (fdOut >= 0)
    posix_spawn_file_actions_adddup2(&fa, fdOut, STDOUT_FILENO);
  else
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (!fKeepErrors)
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors our own parent left open without close-on-exec stay ours.
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  int err = posix_spawnp(ppid, apszArgv[0], &fa, &attr, apszArgv, environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return err;
}

int StartCommand(char *const apszArgv[], bool fKeepErrors) {
  pid_t pid;
  return Spawn(apszArgv, -1, fKeepErrors, &pid);
}

int StartClient(char *const apszArgv[], bool fKeepErrors, int msTimeout, CLIENT *pclient) {
  *pclient = CLIENT{};
  int afd[2];
  // Blocking at both ends: the client's standard output is as any
  // program expects it, and the relay reads only what poll found.
  if (pipe2(afd, O_CLOEXEC) != 0)
    return errno;
  int err = Spawn(apszArgv, afd[1], fKeepErrors, &pclient->pid);
  close(afd[1]);
  if (err) {
    close(afd[0]);
    return err;
  }
  pclient->fdOut = afd[0];
  pclient->msEnd = MonotonicMs() + msTimeout;
  return 0;
}

bool WaitClient(CLIENT *pclient, int msWait, int fdAlso, bool (*pfnAlso)()) {
  pollfd apfd[2] = {{pclient->fdOut, POLLIN, 0}, {fdAlso, POLLIN, 0}};
  int64_t msEnd = MonotonicMs() + msWait;
  if (msEnd > pclient->msEnd)
    msEnd = pclient->msEnd;
  nfds_t cfd = fdAlso >= 0 ? 2 : 1;
  for (int64_t ms; !pclient->fEnded && (ms = msEnd - MonotonicMs()) >= 0;) {
    char ach[256];
    ssize_t cb;
    if (poll(apfd, cfd, (int)ms) <= 0)
      continue;
    if (cfd == 2 && apfd[1].revents && !pfnAlso())
      cfd = 1; // what stays readable there is not taken: no busy loop on it
    if (apfd[0].revents && (cb = read(pclient->fdOut, ach, sizeof ach)) >= 0) {
      pclient->fAnswered |= cb > 0;
      pclient->fEnded = cb == 0;
    }
  }
  return pclient->fEnded || MonotonicMs() >= pclient->msEnd;
}

void EndClient(CLIENT *pclient) {
  // Still holding its output open: it has not ended, so its id is still
  // its own.
  if (!pclient->fEnded)
    kill(pclient->pid, SIGKILL);
  close(pclient->fdOut);
  *pclient = CLIENT{};
}

int RunClient(char *const apszArgv[], bool fKeepErrors, int msTimeout, bool *pfAnswered, int fdAlso,
              bool (*pfnAlso)()) {
  CLIENT client;
  int err = StartClient(apszArgv, fKeepErrors, msTimeout, &client);
  if (err)
    return err;
  WaitClient(&client, msTimeout, fdAlso, pfnAlso);
  *pfAnswered = client.fAnswered;
  EndClient(&client);
  return 0;
}
