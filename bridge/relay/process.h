// What the relay needs of its own process: stopping cleanly on a signal,
// and starting editor commands without a shell.
#pragma once

#include <signal.h>

// SIGINT, SIGTERM and SIGHUP set the stop flag. They are blocked except
// during the wait for the next element (StopWaitMask), so one that comes
// between a look at the flag and the wait still ends the wait. Ended
// commands are reaped by the kernel.
void WatchStopSignals();
bool StopRequested();
const sigset_t *StopWaitMask();

// Starts apszArgv[0], looked up on PATH, with exactly these arguments and
// stdin on /dev/null, in a process group of its own so that a Ctrl-C meant
// for the relay spares the editor. Does not wait for it. Returns 0 or the
// errno of the failure.
int StartCommand(char *const apszArgv[]);
