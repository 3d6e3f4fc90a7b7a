// The shared password cache: attaching or creating it, its keeper, the
// clear request, and remembering, finding and forgetting passwords.
#include "cache.h"

#include "os2/doscalls.h"
#include "os2/lifetime.h"
#include "settings.h"

#include <string.h>

#define KEEPER_START_WAIT 20000 // ms a starter waits for its keeper to post
#define CSTART_ROUNDS 50         // starts by others a run waits out before it gives up
#define FAILED_START_WAIT 10     // ms before looking again after a start that kept nothing

static const char szCacheName[] = "/sharemem/orvex/cache";
static const char szMutexName[] = "/sem32/orvex/mtx";
static const char szEventName[] = "/sem32/orvex/ev";

static PWCACHE *pCache;          // the attached block
static HMTX hmtxCache;           // guards every access to the block
static const char *pszKeeperExe; // what a keeper is started from; NULL: this executable

void LockCache(void) { DosRequestMutexSem(hmtxCache, SEM_INDEFINITE_WAIT); }

void UnlockCache(void) { DosReleaseMutexSem(hmtxCache); }

// Opened first and created only when missing, so that every run but the
// first finds it at once; *pfOwned when this run created it, and so holds
// it. Each round that fails is another run's doing: one created the mutex
// after our open, or its last holder ended after our create.
static bool OpenCacheMutex(bool fCreate, bool *pfOwned) {
  *pfOwned = false;
  for (;;) {
    APIRET rc = DosOpenMutexSem(szMutexName, &hmtxCache);
    if (rc != ERROR_SEM_NOT_FOUND || !fCreate)
      return rc == NO_ERROR;
    rc = DosCreateMutexSem(szMutexName, &hmtxCache, DC_SEM_SHARED, 1);
    if (rc != ERROR_DUPLICATE_NAME)
      return *pfOwned = rc == NO_ERROR;
  }
}

static bool GetCache(void) {
  return DosGetNamedSharedMem((void **)&pCache, szCacheName, PAG_READ | PAG_WRITE) == NO_ERROR;
}

// Under the lock: the block another run made meanwhile, or a new one.
static bool GetOrMakeCache(void) {
  if (GetCache())
    return true;
  if (DosAllocSharedMem((void **)&pCache, szCacheName, sizeof(PWCACHE) + sizeof(uint32_t),
                        PAG_COMMIT | PAG_READ | PAG_WRITE) != NO_ERROR)
    return false;
  pCache->cEntries = 0;
  return true;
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

static PID KeeperPid(void) { return __atomic_load_n(&pCache->pidKeeper, __ATOMIC_SEQ_CST); }

// Starts the keeper and waits until one has recorded its id, or ours has
// ended without. A missing keeper is no failure: the block then lives while
// some run holds it.
static void StartKeeper(HEV hev) {
  STARTDATA sd = {};
  sd.Length = 30;
  sd.Related = SSF_RELATED_INDEPENDENT;
  sd.FgBg = SSF_FGBG_BACK;
  sd.TraceOpt = SSF_TRACEOPT_NONE;
  sd.PgmName = pszKeeperExe ? pszKeeperExe : ExecutablePath();
  sd.PgmInputs = "/server";
  sd.Environment = KeeperEnvironment();
  sd.InheritOpt = SSF_INHERTOPT_SHELL;
  ULONG idSession;
  PID pid;
  if (DosStartSession(&sd, &idSession, &pid) == NO_ERROR)
    DosWaitEventSemOrEnd(hev, KEEPER_START_WAIT, pid);
}

// A block that no keeper has kept yet gets one: the run that made it
// starts it, or, when that run died first, the next run that finds the
// block so. The event exists while one run starts a keeper, and is posted
// once the start is over; another run that needs a keeper meanwhile waits
// for that (or for the starter's end), then looks again. After a start
// that kept nothing, the event may still be held for a moment by its
// starter or a process on its way out: it is looked at again a little
// later, for a bounded time.
static void EnsureKeeper(void) {
  for (int i = 0; i < CSTART_ROUNDS && KeeperPid() == 0; i++) {
    HEV hev;
    APIRET rc = DosCreateEventSem(szEventName, &hev, DC_SEM_SHARED, 0);
    if (rc == NO_ERROR) {
      if (KeeperPid() == 0)
        StartKeeper(hev);
      DosPostEventSem(hev);
      DosCloseEventSem(hev);
      return;
    }
    if (rc != ERROR_DUPLICATE_NAME)
      return;
    PID pidStarter;
    if (DosOpenEventSem(szEventName, &hev) != NO_ERROR)
      continue;
    if (DosQueryEventSemCreator(hev, &pidStarter) == NO_ERROR)
      DosWaitEventSemOrEnd(hev, KEEPER_START_WAIT, pidStarter);
    DosCloseEventSem(hev);
    if (KeeperPid() == 0)
      DosSleep(FAILED_START_WAIT);
  }
}

// A keeper keeps only a block that its starter is starting a keeper for
// right now, and that has had no keeper yet: a late keeper whose starter
// died, one started by hand and one that finds a block whose keeper a
// clear ended all end at once, so no block ever has a second keeper that
// no clear ends, nor a keeper holding its caller's terminal. Only a
// process that marked itself can be ended by a clear, so it marks itself
// before it records its id; the post tells its starter that the block is
// kept.
static bool ClaimKeeper(void) {
  HEV hev;
  PID pidStarter;
  PIB *ppib;
  DosGetInfoBlocks(nullptr, &ppib);
  if (DosOpenEventSem(szEventName, &hev) != NO_ERROR)
    return false;
  bool fClaimed = false;
  if (DosQueryEventSemCreator(hev, &pidStarter) == NO_ERROR && pidStarter == ppib->pib_ulppid) {
    LockCache();
    fClaimed = KeeperPid() == 0 && DosMarkSession("orvex") == NO_ERROR;
    if (fClaimed)
      __atomic_store_n(&pCache->pidKeeper, ppib->pib_ulpid, __ATOMIC_SEQ_CST);
    UnlockCache();
  }
  if (fClaimed)
    DosPostEventSem(hev);
  DosCloseEventSem(hev);
  return fClaimed;
}

// A live block is attached without the lock: the platform shows a block
// only once its creator has finished it. Only a run that may have to make
// it takes the lock (it holds it already when it made the mutex).
bool AttachCache(bool fKeeper, const char *pszKeeperProgram) {
  pszKeeperExe = pszKeeperProgram;
  bool fOwned;
  if (!OpenCacheMutex(!fKeeper, &fOwned))
    return false;
  if (fKeeper)
    return GetCache() && ClaimKeeper();
  if (fOwned || !GetCache()) {
    if (!fOwned)
      LockCache();
    bool fAttached = GetOrMakeCache();
    UnlockCache();
    if (!fAttached)
      return false;
  }
  EnsureKeeper();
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

// The keeper ends once the cache's names are gone (no run can reach the
// cache, nor a clear its keeper, any more), or once a rule forgets.
int RunKeeper(void) {
  MarkUse(); // the keeper's start counts as a use: the word starts at 0
  if (WaitNamesLostOrForget(UseMark()))
    WipeCache();
  return 0;
}

// A stale, reused or zero id ends nothing: the kill only ends a keeper of
// this user's cache.
bool ClearCache(void) { return DosKillProcess(DKP_PROCESS, KeeperPid()) == NO_ERROR; }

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
  EnsureKeeper();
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

// Looking for the block also removes what a creator killed half-way left.
bool OpenCache(void) {
  bool fOwned;
  bool fAttached = GetCache();
  return OpenCacheMutex(false, &fOwned) && fAttached;
}

uint32_t QueryKeeper(void) {
  PID pid = KeeperPid();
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
