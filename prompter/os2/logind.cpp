// The keeper's link to logind, after the signals of systemd 252's logind:
// Session.Lock and the session's PropertiesChanged for LockedHint (which
// desktops set when their locker runs), and Manager.PrepareForSleep(true).
// libsystemd is opened with dlopen, so that nothing else links it.
#include "logind.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "runtime.h"

#define LOGIN1 "org.freedesktop.login1"
#define MANAGER_PATH "/org/freedesktop/login1"
#define MANAGER_IFACE LOGIN1 ".Manager"
#define SESSION_IFACE LOGIN1 ".Session"
#define CCH_MATCH 512
#define CCH_OBJECT_PATH 256

#define SDBUS_FUNCTIONS(X)                                                                         \
  X(sd_bus_open_system) X(sd_bus_call_method) X(sd_bus_message_read) X(sd_bus_add_match)         \
  X(sd_bus_get_fd) X(sd_bus_process) X(sd_bus_get_property) X(sd_bus_get_property_trivial)       \
  X(sd_bus_message_unref) X(sd_bus_error_free)

static struct {
#define DECLARE(f) decltype(&::f) f;
  SDBUS_FUNCTIONS(DECLARE)
#undef DECLARE
} sdb; // the functions of libsystemd

static sd_bus *pbus;                       // the system bus
static char szSession[CCH_OBJECT_PATH];    // the session's object path
static bool fForget;                       // a signal said to forget
static int fdInhibit = -1;                 // the delay lock on sleep, held until the end

static bool LoadSdBus(void) {
  void *pvLib = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!pvLib)
    return false;
#define RESOLVE(f)                                                                                 \
  if (!(sdb.f = (decltype(&::f))dlsym(pvLib, #f)))                                               \
    return false;
  SDBUS_FUNCTIONS(RESOLVE)
#undef RESOLVE
  return true;
}

// The session's path from a reply: an object path, or a user's display
// session (its id and path; "/" for none).
static bool CopySessionPath(sd_bus_message *pmsg, bool fDisplay) {
  const char *pszPath = nullptr, *pszId = nullptr;
  int rc = fDisplay ? sdb.sd_bus_message_read(pmsg, "(so)", &pszId, &pszPath)
                    : sdb.sd_bus_message_read(pmsg, "o", &pszPath);
  if (rc <= 0 || !pszPath || strlen(pszPath) >= sizeof szSession || strcmp(pszPath, "/") == 0)
    return false;
  strcpy(szSession, pszPath);
  return true;
}

// The session named by XDG_SESSION_ID when the starter passed it, else
// the one this process belongs to, else the user's display session.
static bool FindSession(void) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message *preply = nullptr;
  const char *pszId = getenv("XDG_SESSION_ID");
  int rc = pszId && *pszId
               ? sdb.sd_bus_call_method(pbus, LOGIN1, MANAGER_PATH, MANAGER_IFACE, "GetSession",
                                        &err, &preply, "s", pszId)
               : sdb.sd_bus_call_method(pbus, LOGIN1, MANAGER_PATH, MANAGER_IFACE,
                                        "GetSessionByPID", &err, &preply, "u", (uint32_t)getpid());
  bool fFound = rc >= 0 && CopySessionPath(preply, false);
  sdb.sd_bus_message_unref(preply);
  sdb.sd_bus_error_free(&err);
  if (fFound)
    return true;
  char szUser[64];
  snprintf(szUser, sizeof szUser, MANAGER_PATH "/user/_%u", (unsigned)OwnUid());
  err = SD_BUS_ERROR_NULL;
  preply = nullptr;
  rc = sdb.sd_bus_get_property(pbus, LOGIN1, szUser, LOGIN1 ".User", "Display", &err, &preply,
                               "(so)");
  fFound = rc >= 0 && CopySessionPath(preply, true);
  sdb.sd_bus_message_unref(preply);
  sdb.sd_bus_error_free(&err);
  return fFound;
}

static int OnLock(sd_bus_message *, void *, sd_bus_error *) {
  fForget = true;
  return 0;
}

// Whatever the signal carries, the property is asked for: it may come as
// invalidated, without its value.
static int OnPropertiesChanged(sd_bus_message *, void *, sd_bus_error *) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  int fLocked = 0;
  if (sdb.sd_bus_get_property_trivial(pbus, LOGIN1, szSession, SESSION_IFACE, "LockedHint", &err,
                                      'b', &fLocked) >= 0 && fLocked)
    fForget = true;
  sdb.sd_bus_error_free(&err);
  return 0;
}

static int OnPrepareForSleep(sd_bus_message *pmsg, void *, sd_bus_error *) {
  int fSleeping = 0;
  if (sdb.sd_bus_message_read(pmsg, "b", &fSleeping) > 0 && fSleeping)
    fForget = true;
  return 0;
}

static bool AddMatch(const char *pszPath, const char *pszIface, const char *pszMember,
                     const char *pszArg0, sd_bus_message_handler_t pfn) {
  char szMatch[CCH_MATCH];
  int cch = snprintf(szMatch, sizeof szMatch,
                     "type='signal',sender='" LOGIN1 "',path='%s',interface='%s',member='%s'%s%s%s",
                     pszPath, pszIface, pszMember, pszArg0 ? ",arg0='" : "",
                     pszArg0 ? pszArg0 : "", pszArg0 ? "'" : "");
  return cch > 0 && (size_t)cch < sizeof szMatch &&
         sdb.sd_bus_add_match(pbus, nullptr, szMatch, pfn, nullptr) >= 0;
}

// A delay lock makes logind wait (up to its InhibitDelayMaxSec) until the
// keeper has ended and closed it. Without one the keeper still ends, maybe
// only after the machine wakes.
static void DelaySleep(void) {
  sd_bus_error err = SD_BUS_ERROR_NULL;
  sd_bus_message *preply = nullptr;
  int fd;
  if (sdb.sd_bus_call_method(pbus, LOGIN1, MANAGER_PATH, MANAGER_IFACE, "Inhibit", &err, &preply,
                             "ssss", "sleep", "orvex", "Forgetting remembered passwords",
                             "delay") >= 0 &&
      sdb.sd_bus_message_read(preply, "h", &fd) > 0)
    fdInhibit = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  sdb.sd_bus_message_unref(preply);
  sdb.sd_bus_error_free(&err);
}

int WatchLogind(bool fLock, bool fSleep) {
  if (!LoadSdBus() || sdb.sd_bus_open_system(&pbus) < 0)
    return -1;
  if (fLock && (!FindSession() ||
                !AddMatch(szSession, SESSION_IFACE, "Lock", nullptr, OnLock) ||
                !AddMatch(szSession, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                          SESSION_IFACE, OnPropertiesChanged)))
    return -1;
  // A session locked already, before the matches were in place, forgets too.
  if (fLock)
    OnPropertiesChanged(nullptr, nullptr, nullptr);
  if (fSleep) {
    if (!AddMatch(MANAGER_PATH, MANAGER_IFACE, "PrepareForSleep", nullptr, OnPrepareForSleep))
      return -1;
    DelaySleep();
  }
  return sdb.sd_bus_get_fd(pbus);
}

// A bus lost can tell of no lock or sleep any more: the rule then forgets,
// as one that could never be kept does.
bool LogindSaysForget(void) {
  int rc = 0;
  while (!fForget && (rc = sdb.sd_bus_process(pbus, nullptr)) > 0) {
  }
  return fForget || rc < 0;
}
