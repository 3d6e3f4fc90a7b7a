#include "windowmanager.h"

#include "child.h"
#include "privatedir.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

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

// Whether the window manager manages a window mapped now. Naming its check
// window is not enough: openbox names it first and drops a map request
// that comes before it is ready, and the window then stays unmapped. So
// this maps a small window of its own, asks again each time the wait has
// doubled, until the window manager frames it (reparents it or sets its
// WM_STATE), and destroys it.
static bool AwaitManaging(int msTimeout) {
  xcb_connection_t *pconn = xcb_connect(nullptr, nullptr);
  const xcb_setup_t *psetup = xcb_connection_has_error(pconn) ? nullptr : xcb_get_setup(pconn);
  if (!psetup) {
    xcb_disconnect(pconn);
    return false;
  }
  xcb_screen_t *pscreen = xcb_setup_roots_iterator(psetup).data;
  xcb_intern_atom_reply_t *patom =
      xcb_intern_atom_reply(pconn, xcb_intern_atom(pconn, 0, 8, "WM_STATE"), nullptr);
  xcb_atom_t atomWmState = patom ? patom->atom : (xcb_atom_t)XCB_ATOM_NONE;
  free(patom);
  xcb_window_t win = xcb_generate_id(pconn);
  uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(pconn, XCB_COPY_FROM_PARENT, win, pscreen->root, 0, 0, 16, 16, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, pscreen->root_visual, XCB_CW_EVENT_MASK, &mask);
  bool fManaged = false;
  long long msNextMap = NowMs();
  int msBetweenMaps = 100;
  WaitFor([&] {
    if (NowMs() >= msNextMap) {
      xcb_map_window(pconn, win);
      xcb_flush(pconn);
      msNextMap = NowMs() + msBetweenMaps;
      msBetweenMaps *= 2;
    }
    while (xcb_generic_event_t *pev = xcb_poll_for_event(pconn)) {
      uint8_t type = pev->response_type & 0x7f;
      fManaged = fManaged || type == XCB_REPARENT_NOTIFY ||
                 (type == XCB_PROPERTY_NOTIFY && ((xcb_property_notify_event_t *)pev)->atom == atomWmState);
      free(pev);
    }
    return fManaged || xcb_connection_has_error(pconn) || !IsAlive(pidWm);
  }, msTimeout);
  xcb_destroy_window(pconn, win);
  // A round trip, so the window is gone before the test maps its own.
  free(xcb_get_input_focus_reply(pconn, xcb_get_input_focus(pconn), nullptr));
  xcb_disconnect(pconn);
  return fManaged;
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
  if (fUp && !AwaitManaging(30000))
    return name + " manages no window: " + ReadFile(log);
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
