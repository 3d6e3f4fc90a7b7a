// Test harness: a private X server (Xvfb) with a real window manager
// (openbox unless another is named), and the windows and keys of the programs under test, driven
// from outside with xdotool, xprop and xwininfo.
#pragma once

#include <string>

// Starts the server and the window manager and points DISPLAY at them;
// returns why that failed, or "".
std::string StartXDisplay(int cxScreen, int cyScreen, const std::string &wm = "openbox");
void StopXDisplay();

// The first visible window that matches (an xdotool search, such as
// "--class orvex" or "--name '^Password'") once it is mapped and has the
// focus; "" after ten seconds without one.
std::string AwaitWindow(const std::string &search);
// An X property of the window as xprop prints it.
std::string Property(const std::string &win, const std::string &name);
// Types text as key presses, in a UTF-8 locale whatever the caller's.
void Type(const std::string &text);
// Presses keys by their X names ("Return", "alt+o").
void Key(const std::string &keys);
// Screenshot of the window into the PNG file, once two taken in a row
// agree: a window still drawing would show in one and not the next.
void Screenshot(const std::string &win, const std::string &png);
// Pixels that differ between two screenshots; -1 when they cannot be compared.
long PixelsDiffering(const std::string &png1, const std::string &png2);
