// Test harness: a program run on a pseudo-terminal of its own, as a user
// at a terminal would run it; its standard output stays a pipe.
#pragma once

#include "child.h"

#include <string>
#include <vector>

struct TERMINALRUN {
  CHILD child;       // its standard output is child.fdOut
  int fdMaster = -1; // the user's side: what is typed, what is shown
  int fdSlave = -1;  // the program's side, to look at its modes
  std::string screen; // everything shown so far
  TERMINALRUN() = default;
  ~TERMINALRUN(); // closes the terminal
  TERMINALRUN(const TERMINALRUN &) = delete;
  TERMINALRUN &operator=(const TERMINALRUN &) = delete;
};

// Starts argv (a path) on the terminal; iIgnored, when not 0, is a signal
// the program inherits as ignored.
bool StartOnTerminal(TERMINALRUN *prun, const std::vector<std::string> &argv,
                     std::vector<std::string> env, int iIgnored = 0);
// Reads what is shown until text appears; false after msTimeout.
bool AwaitScreen(TERMINALRUN &run, const std::string &text, int msTimeout = 10000);
bool TypeOnTerminal(TERMINALRUN &run, const std::string &bytes);
// Echo, line editing and signals all on again, as the shell left them.
bool TerminalRestored(const TERMINALRUN &run);
// Ends the run as Finish does and collects the rest of the screen.
ENDED FinishOnTerminal(TERMINALRUN &run);
