// Process-wide values of a run, set from the command line before the cache
// is attached.
#pragma once

#define CCH_KEY_MAX 127 // longest key in bytes, without its terminator

extern const char *pszKey; // the key; "" when run without an argument
extern bool fKeeper;       // the key is exactly "/server"
// The keeper's executable, started when the cache is created; NULL: the
// running one.
extern const char *pszKeeperProgram;
