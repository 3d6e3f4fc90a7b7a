/*
 * Test helpers that run the programs against a private runtime directory, collect their output and
 * status, and inspect processes, files and the shared cache segment through /proc and System V
 * calls. Every child comes from Spawn, which gives it its own session, stdin from /dev/null and an
 * environment holding only XDG_RUNTIME_DIR, a fixed PATH and any extras. RunIn drains both pipes
 * up to a deadline, while StartIn hands the output pipe to the caller for ReadOutput. AdoptOrphans
 * must run first so that keepers left behind by ended runs become this process's children, where
 * Children, LiveKeepers and EndChildren find them.
 */
#include "testrun.h"

#include "sharedmem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// A subreaper receives its orphaned descendants instead of init, so a keeper whose run has exited
// still shows this process as its parent.
void AdoptOrphans(void) { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

static std::string ReadFile(const std::string &path) {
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

// Children of this process, zombies included when fZombies.
static std::vector<pid_t> Children(bool fZombies) {
  std::vector<pid_t> pids;
  DIR *pdir = opendir("/proc");
  // A null directory ends the loop at once; names that are not numbers give atoi 0 and read no
  // stat.
  while (struct dirent *pent = pdir ? readdir(pdir) : nullptr) {
    pid_t pid = atoi(pent->d_name);
    std::string stat = pid > 0 ? ReadFile("/proc/" + std::to_string(pid) + "/stat") : "";
    // The command name in parentheses may hold spaces or ')', so fields are parsed after the last
    // ')': "123 (a) b) S 42 ..." yields state S, parent 42.
    size_t ich = stat.rfind(')');
    char chState;
    int ppid;
    if (ich != std::string::npos &&
        sscanf(stat.c_str() + ich + 1, " %c %d", &chState, &ppid) == 2 &&
        ppid == getpid() && (fZombies || chState != 'Z'))
      pids.push_back(pid);
  }
  if (pdir)
    closedir(pdir);
  return pids;
}

// Rounds, because a keeper is adopted only once the run that started it
// has ended.
void EndChildren(void) {
  // At most 100 rounds, each killing every child, zombies included, then reaping and sleeping 10
  // ms so newly adopted processes can appear before the next look.
  for (int i = 0; i < 100; i++) {
    std::vector<pid_t> pids = Children(true);
    if (pids.empty())
      return;
    for (pid_t pid : pids)
      kill(pid, SIGKILL);
    // Reaps without blocking, which takes the killed zombies out of /proc for the next round.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    usleep(10000);
  }
}

std::vector<pid_t> LiveKeepers(void) {
  std::vector<pid_t> pids;
  for (pid_t pid : Children(false)) {
    std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    size_t ich = cmdline.find('\0');
    // cmdline is argv joined by NULs; comparing from the first NUL accepts exactly one argument
    // "/server" after any argv[0]. The length 9 keeps the embedded NULs that a plain C string
    // would cut off.
    if (ich != std::string::npos && cmdline.compare(ich, std::string::npos, std::string("\0/server\0", 9)) == 0)
      pids.push_back(pid);
  }
  return pids;
}

bool IsRunning(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t ich = stat.rfind(')');
  // The state is two characters after the last ')'; a process already gone reads as empty and
  // gives false.
  return ich != std::string::npos && ich + 2 < stat.size() && stat[ich + 2] != 'Z';
}

// The pointers stay valid only while strings lives unchanged; the final null ends argv or envp.
static std::vector<char *> Pointers(const std::vector<std::string> &strings) {
  std::vector<char *> apsz;
  for (const std::string &s : strings)
    apsz.push_back(const_cast<char *>(s.c_str()));
  apsz.push_back(nullptr);
  return apsz;
}

// fdOut -1: standard output closed.
static pid_t Spawn(const std::string &dir, const std::vector<std::string> &argv, int fdOut, int fdErr,
                   const std::vector<std::string> &envExtra = {}) {
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir, "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  env.insert(env.end(), envExtra.begin(), envExtra.end());
  std::vector<char *> apszArg = Pointers(argv), apszEnv = Pointers(env);
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t fa;
  posix_spawnattr_init(&attr);
  // A new session detaches the child from this process's terminal and process group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (fdOut < 0)
    posix_spawn_file_actions_addclose(&fa, 1);
  else
    posix_spawn_file_actions_adddup2(&fa, fdOut, 1);
  posix_spawn_file_actions_adddup2(&fa, fdErr, 2);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a path.
  if (posix_spawn(&pid, apszArg[0], &fa, &attr, apszArg.data(), apszEnv.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return pid;
}

static long long NowMs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Reads both pipes to their end, or until the deadline.
static bool Drain(int fdOut, int fdErr, long long msDeadline, RUN *prun) {
  struct pollfd apfd[2] = {{fdOut, POLLIN, 0}, {fdErr, POLLIN, 0}};
  std::string *aps[2] = {&prun->out, &prun->err};
  int cOpen = 2;
  while (cOpen > 0) {
    long long msLeft = msDeadline - NowMs();
    if (msLeft <= 0 || poll(apfd, 2, (int)msLeft) < 0)
      return false;
    for (int i = 0; i < 2; i++) {
      if (apfd[i].fd < 0 || !apfd[i].revents)
        continue;
      char ach[4096];
      ssize_t cb = read(apfd[i].fd, ach, sizeof ach);
      if (cb > 0) {
        aps[i]->append(ach, (size_t)cb);
      } else {
        apfd[i].fd = -1;
        cOpen--;
      }
    }
  }
  return true;
}

RUN RunIn(const std::string &dir, const std::vector<std::string> &argv, int msTimeout,
          const std::vector<std::string> &env) {
  RUN run = {-1, "", ""};
  int afdOut[2], afdErr[2];
  // The pipes are close-on-exec; dup2 onto 1 and 2 clears that flag on the copies, so the child
  // keeps only those.
  if (pipe2(afdOut, O_CLOEXEC) != 0 || pipe2(afdErr, O_CLOEXEC) != 0)
    return run;
  pid_t pid = Spawn(dir, argv, afdOut[1], afdErr[1], env);
  // The write ends are closed here so Drain sees end of file once the child side closes; any
  // process that inherited them keeps the pipe open until the deadline.
  close(afdOut[1]);
  close(afdErr[1]);
  bool fDone = pid > 0 && Drain(afdOut[0], afdErr[0], NowMs() + msTimeout, &run);
  close(afdOut[0]);
  close(afdErr[0]);
  // Only a timed-out or failed drain kills; status then stays -1.
  if (pid > 0 && !fDone)
    kill(pid, SIGKILL);
  int status;
  // status is set only for a normal exit within the deadline; a signal or timeout leaves -1.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && fDone && WIFEXITED(status))
    run.status = WEXITSTATUS(status);
  return run;
}

// Outputs stay far below a pipe's capacity, so they are read after the end.
std::vector<RUN> RunManyIn(const std::string &dir, const std::vector<std::string> &argv, int n) {
  std::vector<RUN> runs(n, RUN{-1, "", ""});
  std::vector<pid_t> pids(n, -1);
  std::vector<int> fds(n, -1);
  // All are started before any is awaited, so the n runs overlap.
  for (int i = 0; i < n; i++)
    pids[i] = StartIn(dir, argv, &fds[i]);
  for (int i = 0; i < n; i++) {
    int status;
    if (pids[i] > 0 && waitpid(pids[i], &status, 0) == pids[i] && WIFEXITED(status))
      runs[i].status = WEXITSTATUS(status);
    // With timeout 0, an empty read ends the loop, whether at end of file or with nothing ready
    // yet.
    for (std::string s; fds[i] >= 0 && !(s = ReadOutput(fds[i], 0)).empty();)
      runs[i].out += s;
    if (fds[i] >= 0)
      close(fds[i]);
  }
  return runs;
}

pid_t StartIn(const std::string &dir, const std::vector<std::string> &argv, int *pfdOut,
              const std::vector<std::string> &env) {
  int afd[2];
  *pfdOut = -1;
  if (pipe2(afd, O_CLOEXEC) != 0)
    return -1;
  pid_t pid = Spawn(dir, argv, afd[1], 2, env);
  close(afd[1]);
  *pfdOut = afd[0];
  return pid;
}

pid_t StartWithOutput(const std::string &dir, const std::vector<std::string> &argv, int fdOut) {
  return Spawn(dir, argv, fdOut, 2);
}

int AwaitExit(pid_t pid, int msTimeout) {
  int status = 0;
  long long msDeadline = NowMs() + msTimeout;
  pid_t pidDone;
  // Polls every 5 ms; past the deadline the child is killed and reaped, and -1 is returned, as for
  // a signal or a waitpid failure.
  while ((pidDone = waitpid(pid, &status, WNOHANG)) == 0 && NowMs() < msDeadline)
    usleep(5000);
  if (pidDone == 0)
    KillAndReap(pid);
  return pidDone == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsWriting(pid_t pid) {
  long nr = -1;
  std::string syscall = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  // The first field is the number of the system call the process is blocked in; a running process
  // gives text that fails the parse, hence false.
  return sscanf(syscall.c_str(), "%ld", &nr) == 1 && nr == SYS_write;
}

pid_t ChildOf(pid_t pid) {
  std::string children = ReadFile("/proc/" + std::to_string(pid) + "/task/" +
                                  std::to_string(pid) + "/children");
  // The file lists child pids separated by spaces; atoi takes the first, -1 when there is none.
  return children.empty() ? -1 : atoi(children.c_str());
}

std::string ReadOutput(int fd, int msTimeout) {
  struct pollfd pfd = {fd, POLLIN, 0};
  char ach[4096];
  // Timeout, end of file and read error all return an empty string.
  ssize_t cb = poll(&pfd, 1, msTimeout) == 1 ? read(fd, ach, sizeof ach) : 0;
  return cb > 0 ? std::string(ach, (size_t)cb) : "";
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string MakePrivateDir(const char *pszParent, uid_t uid) {
  std::string path = std::string(pszParent) + "/orvex-test-XXXXXX";
  // mkdtemp makes the directory mode 0700; (uid_t)-1 leaves the owner as it is.
  if (!mkdtemp(path.data()) || (uid != (uid_t)-1 && chown(path.c_str(), uid, (gid_t)-1) != 0))
    return "";
  return path;
}

static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

void RemoveTree(const std::string &dir) {
  // FTW_DEPTH visits contents before their directory so remove can succeed; FTW_PHYS removes
  // symlinks themselves instead of following them.
  if (!dir.empty())
    nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool IsEmptyDir(const std::string &dir) {
  DIR *pdir = opendir(dir.c_str());
  int cEntries = 0;
  while (pdir && readdir(pdir))
    cEntries++;
  if (pdir)
    closedir(pdir);
  // Only "." and ".." means empty; an unopenable directory is not.
  return pdir && cEntries == 2;
}

// nftw passes callbacks no argument of their own, so the wanted bytes travel through this static.
static std::string bytesWanted; // what TreeContains looks for

static int FindInFile(const char *path, const struct stat *, int type, struct FTW *) {
  // A nonzero return stops nftw, which then returns it, so 1 means found and -1 an error.
  return type == FTW_F && ReadFile(path).find(bytesWanted) != std::string::npos;
}

bool TreeContains(const std::string &dir, const std::string &bytes) {
  bytesWanted = bytes;
  return nftw(dir.c_str(), FindInFile, 16, FTW_PHYS) == 1;
}

static bool ReadRecord(const std::string &dir, SEGREC *prec) {
  std::string rec = ReadFile(dir + "/orvex/sharemem.orvex.cache");
  // The raw record must match this build's SEGREC size exactly.
  if (rec.size() != sizeof *prec)
    return false;
  memcpy(prec, rec.data(), sizeof *prec);
  return true;
}

int CacheSegmentId(const std::string &dir) {
  SEGREC rec;
  return ReadRecord(dir, &rec) ? rec.idShm : -1;
}

bool SegmentExists(int idShm) {
  struct shmid_ds ds;
  return shmctl(idShm, IPC_STAT, &ds) == 0;
}

static PWCACHE *AttachCache(const std::string &dir) {
  // A missing record gives id -1, on which shmat fails, giving nullptr.
  void *pv = shmat(CacheSegmentId(dir), nullptr, 0);
  return pv == (void *)-1 ? nullptr : (PWCACHE *)pv;
}

bool ReadCache(const std::string &dir, PWCACHE *pcache) {
  PWCACHE *p = AttachCache(dir);
  if (p) {
    memcpy(pcache, p, sizeof *pcache);
    shmdt(p);
  }
  return p != nullptr;
}

bool SetKeeperPid(const std::string &dir, uint32_t pid) {
  PWCACHE *p = AttachCache(dir);
  if (p) {
    p->pidKeeper = pid;
    shmdt(p);
  }
  return p != nullptr;
}

// Columns of /proc/sysvipc/shm: key shmid perms size cpid ...
int SegmentsCreatedBy(pid_t pid) {
  std::string table = ReadFile("/proc/sysvipc/shm");
  int cFound = 0;
  // Each parse starts after a newline, so the header line is skipped; the trailing newline leaves
  // an empty line that fails sscanf.
  for (size_t ich = table.find('\n'); ich != std::string::npos; ich = table.find('\n', ich + 1)) {
    long key, id, perms, cb;
    int pidCreator;
    if (sscanf(table.c_str() + ich + 1, "%ld %ld %lo %ld %d", &key, &id, &perms, &cb, &pidCreator) == 5 &&
        pidCreator == pid)
      cFound++;
  }
  return cFound;
}

static bool BecomeUser(uid_t uid) {
  // Groups go first and setuid last, while privilege to change them remains; the group id is set
  // to the uid's number.
  return setgroups(0, nullptr) == 0 && setgid(uid) == 0 && setuid(uid) == 0;
}

static int ChildResult(pid_t pid) {
  int status;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  // 255 is kept for a child whose setup failed, reported like a crash as -1.
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

int AttachDeniedAs(uid_t uid, int idShm) {
  pid_t pid = fork();
  if (pid == 0) {
    if (!BecomeUser(uid))
      _exit(255);
    void *pv = shmat(idShm, nullptr, SHM_RDONLY);
    // 1 means attached, 0 refused with EACCES, anything else 255.
    _exit(pv != (void *)-1 ? 1 : errno == EACCES ? 0 : 255);
  }
  return ChildResult(pid);
}

bool CanReadAs(uid_t uid, const std::string &path) {
  pid_t pid = fork();
  if (pid == 0)
    _exit(BecomeUser(uid) && open(path.c_str(), O_RDONLY) >= 0 ? 1 : 0);
  return ChildResult(pid) == 1;
}
