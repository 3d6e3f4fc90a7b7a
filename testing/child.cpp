/*
 * Spawns test programs with posix_spawnp, each in a session of its own, with their standard
 * streams on close-on-exec pipes. Start or StartWithOutput begins a child; Finish drains and reaps
 * it, or StopChild signals and reaps it. Every deadline here rests on WaitFor, which polls every
 * 20 ms against the monotonic clock. Small helpers read lines, files, shell output and /proc
 * entries about a process.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The monotonic clock keeps wall-clock changes from moving deadlines; for example 3 s and
  // 250000000 ns gives 3250 ms.
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

bool WaitFor(const std::function<bool()> &fDone, int msTimeout) {
  // fDone is tested before the deadline, so it runs at least once even with msTimeout 0. The last
  // test can fall up to 20 ms past the deadline.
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
    // A change without '=' uses the whole string as its name. Matching name plus '=' keeps "HOME"
    // from removing "HOMEDIR=x". A later change for the same name overrides an earlier one.
    std::erase_if(env, [&](const std::string &s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos)
      env.push_back(change);
  }
  return env;
}

std::vector<std::string> AsUser(uid_t uid, gid_t gid, const std::vector<std::string> &argv) {
  std::vector<std::string> v = {"setpriv", "--reuid=" + std::to_string(uid),
                                "--regid=" + std::to_string(gid), "--clear-groups", "--"};
  v.insert(v.end(), argv.begin(), argv.end());
  return v;
}

std::vector<std::string> AsUser(const char *pszUser, const std::vector<std::string> &argv) {
  passwd *ppw = getpwnam(pszUser);
  // An unknown user leaves argv as it is, so the command runs as the caller.
  return ppw ? AsUser(ppw->pw_uid, ppw->pw_gid, argv) : argv;
}

// The pointers point into the strings' own buffers, so strings must outlive the result and must
// not be resized while it is in use. The trailing nullptr ends the argv or envp array.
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

// fdIn, fdOut and fdErr become the child's standard streams; -1 leaves
// standard output closed and standard error the test's own.
static pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int fdIn,
                   int fdOut, int fdErr) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fdIn, 0);
  if (fdOut < 0)
    posix_spawn_file_actions_addclose(&fa, 1);
  else
    posix_spawn_file_actions_adddup2(&fa, fdOut, 1);
  if (fdErr >= 0)
    posix_spawn_file_actions_adddup2(&fa, fdErr, 2);
  // A child that leaves before reading all it was sent must not end the
  // test with SIGPIPE; the child itself gets the default disposition.
  signal(SIGPIPE, SIG_IGN);
  sigset_t setDefault;
  sigemptyset(&setDefault);
  sigaddset(&setDefault, SIGPIPE);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // SETSID makes the child's pid also its process group id, which other code signals as a group.
  // SETSIGDEF puts SIGPIPE back to its default in the child, although the parent ignores it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigdefault(&attr, &setDefault);
  pid_t pid;
  std::vector<char *> apArgv = Pointers(argv), apEnv = Pointers(env);
  // On failure pid becomes -1, which StopChild treats as nothing to wait for.
  if (posix_spawnp(&pid, apArgv[0], &fa, &attr, apArgv.data(), apEnv.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

CHILD Start(std::vector<std::string> argv, std::vector<std::string> env, int flPipes) {
  int afdOut[2], afdIn[2], afdErr[2] = {-1, -1};
  if (pipe2(afdOut, O_CLOEXEC) != 0 || pipe2(afdIn, O_CLOEXEC) != 0 ||
      ((flPipes & PIPE_STDERR) && pipe2(afdErr, O_CLOEXEC) != 0))
    return {};
  CHILD child;
  child.pid = Spawn(std::move(argv), std::move(env), afdIn[0], afdOut[1], afdErr[1]);
  // The parent closes the child's ends at once, so that fdOut reaches end of file once the child
  // and its descendants have closed their copies.
  ClosePipe(&afdOut[1]);
  ClosePipe(&afdIn[0]);
  ClosePipe(&afdErr[1]);
  child.fdOut = afdOut[0];
  child.fdErr = afdErr[0];
  child.fdIn = afdIn[1];
  // Closing the unused write end gives the child an immediate end of file on standard input.
  if (!(flPipes & PIPE_STDIN))
    ClosePipe(&child.fdIn);
  return child;
}

pid_t StartWithOutput(std::vector<std::string> argv, std::vector<std::string> env, int fdOut) {
  int afdIn[2];
  if (pipe2(afdIn, O_CLOEXEC) != 0)
    return -1;
  pid_t pid = Spawn(std::move(argv), std::move(env), afdIn[0], fdOut, -1);
  ClosePipe(&afdIn[0]);
  // The caller gets only the pid and must reap it.
  ClosePipe(&afdIn[1]);
  return pid;
}

int StopChild(CHILD *pchild, bool fKeep) {
  for (int *pfd : {&pchild->fdIn, &pchild->fdOut, &pchild->fdErr})
    ClosePipe(pfd);
  int status = -1;
  if (pchild->pid <= 0)
    return status;
  if (!fKeep)
    kill(pchild->pid, SIGTERM);
  // WaitFor's default 10 s is the grace period after SIGTERM, or with fKeep the time the child has
  // to exit by itself, before SIGKILL.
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
    // The timeout starts afresh for each character, so a line that trickles in can take longer
    // than msTimeout in total.
    if (poll(&pfd, 1, msTimeout) <= 0)
      return "<timeout>";
    if (read(fd, &ch, 1) != 1)
      return "<eof>";
    if (ch == '\n')
      return str;
    str += ch;
  }
}

// Appends what fd has now to *pstr; false once it has ended.
static bool ReadSome(int fd, std::string *pstr) {
  char ach[4096];
  ssize_t cb = read(fd, ach, sizeof ach);
  if (cb > 0)
    pstr->append(ach, (size_t)cb);
  // End of file (0) and an error (-1) both report the stream as ended.
  return cb > 0;
}

// Standard output to its end or msEnd, standard error alongside; what
// standard error holds after that is taken once the child has gone, as a
// process it started may keep that pipe open.
static void Drain(CHILD &child, long long msEnd, ENDED *pended) {
  pollfd apfd[2] = {{child.fdOut, POLLIN, 0}, {child.fdErr, POLLIN, 0}};
  std::string *apstr[2] = {&pended->out, &pended->err};
  // The loop ends when standard output ends, the deadline passes or poll fails. Each poll waits at
  // most 100 ms so the deadline is checked. POLLHUP also leads to a read, whose 0 marks the stream
  // as ended.
  while (apfd[0].fd >= 0 && NowMs() < msEnd && poll(apfd, 2, 100) >= 0)
    for (int i = 0; i < 2; i++)
      if (apfd[i].revents & (POLLIN | POLLHUP) && !ReadSome(apfd[i].fd, apstr[i]))
        apfd[i].fd = -1;
}

ENDED Finish(CHILD &child, int msTimeout) {
  ENDED ended{-1, "", ""};
  // Closing standard input first lets a child that reads to end of file finish.
  ClosePipe(&child.fdIn);
  long long msEnd = NowMs() + msTimeout;
  Drain(child, msEnd, &ended);
  ClosePipe(&child.fdOut);
  int status = 0;
  // The wait gets only what is left of the same deadline, clamped at 0; for example, with 15000 ms
  // and 4000 ms spent draining, it waits at most 11000 ms.
  bool fEnded = WaitFor([&] { return waitpid(child.pid, &status, WNOHANG) == child.pid; },
                        (int)std::max(0LL, msEnd - NowMs()));
  if (!fEnded) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
  }
  pollfd pfdErr = {child.fdErr, POLLIN, 0};
  // A poll timeout of 0 takes only what is already buffered, so a descendant that holds the pipe
  // open cannot block here.
  while (child.fdErr >= 0 && poll(&pfdErr, 1, 0) > 0 && ReadSome(child.fdErr, &ended.err)) {
  }
  ClosePipe(&child.fdErr);
  // A child killed after the deadline keeps status -1; one ended by SIGTERM (15) gives 143.
  if (fEnded)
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

bool IsWriting(pid_t pid) {
  long nr = -1;
  std::string syscall = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  // The first field of /proc/pid/syscall is the number of the call the process is blocked in. A
  // missing file or a process that is running fails either the scan or the comparison.
  return sscanf(syscall.c_str(), "%ld", &nr) == 1 && nr == SYS_write;
}

pid_t ChildOf(pid_t pid) {
  std::string children = ReadFile("/proc/" + std::to_string(pid) + "/task/" +
                                  std::to_string(pid) + "/children");
  // atoi takes only the first pid of the space-separated list.
  return children.empty() ? -1 : atoi(children.c_str());
}

bool IsAlive(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t ich = stat.rfind(')');
  // The state letter follows the last ')' and a space, since the name in parentheses may itself
  // hold ')' or spaces. A missing file gives false.
  return ich != std::string::npos && ich + 2 < stat.size() && stat[ich + 2] != 'Z';
}
