/*
 * Test helpers that start programs against a given runtime directory, reap them, and inspect what
 * they leave behind. Processes are found through /proc by parent pid, and the cache's shared
 * memory segment through the SEGREC record under the directory's orvex folder. Locks and
 * permissions are checked by running helpers as another user. AdoptOrphans should come first: only
 * then do keepers whose starting run has ended become this process's children, where Children,
 * EndChildren and LiveKeepers can see and reap them. RunIn, RunManyIn, StartIn and the directory
 * form of StartWithOutput give each run only XDG_RUNTIME_DIR, a fixed PATH and the caller's extra
 * strings.
 */
#include "cache_support.h"

#include "../os2/sharedmem.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

// Orphaned descendants, such as a keeper whose starting run has ended, are re-parented to this
// process instead of to init, so they can be found and reaped here.
void AdoptOrphans(void) { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); }

// Children of this process, zombies included when fZombies.
static std::vector<pid_t> Children(bool fZombies) {
  std::vector<pid_t> pids;
  // Without /proc the loop never runs and the list is empty.
  DIR *pdir = opendir("/proc");
  while (struct dirent *pent = pdir ? readdir(pdir) : nullptr) {
    // Entries that are not numbers give atoi 0 and are skipped.
    pid_t pid = atoi(pent->d_name);
    std::string stat = pid > 0 ? ReadFile("/proc/" + std::to_string(pid) + "/stat") : "";
    // The state and parent pid follow the last ')', since the command name in parentheses may hold
    // spaces or ')': "123 (orvex) S 456" gives 'S' and 456.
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
  // Each round kills every child, zombies included, reaps without blocking, and succeeds only when
  // none is left; a keeper adopted meanwhile is caught by a later round.
  WaitFor([] {
    for (pid_t pid : Children(true))
      kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    return Children(true).empty();
  });
}

std::vector<pid_t> LiveKeepers(void) {
  std::vector<pid_t> pids;
  for (pid_t pid : Children(false)) {
    std::string cmdline = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    size_t ich = cmdline.find('\0');
    // cmdline is NUL-separated with a trailing NUL, so exactly "\0/server\0" (nine bytes, hence
    // the explicit length) must follow the program name.
    if (ich != std::string::npos && cmdline.compare(ich, std::string::npos, std::string("\0/server\0", 9)) == 0)
      pids.push_back(pid);
  }
  return pids;
}

// A run's whole environment: its runtime directory and a plain PATH.
static std::vector<std::string> RunEnvironment(const std::string &dir,
                                               const std::vector<std::string> &env) {
  // Nothing of this process's environment is passed on.
  std::vector<std::string> envRun = {"XDG_RUNTIME_DIR=" + dir,
                                     "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  envRun.insert(envRun.end(), env.begin(), env.end());
  return envRun;
}

ENDED RunIn(const std::string &dir, const std::vector<std::string> &argv, int msTimeout,
          const std::vector<std::string> &env) {
  CHILD child = Start(argv, RunEnvironment(dir, env), PIPE_STDERR);
  return Finish(child, msTimeout);
}

// Outputs stay far below a pipe's capacity, so they are read after the end.
std::vector<ENDED> RunManyIn(const std::string &dir, const std::vector<std::string> &argv, int n) {
  // All n start before any is awaited, so they run at once on the same directory, each given 30
  // seconds.
  std::vector<CHILD> children;
  for (int i = 0; i < n; i++)
    children.push_back(Start(argv, RunEnvironment(dir, {})));
  std::vector<ENDED> runs;
  for (CHILD &child : children)
    runs.push_back(Finish(child, 30000));
  return runs;
}

pid_t StartIn(const std::string &dir, const std::vector<std::string> &argv, int *pfdOut,
              const std::vector<std::string> &env) {
  CHILD child = Start(argv, RunEnvironment(dir, env));
  *pfdOut = child.fdOut;
  return child.pid;
}

pid_t StartWithOutput(const std::string &dir, const std::vector<std::string> &argv, int fdOut) {
  return StartWithOutput(argv, RunEnvironment(dir, {}), fdOut);
}

int AwaitExit(pid_t pid, int msTimeout) {
  int status = 0;
  // On timeout the child is killed and reaped, leaving no zombie; -1 also stands for an end by
  // signal.
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, msTimeout)) {
    KillAndReap(pid);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadOutput(int fd, int msTimeout) {
  struct pollfd pfd = {fd, POLLIN, 0};
  char ach[4096];
  // One read of up to 4096 bytes once data is ready; a timeout, end of file or error gives an
  // empty string.
  ssize_t cb = poll(&pfd, 1, msTimeout) == 1 ? read(fd, ach, sizeof ach) : 0;
  return cb > 0 ? std::string(ach, (size_t)cb) : "";
}

void KillAndReap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool IsEmptyDir(const std::string &dir) {
  DIR *pdir = opendir(dir.c_str());
  int cEntries = 0;
  while (pdir && readdir(pdir))
    cEntries++;
  if (pdir)
    closedir(pdir);
  // readdir always lists . and .., so 2 entries mean empty; a directory that cannot be opened
  // counts as not empty.
  return pdir && cEntries == 2;
}

// nftw's callback takes no user pointer, so the wanted bytes pass through here, one search at a
// time.
static std::string bytesWanted; // what TreeContains looks for

static int FindInFile(const char *path, const struct stat *, int type, struct FTW *) {
  // A nonzero return stops nftw and becomes its result, so the first regular file holding the
  // bytes ends the walk with 1.
  return type == FTW_F && ReadFile(path).find(bytesWanted) != std::string::npos;
}

bool TreeContains(const std::string &dir, const std::string &bytes) {
  bytesWanted = bytes;
  // FTW_PHYS visits symbolic links without following them; at most 16 directories are held open at
  // once.
  return nftw(dir.c_str(), FindInFile, 16, FTW_PHYS) == 1;
}

static bool ReadRecord(const std::string &dir, SEGREC *prec) {
  std::string rec = ReadFile(dir + "/orvex/sharemem.orvex.cache");
  // The record file holds exactly one SEGREC; any other size, or no file, reads as missing.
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

int SegmentAttachments(int idShm) {
  struct shmid_ds ds;
  return shmctl(idShm, IPC_STAT, &ds) == 0 ? (int)ds.shm_nattch : -1;
}

int HoldNameFile(const std::string &dir, const char *pszFile) {
  // A non-blocking open-file-description read lock on the first byte; it fails when another holds
  // a write lock there, and the fd is then closed.
  int fd = open((dir + "/orvex/" + pszFile).c_str(), O_RDWR | O_CLOEXEC);
  struct flock fl = {};
  fl.l_type = F_RDLCK;
  fl.l_len = 1;
  if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    close(fd);
    fd = -1;
  }
  return fd;
}

bool IsStopped(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  size_t ich = stat.rfind(')');
  // The state letter sits two chars after the last ')': "12 (x) T" is stopped.
  return ich != std::string::npos && ich + 2 < stat.size() && stat[ich + 2] == 'T';
}

static PWCACHE *AttachCache(const std::string &dir) {
  // With no record the id is -1, shmat fails, and null comes back.
  void *pv = shmat(CacheSegmentId(dir), nullptr, 0);
  return pv == (void *)-1 ? nullptr : (PWCACHE *)pv;
}

bool ReadCache(const std::string &dir, PWCACHE *pcache) {
  PWCACHE *p = AttachCache(dir);
  if (p) {
    // A snapshot, detached at once, so no lasting attachment shows in SegmentAttachments.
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
  // Starting after the first newline skips the header row; perms is octal, hence %lo.
  for (size_t ich = table.find('\n'); ich != std::string::npos; ich = table.find('\n', ich + 1)) {
    long key, id, perms, cb;
    int pidCreator;
    if (sscanf(table.c_str() + ich + 1, "%ld %ld %lo %ld %d", &key, &id, &perms, &cb, &pidCreator) == 5 &&
        pidCreator == pid)
      cFound++;
  }
  return cFound;
}

int AttachDeniedAs(const std::string &shmattach, uid_t uid, int idShm) {
  CHILD child = Start(AsUser(uid, uid, {shmattach, std::to_string(idShm)}), Environment({}));
  int status = Finish(child).status;
  // The helper's status 0 maps to 1, 1 to 0, and any other to -1.
  return status == 0 ? 1 : status == 1 ? 0 : -1;
}

bool CanReadAs(uid_t uid, const std::string &path) {
  CHILD child = Start(AsUser(uid, uid, {"cat", path}), Environment({}), PIPE_STDERR);
  return Finish(child).status == 0;
}
