// Test harness: a private D-Bus session with the accessibility (AT-SPI)
// bus, switched on as a screen reader switches it on, and an accessibility
// client in a file.
#pragma once

#include "child.h"

#include <string>

// Starts the session's bus as the user (the caller's own when NULL), in
// the environment with changes as Environment takes them, then the
// accessibility bus through it; returns the session's address, or "" when
// either did not start.
std::string StartAccessBus(CHILD &bus, const char *pszUser = nullptr,
                           const std::vector<std::string> &changes = {});
// Ends the session's bus with what it started: the accessibility bus and
// its registry.
void StopAccessBus(CHILD &bus);
// Runs a client's one-off query (argv) and returns its output.
std::string RunClient(const std::vector<std::string> &argv);
// Runs the command (argv) with its output appended to the file, and
// returns once the file holds "ready".
CHILD StartListener(std::vector<std::string> argv, const std::vector<std::string> &env,
                    const std::string &file);
