// Headless sway (wayland.h) behind the desktop record: its windows from
// its tree, keys and text through wtype, its Close by its kill command.
#include "desktop.h"

#include "child.h"
#include "wayland.h"

static std::string StartSway(int iScale) {
  std::string fault = StartCompositor();
  // At scale 2 the output becomes 2048x1536 at scale 2, so its logical size stays 1024x768, as
  // deskSway states.
  if (fault.empty() && iScale != 1)
    OnCompositor("swaymsg output HEADLESS-1 resolution " + std::to_string(1024 * iScale) + "x" +
                 std::to_string(768 * iScale) + " scale " + std::to_string(iScale));
  return fault;
}

static std::vector<std::string> SwayClientEnv(const std::vector<std::string> &changes) {
  // The socket is given as an absolute path ahead of the caller's changes, and CompositorEnv adds
  // the compositor's other variables.
  std::vector<std::string> all = {"WAYLAND_DISPLAY=" + CompositorSocket()};
  all.insert(all.end(), changes.begin(), changes.end());
  return CompositorEnv(all);
}

static std::vector<DESKTOPWINDOW> SwayWindows(void) {
  // Each tree node with a pid is a client window, printed as one tab-separated line: focus as 1 or
  // 0, x, y, width, height, app id (X11 class for XWayland windows) and title, which is the form
  // ParseWindows reads.
  std::string lines = OnCompositor(
      "swaymsg -t get_tree | jq -r \"..|objects|select(.pid? != null)|[(if .focused then 1 else 0 "
      "end), .rect.x, .rect.y, .rect.width, .rect.height, (.app_id // .window_properties.class), "
      ".name] | @tsv\"");
  return ParseWindows(lines);
}

// "alt+F4" becomes "-M alt -k F4 -m alt".
static void SwayKeys(const std::string &chords) {
  std::string args;
  // Chords are separated by single spaces; pos jumps past each space, and the last chord ends at
  // the string's end.
  for (size_t pos = 0; pos < chords.size();) {
    size_t end = chords.find(' ', pos);
    end = end == std::string::npos ? chords.size() : end;
    std::string chord = chords.substr(pos, end - pos), release;
    // Each prefix before a "+" is a modifier, pressed in order and released in reverse because
    // each release is prepended: "ctrl+shift+t" gives " -M ctrl -M shift -k t -m shift -m ctrl".
    for (size_t plus; (plus = chord.find('+')) != std::string::npos; chord.erase(0, plus + 1)) {
      std::string mod = chord.substr(0, plus) == "super" ? "logo" : chord.substr(0, plus);
      args += " -M " + mod;
      release = " -m " + mod + release;
    }
    args += " -k " + chord + release;
    pos = end + 1;
  }
  WaylandKeys(args);
}

// Closes the focused window.
static void SwayClose(void) { OnCompositor("swaymsg kill"); }

static void SwayScreenshot(const std::string &png) { OnCompositor("grim " + png); }

// wtype holds "alt+o" as alt down, o down, a pause, o up and alt up.
static CHILD SwayHold(const std::string &chord, int ms) {
  size_t plus = chord.find('+');
  // With no "+", plus is npos and plus + 1 wraps to 0, so name is the whole chord and no modifier
  // is sent.
  std::string modifier = plus == std::string::npos ? "" : chord.substr(0, plus), name = chord.substr(plus + 1);
  std::vector<std::string> args = {"wtype", "-P", name, "-s", std::to_string(ms), "-p", name};
  if (!modifier.empty()) {
    // The modifier press goes right after "wtype" and its release at the end, so both wrap the
    // key.
    args.insert(args.begin() + 1, {"-M", modifier});
    args.insert(args.end(), {"-m", modifier});
  }
  // The caller owns the returned child, which lasts about ms milliseconds.
  return Start(AsUser("nobody", args), CompositorEnv());
}

// Positional record in DESKTOP's declared order: name, size, then the start, stop, environment,
// windows, keys, type, close and screenshot functions, an empty slot and the hold function.
const DESKTOP deskSway = {"sway",   1024,       768,      StartSway,  StopCompositor, SwayClientEnv,
                          SwayWindows, SwayKeys, WaylandType, SwayClose, SwayScreenshot, nullptr,
                          SwayHold};
