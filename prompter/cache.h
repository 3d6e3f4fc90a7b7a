// The shared password cache: its byte layout and the operations on it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define CACHE_ENTRIES 31
#define CACHE_BLOCK_SIZE 7944
#define CCH_KEY 128      // key field, with its terminator
#define CCH_PASSWORD 128 // password field, with its terminator

// One remembered password. Both fields are NUL-terminated.
struct PWENTRY {
  char szKey[CCH_KEY];
  char szPassword[CCH_PASSWORD];
};

// The shared block: plain bytes, no pointers, native byte order; each
// process may map it at a different address.
struct PWCACHE {
  int32_t cEntries;   // used entries, 0 to CACHE_ENTRIES, in order of adding
  uint32_t pidKeeper; // the keeper's process id; 0 until it records it
  PWENTRY aEntry[CACHE_ENTRIES];
};

static_assert(sizeof(PWENTRY) == 256);
static_assert(offsetof(PWENTRY, szPassword) == 128);
static_assert(offsetof(PWCACHE, cEntries) == 0);
static_assert(offsetof(PWCACHE, pidKeeper) == 4);
static_assert(offsetof(PWCACHE, aEntry) == 8);
static_assert(sizeof(PWCACHE) == CACHE_BLOCK_SIZE);

void LockCache(void);
void UnlockCache(void);
// Attaches the cache, or creates it and starts its keeper: the program
// pszKeeperProgram (NULL: the running executable) with the argument
// "/server". A keeper (fKeeper) attaches only the cache its starter
// created. False when nothing was attached.
bool AttachCache(bool fKeeper, const char *pszKeeperProgram);
// Returns the keeper's exit status once it has nothing left to keep.
int RunKeeper(void);
// Ends the cache's keeper, and with it what it keeps; false when no keeper
// of this user's cache was ended.
bool ClearCache(void);
// Appends the text under the key, when both fit the block whole.
void RememberPassword(const char *pszKey, const char *pszText);
// Copies the first password remembered under the key into pszPassword
// (CCH_PASSWORD bytes); false when there is none.
bool CopyPassword(const char *pszKey, char *pszPassword);
// Forgets every password remembered under the key: the later entries move
// down in order and the freed slots are wiped. False when there was none.
bool ForgetPassword(const char *pszKey);

// Attaches the cache only when it exists: nothing is created and no keeper
// started. False when there is none.
bool OpenCache(void);
// The cache's keeper when it is alive; 0 when there is none.
uint32_t QueryKeeper(void);
// Copies the keys of the used entries, oldest first, and returns their
// number; no password is copied.
int32_t CopyKeys(char aszKey[CACHE_ENTRIES][CCH_KEY]);
