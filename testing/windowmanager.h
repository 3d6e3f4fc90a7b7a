// Test harness: the window managers of the common X11 desktops, each run
// on the private X display as its desktop would run it, with what it needs
// beside it (a private session bus, a configuration file of its own).
#pragma once

#include <string>

// Starts the named window manager (openbox, xfwm4, kwin_x11, mutter,
// metacity or i3) on DISPLAY as user nobody (when there is one), in a
// private directory of nobody's that is also its HOME, and waits until it
// manages windows; returns why that failed, or "".
std::string StartWindowManager(const std::string &name);
// Ends it with everything it started, and removes its directory.
void StopWindowManager();
