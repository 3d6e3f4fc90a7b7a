// Private per-user runtime directories, shared by both tools' platform layers.
//
// A directory qualifies when it is a directory (never a symbolic link),
// owned by the given user and carries no group or other bits; the checks
// run on the open descriptor, so what is checked is what is used. Anything
// else in the way is refused, never repaired.
#pragma once

#include <sys/types.h>

// Opens pszPath (relative to fdAt) when it is private to uid; when it is
// missing and fCreate, creates it with mode 0700 first. Returns a
// close-on-exec descriptor, or -1 with errno set (EACCES: not private).
int OpenPrivateDir(int fdAt, const char *pszPath, bool fCreate, uid_t uid);

// A tool's directory: pszFolder below $XDG_RUNTIME_DIR when that is private
// to uid, else below /run/user/UID when that is, else /tmp/pszFallback-UID.
// Only the tool's directory is ever created (when fCreate), never a base.
// A null pszFolder stands for the base itself. -1 with errno when the
// directory cannot be used safely.
int OpenRuntimeDir(const char *pszFolder, const char *pszFallback, bool fCreate, uid_t uid);
