// Starts Qt for the dialog: on the first window system that answers in
// time, with what a one-field dialog does not use left out, and the font
// configuration read on a second thread meanwhile.
#include <QApplication>
#include <QLibraryInfo>
#include <fontconfig/fontconfig.h>
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <stdint.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "deadline.h"
#include "debug.h"
#include "pmaccess.h"
#include "pmstartup.h"
#include "pmtheme.h"
#include "pmx11.h"

// QApplication keeps its argument count and vector for its whole life:
// "orvex -platform LIST", LIST chosen before it starts.
static int cArgs = 3;
static char szArg0[] = "orvex", szArg1[] = "-platform", szArg2[256];
static char *apszArgs[] = {szArg0, szArg1, szArg2, nullptr};

// A compositor or X server that accepts the connection and never answers
// would stall Qt for good, and one that closes it makes Qt end the
// process: each probe waits this long for an answer.
#define PROBE_MS 500

static BOOL WaylandAddress(sockaddr_un *psun) {
  const char *pszName = getenv("WAYLAND_DISPLAY");
  const char *pszDir = getenv("XDG_RUNTIME_DIR");
  if (!pszName || !*pszName || (pszName[0] != '/' && (!pszDir || !*pszDir)))
    return FALSE;
  psun->sun_family = AF_UNIX;
  int cch = pszName[0] == '/'
                ? snprintf(psun->sun_path, sizeof psun->sun_path, "%s", pszName)
                : snprintf(psun->sun_path, sizeof psun->sun_path, "%s/%s", pszDir, pszName);
  return cch > 0 && (size_t)cch < sizeof psun->sun_path;
}

// Whether the compositor draws its clients' title bars: it offers the
// decoration protocol Qt asks it with. Where it does not (GNOME), Qt would
// draw its own, and the dialog draws one instead (PmClientDecorations).
static BOOL fServerDecorations;

static uint32_t Word(const unsigned char *pb) {
  uint32_t ul;
  memcpy(&ul, pb, sizeof ul);
  return ul;
}

// One event from the compositor: a global the registry (object 2)
// announces, the sync callback's done (object 3), or an error (object 1).
enum { EVENT_OTHER, EVENT_DONE, EVENT_ERROR };
static int WaylandEvent(const unsigned char *pb, uint32_t cb) {
  uint32_t idObject = Word(pb), opcode = Word(pb + 4) & 0xFFFF;
  if (idObject == 1 && opcode == 0)
    return EVENT_ERROR;
  if (idObject == 3 && opcode == 0)
    return EVENT_DONE;
  static const char szDecorations[] = "zxdg_decoration_manager_v1";
  if (idObject == 2 && opcode == 0 && cb >= 16 && Word(pb + 12) == sizeof szDecorations &&
      cb >= 16 + sizeof szDecorations && memcmp(pb + 16, szDecorations, sizeof szDecorations) == 0)
    fServerDecorations = TRUE;
  return EVENT_OTHER;
}

// Reads the events up to the sync callback's done, for PROBE_MS at most.
static BOOL AwaitSyncDone(int fd) {
  unsigned char ab[4096];
  size_t cb = 0;
  long long msEnd = MonotonicMs() + PROBE_MS;
  for (;;) {
    pollfd pfd = {fd, POLLIN, 0};
    long long msLeft = msEnd - MonotonicMs();
    if (msLeft <= 0 || poll(&pfd, 1, (int)msLeft) <= 0)
      return FALSE;
    ssize_t cbRead = recv(fd, ab + cb, sizeof ab - cb, 0);
    if (cbRead <= 0 && !(cbRead < 0 && (errno == EAGAIN || errno == EINTR)))
      return FALSE;
    cb += cbRead > 0 ? (size_t)cbRead : 0;
    size_t ib = 0;
    while (cb - ib >= 8) {
      uint32_t cbEvent = Word(ab + ib + 4) >> 16;
      if (cbEvent < 8 || cbEvent > sizeof ab)
        return FALSE;
      if (cb - ib < cbEvent)
        break;
      int iEvent = WaylandEvent(ab + ib, cbEvent);
      if (iEvent != EVENT_OTHER)
        return iEvent == EVENT_DONE;
      ib += cbEvent;
    }
    memmove(ab, ab + ib, cb - ib);
    cb -= ib;
  }
}

// One round trip (wl_display.sync) to the compositor, after asking for
// its globals (wl_display.get_registry).
static BOOL WaylandAnswers(void) {
  sockaddr_un sun = {};
  if (!WaylandAddress(&sun))
    return FALSE;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return FALSE;
  static const uint32_t aulRequests[] = {1, 12u << 16 | 1, 2,  // get_registry, new id 2
                                         1, 12u << 16 | 0, 3}; // sync, new id 3
  fServerDecorations = FALSE;
  BOOL fOk = connect(fd, (sockaddr *)&sun, sizeof sun) == 0 &&
             send(fd, aulRequests, sizeof aulRequests, MSG_NOSIGNAL) == (ssize_t)sizeof aulRequests &&
             AwaitSyncDone(fd);
  close(fd);
  return fOk;
}

static BOOL WaylandPluginInstalled(void) {
  return access((QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                 "/platforms/libqwayland-generic.so").toLocal8Bit().constData(),
                R_OK) == 0;
}

static BOOL WaylandUsable(void) {
  if (!WaylandAnswers()) {
    DebugLine("Wayland passed over: no compositor answered at WAYLAND_DISPLAY within %d ms",
              PROBE_MS);
    return FALSE;
  }
  if (!WaylandPluginInstalled()) {
    DebugLine("Wayland passed over: Qt's Wayland plugin is not installed");
    return FALSE;
  }
  return TRUE;
}

// In a Wayland session X11 (XWayland) is no place for the dialog: the
// keyboard grab holds only against other X11 clients, and any Wayland
// window can take the keys. Without Qt's Wayland plugin such a session
// gets the terminal, or no dialog.
static BOOL WaylandSessionWithoutPlugin(void) {
  const char *pszType = getenv("XDG_SESSION_TYPE"), *pszName = getenv("WAYLAND_DISPLAY");
  return ((pszType && strcmp(pszType, "wayland") == 0) || (pszName && *pszName)) &&
         !WaylandPluginInstalled();
}

static void *ProbeX11(void *pvPipe) {
  char chOk = (char)PmX11Reachable();
  ssize_t cb = write((int)(intptr_t)pvPipe, &chOk, 1); // the reader decides on no answer
  (void)cb;
  return nullptr;
}

// xcb_connect waits for the server's reply without a bound, so it runs on
// a thread of its own; one still waiting after PROBE_MS is left behind,
// blocked, until the process ends, with its pipe.
static BOOL X11Answers(void) {
  int afd[2];
  pthread_t thr;
  if (pipe2(afd, O_CLOEXEC) != 0)
    return FALSE;
  if (pthread_create(&thr, nullptr, ProbeX11, (void *)(intptr_t)afd[1]) != 0) {
    close(afd[0]);
    close(afd[1]);
    return FALSE;
  }
  pthread_detach(thr);
  pollfd pfd = {afd[0], POLLIN, 0};
  char chOk = 0;
  if (poll(&pfd, 1, PROBE_MS) != 1)
    return FALSE;
  BOOL fOk = read(afd[0], &chOk, 1) == 1 && chOk;
  close(afd[0]);
  close(afd[1]);
  return fOk;
}

static BOOL IsWayland(const char *pchName, size_t cchName) {
  return cchName >= 7 && memcmp(pchName, "wayland", 7) == 0;
}

static BOOL fClientDecorations; // on Wayland, with no title bars drawn by the compositor

BOOL PmClientDecorations(void) { return fClientDecorations; }

// Whether Qt can start the named platform: NO when it would end the
// process or hang, MAYBE for platforms orvex has no probe for.
enum { NO, YES, MAYBE };
static int PlatformUsable(const char *pchName, size_t cchName) {
  if (IsWayland(pchName, cchName))
    return WaylandUsable() ? YES : NO;
  if (cchName == 3 && memcmp(pchName, "xcb", 3) == 0) {
    if (X11Answers())
      return YES;
    DebugLine("X11 passed over: no X server answered at DISPLAY within %d ms", PROBE_MS);
    return NO;
  }
  return MAYBE;
}

// The user's QT_QPA_PLATFORM list, or Wayland then X11 (only Wayland in a
// Wayland session), without the platforms that cannot start and ending at
// the first that surely can: a working Wayland session so never starts
// XWayland. FALSE when nothing is left (Qt would end the process).
static BOOL ChoosePlatform(void) {
  const char *pszList = getenv("QT_QPA_PLATFORM");
  if (!pszList || !*pszList) {
    if (WaylandSessionWithoutPlugin()) {
      DebugLine("X11 passed over: a Wayland session, and Qt's Wayland plugin is not installed");
      return FALSE;
    }
    pszList = "wayland;xcb";
  }
  size_t cb = 0;
  for (const char *pch = pszList; *pch;) {
    size_t cchEntry = strcspn(pch, ";"), cchName = strcspn(pch, ";:");
    int iUsable = cchEntry ? PlatformUsable(pch, cchName) : NO;
    if (iUsable != NO && cb + cchEntry + 1 < sizeof szArg2) {
      memcpy(szArg2 + cb, pch, cchEntry);
      cb += cchEntry;
      szArg2[cb++] = ';';
    }
    if (iUsable == YES) {
      // On Wayland nothing may reach X11 through DISPLAY and so start
      // XWayland: without a session bus, for one, D-Bus would start its
      // own through the X display.
      if (IsWayland(pch, cchName)) {
        unsetenv("DISPLAY");
        fClientDecorations = !fServerDecorations;
      }
      break;
    }
    pch += cchEntry + (pch[cchEntry] == ';');
  }
  if (!cb) {
    DebugLine("no Qt platform left to try of \"%s\"", pszList);
    return FALSE;
  }
  szArg2[cb - 1] = '\0';
  return TRUE;
}

// Qt's start-up work that a one-field dialog does not use: GL integration,
// and registering with the session manager, which would also offer to
// restart orvex at the next login; and without a session bus, the one
// D-Bus would start for the accessibility bridge through the X display
// (dbus-launch --autolaunch), a bus that outlives the dialog: an address of
// no known kind makes every connection to it fail at once, while a bus
// named in the environment, and with it accessibility, is used as before.
// The desktop's look stays: the font, scale and colours the user chose.
// The environment is changed here, before the font thread reads it.
static void TrimStartup(void) {
  setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  unsetenv("SESSION_MANAGER");
  const char *pszBus = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!pszBus || !*pszBus)
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

// Fontconfig reads its whole configuration (dozens of XML files) the first
// time Qt measures a font, which the dialog does right after start-up. On a
// second thread that reading overlaps Qt's own start-up instead, and Qt then
// finds it done. Fontconfig reads the environment and the locale as it
// goes, so the locale Qt sets first thing is set before; and a launcher's
// startup token, which Qt takes out of the environment while it starts,
// leaves the reading to Qt.
static void *LoadFontConfig(void *) {
  FcInit();
  return nullptr;
}

static BOOL StartFontConfig(pthread_t *pthr) {
  if (getenv("DESKTOP_STARTUP_ID") || getenv("XDG_ACTIVATION_TOKEN"))
    return FALSE;
  setlocale(LC_ALL, "");
  return pthread_create(pthr, nullptr, LoadFontConfig, nullptr) == 0;
}

QApplication *PmStartApplication(void) {
  if (!ChoosePlatform())
    return nullptr;
  TrimStartup();
  PmThemeBeforeStart(szArg2);
  pthread_t thrFonts;
  BOOL fFonts = StartFontConfig(&thrFonts);
  QApplication *papp = PmAccessNewApplication(cArgs, apszArgs);
  // Every program's dialogs are orvex's to the compositor (the Wayland app
  // id), as their X11 class is: one window rule serves them all.
  QGuiApplication::setDesktopFileName(QStringLiteral("orvex"));
  if (fFonts)
    pthread_join(thrFonts, nullptr);
  PmThemeApply();
  return papp;
}
