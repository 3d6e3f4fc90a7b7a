// Real processes for the tests: a private runtime directory, the test host
// that loads libtarrow, and the relay, each talked to through pipes.
#pragma once

#include "child.h"
#include "privatedir.h"

#include <string>
#include <vector>

// Points XDG_RUNTIME_DIR at a fresh private directory for one test; the
// directory removes itself afterwards.
struct PRIVATERUNTIME {
  PRIVATEDIR privateDir;
  const std::string &strDir = privateDir.dir;
  PRIVATERUNTIME();
};

// A child with its stdin, stdout and stderr on pipes, in the test's
// environment; as the named user when one is given.
CHILD StartChild(const std::vector<std::string> &vstrArgv, const char *pszUser = nullptr);

// The test host: Ask sends one command and returns its answer.
CHILD StartHost();
std::string Ask(const CHILD &host, const std::string &strCommand);

// A relay with these arguments, once it serves the queue (or has failed).
// *pstrFirst gets its first line on stderr.
CHILD StartRelay(const std::vector<std::string> &vstrArgs, std::string *pstrFirst = nullptr);
