// KWin (KDE Plasma's compositor) run on its virtual backend, without
// XWayland. The installed binary carries a file capability that an
// ordinary user may not start, so nobody runs a copy without it, with the
// checks of who may type and take screenshots off; its scripts print into
// its log, which the driver reads.
#include "desktopsession.h"

#include <string>

static std::string StartKwin(int iScale) {
  std::string script =
      "cp $(command -v kwin_wayland) ./kwin_wayland || exit 1\n"
      // No key repeat: a release passed on late types nothing twice.
      "mkdir -p .config && printf '[Keyboard]\\nKeyRepeat=nothing\\n' >.config/kcminputrc\n"
      "export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 "
      "QT_LOGGING_RULES=kwin_scripting.debug=true\n"
      "exec ./kwin_wayland --virtual --width 1280 --height 800 --scale " + std::to_string(iScale) +
      " --no-lockscreen --socket wayland-orvex >log 2>&1";
  return StartSession(script, {KWINKEYS_PATH}, {"kwin", "log", "kwinkeys", "wayland-orvex"});
}

const DESKTOP deskKwin = {"KWin", 1280, 800, StartKwin, StopSession, SessionClientEnv, DriverWindows,
                          SessionKeys, SessionType, SessionClose, SessionScreenshot, nullptr, nullptr};
