// What the programs beside orvex do first.
#pragma once

// Keeps the process's memory from dumps and other processes, gives it
// standard handles, and answers --help (with pszUsage) and --version as
// its only argument: the status to end with then, else -1.
int StartProgram(int argc, char **argv, const char *pszUsage);
