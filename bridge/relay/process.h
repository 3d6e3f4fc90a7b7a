// What the relay needs of its own process: stopping cleanly on a signal,
// and starting editor commands without a shell.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>

// SIGINT, SIGTERM and SIGHUP set the stop flag. They are blocked except
// during the wait for the next element (StopWaitMask), so one that comes
// between a look at the flag and the wait still ends the wait. Ended
// commands are reaped by the kernel.
void WatchStopSignals();
bool StopRequested();
const sigset_t *StopWaitMask();

// Starts apszArgv[0], looked up on PATH, with exactly these arguments,
// stdin and stdout on /dev/null (what an editor answers is not ours to
// print) and stderr the relay's own when fKeepErrors, else /dev/null, in a
// process group of its own so that a Ctrl-C meant for the relay spares the
// editor. Does not wait for it. Returns 0 or the errno of the failure.
int StartCommand(char *const apszArgv[], bool fKeepErrors);

// A client of the editor (emacsclient, gvim --remote) that runs as
// StartCommand starts it, but for its standard output, which the relay
// reads to its end: that tells when it has ended, and whether it answered.
struct CLIENT {
  pid_t pid = -1;
  int fdOut = -1;
  int64_t msEnd = 0;      // when it is ended if it has not ended by itself
  bool fAnswered = false; // it printed anything
  bool fEnded = false;    // its output has closed: it has ended
};

// Starts the client; returns 0 or the errno of starting it.
int StartClient(char *const apszArgv[], bool fKeepErrors, int msTimeout, CLIENT *pclient);

// Reads what the client prints for up to msWait; true once it has ended or
// its time is up. Meanwhile pfnAlso is called whenever fdAlso (-1: none)
// is readable, so that the relay still takes its writers; once it returns
// false, fdAlso is no longer watched.
bool WaitClient(CLIENT *pclient, int msWait, int fdAlso, bool (*pfnAlso)());

// Ends a client that still runs, and lets go of it.
void EndClient(CLIENT *pclient);

// Starts a client and waits for it to end, at most msTimeout: so requests
// reach the editor in the order they were run. Returns 0 or the errno of
// starting it; sets *pfAnswered when it printed anything. fdAlso and
// pfnAlso as for WaitClient.
int RunClient(char *const apszArgv[], bool fKeepErrors, int msTimeout, bool *pfAnswered,
              int fdAlso, bool (*pfnAlso)());
