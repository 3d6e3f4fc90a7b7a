// The password dialog under a real Wayland compositor: the real orvex,
// run as user nobody beside a private headless sway, typed to with wtype,
// its window read from sway's tree and shot with grim. The whole suite
// runs in a private /tmp, where the compositor's XWayland is display :0.
#include "accessbus.h"
#include "testsupport/dialog_fixture.h" // Repeat
#include "testsupport/held_keys.h"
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

// Every way to end the dialog: status 0 in all; a confirm prints and
// remembers, a cancel prints and remembers nothing.
TEST_F(WaylandTest, EndsByConfirmKeysAndCancels) {
  struct {
    const char *pszHow;
    std::string keys; // wtype arguments, or a swaymsg command
    bool fConfirms;
  } acase[] = {
      {"Enter", "wtype -k Return", true},
      {"keypad Enter", "wtype -k KP_Enter", true},
      {"its mnemonic", "wtype -M alt o -m alt", true},
      {"Esc", "wtype -k Escape", false},
      {"the compositor's close", "swaymsg \"[app_id=orvex] kill\"", false},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszHow);
    std::string key = std::string("end-") + c.pszHow;
    CHILD child = Ask(key);
    ASSERT_NE(AwaitView(), "");
    WaylandType("pw");
    OnCompositor(c.keys);
    ENDED ended = Finish(child);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, c.fConfirms ? "pw" : "");
    ExpectRemembered(key, c.fConfirms, "pw");
  }
}

// What is typed is delivered whole, and remembered when it fits 127
// bytes; the field takes 128 characters.
TEST_F(WaylandTest, DeliversAsciiUtf8AndLongText) {
  struct {
    const char *pszName;
    std::string typed, delivered;
    bool fRemembered;
  } acase[] = {
      {"ASCII", "plain words", "plain words", true},
      {"UTF-8", "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac", "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac", true},
      {"200 characters", Repeat("y", 200), Repeat("y", 128), false},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    std::string key = std::string("text-") + c.pszName;
    CHILD child = Ask(key);
    ASSERT_NE(AwaitView(), "");
    WaylandType(c.typed);
    WaylandKeys("-k Return");
    EXPECT_EQ(Finish(child).out, c.delivered);
    ExpectRemembered(key, c.fRemembered, c.delivered);
  }
}

// A native window whatever the key: app id orvex, the key as its title,
// floating at the size the dialog asks for, centred, with the focus. Each
// is as high as the first; a longer title widens it, never past the screen.
TEST_F(WaylandTest, NativeWindowForEveryKey) {
  struct {
    std::string key, title;
  } acase[] = {
      {"", "orvex"},
      {"\xc3\xbc\xc3\xb1\xc3\xaf k\xc3\xa9y", "\xc3\xbc\xc3\xb1\xc3\xaf k\xc3\xa9y"},
      {Repeat("z", 127), Repeat("z", 127)},
  };
  int cxFirst = 0, cyFirst = 0; // the first dialog's size
  for (const auto &c : acase) {
    SCOPED_TRACE("key \"" + c.key + "\"");
    CHILD child = Ask(c.key);
    std::string view = AwaitView();
    ASSERT_NE(view, "");
    EXPECT_EQ(ViewField(view, ".app_id"), "orvex");
    EXPECT_EQ(ViewField(view, ".shell"), "xdg_shell");
    EXPECT_EQ(ViewField(view, ".name"), c.title);
    EXPECT_EQ(ViewField(view, ".type"), "floating_con");
    int cx = atoi(ViewField(view, ".geometry.width").c_str()), cy = atoi(ViewField(view, ".geometry.height").c_str());
    cxFirst = cxFirst ? cxFirst : cx;
    cyFirst = cyFirst ? cyFirst : cy;
    EXPECT_EQ(cy, cyFirst);
    EXPECT_GE(cx, cxFirst);
    EXPECT_LE(cx, 1024);
    EXPECT_EQ(ViewField(view, "(1024 - .rect.width) / 2 - .rect.x | fabs < 1"), "true");
    WaylandKeys("-k Escape");
    EXPECT_EQ(Finish(child).status, 0);
  }
}

// Nothing typed shows: not the characters, not their number, not a
// selection of them. The window's pixels stay the same throughout.
TEST_F(WaylandTest, TypingAndSelectingDrawNothing) {
  CHILD child = Ask("pixels");
  std::string view = AwaitView();
  ASSERT_NE(view, "");
  std::string shot = dir + "/shot";
  WaylandScreenshot(view, shot + "0.png");
  WaylandType("secret words");
  WaylandScreenshot(view, shot + "1.png");
  WaylandKeys("-M ctrl a -m ctrl");
  WaylandScreenshot(view, shot + "2.png");
  WaylandKeys("-M shift -k Home -m shift");
  WaylandScreenshot(view, shot + "3.png");
  for (const char *psz : {"1", "2", "3"})
    EXPECT_EQ(Sh("compare -metric AE " + shot + "0.png " + shot + psz + ".png null: 2>&1"), "0")
        << "shot " << psz;
  WaylandKeys("-k Return");
  EXPECT_EQ(Finish(child).out, "secret words");
}

// The compositor may fill the screen with the dialog or resize its frame;
// the dialog leaves fullscreen at once and keeps its own size.
TEST_F(WaylandTest, FullscreenAndResizeAreUndone) {
  CHILD child = Ask("resize");
  std::string view = AwaitView();
  ASSERT_NE(view, "");
  std::string size = ViewField(view, ".geometry | \"\\(.width)x\\(.height)\"");
  OnCompositor("swaymsg \"[app_id=orvex] fullscreen enable\" && swaymsg \"[app_id=orvex] resize set 600 400\"");
  EXPECT_TRUE(WaitFor([&] {
    view = AwaitView();
    return ViewField(view, ".fullscreen_mode") == "0" &&
           ViewField(view, ".geometry | \"\\(.width)x\\(.height)\"") == size;
  }, 5000)) << view;
  WaylandType("still");
  WaylandKeys("-k Return");
  EXPECT_EQ(Finish(child).out, "still");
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

// An askpass caller's yes/no question: only Yes approves, and a question
// of several lines makes the dialog taller.
TEST_F(WaylandTest, ConfirmationApprovesOnlyYes) {
  struct {
    const char *pszHow;
    std::string keys; // wtype arguments, or a swaymsg command
    int status;
  } acase[] = {
      {"Yes", "wtype -M alt y -m alt", 0},
      {"Enter", "wtype -k Return", 1},
      {"Tab to Yes, Enter", "wtype -k Tab -k Return", 0},
      {"Esc", "wtype -k Escape", 1},
      {"the compositor's close", "swaymsg \"[app_id=orvex] kill\"", 1},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszHow);
    CHILD child = Ask("Allow use of key?", {"SSH_ASKPASS_PROMPT=confirm"});
    ASSERT_NE(AwaitView(), "");
    OnCompositor(c.keys);
    ENDED ended = Finish(child);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.out, "");
  }
  int acy[2] = {};
  const std::string aquestion[] = {"Allow?", "Allow use of key\nSHA256:AAAAC3NzaC1lZDI1NTE5AAAAIHm3ZeV9aR8Jm0pqzX4P\n"
                                             "for host example.org\nfrom 192.0.2.7?"};
  for (int i = 0; i < 2; i++) {
    CHILD child = Ask(aquestion[i], {"SSH_ASKPASS_PROMPT=confirm"});
    std::string view = AwaitView();
    ASSERT_NE(view, "");
    acy[i] = atoi(ViewField(view, ".rect.height").c_str());
    WaylandKeys("-k Escape");
    EXPECT_EQ(Finish(child).status, 1);
  }
  EXPECT_GT(acy[1], acy[0] + 40) << "the lines do not fit";
}

// wtype's arguments that hold the key ("alt+o": alt, then o) for two
// seconds, past sway's 600 ms repeat delay, then release it.
std::vector<std::string> HoldArgs(const std::string &key) {
  size_t ich = key.find('+');
  std::string modifier = ich == std::string::npos ? "" : key.substr(0, ich), name = key.substr(ich + 1);
  std::vector<std::string> args = {"wtype", "-P", name, "-s", "2000", "-p", name};
  if (!modifier.empty()) {
    args.insert(args.begin() + 1, {"-M", modifier});
    args.insert(args.end(), {"-m", modifier});
  }
  return args;
}

// A key already down when the dialog appears neither confirms, cancels
// nor types, not even past the repeat delay: the dialog stays until a
// fresh press.
TEST_F(WaylandTest, HeldKeysAnswerNothing) {
  for (const HELDKEY &c : aheldkey) {
    SCOPED_TRACE(c.pszName);
    CHILD held, child;
    if (c.fBeforeStart)
      held = Start(AsUser("nobody", HoldArgs(c.pszKey)), CompositorEnv());
    child = Ask(std::string("held-") + c.pszName);
    if (!c.fBeforeStart)
      held = Start(AsUser("nobody", HoldArgs(c.pszKey)), CompositorEnv());
    ASSERT_NE(AwaitView(), "");
    Finish(held);
    EXPECT_FALSE(WaitFor([&] { return !IsAlive(child.pid); }, 300)) << "answered while held";
    WaylandType("pw");
    WaylandKeys("-k Return");
    ENDED ended = Finish(child);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "pw");
  }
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
