// Name files: how named objects exist per user on Linux.
//
// Each named object is a regular file below the user's private runtime
// directory. Every process that holds the object keeps the file open with a
// shared open-file-description lock on byte 0; the kernel drops it when the
// holder ends, even by SIGKILL, so the name exists exactly while some other
// description holds that lock. Creating, opening and removing stale names is
// serialised by an exclusive flock on the directory's lock file.
#pragma once

#include "doscalls.h"

#include <fcntl.h>

// Create and open are only called between these two.
bool LockNames(void);
void UnlockNames(void);
// Creates the name, held by the caller through *pfd; ERROR_DUPLICATE_NAME
// when a live object has it.
APIRET CreateName(PCSZ pszName, int *pfd);
// Opens a live name, held by the caller through *pfd; ERROR_FILE_NOT_FOUND
// when it is missing or no other process holds it any more.
APIRET OpenName(PCSZ pszName, int *pfd);
// Lets go of a name that CreateName or OpenName gave but the caller could
// not use after all.
void ReleaseName(int fd);
// Notes a file of the directory that the process keeps open for its life,
// under the file's own name, so that NamesLost watches it too.
void KeepFile(int fd, const char *pszFile);
// Whether a name the process holds, or its runtime directory, has been
// removed or replaced: no other process can reach what it holds any more.
bool NamesLost(void);

// Sleeps as DosWaitNamesLost does, but also returns (false) once one of
// the cfd descriptors of afd (at most 4) is readable; true when the names
// were lost.
bool AwaitNamesLostOr(const int *afd, int cfd);

// A lock of one byte: cmd is F_OFD_SETLK, F_OFD_SETLKW (which waits,
// through signals) or, for a per-process lock, F_SETLK.
bool LockByte(int fd, short type, long offset, int cmd);
// What would keep a write lock off the byte, in *pfl: cmd is F_OFD_GETLK
// or, for per-process locks, F_GETLK. l_type is F_UNLCK when nothing would.
bool QueryByte(int fd, long offset, int cmd, struct flock *pfl);

// Removes what a creator that died half-way left behind of a shared block
// whose name file is stale.
void ForgetSegment(int fd);
