#include "test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

PRIVATERUNTIME::PRIVATERUNTIME() {
  char szTemplate[] = "/tmp/tarrow-test-XXXXXX";
  strDir = mkdtemp(szTemplate);
  setenv("XDG_RUNTIME_DIR", strDir.c_str(), 1);
}

PRIVATERUNTIME::~PRIVATERUNTIME() { RemoveTree(strDir); }

void RemoveTree(const std::string &strDir) {
  nftw(
      strDir.c_str(),
      [](const char *psz, const struct stat *, int, FTW *) { return remove(psz); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string BuildPath(const char *pszRelative) {
  char szExe[PATH_MAX];
  ssize_t cch = readlink("/proc/self/exe", szExe, sizeof szExe - 1);
  szExe[cch > 0 ? cch : 0] = '\0';
  std::string str = szExe;
  str.resize(str.rfind('/'));            // bin
  return str.substr(0, str.rfind('/')) + "/" + pszRelative;
}

CHILD StartChild(const std::vector<std::string> &vstrArgv, const char *pszUser) {
  std::vector<std::string> vstr;
  if (passwd *ppw = pszUser ? getpwnam(pszUser) : nullptr)
    vstr = {"setpriv", "--reuid=" + std::to_string(ppw->pw_uid),
            "--regid=" + std::to_string(ppw->pw_gid), "--clear-groups", "--"};
  vstr.insert(vstr.end(), vstrArgv.begin(), vstrArgv.end());
  std::vector<char *> vpsz;
  for (std::string &str : vstr)
    vpsz.push_back(str.data());
  vpsz.push_back(nullptr);
  int afdIn[2], afdOut[2], afdErr[2];
  if (pipe2(afdIn, O_CLOEXEC) != 0 || pipe2(afdOut, O_CLOEXEC) != 0 ||
      pipe2(afdErr, O_CLOEXEC) != 0)
    return CHILD{};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, afdIn[0], 0);
  posix_spawn_file_actions_adddup2(&fa, afdOut[1], 1);
  posix_spawn_file_actions_adddup2(&fa, afdErr[1], 2);
  CHILD child;
  posix_spawnp(&child.pid, vpsz[0], &fa, nullptr, vpsz.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(afdIn[0]);
  close(afdOut[1]);
  close(afdErr[1]);
  child.fdIn = afdIn[1];
  child.fdOut = afdOut[0];
  child.fdErr = afdErr[0];
  return child;
}

int StopChild(CHILD *pchild, bool fKeep) {
  for (int *pfd : {&pchild->fdIn, &pchild->fdOut, &pchild->fdErr})
    if (*pfd >= 0)
      close(*pfd), *pfd = -1;
  int status = -1;
  if (pchild->pid > 0) {
    if (!fKeep)
      kill(pchild->pid, SIGTERM);
    // One that does not end within 10 s is killed, so a test fails, not hangs.
    pid_t pidEnded = 0;
    for (int i = 0; i < 1000 && (pidEnded = waitpid(pchild->pid, &status, WNOHANG)) == 0; i++)
      usleep(10000);
    if (pidEnded == 0) {
      kill(pchild->pid, SIGKILL);
      waitpid(pchild->pid, &status, 0);
    }
    pchild->pid = -1;
  }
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

CHILD StartHost() {
  return StartChild({BuildPath("bin/tarrow-test-host"), BuildPath("lib/libtarrow.so")});
}

std::string Ask(const CHILD &host, const std::string &strCommand) {
  std::string str = strCommand + "\n";
  if (write(host.fdIn, str.data(), str.size()) != (ssize_t)str.size())
    return "<write failed>";
  return ReadLine(host.fdOut, 60000);
}

CHILD StartRelay(const std::vector<std::string> &vstrArgs, std::string *pstrFirst) {
  std::vector<std::string> vstr = {BuildPath("bin/tarrow-relay")};
  vstr.insert(vstr.end(), vstrArgs.begin(), vstrArgs.end());
  CHILD relay = StartChild(vstr);
  std::string strFirst = ReadLine(relay.fdErr);
  if (pstrFirst)
    *pstrFirst = strFirst;
  return relay;
}
