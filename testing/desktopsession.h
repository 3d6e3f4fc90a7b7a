// Test harness: what the desktops driven over their session bus (GNOME,
// KWin) share. A shell script run as nobody starts the private buses and
// then becomes the compositor, all in one process group that ends as one;
// desktop_driver.py, also run as nobody, answers the test's commands.
#pragma once

#include "desktop.h"

#include <string>
#include <vector>

// Runs script (sh) as nobody in a new runtime directory, also its home, the
// session bus at $DBUS_SESSION_BUS_ADDRESS and a second bus for the system
// at $DBUS_SYSTEM_BUS_ADDRESS, both up before it runs; then the driver with
// its arguments. The tools (paths) are copied into the directory first.
// Returns why the session did not start, or "".
std::string StartSession(const std::string &script, const std::vector<std::string> &tools,
                         const std::vector<std::string> &driverArgs);
void StopSession(void);
// The runtime directory, and the compositor's socket there.
const std::string &SessionDir(void);
std::string SessionSocket(void);
std::vector<std::string> SessionClientEnv(const std::vector<std::string> &changes);
// A command to the driver, and the first line of its answer.
std::string DriverCommand(const std::string &line);
std::vector<DESKTOPWINDOW> DriverWindows(void);
// The desktop's keys, typing, Close, screenshots and clicks, through the
// driver.
void SessionKeys(const std::string &chords);
void SessionType(const std::string &text);
void SessionClose(void);
void SessionScreenshot(const std::string &png);
void SessionClick(int x, int y);
