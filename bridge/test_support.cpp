/*
 * Starts the tests' child processes: any program on pipes (optionally as another user), the test
 * host with the library, and the relay. Ask makes one command-and-answer round trip with the host.
 */
#include "test_support.h"

#include <stdlib.h>
#include <unistd.h>

// XDG_RUNTIME_DIR is set on this process, so children started afterwards look in the private
// directory.
PRIVATERUNTIME::PRIVATERUNTIME() { setenv("XDG_RUNTIME_DIR", strDir.c_str(), 1); }

CHILD StartChild(const std::vector<std::string> &vstrArgv, const char *pszUser) {
  return Start(pszUser ? AsUser(pszUser, vstrArgv) : vstrArgv, Environment({}),
               PIPE_STDIN | PIPE_STDERR);
}

CHILD StartHost() {
  return StartChild({TARROW_HOST_PATH, TARROW_LIBRARY_PATH});
}

std::string Ask(const CHILD &host, const std::string &strCommand) {
  std::string str = strCommand + "\n";
  if (write(host.fdIn, str.data(), str.size()) != (ssize_t)str.size())
    return "<write failed>";
  // If the command could not be written whole, the answer is "<write failed>" and nothing is read.
  return ReadLine(host.fdOut, 60000);
}

CHILD StartRelay(const std::vector<std::string> &vstrArgs, std::string *pstrFirst) {
  std::vector<std::string> vstr = {TARROW_RELAY_PATH};
  vstr.insert(vstr.end(), vstrArgs.begin(), vstrArgs.end());
  CHILD relay = StartChild(vstr);
  // Reading the first stderr line waits until the relay reports that it serves the queue or that
  // it failed.
  std::string strFirst = ReadLine(relay.fdErr);
  if (pstrFirst)
    *pstrFirst = strFirst;
  return relay;
}
