// Test support for orvex: the real programs run in a private runtime
// directory, their keepers counted and ended, and the cache they leave
// looked at from outside.
#pragma once

#include "../cache.h"
#include "child.h"

#include <string>
#include <sys/types.h>
#include <vector>


// Orphaned keepers become children of the test process, so that they can be
// counted and always ended.
void AdoptOrphans(void);
// Ends and reaps every child process.
void EndChildren(void);
// Ids of live children running as "PROGRAM /server".
std::vector<pid_t> LiveKeepers(void);

// Runs argv with only XDG_RUNTIME_DIR=dir, PATH and the extra "NAME=VALUE"
// strings in its environment, in a session of its own without a terminal;
// its standard output and error are collected.
ENDED RunIn(const std::string &dir, const std::vector<std::string> &argv, int msTimeout = 30000,
          const std::vector<std::string> &env = {});
// Runs n copies of argv at once, as RunIn does, and waits for all of them.
std::vector<ENDED> RunManyIn(const std::string &dir, const std::vector<std::string> &argv, int n);
// Starts argv as RunIn does; *pfdOut is the read end of its standard output.
pid_t StartIn(const std::string &dir, const std::vector<std::string> &argv, int *pfdOut,
              const std::vector<std::string> &env = {});
// Starts argv as RunIn does, with fdOut as its standard output (closed when
// -1).
pid_t StartWithOutput(const std::string &dir, const std::vector<std::string> &argv, int fdOut);
// The exit status of a started child; -1 when it did not exit by itself
// within msTimeout (it is then killed).
int AwaitExit(pid_t pid, int msTimeout = 30000);
// Waits for and returns the next output bytes; "" when it ended first.
std::string ReadOutput(int fd, int msTimeout = 30000);
void KillAndReap(pid_t pid);

bool IsEmptyDir(const std::string &dir);
// Whether any file below dir contains the bytes.
bool TreeContains(const std::string &dir, const std::string &bytes);

// The cache block of a runtime directory, seen from outside: the segment
// is attached only for the moment of the copy.
int CacheSegmentId(const std::string &dir);
bool SegmentExists(int idShm);
bool ReadCache(const std::string &dir, PWCACHE *pcache);
bool SetKeeperPid(const std::string &dir, uint32_t pid);
// How many processes have the segment attached; -1 when it is gone.
int SegmentAttachments(int idShm);
// Holds the runtime directory's name file as a holder on its way out would
// (the hold outlives what it named); -1 when it could not.
int HoldNameFile(const std::string &dir, const char *pszFile);
// Whether the process is stopped by a signal.
bool IsStopped(pid_t pid);
// How many System V segments the process pid created still exist.
int SegmentsCreatedBy(pid_t pid);
// shmattach run as uid (and the group of that number): 0 when attaching the
// segment was refused, 1 when it succeeded, -1 on another failure.
int AttachDeniedAs(const std::string &shmattach, uid_t uid, int idShm);
// Whether uid can open the file for reading.
bool CanReadAs(uid_t uid, const std::string &path);
