#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

bool WaitFor(const std::function<bool()> &fDone, int msTimeout) {
  for (long long msEnd = NowMs() + msTimeout;; usleep(20000)) {
    if (fDone())
      return true;
    if (NowMs() >= msEnd)
      return false;
  }
}

std::vector<std::string> Environment(const std::vector<std::string> &changes) {
  std::vector<std::string> env;
  for (char **pp = environ; *pp; pp++)
    env.emplace_back(*pp);
  for (const std::string &change : changes) {
    std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string &s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos)
      env.push_back(change);
  }
  return env;
}

std::vector<std::string> AsUser(const char *pszUser, const std::vector<std::string> &argv) {
  std::vector<std::string> v;
  if (passwd *ppw = getpwnam(pszUser))
    v = {"setpriv", "--reuid=" + std::to_string(ppw->pw_uid),
         "--regid=" + std::to_string(ppw->pw_gid), "--clear-groups", "--"};
  v.insert(v.end(), argv.begin(), argv.end());
  return v;
}

static std::vector<char *> Pointers(std::vector<std::string> &strings) {
  std::vector<char *> ap;
  for (std::string &s : strings)
    ap.push_back(s.data());
  ap.push_back(nullptr);
  return ap;
}

static void ClosePipe(int *pfd) {
  if (*pfd >= 0)
    close(*pfd);
  *pfd = -1;
}

CHILD Start(std::vector<std::string> argv, std::vector<std::string> env, int flPipes) {
  int afdOut[2], afdIn[2], afdErr[2] = {-1, -1};
  if (pipe2(afdOut, O_CLOEXEC) != 0 || pipe2(afdIn, O_CLOEXEC) != 0 ||
      ((flPipes & PIPE_STDERR) && pipe2(afdErr, O_CLOEXEC) != 0))
    return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, afdOut[1], 1);
  posix_spawn_file_actions_adddup2(&fa, afdIn[0], 0);
  if (flPipes & PIPE_STDERR)
    posix_spawn_file_actions_adddup2(&fa, afdErr[1], 2);
  // A child that leaves before reading all it was sent must not end the
  // test with SIGPIPE; the child itself gets the default disposition.
  signal(SIGPIPE, SIG_IGN);
  sigset_t setDefault;
  sigemptyset(&setDefault);
  sigaddset(&setDefault, SIGPIPE);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigdefault(&attr, &setDefault);
  CHILD child;
  std::vector<char *> apArgv = Pointers(argv), apEnv = Pointers(env);
  if (posix_spawnp(&child.pid, apArgv[0], &fa, &attr, apArgv.data(), apEnv.data()) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ClosePipe(&afdOut[1]);
  ClosePipe(&afdIn[0]);
  ClosePipe(&afdErr[1]);
  child.fdOut = afdOut[0];
  child.fdErr = afdErr[0];
  child.fdIn = afdIn[1];
  if (!(flPipes & PIPE_STDIN))
    ClosePipe(&child.fdIn);
  return child;
}

int StopChild(CHILD *pchild, bool fKeep) {
  for (int *pfd : {&pchild->fdIn, &pchild->fdOut, &pchild->fdErr})
    ClosePipe(pfd);
  int status = -1;
  if (pchild->pid <= 0)
    return status;
  if (!fKeep)
    kill(pchild->pid, SIGTERM);
  if (!WaitFor([&] { return waitpid(pchild->pid, &status, WNOHANG) == pchild->pid; })) {
    kill(pchild->pid, SIGKILL);
    waitpid(pchild->pid, &status, 0);
  }
  pchild->pid = -1;
  return status;
}

std::string ReadLine(int fd, int msTimeout) {
  std::string str;
  for (char ch;;) {
    pollfd pfd = {fd, POLLIN, 0};
    if (poll(&pfd, 1, msTimeout) <= 0)
      return "<timeout>";
    if (read(fd, &ch, 1) != 1)
      return "<eof>";
    if (ch == '\n')
      return str;
    str += ch;
  }
}

ENDED Finish(CHILD &child, int msTimeout) {
  ENDED ended{-1, ""};
  ClosePipe(&child.fdIn);
  ClosePipe(&child.fdErr);
  long long msEnd = NowMs() + msTimeout;
  pollfd pfd{child.fdOut, POLLIN, 0};
  while (NowMs() < msEnd && poll(&pfd, 1, 100) >= 0) {
    if (!(pfd.revents & (POLLIN | POLLHUP)))
      continue;
    char ach[4096];
    ssize_t cb = read(child.fdOut, ach, sizeof ach);
    if (cb <= 0)
      break;
    ended.out.append(ach, (size_t)cb);
  }
  ClosePipe(&child.fdOut);
  int status = 0;
  bool fEnded = WaitFor([&] { return waitpid(child.pid, &status, WNOHANG) == child.pid; },
                        (int)std::max(0LL, msEnd - NowMs()));
  if (!fEnded) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
    return ended;
  }
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

std::string Sh(const std::string &cmd) {
  std::string out;
  FILE *pf = popen(cmd.c_str(), "r");
  if (!pf)
    return out;
  char ach[4096];
  size_t cb;
  while ((cb = fread(ach, 1, sizeof ach, pf)) > 0)
    out.append(ach, cb);
  pclose(pf);
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

std::string ReadFile(const std::string &path) {
  std::string s;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return s;
  char ach[4096];
  ssize_t cb;
  while ((cb = read(fd, ach, sizeof ach)) > 0)
    s.append(ach, (size_t)cb);
  close(fd);
  return s;
}

bool IsAlive(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t ich = stat.rfind(')');
  return ich != std::string::npos && ich + 2 < stat.size() && stat[ich + 2] != 'Z';
}
