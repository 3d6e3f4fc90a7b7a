#include <QApplication>
#include <QLibraryInfo>
#include <fontconfig/fontconfig.h>
#include <locale.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "pmstartup.h"
#include "pmx11.h"

static int cArgs = 3;
static char szArg0[] = "orvex", szArg1[] = "-platform", szArg2[32];
static char *apszArgs[] = {szArg0, szArg1, szArg2, nullptr}; // QApplication keeps them

static BOOL WaylandReachable(void) {
  const char *pszName = getenv("WAYLAND_DISPLAY");
  const char *pszDir = getenv("XDG_RUNTIME_DIR");
  if (!pszName || !*pszName)
    return FALSE;
  sockaddr_un sun = {};
  sun.sun_family = AF_UNIX;
  int cch = pszName[0] == '/'
                ? snprintf(sun.sun_path, sizeof sun.sun_path, "%s", pszName)
                : snprintf(sun.sun_path, sizeof sun.sun_path, "%s/%s",
                           pszDir ? pszDir : "", pszName);
  if (cch < 0 || (size_t)cch >= sizeof sun.sun_path)
    return FALSE;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  BOOL fOk = fd >= 0 && connect(fd, (sockaddr *)&sun, sizeof sun) == 0;
  if (fd >= 0)
    close(fd);
  return fOk &&
         access((QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                 "/platforms/libqwayland-generic.so").toLocal8Bit().constData(),
                R_OK) == 0;
}

// Wayland natively when its plugin and compositor are there, X11 as the
// fallback; NULL when neither can be reached (Qt would abort).
static const char *ChoosePlatform(void) {
  BOOL fWayland = WaylandReachable(), fX11 = PmX11Reachable();
  if (fWayland)
    return fX11 ? "wayland;xcb" : "wayland";
  return fX11 ? "xcb" : nullptr;
}

// Qt's start-up work that a one-field dialog does not use: GL integration,
// the desktop's theme plugin (a GTK or KDE theme loads its whole toolkit),
// and registering with the session manager, which would also offer to
// restart orvex at the next login.
static void TrimStartup(void) {
  setenv("QT_XCB_GL_INTEGRATION", "none", 1);
  unsetenv("SESSION_MANAGER");
  QGuiApplication::setDesktopSettingsAware(false);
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
  const char *pszPlatform = ChoosePlatform();
  if (!pszPlatform)
    return nullptr;
  snprintf(szArg2, sizeof szArg2, "%s", pszPlatform);
  TrimStartup();
  pthread_t thrFonts;
  BOOL fFonts = StartFontConfig(&thrFonts);
  QApplication *papp = new QApplication(cArgs, apszArgs);
  if (fFonts)
    pthread_join(thrFonts, nullptr);
  return papp;
}
