// Test harness: a private Wayland compositor (headless sway) run as user
// nobody, which sway needs (it refuses root), with one virtual keyboard
// kept on its seat; windows seen through swaymsg, keys typed with wtype,
// screenshots taken with grim.
#pragma once

#include <string>
#include <vector>

// Puts the calling process in mount and network namespaces of its own
// with a private /tmp, so the compositor's XWayland takes display :0 and
// sees no other server (wlroots only tries :0 to :32). The folders of
// /tmp that hold the paths in vstrKeep (the test's own build and source
// trees may live there) stay as they were. Needs root.
std::string EnterPrivateTmp(const std::vector<std::string> &vstrKeep);

// Starts the compositor, XWayland started lazily on the first X client;
// returns why that failed, or "".
std::string StartCompositor();
// Ends it; the clients lose their display.
void StopCompositor();

// The compositor's socket, as an absolute path for WAYLAND_DISPLAY.
std::string CompositorSocket();
// The environment of nobody's clients of the compositor, with changes as
// Environment takes them.
std::vector<std::string> CompositorEnv(const std::vector<std::string> &changes = {});
// A shell command run as nobody against the compositor; its output.
std::string OnCompositor(const std::string &cmd);

// The view with app id (or X11 class) orvex, as swaymsg's JSON on one
// line, once it is mapped and has the focus; "" after ten seconds.
std::string AwaitView();
// A field of that JSON, as jq's filter prints it (".name", ".rect.x").
std::string ViewField(const std::string &view, const std::string &filter);

// Types text (UTF-8) or presses keys given as wtype arguments
// ("-k Return", "-M alt o -m alt").
void WaylandType(const std::string &text);
void WaylandKeys(const std::string &args);
// Whether an XWayland server runs in this mount namespace.
bool XwaylandRunning();
