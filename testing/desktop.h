// Test harness: the desktops a dialog test runs on, each behind the same
// small record, so that one table of cases runs over every one of them:
// the private X display with its window manager, and the Wayland
// compositors (sway, GNOME, KWin), each run as user nobody in a private
// runtime directory with private buses, ending with everything it started.
#pragma once

#include "child.h"

#include <string>
#include <vector>

// A toplevel window as the desktop reports it; x and y are -1 where the
// desktop does not tell them (GNOME), and the size is the frame's when
// the desktop draws one.
struct DESKTOPWINDOW {
  std::string title, app;
  bool fFocus = false;
  int x = -1, y = -1, cx = 0, cy = 0;
};

struct DESKTOP {
  const char *pszName;
  int cxScreen, cyScreen; // in logical pixels, at any scale
  // Starts the compositor at the scale (1 or 2); returns why that failed,
  // or "".
  std::string (*Start)(int iScale);
  void (*Stop)(void);
  // The environment of nobody's clients of the compositor, with changes as
  // Environment takes them.
  std::vector<std::string> (*ClientEnv)(const std::vector<std::string> &changes);
  std::vector<DESKTOPWINDOW> (*Windows)(void);
  // Presses chords ("Escape", "alt+F4", "shift+Home"), or types printable
  // ASCII.
  void (*Keys)(const std::string &chords);
  void (*Type)(const std::string &text);
  // Closes the focused window as the desktop's own Close does.
  void (*Close)(void);
  // Takes a PNG of the whole screen into a file nobody may write.
  void (*Screenshot)(const std::string &png);
  // Clicks the left button at the point; nullptr where the tests need no
  // pointer (the desktop draws the dialog's title bar).
  void (*Click)(int x, int y);
  // Holds a chord ("Return", "alt+o") down for ms milliseconds from a
  // process of its own, then lets it go; nullptr where the desktop's
  // driver presses keys only whole (GNOME, KWin).
  CHILD (*Hold)(const std::string &chord, int ms);
};

extern const DESKTOP deskX11, deskSway, deskGnome, deskKwin;

// The window of app id (or class) app with the title (any title if "")
// once it has the focus (a window of the app that has ended may linger a
// moment); an empty title and app after ten seconds.
DESKTOPWINDOW AwaitFocused(const DESKTOP &desk, const std::string &app, const std::string &title);

// A window from a line of tab-separated fields: focus (0 or 1), x, y,
// width, height, app and title.
DESKTOPWINDOW ParseWindow(const std::string &line);
// A window from each line.
std::vector<DESKTOPWINDOW> ParseWindows(const std::string &lines);

// Where the two screenshots differ, below the top cyTop rows: the window
// a second one shows, with its decorations and shadow; x -1 when they do
// not differ.
DESKTOPWINDOW ShotDifference(const std::string &pngBefore, const std::string &pngAfter, int cyTop);
