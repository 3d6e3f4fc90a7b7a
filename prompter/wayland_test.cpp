// The password dialog on what only Wayland has (what every desktop shares
// is in desktop_test.cpp): the real orvex, run as user nobody beside a
// private headless sway, typed to with wtype, its window read from sway's
// tree. The whole suite runs in a private /tmp, where the compositor's
// XWayland is display :0.
#include "accessbus.h"
#include "testsupport/dialog_fixture.h" // Repeat
#include "wayland.h"

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

// A Unix socket that accepts connections and never answers (fCloses
// false), or closes each at once: a compositor or X server gone wrong.
struct FAKECOMPOSITOR {
  int fd = -1;
  std::atomic<bool> fStop = false;
  std::thread thr;
  FAKECOMPOSITOR(const std::string &path, bool fCloses) {
    sockaddr_un sun = {};
    sun.sun_family = AF_UNIX;
    snprintf(sun.sun_path, sizeof sun.sun_path, "%s", path.c_str());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_TRUE(bind(fd, (sockaddr *)&sun, sizeof sun) == 0 && chmod(path.c_str(), 0666) == 0 &&
                listen(fd, 64) == 0)
        << path;
    thr = std::thread([this, fCloses] {
      for (pollfd pfd{fd, POLLIN, 0}; fCloses && !fStop; pfd.revents = 0)
        if (poll(&pfd, 1, 50) > 0)
          close(accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    });
  }
  ~FAKECOMPOSITOR() {
    fStop = true;
    thr.join();
    close(fd);
  }
};

class WaylandTest : public ::testing::Test {
protected:
  static inline std::string suiteFault; // why the suite has no private /tmp
  static inline std::string orvex;      // a copy that nobody may run
  static inline std::string strippedPlatforms; // Qt's platform plugins but Wayland's
  PRIVATEDIR cacheDir{"/tmp", getpwnam("nobody")->pw_uid};
  const std::string &dir = cacheDir.dir;

  // The build tree may be out of nobody's reach: orvex and its module are
  // copied to the same places relative to each other.
  static void SetUpTestSuite() {
    suiteFault = EnterPrivateTmp({ORVEX_PATH, LISTENER_PATH});
    orvex = "/tmp/orvex-tree/bin/orvex";
    std::string moduleDir = "/tmp/orvex-tree/bin/" ORVEX_MODULE_DIR;
    strippedPlatforms = "/tmp/orvex-platforms";
    Sh("mkdir -p /tmp/orvex-tree/bin " + moduleDir + " " + strippedPlatforms +
       " && cp " ORVEX_PATH " " CREDENTIAL_PATH " /tmp/orvex-tree/bin && cp " ORVEX_MODULE_PATH " " + moduleDir +
       " && cp " QT_PLATFORMS_DIR "/libqxcb.so " + strippedPlatforms +
       " && chmod -R a+rX /tmp/orvex-tree " + strippedPlatforms);
  }

  void SetUp() override {
    ASSERT_EQ(suiteFault, "");
    ASSERT_NE(dir, "");
    ASSERT_EQ(StartCompositor(), "");
  }
  void TearDown() override {
    CHILD clear = Start(AsUser("nobody", {orvex, "/clear"}), OrvexEnv());
    Finish(clear);
    StopCompositor();
  }

  std::vector<std::string> OrvexEnv(const std::vector<std::string> &more = {}) {
    std::vector<std::string> changes = {"XDG_RUNTIME_DIR=" + dir, "WAYLAND_DISPLAY=" + CompositorSocket()};
    changes.insert(changes.end(), more.begin(), more.end());
    return CompositorEnv(changes);
  }
  CHILD Ask(const std::string &key, const std::vector<std::string> &more = {}) {
    return Start(AsUser("nobody", {orvex, key}), OrvexEnv(more));
  }

  // A remembered key prints its password with no window; any other asks
  // again (and is cancelled here).
  void ExpectRemembered(const std::string &key, bool fRemembered, const std::string &password) {
    CHILD again = Ask(key);
    std::string view = fRemembered ? "" : AwaitView();
    WaylandKeys("-k Escape");
    ENDED ended = Finish(again, 5000);
    EXPECT_EQ(ended.out, fRemembered ? password : "");
    EXPECT_EQ(view.empty(), fRemembered);
  }
};

// A native window whatever the key: app id orvex, floating, centred to
// the pixel, as high as the first whatever its title (sway's own title
// bar grows for some scripts). The compositor may fill the screen with it
// or resize its frame; the dialog leaves fullscreen at once and keeps its
// own size. (Its title and width are tested on every desktop.)
TEST_F(WaylandTest, NativeFloatingWindowKeepsItsSize) {
  const std::string akey[] = {"", "\xc3\xbc\xc3\xb1\xc3\xaf k\xc3\xa9y", Repeat("z", 127)};
  const std::string geometry = ".geometry | \"\\(.width)x\\(.height)\"";
  std::string cyFirst;
  for (const std::string &key : akey) {
    SCOPED_TRACE("key \"" + key + "\"");
    CHILD child = Ask(key);
    std::string view = AwaitView();
    ASSERT_NE(view, "");
    EXPECT_EQ(ViewField(view, ".app_id"), "orvex");
    EXPECT_EQ(ViewField(view, ".shell"), "xdg_shell");
    EXPECT_EQ(ViewField(view, ".type"), "floating_con");
    EXPECT_EQ(ViewField(view, "(1024 - .rect.width) / 2 - .rect.x | fabs < 1"), "true");
    cyFirst = cyFirst.empty() ? ViewField(view, ".geometry.height") : cyFirst;
    EXPECT_EQ(ViewField(view, ".geometry.height"), cyFirst);
    std::string size = ViewField(view, geometry);
    OnCompositor("swaymsg \"[app_id=orvex] fullscreen enable\" && swaymsg \"[app_id=orvex] resize set 600 400\"");
    EXPECT_TRUE(WaitFor([&] {
      view = AwaitView();
      return ViewField(view, ".fullscreen_mode") == "0" && ViewField(view, geometry) == size;
    }, 5000)) << view;
    WaylandType("still");
    WaylandKeys("-k Return");
    EXPECT_EQ(Finish(child).out, "still");
  }
}

// Qt's platform plugins as installed, or without Wayland's, while it lives.
struct PLATFORMS {
  explicit PLATFORMS(bool fWayland, const std::string &stripped) {
    EXPECT_EQ(mount(fWayland ? QT_PLATFORMS_DIR : stripped.c_str(), QT_PLATFORMS_DIR, nullptr,
                    MS_BIND, nullptr), 0);
  }
  ~PLATFORMS() { umount(QT_PLATFORMS_DIR); }
};

struct PLATFORMCASE {
  const char *pszWhat;
  std::string wayland;   // WAYLAND_DISPLAY: "real", "silent" or "closing"
  std::string display;   // DISPLAY, "" for none
  bool fPlugin;          // Qt's Wayland plugin installed
  const char *pszShell;  // where the dialog shows
  bool fXwayland;        // XWayland runs afterwards
};

// The right window system, never a hang: Wayland when a compositor
// answers and the plugin is there, X11 (here XWayland) when it does not
// answer.
TEST_F(WaylandTest, PlatformChoiceShowsTheDialog) {
  const PLATFORMCASE acase[] = {
      {"Wayland only", "real", "", true, "xdg_shell", false},
      {"Wayland and X11", "real", ":0", true, "xdg_shell", false},
      {"a closing socket, with DISPLAY", "closing", ":0", true, "xwayland", true},
      {"a silent socket, with DISPLAY", "silent", ":0", true, "xwayland", true},
  };
  FAKECOMPOSITOR closing(dir + "/closing", true), silent(dir + "/silent", false);
  for (const PLATFORMCASE &c : acase) {
    SCOPED_TRACE(c.pszWhat);
    StopCompositor();
    ASSERT_EQ(StartCompositor(), "");
    std::string socket = c.wayland == "real" ? CompositorSocket() : dir + "/" + c.wayland;
    PLATFORMS platforms(c.fPlugin, strippedPlatforms);
    CHILD child = Ask("platform", {"WAYLAND_DISPLAY=" + socket, "DISPLAY=" + c.display});
    EXPECT_EQ(ViewField(AwaitView(), ".shell"), c.pszShell);
    WaylandKeys("-k Escape");
    EXPECT_EQ(Finish(child, 5000).status, 0);
    EXPECT_EQ(XwaylandRunning(), c.fXwayland);
  }
}

// With no window system usable and no terminal, a run ends at once with
// status 0 and no output, whatever the sockets do. A Wayland session
// without Qt's Wayland plugin gets no dialog on its XWayland either: the
// keyboard grab would protect nothing there.
TEST_F(WaylandTest, PlatformChoiceWithoutDisplayEndsAtOnce) {
  const PLATFORMCASE acase[] = {
      {"no plugin", "real", "", false, "", false},
      {"no plugin, with DISPLAY", "real", ":0", false, "", false},
      {"a closing socket", "closing", "", true, "", false},
      {"a silent socket", "silent", "", true, "", false},
      {"silent sockets for both", "silent", ":5", true, "", false},
  };
  FAKECOMPOSITOR closing(dir + "/closing", true), silent(dir + "/silent", false);
  FAKECOMPOSITOR silentX("/tmp/.X11-unix/X5", false);
  for (const PLATFORMCASE &c : acase) {
    SCOPED_TRACE(c.pszWhat);
    std::string socket = c.wayland == "real" ? CompositorSocket() : dir + "/" + c.wayland;
    PLATFORMS platforms(c.fPlugin, strippedPlatforms);
    CHILD child = Ask("nowhere", {"WAYLAND_DISPLAY=" + socket, "DISPLAY=" + c.display});
    ENDED ended = Finish(child, 5000);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "");
  }
}

// An explicit QT_QPA_PLATFORM is the user's: X11 it is, even with a
// working compositor.
TEST_F(WaylandTest, ExplicitPlatformIsRespected) {
  CHILD child = Ask("explicit", {"DISPLAY=:0", "QT_QPA_PLATFORM=xcb"});
  EXPECT_EQ(ViewField(AwaitView(), ".shell"), "xwayland");
  WaylandKeys("-k Escape");
  EXPECT_EQ(Finish(child, 5000).status, 0);
}

// The compositor ending while the dialog is up is a cancel: status 0,
// nothing printed, nothing remembered.
TEST_F(WaylandTest, LosingTheCompositorIsACancel) {
  CHILD child = Ask("lost");
  ASSERT_NE(AwaitView(), "");
  WaylandType("pw");
  StopCompositor();
  ENDED ended = Finish(child, 5000);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.out, "");
  ASSERT_EQ(StartCompositor(), "");
  ExpectRemembered("lost", false, "");
}

// Qt's Wayland teardown can wait for good on its event thread: run after
// run, orvex must end soon after the answer.
TEST_F(WaylandTest, ManyRunsEndSoonAfterTheAnswer) {
  for (int i = 0; i < 50; i++) {
    SCOPED_TRACE("run " + std::to_string(i));
    std::string pw = "pw" + std::to_string(i);
    CHILD child = Ask("run " + std::to_string(i));
    ASSERT_NE(AwaitView(), "");
    WaylandType(pw);
    WaylandKeys("-k Return");
    ENDED ended = Finish(child, 5000);
    ASSERT_EQ(ended.status, 0);
    ASSERT_EQ(ended.out, pw);
  }
}

// On Wayland too a screen reader (the accessibility bus of a private
// session, switched on as Orca switches it on) hears nothing typed: no
// text, caret or key; and the Caps Lock warning follows the lock as the key
// events carry it, shown and announced while it is on.
TEST_F(WaylandTest, ScreenReaderHearsNoTypingButCapsLock) {
  CHILD bus;
  std::vector<std::string> home = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir};
  std::string address = StartAccessBus(bus, "nobody", home);
  ASSERT_NE(address, "");
  std::string script = dir + "/access_listener.py", events = dir + "/events";
  Sh("cp " LISTENER_PATH " " + script + " && chmod a+r " + script);
  std::string busEnv = "DBUS_SESSION_BUS_ADDRESS=" + address;
  CHILD listener = StartListener(AsUser("nobody", {"/usr/bin/python3", script, "listen"}),
                                 Environment({busEnv}), events);
  auto heard = [&](const std::string &event) {
    return WaitFor([&] { return ReadFile(events).find("\nevent|" + event) != std::string::npos; });
  };
  CHILD child = Ask("heard", {busEnv, "HOME=" + dir});
  EXPECT_NE(AwaitView(), "");
  std::vector<std::string> tree = AsUser("nobody", {"env", busEnv, "/usr/bin/python3", script, "tree",
                                                    std::to_string(child.pid)});
  EXPECT_TRUE(WaitFor([&] { return RunClient(tree).find("password text|Type password:|") != std::string::npos; }))
      << ReadFile(events);
  WaylandType("Hunter2x");
  WaylandKeys("-M capslock -k Home -m capslock");
  EXPECT_TRUE(heard("object:state-changed:showing|notification|Caps Lock is on|1|"));
  WaylandKeys("-k End");
  EXPECT_TRUE(heard("object:state-changed:showing|notification|Caps Lock is on|0|"));
  WaylandKeys("-k Return");
  EXPECT_EQ(Finish(child).out, "Hunter2x");
  kill(listener.pid, SIGTERM);
  Finish(listener);
  StopAccessBus(bus);
  std::string heardAll = ReadFile(events);
  EXPECT_EQ(heardAll.find("Hunter"), std::string::npos);
  EXPECT_EQ(heardAll.find("event|object:text-"), std::string::npos) << heardAll;
  EXPECT_EQ(heardAll.find("\nkey|"), std::string::npos) << heardAll;
}

// git-credential-orvex asks twice in one process, for the user name and
// then the password: one application serves both dialogs (a second one
// deadlocked starting Qt again), each under the app id orvex.
TEST_F(WaylandTest, CredentialHelperAsksTwice) {
  CHILD child = Start(AsUser("nobody", {"/tmp/orvex-tree/bin/git-credential-orvex", "get"}), OrvexEnv(),
                      PIPE_STDIN);
  const std::string request = "protocol=https\nhost=example.org\n\n";
  ASSERT_EQ(write(child.fdIn, request.data(), request.size()), (ssize_t)request.size());
  const std::pair<const char *, const char *> aasked[] = {{"Username", "alice"}, {"Password", "s3cret"}};
  for (const auto &[pszTitle, pszTyped] : aasked) {
    SCOPED_TRACE(pszTitle);
    EXPECT_TRUE(WaitFor([&] { return ViewField(AwaitView(), ".name").rfind(pszTitle, 0) == 0; }));
    WaylandType(pszTyped);
    WaylandKeys("-k Return");
  }
  EXPECT_EQ(Finish(child).out, "username=alice\npassword=s3cret\n");
}

} // namespace
