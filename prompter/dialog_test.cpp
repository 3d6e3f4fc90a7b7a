// The password dialog, driven from outside: the real orvex on a private X
// server (Xvfb) under a real window manager (openbox), with key presses
// from xdotool, properties read by xprop and xwininfo, and screenshots by
// ImageMagick; the terminal stand-in through a pseudo-terminal; and the
// programs that use orvex as their askpass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

namespace {

const int cxScreen = 1025, cyScreen = 769; // odd, so the centring rounds

struct CHILD {
  pid_t pid = -1;
  int fdOut = -1; // its standard output
  int fdIn = -1;  // its standard input, when asked for
};

struct ENDED {
  int status; // exit status, 128 + signal, or -1 after the timeout
  std::string out;
};

long long NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// The test's own environment with changes: "NAME=VALUE" sets, "NAME"
// removes.
std::vector<std::string> Environment(const std::vector<std::string> &changes) {
  std::vector<std::string> env;
  for (char **pp = environ; *pp; pp++)
    env.emplace_back(*pp);
  for (const std::string &change : changes) {
    std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string &s) { return s.compare(0, name.size() + 1, name + "=") == 0; });
    if (change.find('=') != std::string::npos)
      env.push_back(change);
  }
  return env;
}

std::vector<char *> Pointers(std::vector<std::string> &strings) {
  std::vector<char *> ap;
  for (std::string &s : strings)
    ap.push_back(s.data());
  ap.push_back(nullptr);
  return ap;
}

// Starts argv in a session of its own, so it has no controlling terminal.
CHILD Start(std::vector<std::string> argv, std::vector<std::string> env, bool fStdin = false) {
  int afdOut[2], afdIn[2];
  if (pipe2(afdOut, O_CLOEXEC) != 0 || pipe2(afdIn, O_CLOEXEC) != 0)
    return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, afdOut[1], 1);
  posix_spawn_file_actions_adddup2(&fa, afdIn[0], 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  CHILD child;
  std::vector<char *> apArgv = Pointers(argv), apEnv = Pointers(env);
  if (posix_spawnp(&child.pid, apArgv[0], &fa, &attr, apArgv.data(), apEnv.data()) != 0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(afdOut[1]);
  close(afdIn[0]);
  child.fdOut = afdOut[0];
  if (fStdin)
    child.fdIn = afdIn[1];
  else
    close(afdIn[1]);
  return child;
}

// Reads the child's output to its end and reaps it; kills it when it has
// not ended within msTimeout.
ENDED Finish(CHILD &child, int msTimeout = 15000) {
  ENDED ended{-1, ""};
  if (child.fdIn >= 0)
    close(child.fdIn);
  long long msEnd = NowMs() + msTimeout;
  pollfd pfd{child.fdOut, POLLIN, 0};
  while (NowMs() < msEnd && poll(&pfd, 1, 100) >= 0) {
    if (!(pfd.revents & (POLLIN | POLLHUP)))
      continue;
    char ach[4096];
    ssize_t cb = read(child.fdOut, ach, sizeof ach);
    if (cb <= 0)
      break;
    ended.out.append(ach, (size_t)cb);
  }
  close(child.fdOut);
  int status = 0;
  while (waitpid(child.pid, &status, WNOHANG) == 0 && NowMs() < msEnd)
    usleep(10000);
  if (waitpid(child.pid, &status, WNOHANG) == 0) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
    return ended;
  }
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return ended;
}

// A shell command's standard output, with the test's environment.
std::string Sh(const std::string &cmd) {
  std::string out;
  FILE *pf = popen(cmd.c_str(), "r");
  if (!pf)
    return out;
  char ach[4096];
  size_t cb;
  while ((cb = fread(ach, 1, sizeof ach, pf)) > 0)
    out.append(ach, cb);
  pclose(pf);
  while (!out.empty() && out.back() == '\n')
    out.pop_back();
  return out;
}

std::string ReadFile(const std::string &path) { return Sh("cat '" + path + "'"); }

// A public key's type and base64 text, without its comment.
std::string KeyFields(const std::string &line) {
  size_t ich = line.find(' ');
  ich = ich == std::string::npos ? ich : line.find_first_of(" \n", ich + 1);
  return line.substr(0, ich);
}

std::string Repeat(const std::string &s, int n) {
  std::string r;
  while (n-- > 0)
    r += s;
  return r;
}

class Dialog : public ::testing::Test {
protected:
  static inline pid_t pidXvfb = -1, pidWm = -1;
  static inline std::string serverFault; // why the suite has no X server

  // One X server and window manager for the whole suite.
  static void SetUpTestSuite() { serverFault = StartServer(); }

  // -noreset: Xvfb would otherwise reset when its last client leaves, and
  // refuse the window manager if it connected just then.
  static std::string StartServer() {
    int afd[2];
    if (pipe2(afd, O_CLOEXEC) != 0)
      return "no pipe";
    std::string screen = std::to_string(cxScreen) + "x" + std::to_string(cyScreen) + "x24";
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "3", "-screen", "0", screen,
                                     "-nolisten", "tcp", "-noreset"};
    std::vector<char *> ap = Pointers(argv);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, afd[1], 3);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pidXvfb, "Xvfb", &fa, nullptr, ap.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(afd[1]);
    // Read to the end: Xvfb writes the number and its line end apart, and
    // dies if the pipe is gone before the second write.
    std::string number;
    char ach[16];
    ssize_t cb;
    while (rc == 0 && (cb = read(afd[0], ach, sizeof ach)) > 0)
      number.append(ach, (size_t)cb);
    close(afd[0]);
    if (number.empty())
      return "Xvfb did not start";
    setenv("DISPLAY", (":" + std::to_string(atoi(number.c_str()))).c_str(), 1);
    std::string wmLog = "/tmp/orvex-dialog-wm-" + std::to_string(getpid());
    CHILD wm = Start({"sh", "-c", "exec openbox --sm-disable >" + wmLog + " 2>&1"}, Environment({}));
    pidWm = wm.pid;
    close(wm.fdOut);
    // Keys for the non-ASCII letters the tests type: xdotool would
    // otherwise remap a spare key for each one, and a client may read a
    // press before it learns the new map.
    Sh("xmodmap -e 'keycode 247 = eacute' -e 'keycode 248 = adiaeresis' -e 'keycode 249 = odiaeresis'"
       " -e 'keycode 250 = EuroSign' -e 'keycode 251 = udiaeresis' -e 'keycode 252 = ntilde'");
    bool fUp = false, fXvfbEnded = false;
    for (long long msEnd = NowMs() + 30000; !fUp && !fXvfbEnded && NowMs() < msEnd; usleep(50000)) {
      fUp = Sh("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1").find("window id") != std::string::npos;
      fXvfbEnded = waitpid(pidXvfb, nullptr, WNOHANG) == pidXvfb;
    }
    if (fXvfbEnded)
      pidXvfb = -1;
    std::string fault = fUp ? "" : "openbox did not start: " + ReadFile(wmLog) + (fXvfbEnded ? " (Xvfb ended)" : "");
    unlink(wmLog.c_str());
    return fault;
  }

  static void TearDownTestSuite() {
    for (pid_t *ppid : {&pidWm, &pidXvfb})
      if (*ppid > 0) {
        kill(*ppid, SIGTERM);
        waitpid(*ppid, nullptr, 0);
        *ppid = -1;
      }
  }

  std::string dir; // this test's XDG_RUNTIME_DIR, where its cache lives

  // A missing server fails every test rather than skipping it.
  void SetUp() override {
    ASSERT_EQ(serverFault, "");
    char sz[] = "/tmp/orvex-dialog-XXXXXX";
    ASSERT_NE(mkdtemp(sz), nullptr);
    dir = sz;
  }

  // Ends the keeper of this test's cache, then anything of ours left.
  void TearDown() override {
    CHILD clear = Start({ORVEX_PATH, "/clear"}, Environment({"XDG_RUNTIME_DIR=" + dir}));
    Finish(clear);
    Sh("for w in $(xdotool search --class orvex); do xdotool windowkill $w; done 2>/dev/null");
    Sh("rm -rf '" + dir + "'");
  }

  std::vector<std::string> OrvexEnv(const std::vector<std::string> &more = {}) {
    std::vector<std::string> changes = {"XDG_RUNTIME_DIR=" + dir};
    changes.insert(changes.end(), more.begin(), more.end());
    return Environment(changes);
  }

  CHILD Ask(const std::string &key) { return Start({ORVEX_PATH, key}, OrvexEnv()); }

  // The dialog's window once it is mapped and has the focus; "" after
  // ten seconds without one. nameRegex picks one dialog among several.
  std::string AwaitDialog(const std::string &nameRegex = "") {
    std::string search = "xdotool search --onlyvisible " +
                         (nameRegex.empty() ? "--class orvex" : "--name '" + nameRegex + "'") + " | head -1";
    for (long long msEnd = NowMs() + 10000; NowMs() < msEnd; usleep(30000)) {
      std::string win = Sh(search);
      if (win.empty())
        continue;
      if (Sh("xdotool getactivewindow 2>&1") != win)
        Sh("xdotool windowactivate --sync " + win + " 2>/dev/null >&2");
      if (Sh("xdotool getactivewindow 2>&1") == win)
        return win;
    }
    return "";
  }

  std::string Property(const std::string &win, const std::string &name) {
    return Sh("LC_ALL=C.UTF-8 xprop -id " + win + " " + name);
  }

  // Types text as key presses; xdotool reads it in the locale, so make
  // that UTF-8 whatever the caller had.
  void Type(const std::string &text) {
    Sh("LC_ALL=C.UTF-8 xdotool type --delay 12 -- '" + text + "'");
  }

  // Runs orvex for the key with no one to answer: a remembered key prints
  // at once, any other would hang in its dialog until killed.
  ENDED Lookup(const std::string &key) {
    CHILD child = Ask(key);
    return Finish(child, 5000);
  }

  // A remembered key prints its password with no window; any other asks
  // again (and is cancelled here).
  void ExpectRemembered(const std::string &key, bool fRemembered, const std::string &password) {
    if (fRemembered) {
      EXPECT_EQ(Lookup(key).out, password) << "not remembered";
      return;
    }
    CHILD again = Ask(key);
    EXPECT_NE(AwaitDialog(), "") << "remembered";
    Sh("xdotool key Escape");
    EXPECT_EQ(Finish(again).out, "");
  }
};

// Every way to end the dialog: the status is 0 in all, a confirm prints
// and remembers, a cancel prints and remembers nothing.
TEST_F(Dialog, EndsByEnterButtonEscAndClose) {
  struct {
    const char *pszHow;
    std::string keys; // xdotool key names after typing "pw"
    bool fConfirms;
  } acase[] = {
      {"Enter", "Return", true},
      {"the OK button", "Tab space", true},
      {"its mnemonic", "alt+o", true},
      {"Esc", "Escape", false},
      {"Close", "", false},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszHow);
    std::string key = std::string("end-") + c.pszHow;
    CHILD child = Ask(key);
    std::string win = AwaitDialog();
    ASSERT_NE(win, "");
    Type("pw");
    if (c.keys.empty())
      Sh("wmctrl -i -c " + win);
    else
      Sh("xdotool key " + c.keys);
    ENDED ended = Finish(child);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, c.fConfirms ? "pw" : "");
    ExpectRemembered(key, c.fConfirms, "pw");
  }
}

// The title shows the key whole; the icon name (the list of running
// programs) is "orvex-" and the key cut to 60 bytes between characters.
TEST_F(Dialog, TitleAndIconName) {
  std::string k54 = Repeat("k", 54), k127 = Repeat("z", 127);
  std::string kUtf8 = Repeat("a", 53) + "\xc3\xa9" + "tail"; // é spans bytes 59-60
  struct {
    std::string key, title, iconName;
  } acase[] = {
      {"", "orvex", "orvex"},
      {"mail", "mail", "orvex-mail"},
      {k54, k54, "orvex-" + k54},
      {k54 + "x", k54 + "x", "orvex-" + k54},
      {k127, k127, "orvex-" + k127.substr(0, 54)},
      {kUtf8, kUtf8, "orvex-" + Repeat("a", 53)},
      {"\xc3\xbc\xc3\xb1\xc3\xaf", "\xc3\xbc\xc3\xb1\xc3\xaf", "orvex-\xc3\xbc\xc3\xb1\xc3\xaf"},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE("key \"" + c.key + "\"");
    CHILD child = Ask(c.key);
    std::string win = AwaitDialog();
    ASSERT_NE(win, "");
    EXPECT_EQ(Property(win, "_NET_WM_NAME"), "_NET_WM_NAME(UTF8_STRING) = \"" + c.title + "\"");
    EXPECT_EQ(Property(win, "_NET_WM_ICON_NAME"), "_NET_WM_ICON_NAME(UTF8_STRING) = \"" + c.iconName + "\"");
    EXPECT_NE(Property(win, "WM_ICON_NAME").find("\"" + c.iconName + "\""), std::string::npos);
    EXPECT_EQ(Property(win, "WM_CLASS"), "WM_CLASS(STRING) = \"orvex\", \"orvex\"");
    EXPECT_EQ(Property(win, "_NET_WM_STATE").find("SKIP_TASKBAR"), std::string::npos);
    Sh("xdotool key Escape");
    EXPECT_EQ(Finish(child).status, 0);
  }
}

// What the window manager may do: move and close; no resize, maximise or
// minimise. openbox keeps offering to minimise and to fill the screen
// whatever the hints say, so the dialog undoes both.
TEST_F(Dialog, WindowManagerOffersMoveAndCloseOnly) {
  CHILD child = Ask("actions");
  std::string win = AwaitDialog();
  ASSERT_NE(win, "");
  EXPECT_EQ(Property(win, "_MOTIF_WM_HINTS"), "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x1a, 0x0, 0x0");
  std::string actions = Property(win, "_NET_WM_ALLOWED_ACTIONS");
  EXPECT_NE(actions.find("_NET_WM_ACTION_MOVE"), std::string::npos) << actions;
  EXPECT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  for (const char *psz : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE"})
    EXPECT_EQ(actions.find(psz), std::string::npos) << psz;
  std::string geometry = Sh("xwininfo -id " + win + " | grep -E 'Width|Height'");

  Sh("xdotool windowminimize " + win);
  Sh("wmctrl -i -r " + win + " -b add,fullscreen");
  Sh("wmctrl -i -r " + win + " -b add,maximized_vert,maximized_horz");
  usleep(500000);
  EXPECT_NE(Sh("xwininfo -id " + win + " | grep 'Map State'").find("IsViewable"), std::string::npos);
  EXPECT_EQ(Sh("xwininfo -id " + win + " | grep -E 'Width|Height'"), geometry);
  Sh("xdotool windowactivate --sync " + win);
  Type("still");
  Sh("xdotool key Return");
  EXPECT_EQ(Finish(child).out, "still");
}

// Centred on the screen: x = (screen - width) / 2, and likewise y counted
// from the bottom edge, both rounded toward zero.
TEST_F(Dialog, IsCentred) {
  CHILD child = Ask("centre");
  std::string win = AwaitDialog();
  ASSERT_NE(win, "");
  int x = -1, y = -1, cx = -1, cy = -1;
  std::string info = Sh("xwininfo -id " + win);
  sscanf(strstr(info.c_str(), "Absolute upper-left X:"), "Absolute upper-left X: %d", &x);
  sscanf(strstr(info.c_str(), "Absolute upper-left Y:"), "Absolute upper-left Y: %d", &y);
  sscanf(strstr(info.c_str(), "Width:"), "Width: %d", &cx);
  sscanf(strstr(info.c_str(), "Height:"), "Height: %d", &cy);
  ASSERT_GT(cx, 0);
  EXPECT_EQ(x, (cxScreen - cx) / 2);
  EXPECT_EQ(cyScreen - y - cy, (cyScreen - cy) / 2);
  Sh("xdotool key Escape");
  Finish(child);
}

// Nothing typed shows: not the characters, not their number, not a
// selection of them. The window's pixels stay the same throughout.
TEST_F(Dialog, TypingAndSelectingDrawNothing) {
  CHILD child = Ask("pixels");
  std::string win = AwaitDialog();
  ASSERT_NE(win, "");
  std::string shot = dir + "/shot";
  Sh("import -window " + win + " " + shot + "0.png");
  Type("secret words");
  Sh("import -window " + win + " " + shot + "1.png");
  Sh("xdotool key ctrl+a");
  Sh("import -window " + win + " " + shot + "2.png");
  Sh("xdotool key shift+Home");
  Sh("import -window " + win + " " + shot + "3.png");
  for (const char *psz : {"1", "2", "3"})
    EXPECT_EQ(Sh("compare -metric AE " + shot + "0.png " + shot + psz + ".png null: 2>&1"), "0") << "shot " << psz;
  Sh("xdotool key Return");
  EXPECT_EQ(Finish(child).out, "secret words");
}

// Long and non-ASCII passwords: the field takes 128 characters; what it
// holds is delivered whole, and remembered only when it fits 127 bytes.
// (Long non-ASCII text is not typed here: xdotool drops and repeats some
// of such key presses on its own.)
TEST_F(Dialog, DeliversWholeRemembersWhatFits) {
  struct {
    const char *pszName;
    std::string typed, delivered;
    bool fRemembered;
  } acase[] = {
      {"non-ASCII", "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac", "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac", true},
      {"127 bytes", Repeat("x", 127), Repeat("x", 127), true},
      {"200 characters", Repeat("y", 200), Repeat("y", 128), false},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    std::string key = std::string("long-") + c.pszName;
    CHILD child = Ask(key);
    ASSERT_NE(AwaitDialog(), "");
    Type(c.typed);
    Sh("xdotool key Return");
    EXPECT_EQ(Finish(child).out, c.delivered);
    ExpectRemembered(key, c.fRemembered, c.delivered);
  }
}

// An empty confirm is remembered as an empty password: later runs print
// nothing and do not ask.
TEST_F(Dialog, EmptyConfirmIsRemembered) {
  CHILD child = Ask("empty");
  ASSERT_NE(AwaitDialog(), "");
  Sh("xdotool key Return");
  ENDED ended = Finish(child);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.out, "");
  ENDED again = Lookup("empty");
  EXPECT_EQ(again.status, 0) << "asked again";
  EXPECT_EQ(again.out, "");
}

// Without a display, or without the Qt module, the dialog runs on the
// terminal: nothing echoed, the terminal put back however the run ends,
// and only the password on standard output.
TEST_F(Dialog, TerminalStandIn) {
  // A copy of orvex with no module folder beside it: as if Qt were not
  // installed, while a display is there.
  std::string alone = dir + "/bin/orvex";
  ASSERT_EQ(Sh("mkdir " + dir + "/bin && cp " + ORVEX_PATH + " " + alone + " && echo ok"), "ok");
  struct {
    const char *pszName;
    std::string input;
    int signal; // sent after the prompt instead of more input
    std::string out;
    int status;
    bool fQtMissing; // run the copy with the display named
    bool fIgnored;   // the caller ignores the signal
    std::string after; // typed after the signal
  } acase[] = {
      {"Enter", "s3cret\r", 0, "s3cret", 0, false, false, ""},
      {"editing", "s3crxt\x7f\x7ft\x15s3cret\r", 0, "s3cret", 0, false, false, ""},
      {"non-ASCII", "g\xc3\xbcltig\n", 0, "g\xc3\xbcltig", 0, false, false, ""},
      {"Esc", "abc\x1b", 0, "", 0, false, false, ""},
      {"Ctrl-C", "abc\x03", 0, "", 0, false, false, ""},
      {"SIGTERM", "abc", SIGTERM, "", 128 + SIGTERM, false, false, ""},
      {"no Qt module", "s3cret\r", 0, "s3cret", 0, true, false, ""},
      {"ignored SIGTERM", "abc", SIGTERM, "abc", 0, false, true, "\r"},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    int afdOut[2];
    ASSERT_EQ(pipe2(afdOut, O_CLOEXEC), 0);
    std::vector<std::string> env = c.fQtMissing ? OrvexEnv() : OrvexEnv({"DISPLAY", "WAYLAND_DISPLAY"});
    const char *pszProgram = c.fQtMissing ? alone.c_str() : ORVEX_PATH;
    std::vector<char *> apEnv = Pointers(env);
    int fdMaster;
    pid_t pid = forkpty(&fdMaster, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      dup2(afdOut[1], 1);
      if (c.fIgnored)
        signal(c.signal, SIG_IGN);
      std::string key = std::string("tty-") + c.pszName;
      execle(pszProgram, "orvex", key.c_str(), (char *)nullptr, apEnv.data());
      _exit(127);
    }
    close(afdOut[1]);
    int fdSlave = open(ptsname(fdMaster), O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string screen;
    char ach[512];
    pollfd pfd{fdMaster, POLLIN, 0};
    for (long long msEnd = NowMs() + 10000;
         screen.find("Type password:") == std::string::npos && NowMs() < msEnd && poll(&pfd, 1, 100) >= 0;) {
      ssize_t cb = pfd.revents ? read(fdMaster, ach, sizeof ach) : 0;
      if (cb > 0)
        screen.append(ach, (size_t)cb);
    }
    EXPECT_NE(screen.find("tty-" + std::string(c.pszName) + "\r\nType password:"), std::string::npos) << screen;
    ASSERT_EQ(write(fdMaster, c.input.data(), c.input.size()), (ssize_t)c.input.size());
    if (c.signal) {
      usleep(200000);
      kill(pid, c.signal);
      usleep(200000);
      ASSERT_EQ(write(fdMaster, c.after.data(), c.after.size()), (ssize_t)c.after.size());
    }
    CHILD child{pid, afdOut[0], -1};
    ENDED ended = Finish(child);
    ssize_t cb;
    while (poll(&pfd, 1, 0) > 0 && (cb = read(fdMaster, ach, sizeof ach)) > 0)
      screen.append(ach, (size_t)cb);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.out, c.out);
    EXPECT_EQ(screen.find("s3cr"), std::string::npos) << "echoed: " << screen;
    termios tio;
    ASSERT_EQ(tcgetattr(fdSlave, &tio), 0);
    EXPECT_TRUE((tio.c_lflag & ECHO) && (tio.c_lflag & ICANON) && (tio.c_lflag & ISIG)) << "terminal left raw";
    close(fdSlave);
    close(fdMaster);
  }
}

// Neither a window system nor a terminal: status 0 and no output, at once,
// whether no display is named or the named one cannot be reached.
TEST_F(Dialog, NoDisplayNoTerminal) {
  for (const char *pszDisplay : {"DISPLAY", "DISPLAY=:4093"}) {
    SCOPED_TRACE(pszDisplay);
    CHILD child = Start({ORVEX_PATH, "nowhere"}, OrvexEnv({pszDisplay, "WAYLAND_DISPLAY"}));
    ENDED ended = Finish(child, 10000);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "");
  }
}

// OpenSSH asks through orvex for a key's passphrase; the second time
// orvex answers from its cache, with no window.
TEST_F(Dialog, SshKeygenAsksThroughOrvex) {
  std::string key = dir + "/id";
  ASSERT_EQ(Sh("ssh-keygen -q -t ed25519 -N 'open sesame' -C '' -f " + key + " && echo ok"), "ok");
  std::string pub = ReadFile(key + ".pub");
  std::vector<std::string> env = OrvexEnv({std::string("SSH_ASKPASS=") + ORVEX_PATH, "SSH_ASKPASS_REQUIRE=force"});
  CHILD child = Start({"ssh-keygen", "-y", "-f", key}, env);
  ASSERT_NE(AwaitDialog(), "");
  Type("open sesame");
  Sh("xdotool key Return");
  ENDED ended = Finish(child);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(KeyFields(ended.out), KeyFields(pub));
  EXPECT_NE(KeyFields(pub), "");

  CHILD again = Start({"ssh-keygen", "-y", "-f", key}, env);
  EXPECT_EQ(Finish(again, 5000).out, ended.out) << "asked again";
}

// git asks for a user name and a password, each through its own dialog.
TEST_F(Dialog, GitCredentialFill) {
  std::vector<std::string> env = OrvexEnv({std::string("GIT_ASKPASS=") + ORVEX_PATH, "HOME=" + dir,
                                           "GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT", "SSH_ASKPASS"});
  const std::string request = "protocol=https\nhost=example.com\n\n";
  const std::string answer = "protocol=https\nhost=example.com\nusername=alice\npassword=s3cret\n";
  CHILD child = Start({"git", "credential", "fill"}, env, true);
  ASSERT_EQ(write(child.fdIn, request.data(), request.size()), (ssize_t)request.size());
  ASSERT_NE(AwaitDialog("^Username"), "");
  Type("alice");
  Sh("xdotool key Return");
  ASSERT_NE(AwaitDialog("^Password"), "");
  Type("s3cret");
  Sh("xdotool key Return");
  EXPECT_EQ(Finish(child).out, answer);

  CHILD again = Start({"git", "credential", "fill"}, env, true);
  ASSERT_EQ(write(again.fdIn, request.data(), request.size()), (ssize_t)request.size());
  EXPECT_EQ(Finish(again, 5000).out, answer) << "asked again";
}

// sudo runs its askpass program only for a user who must type a password,
// and setting one up needs an account and a sudoers rule made for the test.
TEST_F(Dialog, SudoAskpass) {
  GTEST_SKIP() << "sudo -A needs an account whose password sudo checks and a sudoers rule for it; "
                  "as root sudo never asks, and as a user the test cannot know the password";
}

} // namespace
