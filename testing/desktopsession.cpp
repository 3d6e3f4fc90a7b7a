/*
 * Runs a desktop session as user nobody. StartSession makes a private runtime directory and copies
 * the tools into it. It then starts a shell that raises two private buses before running the
 * compositor script, and starts the Python driver, waiting for its "ready" line. Later calls write
 * one command a line to the driver's standard input and read answers from its standard output.
 * StopSession ends the driver, then the session's process group, then drops the directory. The
 * state lives in file-scope statics, so one session runs at a time.
 */
#include "desktopsession.h"

#include "child.h"
#include "privatedir.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <optional>

static std::optional<PRIVATEDIR> runtimeDir;
static CHILD session, driver; // the script become compositor, and the driver

// The script's environment: nobody's session, reaching no display of the
// test's own.
static std::vector<std::string> SessionEnv(const std::vector<std::string> &changes) {
  // Entries named without '=' are removed by Environment, so DISPLAY, WAYLAND_DISPLAY and the
  // test's own session variables do not reach nobody. The changes come last and so override these.
  const std::string &dir = runtimeDir->dir;
  std::vector<std::string> all = {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir, "LC_ALL=C.UTF-8",
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir + "/bus",
                                  "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir + "/system",
                                  "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                                  "XDG_CURRENT_DESKTOP"};
  all.insert(all.end(), changes.begin(), changes.end());
  return Environment(all);
}

std::string StartSession(const std::string &script, const std::vector<std::string> &tools,
                         const std::vector<std::string> &driverArgs) {
  passwd *ppw = getpwnam("nobody");
  if (!ppw)
    return "no user nobody";
  runtimeDir.emplace("/tmp", ppw->pw_uid);
  const std::string &dir = runtimeDir->dir;
  if (dir.empty())
    return "no runtime directory";
  // The source and build trees may be out of nobody's reach.
  std::vector<std::string> all = tools;
  all.push_back(TESTING_DIR "/desktop_driver.py");
  // Each tool lands under its base name, readable and runnable by all; for example /a/b/kwinkeys
  // becomes dir/kwinkeys.
  for (const std::string &tool : all)
    Sh("cp " + tool + " " + dir + " && chmod a+rx " + dir + "/" + tool.substr(tool.rfind('/') + 1));
  // Both buses listen before the script goes on; they are children of the
  // shell, in its process group.
  std::string buses = "cd \"$HOME\" || exit 1\n"
                      "for b in bus system; do\n"
                      "  dbus-daemon --session --nofork --nopidfile --address=unix:path=$HOME/$b "
                      "2>/dev/null &\n"
                      "done\n"
                      "i=0; while [ ! -S bus ] || [ ! -S system ]; do\n"
                      "  i=$((i + 1)); [ $i -lt 200 ] || exit 1; sleep 0.05\n"
                      "done\n";
  // The buses' loop tries 200 times at 0.05 s, about 10 s, and otherwise exits so the session
  // fails instead of hanging. Start gives this shell its own session, so its pid is the process
  // group id that StopSession signals.
  session = Start(AsUser("nobody", {"sh", "-c", buses + script}), SessionEnv({}));
  std::vector<std::string> argv = {"/usr/bin/python3", dir + "/desktop_driver.py"};
  argv.insert(argv.end(), driverArgs.begin(), driverArgs.end());
  driver = Start(AsUser("nobody", argv), SessionEnv({}), PIPE_STDIN);
  // The driver gets 40 s to report ready; otherwise its first line, or "<timeout>" or "<eof>",
  // goes into the reason with the log.
  std::string ready = ReadLine(driver.fdOut, 40000);
  if (ready == "ready")
    return "";
  return "the desktop did not start (" + ready + "): " + ReadFile(dir + "/log");
}

// The script became the compositor, whose process group holds everything
// the session started.
void StopSession(void) {
  StopChild(&driver);
  pid_t pgid = session.pid;
  if (pgid > 0) {
    bool fReaped = false;
    auto gone = [&] {
      // The leader must be reaped before the group can count as empty, since a zombie still counts
      // for kill(-pgid, 0). fReaped remembers a successful waitpid, because a second one would
      // fail.
      fReaped = fReaped || waitpid(pgid, nullptr, WNOHANG) == pgid;
      return fReaped && kill(-pgid, 0) != 0;
    };
    // SIGTERM goes to the whole group. If the group is not empty within 10 s, SIGKILL follows,
    // with another wait of up to 10 s.
    kill(-pgid, SIGTERM);
    if (!WaitFor(gone)) {
      kill(-pgid, SIGKILL);
      WaitFor(gone);
    }
    // The pid is cleared first, so StopChild only closes the pipes and does not signal or wait
    // again.
    session.pid = -1;
    StopChild(&session);
  }
  runtimeDir.reset();
}

// Valid only between StartSession and StopSession, while runtimeDir holds a value.
const std::string &SessionDir(void) { return runtimeDir->dir; }

std::string SessionSocket(void) { return runtimeDir->dir + "/wayland-orvex"; }

std::vector<std::string> SessionClientEnv(const std::vector<std::string> &changes) {
  std::vector<std::string> all = {"WAYLAND_DISPLAY=" + SessionSocket()};
  all.insert(all.end(), changes.begin(), changes.end());
  return SessionEnv(all);
}

std::string DriverCommand(const std::string &line) {
  std::string sent = line + "\n";
  // A write that fails or falls short, such as after the driver has ended, reports "<no driver>"
  // without reading.
  if (write(driver.fdIn, sent.data(), sent.size()) != (ssize_t)sent.size())
    return "<no driver>";
  return ReadLine(driver.fdOut);
}

std::vector<DESKTOPWINDOW> DriverWindows(void) {
  std::vector<DESKTOPWINDOW> windows;
  // The driver answers "windows" with a count, then one window line each; an answer that is not a
  // number counts as 0.
  int cWindows = atoi(DriverCommand("windows").c_str());
  for (int i = 0; i < cWindows; i++)
    windows.push_back(ParseWindow(ReadLine(driver.fdOut)));
  return windows;
}

void SessionKeys(const std::string &chords) { DriverCommand("keys " + chords); }

void SessionType(const std::string &text) { DriverCommand("type " + text); }

// Alt+F4 is both desktops' own Close, as a user would press it.
void SessionClose(void) { DriverCommand("keys alt+F4"); }

void SessionScreenshot(const std::string &png) { DriverCommand("shot " + png); }

void SessionClick(int x, int y) { DriverCommand("click " + std::to_string(x) + " " + std::to_string(y)); }
