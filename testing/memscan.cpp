/*
 * Checks whether a traced child's writable memory still holds given bytes when it exits.
 * HoldAtExit must come first: it seizes the child with exit tracing but does not stop it, so the
 * kernel later halts it at its exit event with its mappings intact. FindAtExit waits for that
 * stop, scans the mappings through /proc and detaches so the exit completes.
 */
#include "memscan.h"

#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

bool HoldAtExit(pid_t pid) {
  return ptrace(PTRACE_SEIZE, pid, nullptr, (void *)(long)PTRACE_O_TRACEEXIT) == 0;
}

// Passes on the signals the child receives until it stops at its exit.
static bool AwaitExitStop(pid_t pid, int msTimeout) {
  bool fAtExit = false;
  WaitFor([&] {
    int st;
    pid_t pidEnded = waitpid(pid, &st, WNOHANG | __WALL);
    if (pidEnded != pid || !WIFSTOPPED(st))
      return pidEnded < 0;
    // An exit event stop reports SIGTRAP with PTRACE_EVENT_EXIT in the bits above it; any other
    // stop is resumed with its signal, and a plain SIGTRAP is dropped.
    fAtExit = st >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8));
    if (!fAtExit)
      ptrace(PTRACE_CONT, pid, nullptr, (void *)(long)(WSTOPSIG(st) == SIGTRAP ? 0 : WSTOPSIG(st)));
    return fAtExit;
  }, msTimeout);
  return fAtExit;
}

// Searches every writable mapping; a match across two mappings is missed.
static int FindInMemory(pid_t pid, const std::string &bytes) {
  std::string dir = "/proc/" + std::to_string(pid);
  FILE *pfileMaps = fopen((dir + "/maps").c_str(), "re");
  int fdMem = open((dir + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  int iFound = pfileMaps && fdMem >= 0 ? 0 : -1;
  char szLine[512], szPerms[8];
  unsigned long ulStart, ulEnd;
  while (iFound == 0 && pfileMaps && fgets(szLine, sizeof szLine, pfileMaps))
    if (sscanf(szLine, "%lx-%lx %7s", &ulStart, &ulEnd, szPerms) == 3 && szPerms[1] == 'w') {
      std::string region(ulEnd - ulStart, '\0');
      ssize_t cb = pread(fdMem, region.data(), region.size(), (off_t)ulStart);
      // A match gives 1 and ends the loop; a mapping that cannot be read counts as no match.
      iFound = cb > 0 && memmem(region.data(), (size_t)cb, bytes.data(), bytes.size());
    }
  if (pfileMaps)
    fclose(pfileMaps);
  if (fdMem >= 0)
    close(fdMem);
  return iFound;
}

int FindAtExit(pid_t pid, const std::string &bytes, int msTimeout) {
  if (!AwaitExitStop(pid, msTimeout))
    return -1;
  int iFound = FindInMemory(pid, bytes);
  ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  return iFound;
}
