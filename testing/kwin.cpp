// KWin (KDE Plasma's compositor) run on its virtual backend, without
// XWayland. The installed binary carries a file capability that an
// ordinary user may not start, so nobody runs a copy without it; its
// scripts print into its log, which the driver reads; it grants its
// screenshots to the programs a desktop file names, here the driver's
// Python.
#include "desktopsession.h"

#include "child.h"

#include <string>

static std::string StartKwin(int iScale) {
  std::string python = Sh("readlink -f /usr/bin/python3");
  std::string script =
      "mkdir -p .local/share/applications && printf '[Desktop Entry]\\nType=Application\\n"
      "Name=orvex tests\\nExec=" + python + "\\nNoDisplay=true\\n"
      "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\\n' "
      ">.local/share/applications/orvex-tests.desktop\n"
      "cp $(command -v kwin_wayland) ./kwin_wayland || exit 1\n"
      "export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 QT_LOGGING_RULES=kwin_scripting.debug=true\n"
      "exec ./kwin_wayland --virtual --width 1280 --height 800 --scale " + std::to_string(iScale) +
      " --no-lockscreen --socket wayland-orvex >log 2>&1";
  return StartSession(script, {KWINKEYS_PATH}, {"kwin", "log", "kwinkeys", "wayland-orvex"});
}

const DESKTOP deskKwin = {"KWin", 1280, 800, StartKwin, StopSession, SessionClientEnv, DriverWindows,
                          SessionKeys, SessionType, SessionClose, SessionScreenshot};
