// The private X display (xdisplay.h: Xvfb with openbox) behind the desktop
// record, driven with xdotool; X11 offers no scale of its own.
#include "desktop.h"

#include "child.h"
#include "xdisplay.h"

#include <stdlib.h>

static std::string StartX11(int iScale) {
  // Any scale other than 1 is refused before anything is started.
  return iScale == 1 ? StartXDisplay(1280, 800) : "X11 has no scale";
}

static std::vector<std::string> X11ClientEnv(const std::vector<std::string> &changes) {
  // DISPLAY comes from this process's environment, which StartXDisplay sets.
  std::vector<std::string> all = {std::string("DISPLAY=") + getenv("DISPLAY"), "WAYLAND_DISPLAY",
                                  "LC_ALL=C.UTF-8"};
  all.insert(all.end(), changes.begin(), changes.end());
  return Environment(all);
}

// The dialog's windows (class orvex) only, without their frames.
static std::vector<DESKTOPWINDOW> X11Windows(void) {
  // For each visible window of class orvex, xdotool's --shell output sets X, Y, WIDTH and HEIGHT,
  // and f is 1 when that window has the focus. The app column is fixed to orvex, matching the
  // tab-separated lines ParseWindows reads.
  std::string lines = Sh("for w in $(xdotool search --onlyvisible --class orvex 2>/dev/null); do "
                         "eval $(xdotool getwindowgeometry --shell $w); f=0; "
                         "[ \"$(xdotool getwindowfocus)\" = $w ] && f=1; "
                         "printf '%s\\t%s\\t%s\\t%s\\t%s\\torvex\\t%s\\n' $f $X $Y $WIDTH $HEIGHT "
                         "\"$(xdotool getwindowname $w)\"; done");
  return ParseWindows(lines);
}

// The window manager is asked to close the focused window.
static void X11Close(void) { Sh("wmctrl -i -c $(xdotool getwindowfocus)"); }

// Captures the whole screen from the root window.
static void X11Screenshot(const std::string &png) { Sh("import -window root " + png); }

static CHILD X11Hold(const std::string &chord, int ms) {
  // The chord and delay are passed as $0 and $1 rather than placed in the script; ms becomes
  // seconds, so 1500 gives "1.500000" for sleep.
  return Start({"sh", "-c", "xdotool keydown \"$0\" && sleep \"$1\" && xdotool keyup \"$0\"", chord,
                std::to_string(ms / 1000.0)},
               Environment({}));
}

// xdotool's Key and Type serve directly as the key and typing functions; the slot before the hold
// function is empty.
const DESKTOP deskX11 = {"X11", 1280, 800, StartX11, StopXDisplay, X11ClientEnv, X11Windows,
                         Key, Type, X11Close, X11Screenshot, nullptr, X11Hold};
