#include "windowmanager.h"

#include "child.h"
#include "privatedir.h"

#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

// Each one's command, run by sh in its private directory: the GNOME and
// KDE window managers replace any other and need a session bus, which
// dbus-run-session makes for them alone; i3 gets a configuration of its
// own, or it would start its wizard.
static const struct {
  const char *pszName, *pszCommand;
} awm[] = {
    {"openbox", "exec openbox --sm-disable"},
    {"xfwm4", "exec xfwm4 --sm-client-disable --compositor=off"},
    {"kwin_x11", "exec dbus-run-session -- kwin_x11 --replace"},
    {"mutter", "exec dbus-run-session -- mutter --x11 --replace --sm-disable"},
    {"metacity", "exec dbus-run-session -- metacity --replace --sm-disable"},
    {"i3", "printf '# i3 config file (v4)\\nfont pango:DejaVu Sans 9\\n' >i3.conf && exec i3 -c i3.conf"},
};

static pid_t pidWm = -1; // the window manager's process group, ended by StopWindowManager
static PRIVATEDIR *pdirWm;

static const char *Command(const std::string &name) {
  for (const auto &wm : awm)
    if (name == wm.pszName)
      return wm.pszCommand;
  return nullptr;
}

std::string StartWindowManager(const std::string &name) {
  const char *pszCommand = Command(name);
  if (!pszCommand)
    return "no driver for " + name;
  // As user nobody, as a desktop's runs as its user rather than root.
  passwd *ppw = getpwnam("nobody");
  pdirWm = new PRIVATEDIR("/tmp", ppw ? ppw->pw_uid : (uid_t)-1);
  const std::string &dir = pdirWm->dir;
  std::string log = dir + "/log";
  CHILD wm = Start(AsUser("nobody", {"sh", "-c", "cd " + dir + " && " + pszCommand + " >log 2>&1"}),
                   Environment({"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "XDG_CONFIG_HOME=" + dir,
                                "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER"}));
  pidWm = wm.pid;
  close(wm.fdOut);
  // It has taken over once it names its check window on the root window.
  bool fUp = WaitFor([] {
    return Sh("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1").find("window id") != std::string::npos ||
           !IsAlive(pidWm);
  }, 30000) && IsAlive(pidWm);
  return fUp ? "" : name + " did not start: " + ReadFile(log);
}

void StopWindowManager() {
  if (pidWm > 0) {
    kill(-pidWm, SIGTERM); // its session bus and what that started are in its group
    if (!WaitFor([] { return waitpid(pidWm, nullptr, WNOHANG) == pidWm; }, 5000)) {
      kill(-pidWm, SIGKILL);
      waitpid(pidWm, nullptr, 0);
    }
    kill(-pidWm, SIGKILL); // what is left of the group
    pidWm = -1;
  }
  delete pdirWm;
  pdirWm = nullptr;
}
