/*
 * Runs a program on a pseudo-terminal while its standard output goes to a separate pipe.
 * StartOnTerminal fills a TERMINALRUN with the master end, used for typing and reading, a second
 * descriptor on the slave for checking terminal modes, and the child. AwaitScreen and
 * FinishOnTerminal append master output to screen, and TypeOnTerminal writes to the master as
 * keystrokes.
 */
#include "terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

TERMINALRUN::~TERMINALRUN() {
  for (int fd : {fdMaster, fdSlave})
    if (fd >= 0)
      close(fd);
}

bool StartOnTerminal(TERMINALRUN *prun, const std::vector<std::string> &argv,
                     std::vector<std::string> env, int iIgnored) {
  int afdOut[2];
  // Close-on-exec keeps both pipe ends out of the program; the copy dup2 places on descriptor 1
  // does not inherit that flag.
  if (pipe2(afdOut, O_CLOEXEC) != 0)
    return false;
  std::vector<char *> apArgv, apEnv;
  for (const std::string &s : argv)
    apArgv.push_back(const_cast<char *>(s.c_str()));
  apArgv.push_back(nullptr);
  for (std::string &s : env)
    apEnv.push_back(s.data());
  apEnv.push_back(nullptr);
  // forkpty makes the slave the child's controlling terminal and its standard streams, and dup2
  // then swaps standard output for the pipe.
  pid_t pid = forkpty(&prun->fdMaster, nullptr, nullptr, nullptr);
  if (pid == 0) {
    dup2(afdOut[1], 1);
    if (iIgnored)
      signal(iIgnored, SIG_IGN);
    execve(apArgv[0], apArgv.data(), apEnv.data());
    // Exit status 127 reports a failed exec.
    _exit(127);
  }
  close(afdOut[1]);
  prun->child = CHILD{pid, -1, afdOut[0]};
  if (pid > 0)
    prun->fdSlave = open(ptsname(prun->fdMaster), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return pid > 0 && prun->fdSlave >= 0;
}

// Appends what the terminal shows within msWait.
static void ReadScreen(TERMINALRUN &run, int msWait) {
  pollfd pfd{run.fdMaster, POLLIN, 0};
  char ach[512];
  ssize_t cb;
  // With msWait 0, only output already waiting is read, so a caller that polls must call again.
  while (poll(&pfd, 1, msWait) > 0 && (cb = read(run.fdMaster, ach, sizeof ach)) > 0)
    run.screen.append(ach, (size_t)cb);
}

bool AwaitScreen(TERMINALRUN &run, const std::string &text, int msTimeout) {
  return WaitFor([&] {
    ReadScreen(run, 0);
    return run.screen.find(text) != std::string::npos;
  }, msTimeout);
}

bool TypeOnTerminal(TERMINALRUN &run, const std::string &bytes) {
  return write(run.fdMaster, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
}

bool TerminalRestored(const TERMINALRUN &run) {
  termios tio;
  return tcgetattr(run.fdSlave, &tio) == 0 && (tio.c_lflag & ECHO) && (tio.c_lflag & ICANON) &&
         (tio.c_lflag & ISIG);
}

ENDED FinishOnTerminal(TERMINALRUN &run) {
  ENDED ended = Finish(run.child);
  ReadScreen(run, 0);
  return ended;
}
