// Real processes for the tests: a private runtime directory, the test host
// that loads libtarrow, and the relay, each talked to through pipes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// Points XDG_RUNTIME_DIR at a fresh private directory for one test and
// removes it afterwards.
struct PRIVATERUNTIME {
  std::string strDir;
  PRIVATERUNTIME();
  ~PRIVATERUNTIME();
};

// Removes the directory strDir and everything below it.
void RemoveTree(const std::string &strDir);

// A child process with its stdin, stdout and stderr on pipes.
struct CHILD {
  pid_t pid = -1;
  int fdIn = -1, fdOut = -1, fdErr = -1;
};

// The build's bin/ and lib/, found from this test's own location.
std::string BuildPath(const char *pszRelative);

CHILD StartChild(const std::vector<std::string> &vstrArgv, const char *pszUser = nullptr);
// Closes the pipes, ends the child with SIGTERM unless fKeep (SIGKILL if it
// is still there 10 s later), and returns its wait status.
int StopChild(CHILD *pchild, bool fKeep = false);

// One line from fd without its line feed; "<timeout>" or "<eof>" if none
// comes within msTimeout.
std::string ReadLine(int fd, int msTimeout = 10000);

// The test host: Ask sends one command and returns its answer.
CHILD StartHost();
std::string Ask(const CHILD &host, const std::string &strCommand);

// A relay with these arguments, once it serves the queue (or has failed).
// *pstrFirst gets its first line on stderr.
CHILD StartRelay(const std::vector<std::string> &vstrArgs, std::string *pstrFirst = nullptr);
