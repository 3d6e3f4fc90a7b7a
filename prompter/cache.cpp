// The shared password cache: attaching or creating it, its keeper, the
// clear request, and remembering, finding and forgetting passwords.
#include "cache.h"

#include "os2/doscalls.h"
#include "os2/lifetime.h"
#include "settings.h"

#include <string.h>

#define KEEPER_START_WAIT 20000 // ms a creator waits for its keeper to post
#define VANISHED_MUTEX_WAIT 200 // ms before trying again after the mutex vanished

static const char szCacheName[] = "/sharemem/orvex/cache";
static const char szMutexName[] = "/sem32/orvex/mtx";
static const char szEventName[] = "/sem32/orvex/ev";

static PWCACHE *pCache; // the attached block
static HMTX hmtxCache;  // guards every access to the block except pidKeeper
static HEV hevKeeper;   // posted once the keeper has recorded its id

void LockCache(void) { DosRequestMutexSem(hmtxCache, SEM_INDEFINITE_WAIT); }

void UnlockCache(void) { DosReleaseMutexSem(hmtxCache); }

// True holding the mutex: created and owned, or opened and requested.
static bool TakeCacheMutex(void) {
  for (;;) {
    APIRET rc = DosCreateMutexSem(szMutexName, &hmtxCache, DC_SEM_SHARED, 1);
    if (rc == NO_ERROR)
      return true;
    if (rc != ERROR_DUPLICATE_NAME)
      return false;
    rc = DosOpenMutexSem(szMutexName, &hmtxCache);
    if (rc == NO_ERROR) {
      LockCache();
      return true;
    }
    if (rc != ERROR_SEM_NOT_FOUND)
      return false;
    // The last holder ended between our two calls.
    DosSleep(VANISHED_MUTEX_WAIT);
  }
}

// The environment block ends with an empty string; the executable's name
// follows it.
static const char *ExecutablePath(void) {
  PIB *ppib;
  DosGetInfoBlocks(nullptr, &ppib);
  const char *pch = ppib->pib_pchenv;
  if (*pch == '\0')
    return pch + 1;
  while (pch[0] != '\0' || pch[1] != '\0')
    pch++;
  return pch + 2;
}

// Starts the keeper and waits until it has recorded its id, or has ended
// without. A missing keeper is no failure: the block then lives while some
// run holds it.
static void StartKeeper(const char *pszKeeperProgram) {
  if (DosCreateEventSem(szEventName, &hevKeeper, DC_SEM_SHARED, 0) != NO_ERROR)
    return;
  STARTDATA sd = {};
  sd.Length = 30;
  sd.Related = SSF_RELATED_INDEPENDENT;
  sd.FgBg = SSF_FGBG_BACK;
  sd.TraceOpt = SSF_TRACEOPT_NONE;
  sd.PgmName = pszKeeperProgram ? pszKeeperProgram : ExecutablePath();
  sd.PgmInputs = "/server";
  sd.Environment = KeeperEnvironment();
  sd.InheritOpt = SSF_INHERTOPT_SHELL;
  ULONG idSession;
  PID pid;
  if (DosStartSession(&sd, &idSession, &pid) == NO_ERROR)
    DosWaitEventSemOrEnd(hevKeeper, KEEPER_START_WAIT, pid);
}

// A keeper serves only the block that the run which started it created. A
// keeper that came up after its starter had died, and found a block that
// another run made since, would be a second keeper on that block, one that
// no clear ends; so would one started by hand.
static bool IsStartersCache(void) {
  PIB *ppib;
  PID pidCreator;
  DosGetInfoBlocks(nullptr, &ppib);
  return DosQueryMemCreator(pCache, &pidCreator) == NO_ERROR &&
         pidCreator == ppib->pib_ulppid;
}

bool AttachCache(bool fKeeper, const char *pszKeeperProgram) {
  if (!TakeCacheMutex())
    return false;
  if (DosGetNamedSharedMem((void **)&pCache, szCacheName, PAG_READ | PAG_WRITE) == NO_ERROR &&
      (!fKeeper || IsStartersCache())) {
    UnlockCache();
    return true;
  }
  if (fKeeper || DosAllocSharedMem((void **)&pCache, szCacheName, sizeof(PWCACHE) + sizeof(uint32_t),
                                   PAG_COMMIT | PAG_READ | PAG_WRITE) != NO_ERROR) {
    UnlockCache();
    return false;
  }
  pCache->cEntries = 0;
  UnlockCache();
  StartKeeper(pszKeeperProgram);
  return true;
}

// When the cache was last used, a hit or an answer, on DosQuerySysInfo's
// millisecond clock: a word the segment holds past the block's fixed
// layout, so that the block stays as every user of it knows it. NULL for a
// block made without the word.
static volatile uint32_t *UseMark(void) {
  ULONG cb, fl;
  if (DosQueryMem(pCache, &cb, &fl) != NO_ERROR || cb < sizeof(PWCACHE) + sizeof(uint32_t))
    return nullptr;
  return (volatile uint32_t *)(pCache + 1);
}

// Reading the clock costs no system call, so a hit stays as cheap.
static void MarkUse(void) {
  volatile uint32_t *pmsLastUse = UseMark();
  ULONG ms;
  if (pmsLastUse && DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms) == NO_ERROR)
    __atomic_store_n(pmsLastUse, ms, __ATOMIC_RELAXED);
}

// A rule's forgetting leaves nothing for the runs that still hold the
// block either.
static void WipeCache(void) {
  LockCache();
  explicit_bzero(pCache->aEntry, sizeof pCache->aEntry);
  pCache->cEntries = 0;
  UnlockCache();
}

// The id is recorded before the post, so a creator woken by the post finds
// it set. Only a process that marked itself can be ended by a clear. The
// keeper ends once the cache's names are gone: no run can reach the cache,
// nor a clear its keeper, any more.
int RunKeeper(void) {
  if (DosMarkSession("orvex") != NO_ERROR)
    return 1;
  PIB *ppib;
  DosGetInfoBlocks(nullptr, &ppib);
  __atomic_store_n(&pCache->pidKeeper, ppib->pib_ulpid, __ATOMIC_SEQ_CST);
  HEV hev;
  if (DosOpenEventSem(szEventName, &hev) == NO_ERROR)
    DosPostEventSem(hev);
  MarkUse(); // the keeper's start counts as a use: the word starts at 0
  if (WaitNamesLostOrForget(UseMark()))
    WipeCache();
  return 0;
}

// A stale, reused or zero id ends nothing: the kill only ends a keeper of
// this user's cache.
bool ClearCache(void) {
  PID pid = __atomic_load_n(&pCache->pidKeeper, __ATOMIC_SEQ_CST);
  return DosKillProcess(DKP_PROCESS, pid) == NO_ERROR;
}

void RememberPassword(const char *pszKey, const char *pszText) {
  size_t cchKey = strlen(pszKey), cch = strlen(pszText);
  if (cchKey >= CCH_KEY || cch >= CCH_PASSWORD)
    return;
  LockCache();
  int32_t i = pCache->cEntries;
  if (i >= 0 && i < CACHE_ENTRIES) {
    memcpy(pCache->aEntry[i].szKey, pszKey, cchKey + 1);
    memcpy(pCache->aEntry[i].szPassword, pszText, cch + 1);
    pCache->cEntries = i + 1;
    MarkUse();
  }
  UnlockCache();
}

bool CopyPassword(const char *pszKey, char *pszPassword) {
  bool fFound = false;
  LockCache();
  for (int32_t i = 0; i < pCache->cEntries && i < CACHE_ENTRIES && !fFound; i++)
    if (strncmp(pCache->aEntry[i].szKey, pszKey, CCH_KEY) == 0) {
      memcpy(pszPassword, pCache->aEntry[i].szPassword, CCH_PASSWORD);
      pszPassword[CCH_PASSWORD - 1] = '\0';
      fFound = true;
      MarkUse();
    }
  UnlockCache();
  return fFound;
}

bool ForgetPassword(const char *pszKey) {
  bool fFound = false;
  LockCache();
  int32_t c = pCache->cEntries < CACHE_ENTRIES ? pCache->cEntries : CACHE_ENTRIES;
  for (int32_t i = 0; i < c;) {
    if (strncmp(pCache->aEntry[i].szKey, pszKey, CCH_KEY) != 0) {
      i++;
      continue;
    }
    memmove(&pCache->aEntry[i], &pCache->aEntry[i + 1], (size_t)(c - i - 1) * sizeof(PWENTRY));
    explicit_bzero(&pCache->aEntry[--c], sizeof(PWENTRY));
    fFound = true;
  }
  if (fFound)
    pCache->cEntries = c;
  UnlockCache();
  return fFound;
}

bool OpenCache(void) {
  if (DosOpenMutexSem(szMutexName, &hmtxCache) != NO_ERROR)
    return false;
  LockCache();
  bool fOpened = DosGetNamedSharedMem((void **)&pCache, szCacheName, PAG_READ | PAG_WRITE) == NO_ERROR;
  UnlockCache();
  return fOpened;
}

uint32_t QueryKeeper(void) {
  PID pid = __atomic_load_n(&pCache->pidKeeper, __ATOMIC_SEQ_CST);
  return DosQueryMarkedSession(pid) == NO_ERROR ? pid : 0;
}

int32_t CopyKeys(char aszKey[CACHE_ENTRIES][CCH_KEY]) {
  LockCache();
  int32_t c = pCache->cEntries < CACHE_ENTRIES ? pCache->cEntries : CACHE_ENTRIES;
  for (int32_t i = 0; i < c; i++) {
    memcpy(aszKey[i], pCache->aEntry[i].szKey, CCH_KEY);
    aszKey[i][CCH_KEY - 1] = '\0';
  }
  UnlockCache();
  return c < 0 ? 0 : c;
}
