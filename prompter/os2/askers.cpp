// The callers last answered, kept in a small file of this user's in the
// runtime directory, newest first, read and written under an exclusive
// lock of the file.
#include "askers.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "names.h"
#include "runtime.h"

#define ASKERS_FILE "askers"
#define CASKERS 16 // callers remembered; older ones drop out

struct ASKER {
  uint8_t abHash[CB_SHA256];
  uint32_t pid;
  uint64_t ullStart; // clock ticks after boot, from /proc/PID/stat
};

// The parent's id and start time: the 22nd field of its stat line, counted
// after the name, which may hold spaces and parentheses. An orphan (its
// parent is init) has no caller to recognise.
static bool QueryCaller(ASKER *pasker) {
  pid_t pid = getppid();
  char szPath[32], ach[1024];
  snprintf(szPath, sizeof szPath, "/proc/%d/stat", (int)pid);
  FILE *pf = pid > 1 ? fopen(szPath, "re") : nullptr;
  if (!pf)
    return false;
  size_t cb = fread(ach, 1, sizeof ach - 1, pf);
  fclose(pf);
  ach[cb] = '\0';
  char *pch = strrchr(ach, ')');
  for (int iField = 2; pch && iField < 22; iField++)
    pch = strchr(pch + 1, ' ');
  if (!pch)
    return false;
  pasker->pid = (uint32_t)pid;
  pasker->ullStart = strtoull(pch + 1, nullptr, 10);
  return true;
}

// Opens and locks the file and reads its records into aasker; -1 when it
// cannot be used.
static int OpenAskers(ASKER aasker[CASKERS]) {
  memset(aasker, 0, CASKERS * sizeof(ASKER));
  int fd = OpenOwnFile(ASKERS_FILE, O_RDWR | O_CREAT);
  if (fd < 0)
    return -1;
  int rc;
  while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (rc != 0 || pread(fd, aasker, CASKERS * sizeof(ASKER), 0) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

static int FindAsker(const ASKER aasker[CASKERS], const ASKER *pasker) {
  for (int i = 0; i < CASKERS; i++)
    if (memcmp(&aasker[i], pasker, sizeof *pasker) == 0)
      return i;
  return -1;
}

// Opens the file for the calling process's record of this prompt, which
// goes to *pasker; -1 when there is no caller or no file.
static int OpenForCaller(const uint8_t abHash[CB_SHA256], ASKER *pasker, ASKER aasker[CASKERS]) {
  memset(pasker, 0, sizeof *pasker);
  memcpy(pasker->abHash, abHash, CB_SHA256);
  return QueryCaller(pasker) ? OpenAskers(aasker) : -1;
}

bool AskedBefore(const uint8_t abHash[CB_SHA256]) {
  ASKER asker, aasker[CASKERS];
  int fd = OpenForCaller(abHash, &asker, aasker);
  if (fd < 0)
    return false;
  close(fd);
  return FindAsker(aasker, &asker) >= 0;
}

bool RecordAnswered(const uint8_t abHash[CB_SHA256]) {
  ASKER asker, aasker[CASKERS];
  int fd = OpenForCaller(abHash, &asker, aasker);
  if (fd < 0)
    return false;
  int i = FindAsker(aasker, &asker);
  memmove(&aasker[1], &aasker[0], (size_t)(i < 0 ? CASKERS - 1 : i) * sizeof(ASKER));
  aasker[0] = asker;
  bool fWritten = pwrite(fd, aasker, sizeof aasker, 0) == (ssize_t)sizeof aasker;
  close(fd);
  return fWritten;
}
