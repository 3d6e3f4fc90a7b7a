// The per-user private runtime directory below which every name file lives,
// and the files of its own that a process opens there.
#pragma once

#include <stddef.h>
#include <sys/types.h>

// The process's effective user, asked once: every object here is its own.
uid_t OwnUid(void);
// The private runtime directory, opened and checked once; -1 when none can
// be used safely.
int RuntimeDir(void);
// The runtime directory as RuntimeDir opens it, but never created: -1 when
// there is none yet.
int FindRuntimeDir(void);
// The path of the directory opened, when one was.
bool QueryRuntimePath(char *pszPath, size_t cbPath);
// Whether the runtime directory's path, looked up again, no longer leads to
// the directory this process opened.
bool RuntimeDirLost(void);
// Opens a file of this user below the runtime directory (no symlink, not
// shared with group or others); -1 otherwise.
int OpenOwnFile(const char *pszFile, int flOpen);
