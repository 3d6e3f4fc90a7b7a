// The record of callers answered, kept in a small file of this user's in
// the runtime directory, read and written under an exclusive lock of the
// file. One slot per prompt whose answer may be remembered (the cache
// holds at most 31), each with the callers served that answer while they
// live: a caller that has ended cannot ask again, so its place is free.
// Every fault (a file that is no plain private file of its size, a full
// file system, no room for a live caller) leaves the caller unrecorded,
// and the program then serves nothing remembered.
#include "askers.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "names.h"
#include "runtime.h"

#define ASKERS_FILE "askers"
#define CPROMPTS 31 // prompts on record: as many as the cache remembers
#define CCALLERS 16 // live callers of one prompt on record at once

struct CALLER {
  uint32_t pid; // 0: a free place
  uint32_t ulReserved;
  uint64_t ullStart; // clock ticks after boot, from /proc/PID/stat
};

struct PROMPTRECORD {
  uint8_t abHash[CB_SHA256]; // all zero: a free slot
  CALLER acaller[CCALLERS];
};

struct ASKERS {
  PROMPTRECORD aprompt[CPROMPTS];
};

// A process's start time: the 22nd field of its stat line, counted after
// the name, which may hold spaces and parentheses.
static bool QueryStart(pid_t pid, uint64_t *pullStart) {
  char szPath[32], ach[1024];
  snprintf(szPath, sizeof szPath, "/proc/%d/stat", (int)pid);
  FILE *pf = pid > 0 ? fopen(szPath, "re") : nullptr;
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
  *pullStart = strtoull(pch + 1, nullptr, 10);
  return true;
}

// The caller is the parent, whatever its id (init included); none when it
// lies outside this process's view (id 0).
static bool QueryCaller(CALLER *pcaller) {
  memset(pcaller, 0, sizeof *pcaller);
  pid_t pid = getppid();
  pcaller->pid = (uint32_t)pid;
  return QueryStart(pid, &pcaller->ullStart);
}

static bool IsLive(const CALLER *pcaller) {
  uint64_t ullStart;
  return pcaller->pid != 0 && QueryStart((pid_t)pcaller->pid, &ullStart) &&
         ullStart == pcaller->ullStart;
}

// Opens and locks the file and reads it into *paskers; -1 when it cannot
// be used. A new file is given its whole size at once, so that no later
// write needs room the file system may not have.
static int OpenAskers(ASKERS *paskers) {
  int fd = OpenOwnFile(ASKERS_FILE, O_RDWR | O_CREAT);
  if (fd < 0)
    return -1;
  int rc;
  while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  struct stat st;
  bool fOk = rc == 0 && fstat(fd, &st) == 0;
  if (fOk && st.st_size == 0)
    fOk = posix_fallocate(fd, 0, sizeof *paskers) == 0 && fstat(fd, &st) == 0;
  fOk = fOk && st.st_size == (off_t)sizeof *paskers &&
        pread(fd, paskers, sizeof *paskers, 0) == (ssize_t)sizeof *paskers;
  if (!fOk) {
    close(fd);
    return -1;
  }
  return fd;
}

static bool WriteAskers(int fd, const ASKERS *paskers) {
  bool fWritten = pwrite(fd, paskers, sizeof *paskers, 0) == (ssize_t)sizeof *paskers;
  return close(fd) == 0 && fWritten;
}

// The prompt's slot, else a free one (one whose callers have all ended),
// given the prompt's hash; NULL when every slot serves another prompt's
// live callers.
static PROMPTRECORD *FindPrompt(ASKERS *paskers, const uint8_t abHash[CB_SHA256]) {
  for (PROMPTRECORD &prompt : paskers->aprompt)
    if (memcmp(prompt.abHash, abHash, CB_SHA256) == 0)
      return &prompt;
  for (PROMPTRECORD &prompt : paskers->aprompt) {
    bool fLive = false;
    for (const CALLER &caller : prompt.acaller)
      fLive = fLive || IsLive(&caller);
    if (!fLive) {
      memset(&prompt, 0, sizeof prompt);
      memcpy(prompt.abHash, abHash, CB_SHA256);
      return &prompt;
    }
  }
  return nullptr;
}

static bool HasCaller(const PROMPTRECORD *pprompt, const CALLER *pcaller) {
  for (const CALLER &caller : pprompt->acaller)
    if (caller.pid == pcaller->pid && caller.ullStart == pcaller->ullStart)
      return true;
  return false;
}

// Takes the place of a caller that has ended; false when all still live.
static bool AddCaller(PROMPTRECORD *pprompt, const CALLER *pcaller) {
  for (CALLER &caller : pprompt->acaller)
    if (!IsLive(&caller)) {
      caller = *pcaller;
      return true;
    }
  return false;
}

// Opens the record for the calling process (*pcaller) and finds the
// prompt's slot (*ppprompt, NULL when there is no room); -1 when there is
// no caller or no record.
static int OpenForCaller(const uint8_t abHash[CB_SHA256], CALLER *pcaller, ASKERS *paskers,
                         PROMPTRECORD **ppprompt) {
  int fd = QueryCaller(pcaller) ? OpenAskers(paskers) : -1;
  *ppprompt = fd < 0 ? nullptr : FindPrompt(paskers, abHash);
  return fd;
}

ASKED NoteAsking(const uint8_t abHash[CB_SHA256]) {
  static ASKERS askers;
  CALLER caller;
  PROMPTRECORD *pprompt;
  int fd = OpenForCaller(abHash, &caller, &askers, &pprompt);
  if (fd < 0)
    return ASKED_UNKNOWN;
  if (pprompt && HasCaller(pprompt, &caller)) {
    close(fd);
    return ASKED_AGAIN;
  }
  if (!pprompt || !AddCaller(pprompt, &caller)) {
    close(fd);
    return ASKED_UNKNOWN;
  }
  return WriteAskers(fd, &askers) ? ASKED_FIRST : ASKED_UNKNOWN;
}

bool RecordAnswered(const uint8_t abHash[CB_SHA256], bool fFresh) {
  static ASKERS askers;
  CALLER caller;
  PROMPTRECORD *pprompt;
  int fd = OpenForCaller(abHash, &caller, &askers, &pprompt);
  if (fd < 0)
    return false;
  if (pprompt && fFresh)
    memset(pprompt->acaller, 0, sizeof pprompt->acaller);
  if (!pprompt || !(HasCaller(pprompt, &caller) || AddCaller(pprompt, &caller))) {
    close(fd);
    return false;
  }
  return WriteAskers(fd, &askers);
}
