// The keeper's wait under the user's lifetime rules. Without a rule it is
// DosWaitNamesLost's; each rule adds one descriptor to the wait: a timer
// on the boot-time clock (which runs on while asleep) or the system bus.
#include "lifetime.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include "../settings.h"
#include "doscalls.h"
#include "logind.h"
#include "names.h"

static ULONG NowMs(void) {
  ULONG ms = 0;
  DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms);
  return ms;
}

// The later of the two marks on the wrapping clock.
static ULONG Later(ULONG msA, ULONG msB) { return (int32_t)(msB - msA) > 0 ? msB : msA; }

static bool ArmTimer(int fdTimer, ULONG msIn) {
  struct itimerspec its = {};
  its.it_value.tv_sec = msIn / 1000;
  its.it_value.tv_nsec = (long)(msIn % 1000) * 1000000 + 1; // never 0, which disarms
  return timerfd_settime(fdTimer, 0, &its, nullptr) == 0;
}

// True when the cache has been unused for msAfter; otherwise the timer is
// set for the moment it will have been, counted from the last use.
static bool UnusedFor(int fdTimer, ULONG msAfter, ULONG *pmsBase,
                      const volatile uint32_t *pmsLastUse) {
  uint64_t cExpired;
  ssize_t cb = read(fdTimer, &cExpired, sizeof cExpired); // fails when woken for another reason
  (void)cb;
  if (pmsLastUse)
    *pmsBase = Later(*pmsBase, __atomic_load_n(pmsLastUse, __ATOMIC_RELAXED));
  ULONG msIdle = NowMs() - *pmsBase;
  return msIdle >= msAfter || !ArmTimer(fdTimer, msAfter - msIdle);
}

bool WaitNamesLostOrForget(const volatile uint32_t *pmsLastUse) {
  char szPath[CCH_SETTINGS_PATH];
  SETTINGS set = {};
  if (QuerySettingsPath(szPath, sizeof szPath))
    ReadSettings(szPath, &set, nullptr, nullptr);
  int afd[2], cfd = 0;
  int fdTimer = -1, fdBus = -1;
  ULONG msBase = NowMs();
  if (set.msForgetAfter) {
    fdTimer = timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    if (fdTimer < 0 || UnusedFor(fdTimer, set.msForgetAfter, &msBase, pmsLastUse))
      return true;
    afd[cfd++] = fdTimer;
  }
  if (set.fForgetOnLock || set.fForgetOnSuspend) {
    fdBus = WatchLogind(set.fForgetOnLock, set.fForgetOnSuspend);
    if (fdBus < 0 || LogindSaysForget())
      return true;
    afd[cfd++] = fdBus;
  }
  while (!AwaitNamesLostOr(afd, cfd))
    if ((fdBus >= 0 && LogindSaysForget()) ||
        (fdTimer >= 0 && UnusedFor(fdTimer, set.msForgetAfter, &msBase, pmsLastUse)))
      return true;
  return false;
}
