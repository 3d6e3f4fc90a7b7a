/*
 * Runs a headless sway compositor as user nobody in a private runtime directory and gives the
 * tests access to it. EnterPrivateTmp first puts the process in its own mount and network
 * namespaces with a fresh tmpfs /tmp. StartCompositor then writes a config, starts sway, waits for
 * its Wayland and IPC sockets and attaches a lasting wtype keyboard. The statics hold the
 * directory and socket names that CompositorEnv, OnCompositor and CompositorSocket build on, so
 * those depend on StartCompositor; StopCompositor ends both children and removes the directory.
 */
#include "wayland.h"

#include "child.h"
#include "privatedir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

static std::optional<PRIVATEDIR> runtimeDir; // nobody's runtime directory, where sway listens
static std::string dirRuntime;                // its path
static std::string socketName; // sway's Wayland socket there
static std::string ipcSocket;  // sway's control socket there
static CHILD sway, keyboard;   // the compositor and the wtype keeping a keyboard on its seat

// Mounts the folder of the hidden /tmp (fdTmp) that holds path over the
// same place in the new one; nothing for a path outside /tmp.
static bool KeepTmpFolder(int fdTmp, const std::string &path) {
  if (path.compare(0, 5, "/tmp/") != 0)
    return true;
  // The name is the first component below /tmp: "/tmp/build/x" gives "build", and for "/tmp/build"
  // find returns npos so substr takes the rest.
  std::string name = path.substr(5, path.find('/', 5) - 5);
  std::string target = "/tmp/" + name;
  // EEXIST means an earlier path in the same folder already mounted it.
  if (mkdir(target.c_str(), 0700) != 0)
    return errno == EEXIST; // kept for an earlier path already
  // fdTmp was opened before the tmpfs covered /tmp, so this path still reaches the old folder.
  std::string source = "/proc/self/fd/" + std::to_string(fdTmp) + "/" + name;
  return mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

std::string EnterPrivateTmp(const std::vector<std::string> &vstrKeep) {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
    return std::string("unshare: ") + strerror(errno);
  int fdTmp = open("/tmp", O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Marking / recursively private keeps the tmpfs and bind mounts from propagating out of the new
  // namespace.
  bool fMounted = fdTmp >= 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                  mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
  for (const std::string &path : vstrKeep)
    fMounted = fMounted && KeepTmpFolder(fdTmp, path);
  if (fdTmp >= 0)
    close(fdTmp);
  if (!fMounted)
    return std::string("mount: ") + strerror(errno);
  // The chmod is needed because the mode given to mkdir is reduced by the umask.
  if (mkdir("/tmp/.X11-unix", 01777) != 0 || chmod("/tmp/.X11-unix", 01777) != 0)
    return std::string("/tmp/.X11-unix: ") + strerror(errno);
  return "";
}

// AsUser's prefix for a shell command line.
static std::string NobodyPrefix() {
  std::string prefix;
  for (const std::string &arg : AsUser("nobody", {}))
    prefix += arg + " ";
  // Without a nobody account the prefix is "false ", so every OnCompositor command fails.
  return getpwnam("nobody") ? prefix : "false ";
}

// The entry of dir whose name starts with prefix and ends with suffix.
static std::string FindEntry(const std::string &dir, const std::string &prefix,
                             const std::string &suffix) {
  std::string found;
  if (DIR *pdir = opendir(dir.c_str())) {
    while (dirent *pde = readdir(pdir)) {
      std::string name = pde->d_name;
      // Names holding ".lock" are skipped so a lock file is not taken for the socket; when several
      // names match, the last one read wins.
      if (name.starts_with(prefix) && name.ends_with(suffix) && name.find(".lock") == std::string::npos)
        found = name;
    }
    closedir(pdir);
  }
  return found;
}

std::string StartCompositor() {
  passwd *ppw = getpwnam("nobody");
  if (!ppw)
    return "no user nobody";
  // emplace destroys any earlier directory, removing its tree, before making the new one.
  runtimeDir.emplace("/tmp", ppw->pw_uid);
  dirRuntime = runtimeDir->dir;
  if (dirRuntime.empty())
    return "no runtime directory";
  std::string config = dirRuntime + "/config";
  // The config is written by this process, so it is made world-readable for sway running as
  // nobody.
  Sh("printf 'output HEADLESS-1 resolution 1024x768\\nxwayland enable\\n' >" + config +
     " && chmod 644 " + config);
  std::string cmd = "exec sway -c " + config + " 2>" + dirRuntime + "/log";
  sway = Start(AsUser("nobody", {"sh", "-c", cmd}),
               Environment({"XDG_RUNTIME_DIR=" + dirRuntime, "WLR_BACKENDS=headless",
                            "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "DISPLAY",
                            "WAYLAND_DISPLAY", "SWAYSOCK"}));
  bool fUp = WaitFor([] {
    socketName = FindEntry(dirRuntime, "wayland-", "");
    ipcSocket = FindEntry(dirRuntime, "sway-ipc.", ".sock");
    // The wait also ends if sway dies, and the IsAlive after it tells that case apart from
    // success.
    return (!socketName.empty() && !ipcSocket.empty()) || !IsAlive(sway.pid);
  }) && IsAlive(sway.pid);
  if (!fUp)
    return "sway did not start: " + ReadFile(dirRuntime + "/log");
  // Without a keyboard on the seat, a client learns of one only as the
  // first wtype creates it, and the first keys go nowhere; this one stays
  // until its standard input closes.
  keyboard = Start(AsUser("nobody", {"wtype", "-"}), CompositorEnv(), true);
  bool fKeyboard = WaitFor([] {
    return OnCompositor("swaymsg -t get_inputs").find("\"keyboard\"") != std::string::npos;
  });
  return fKeyboard ? "" : "wtype's keyboard did not appear";
}

void StopCompositor() {
  // The keyboard goes first, then sway; each CHILD is reset so a second call does nothing.
  for (CHILD *pchild : {&keyboard, &sway})
    if (pchild->pid > 0) {
      kill(pchild->pid, SIGTERM);
      Finish(*pchild);
      *pchild = CHILD{};
    }
  runtimeDir.reset();
}

std::string CompositorSocket() { return dirRuntime + "/" + socketName; }

std::vector<std::string> CompositorEnv(const std::vector<std::string> &changes) {
  std::vector<std::string> all = {"XDG_RUNTIME_DIR=" + dirRuntime, "WAYLAND_DISPLAY=" + socketName,
                                  "SWAYSOCK=" + dirRuntime + "/" + ipcSocket, "DISPLAY",
                                  "LC_ALL=C.UTF-8"};
  all.insert(all.end(), changes.begin(), changes.end());
  return Environment(all);
}

std::string OnCompositor(const std::string &cmd) {
  // cmd is placed inside single quotes, so it must contain none of its own.
  return Sh(NobodyPrefix() + "env XDG_RUNTIME_DIR=" + dirRuntime + " WAYLAND_DISPLAY=" +
            socketName + " SWAYSOCK=" + dirRuntime + "/" + ipcSocket +
            " LC_ALL=C.UTF-8 sh -c '" + cmd + "'");
}

std::string AwaitView() {
  std::string view;
  WaitFor([&] {
    view = OnCompositor("swaymsg -t get_tree | jq -c \"first(.. | objects | select(.app_id? == "
                        "\\\"orvex\\\" or .window_properties?.class? == \\\"orvex\\\"))\"");
    // jq's first yields the first matching node or nothing, and polling continues until that view
    // has the focus.
    return ViewField(view, ".focused") == "true";
  });
  return ViewField(view, ".focused") == "true" ? view : "";
}

std::string ViewField(const std::string &view, const std::string &filter) {
  char szPath[] = "/tmp/orvex-view-XXXXXX";
  // jq reads the JSON from a temporary file, which is removed after the call.
  int fd = mkstemp(szPath);
  if (fd < 0)
    return "";
  bool fWritten = write(fd, view.data(), view.size()) == (ssize_t)view.size();
  close(fd);
  std::string value = fWritten ? Sh("jq -r '" + filter + "' " + szPath + " 2>/dev/null") : "";
  unlink(szPath);
  return value;
}

void WaylandType(const std::string &text) { OnCompositor("wtype -- \"" + text + "\""); }

void WaylandKeys(const std::string &args) { OnCompositor("wtype " + args); }

static std::string Link(const std::string &path) {
  char sz[64];
  ssize_t cb = readlink(path.c_str(), sz, sizeof sz);
  // readlink does not add a terminator, and on failure the result is empty.
  return std::string(sz, cb > 0 ? (size_t)cb : 0);
}

bool XwaylandRunning() {
  std::string ns = Link("/proc/self/ns/mnt");
  bool fFound = false;
  if (DIR *pdir = opendir("/proc")) {
    while (dirent *pde = readdir(pdir)) {
      std::string proc = std::string("/proc/") + pde->d_name;
      // comm ends with a newline; matching the mount namespace link limits the check to processes
      // in this process's namespace.
      fFound |= ReadFile(proc + "/comm") == "Xwayland\n" && Link(proc + "/ns/mnt") == ns;
    }
    closedir(pdir);
  }
  return fFound;
}
