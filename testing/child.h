// Test harness: real programs started as child processes, ended with a
// deadline so that a test fails instead of hanging.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

struct CHILD {
  pid_t pid = -1;
  int fdIn = -1;  // its standard input, when asked for
  int fdOut = -1; // its standard output
  int fdErr = -1; // its standard error, when asked for
};

// Standard streams Start connects to pipes besides standard output.
#define PIPE_STDIN 1
#define PIPE_STDERR 2

struct ENDED {
  int status; // exit status, 128 + signal, or -1 after the deadline
  std::string out;
  std::string err; // when standard error was piped
};

long long NowMs();

// Polls fDone every 20 ms until it holds or msTimeout has passed.
bool WaitFor(const std::function<bool()> &fDone, int msTimeout = 10000);

// The test's own environment with changes: "NAME=VALUE" sets, "NAME"
// removes.
std::vector<std::string> Environment(const std::vector<std::string> &changes);

// argv prefixed so that it runs as the named user, with that user's group
// and no supplementary groups; unchanged when there is no such user.
std::vector<std::string> AsUser(const char *pszUser, const std::vector<std::string> &argv);
// The same for a user and group given by number, which need no account.
std::vector<std::string> AsUser(uid_t uid, gid_t gid, const std::vector<std::string> &argv);

// Starts argv (searched in PATH) in a session of its own, so it has no
// controlling terminal. Standard input is empty and standard error the
// test's own unless flPipes asks for pipes.
CHILD Start(std::vector<std::string> argv, std::vector<std::string> env, int flPipes = 0);

// Starts argv as Start does, with fdOut as its standard output (closed
// when -1) and standard error the test's own.
pid_t StartWithOutput(std::vector<std::string> argv, std::vector<std::string> env, int fdOut);

// Reads the child's output (and standard error, when piped) to its end and
// reaps it; kills it when it has not ended within msTimeout.
ENDED Finish(CHILD &child, int msTimeout = 15000);

// Closes the pipes, ends the child with SIGTERM unless fKeep (SIGKILL if it
// is still there 10 s later), and returns its wait status.
int StopChild(CHILD *pchild, bool fKeep = false);

// One line from fd without its line feed; "<timeout>" or "<eof>" if none
// comes within msTimeout.
std::string ReadLine(int fd, int msTimeout = 10000);

// A shell command's standard output without its trailing line ends.
std::string Sh(const std::string &cmd);
std::string ReadFile(const std::string &path);
// Whether pid is a live process (not a zombie).
bool IsAlive(pid_t pid);
// Whether the process is blocked in a write: it waits for its reader.
bool IsWriting(pid_t pid);
// A live child of pid, or -1.
pid_t ChildOf(pid_t pid);
