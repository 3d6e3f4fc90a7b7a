// Test harness: the memory of a child process as it was when it ended, to
// show what it left behind. Needs the right to trace the child, which root
// has even over a process that is not dumpable.
#pragma once

#include <sys/types.h>

#include <string>

// Makes the child stop just before it exits, its memory still whole.
bool HoldAtExit(pid_t pid);
// Waits until the held child stops there (up to msTimeout), reports
// whether its writable memory holds the bytes anywhere, and lets it end;
// -1 when it did not stop there or its memory could not be read.
int FindAtExit(pid_t pid, const std::string &bytes, int msTimeout = 15000);
