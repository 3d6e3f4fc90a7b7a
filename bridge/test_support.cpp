#include "test_support.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

PRIVATERUNTIME::PRIVATERUNTIME() { setenv("XDG_RUNTIME_DIR", strDir.c_str(), 1); }

std::string BuildPath(const char *pszRelative) {
  char szExe[PATH_MAX];
  ssize_t cch = readlink("/proc/self/exe", szExe, sizeof szExe - 1);
  szExe[cch > 0 ? cch : 0] = '\0';
  std::string str = szExe;
  str.resize(str.rfind('/'));            // bin
  return str.substr(0, str.rfind('/')) + "/" + pszRelative;
}

CHILD StartChild(const std::vector<std::string> &vstrArgv, const char *pszUser) {
  return Start(pszUser ? AsUser(pszUser, vstrArgv) : vstrArgv, Environment({}),
               PIPE_STDIN | PIPE_STDERR);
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
