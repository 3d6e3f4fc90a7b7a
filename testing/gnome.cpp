// GNOME Shell run headless as a Wayland compositor on one virtual monitor,
// without XWayland, its settings as a user left them but for animations,
// banners, key repeat and the hot corner. It wants a system bus and settles into its
// overview, which the driver leaves; the monitor's scale is set through
// Mutter's display configuration.
#include "desktopsession.h"

#include <string>

static std::string StartGnome(int iScale) {
  std::string size = std::to_string(1280 * iScale) + "x" + std::to_string(800 * iScale);
  // Without animations a window is drawn whole as soon as it is mapped;
  // without banners no notification covers the screen; without key repeat
  // a release the busy shell passes on late types nothing twice; without
  // the hot corner a pointer sent to the top left opens no overview.
  std::string script = "gsettings set org.gnome.desktop.interface enable-animations false\n"
                       "gsettings set org.gnome.desktop.notifications show-banners false\n"
                       "gsettings set org.gnome.desktop.peripherals.keyboard repeat false\n"
                       "gsettings set org.gnome.desktop.interface enable-hot-corners false\n"
                       "exec gnome-shell --headless --wayland --no-x11 --virtual-monitor " + size +
                       " --wayland-display wayland-orvex >log 2>&1";
  std::string fault = StartSession(script, {}, {"gnome"});
  if (fault.empty() && iScale != 1 && DriverCommand("scale " + std::to_string(iScale)) != "ok")
    fault = "the monitor's scale was not set";
  return fault;
}

const DESKTOP deskGnome = {"GNOME", 1280, 800, StartGnome, StopSession, SessionClientEnv, DriverWindows,
                          SessionKeys, SessionType, SessionClose, SessionScreenshot, SessionClick, nullptr};
