// The relay's presets with the editors themselves: an Emacs daemon, and
// gvim under a private X display, each started by the relay on the first
// request. Each is asked from inside (emacsclient --eval, gvim
// --remote-expr) which file and line it shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "xdisplay.h"

namespace {

// One request and what the editor must show for it: the file by its full
// name (a directory's with its slash, for Emacs), and the line.
struct ROW {
  std::string strName; // as the host sends it
  int iLine;           // -1: open only
  std::string strShown;
  int iShownLine; // -1: wherever the editor puts it
};

// The bytes of str as hexadecimal, as the editors are asked to report
// names: a name that is no UTF-8 then compares byte for byte.
std::string Hex(const std::string &str) {
  std::string strHex;
  char sz[4];
  for (unsigned char ch : str)
    snprintf(sz, sizeof sz, "%02x", ch), strHex += sz;
  return strHex;
}

// What a command prints, its line ends dropped.
std::string Output(const std::vector<std::string> &vstrArgv) {
  CHILD child = StartChild(vstrArgv);
  ENDED ended = Finish(child, 10000);
  while (!ended.out.empty() && ended.out.back() == '\n')
    ended.out.pop_back();
  return ended.out;
}

// Ends the editor that the relay started for this test, by the process id
// it reports through its own client (on this test's private runtime
// directory or display, so it is this test's).
void EndEditor(const std::vector<std::string> &vstrAskPid) {
  int pid = atoi(Output(vstrAskPid).c_str());
  if (pid > 0)
    kill(pid, SIGKILL);
}

// A private HOME (no init files, nothing left behind), and a host that
// works in src/, a git checkout holding the files the tables name; the
// relay runs elsewhere.
struct Editors : testing::Test {
  PRIVATERUNTIME rt;
  std::string strHome = getenv("HOME") ? getenv("HOME") : "/";
  std::string strSrc = rt.strDir + "/src";
  CHILD host, relay;
  bool fDisplay = false; // a private display runs

  Editors() {
    setenv("HOME", rt.strDir.c_str(), 1);
    EXPECT_EQ(mkdir(strSrc.c_str(), 0700), 0);
    for (const char *psz : {"a.c", "my file; $(x) ~ $HOME.txt", "+12", "-n", "q\"uo\\te.c",
                            "bad\xff\xfe.c", "plain.txt"}) {
      std::ofstream os(strSrc + "/" + psz);
      for (int i = 1; i <= 30; i++)
        os << "line " << i << "\n";
    }
    EXPECT_EQ(symlink("plain.txt", (strSrc + "/link.c").c_str()), 0);
    EXPECT_EQ(mkdir((strSrc + "/sub").c_str(), 0700), 0);
    EXPECT_EQ(Sh("cd '" + strSrc +
                 "' && git init -q && git add a.c && git -c user.name=t"
                 " -c user.email=t@t commit -qm a && echo ok"),
              "ok");
    EXPECT_EQ(chdir(strSrc.c_str()), 0);
    host = StartHost();
    EXPECT_EQ(chdir(rt.strDir.c_str()), 0);
  }
  ~Editors() override {
    StopChild(&relay);
    EndEditor({"emacsclient", "--eval", "(emacs-pid)"});
    if (fDisplay) {
      EndEditor({"gvim", "--servername", "GVIM", "--remote-expr", "getpid()"});
      StopXDisplay();
      unsetenv("DISPLAY");
    }
    StopChild(&host);
    EXPECT_EQ(chdir("/"), 0);
    setenv("HOME", strHome.c_str(), 1);
  }

  void Start(const char *pszPreset) {
    std::string strFirst;
    relay = StartRelay({"--editor", pszPreset}, &strFirst);
    ASSERT_EQ(strFirst, "tarrow-relay: serving /queues/wendle/server");
  }

  void Send(const ROW &row) {
    EXPECT_EQ(Ask(host, "file " + row.strName), "1");
    if (row.iLine >= 0) {
      EXPECT_EQ(Ask(host, "locate " + std::to_string(row.iLine)), "1");
    }
  }
};

// Names as the user would type them, relative ones in the host's
// directory, whatever they hold; a directory opens, a missing file is a new
// buffer of that name; line 0 is line 1, a line past the end the end.
TEST_F(Editors, EmacsShowsThePlainNameAndLine) {
  Start("emacs");
  std::string strA = strSrc + "/a.c";
  const ROW arow[] = {
      {"a.c", 14, strA, 14},
      {strA, 3, strA, 3},
      {"link.c", 5, strSrc + "/link.c", 5},
      {"my file; $(x) ~ $HOME.txt", 12, strSrc + "/my file; $(x) ~ $HOME.txt", 12},
      {"+12", 3, strSrc + "/+12", 3},
      {"-n", 5, strSrc + "/-n", 5},
      {"q\"uo\\te.c", 6, strSrc + "/q\"uo\\te.c", 6},
      {"bad\xff\xfe.c", 7, strSrc + "/bad\xff\xfe.c", 7},
      {"a.c", 0, strA, 1},
      {"a.c", 999, strA, 31}, // after the last line feed
      {"sub", -1, strSrc + "/sub/", -1},
      {"missing.c", 4, strSrc + "/missing.c", 1},
  };
  // The first request starts Emacs; the daemon's server is in the private
  // runtime directory.
  const std::string strQuery =
      "(with-current-buffer (window-buffer (selected-window))"
      " (format \"%s %d\" (mapconcat (lambda (b) (format \"%02x\" b)) (encode-coding-string"
      " (expand-file-name (or buffer-file-name default-directory)) 'utf-8) \"\")"
      " (line-number-at-pos)))";
  for (const ROW &row : arow) {
    SCOPED_TRACE(row.strName + " " + std::to_string(row.iLine));
    Send(row);
    std::string strWanted = "\"" + Hex(row.strShown) + " ", strShown;
    if (row.iShownLine >= 0)
      strWanted += std::to_string(row.iShownLine) + "\"";
    WaitFor(
        [&] {
          return (strShown = Output({"emacsclient", "--eval", strQuery})).starts_with(strWanted);
        },
        20000);
    EXPECT_TRUE(strShown.starts_with(strWanted)) << strShown << " for " << strWanted;
  }
  // As if the user had opened it: its plain name, its directory, its
  // version control state.
  Send({"a.c", 2, strA, 2});
  std::string strBuffer;
  WaitFor([&] {
    strBuffer =
        Output({"emacsclient", "--eval",
                "(with-current-buffer (window-buffer (selected-window)) (format \"%s|%s|%s\""
                " buffer-file-name default-directory (and vc-mode"
                " (substring-no-properties vc-mode))))"});
    return strBuffer.find(strA) != std::string::npos;
  });
  EXPECT_EQ(strBuffer, "\"" + strA + "|" + strSrc + "/| Git-master\"");
}

// gvim through its client-server: not running, it is started once for the
// requests that come while it starts; then the table. A name gvim would
// recode is refused.
TEST_F(Editors, GvimShowsTheFileAndLine) {
  fDisplay = true;
  ASSERT_EQ(StartXDisplay(1024, 768), "");
  Start("gvim");
  std::string strA = strSrc + "/a.c";
  Send({"a.c", 14, strA, 14});
  EXPECT_EQ(Ask(host, "locate 16"), "1");
  const std::string strQuery = "expand('%:p') . ' ' . line('.')";
  std::string strShown;
  WaitFor(
      [&] {
        return (strShown = Output({"gvim", "--servername", "GVIM", "--remote-expr", strQuery})) ==
               strA + " 16";
      },
      30000);
  EXPECT_EQ(strShown, strA + " 16");
  EXPECT_EQ(Output({"gvim", "--serverlist"}), "GVIM") << "one gvim";

  const ROW arow[] = {
      {strA, 3, strA, 3},
      {"link.c", 5, strSrc + "/link.c", 5},
      {"my file; $(x) ~ $HOME.txt", 12, strSrc + "/my file; $(x) ~ $HOME.txt", 12},
      {"+12", 3, strSrc + "/+12", 3},
      {"-n", 5, strSrc + "/-n", 5},
      {"a.c", 0, strA, 1},
      {"a.c", 999, strA, 30},
      {"q\"uo\\te.c", 6, strSrc + "/q\"uo\\te.c", 6},
      {"sub", -1, strSrc + "/sub/", -1},
      {"missing.c", 4, strSrc + "/missing.c", 1},
  };
  for (const ROW &row : arow) {
    SCOPED_TRACE(row.strName + " " + std::to_string(row.iLine));
    Send(row);
    std::string strWanted = row.strShown + " ";
    if (row.iShownLine >= 0)
      strWanted += std::to_string(row.iShownLine);
    WaitFor([&] {
      strShown = Output({"gvim", "--servername", "GVIM", "--remote-expr", strQuery});
      return row.iShownLine >= 0 ? strShown == strWanted : strShown.starts_with(strWanted);
    });
    EXPECT_TRUE(row.iShownLine >= 0 ? strShown == strWanted : strShown.starts_with(strWanted))
        << strShown << " for " << strWanted;
  }
  EXPECT_EQ(Ask(host, "file bad\xff\xfe.c"), "1");
  EXPECT_EQ(ReadLine(relay.fdErr),
            "tarrow-relay: file name is not UTF-8, which the editor would change");
}

// An editor that cannot be started: every request that waited for it is
// dropped with a line, and the user is told once, on standard error and,
// with a notification service on the session bus (dunst, on a private
// display and bus), as a notification.
TEST_F(Editors, EditorThatCannotStartIsReported) {
  fDisplay = true;
  ASSERT_EQ(StartXDisplay(800, 600), "");
  CHILD bus = ::Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                      Environment({}), PIPE_STDERR);
  std::string strBus = ReadLine(bus.fdOut);
  ASSERT_NE(strBus.find("unix:"), std::string::npos) << strBus;
  setenv("DBUS_SESSION_BUS_ADDRESS", strBus.c_str(), 1);
  // No editor on the relay's PATH: only gdbus, to tell the user.
  std::string strPath = getenv("PATH"), strBin = rt.strDir + "/bin";
  ASSERT_EQ(mkdir(strBin.c_str(), 0700), 0);
  ASSERT_EQ(symlink(Sh("command -v gdbus").c_str(), (strBin + "/gdbus").c_str()), 0);
  setenv("PATH", strBin.c_str(), 1);
  Start("emacs");
  setenv("PATH", strPath.c_str(), 1);
  EXPECT_EQ(Ask(host, "file a.c"), "1");
  EXPECT_EQ(ReadLine(relay.fdErr), "tarrow-relay: dropped: the editor cannot be started");
  const std::string strMessage = "the editor cannot be started (emacs --daemon): 1 request dropped";
  EXPECT_EQ(ReadLine(relay.fdErr), "tarrow-relay: " + strMessage);
  // Shown; once closed, its text is in the service's history.
  EXPECT_TRUE(WaitFor([&] { return Output({"dunstctl", "count", "displayed"}) == "1"; }));
  Output({"dunstctl", "close"});
  std::string strHistory;
  WaitFor([&] {
    return (strHistory = Output({"dunstctl", "history"})).find(strMessage) != std::string::npos;
  });
  EXPECT_NE(strHistory.find(strMessage), std::string::npos) << strHistory;
  // The bus's process group holds the service it started.
  kill(-bus.pid, SIGTERM);
  StopChild(&bus);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// An editor that starts but never answers is started once for all the
// requests that wait for it, which are dropped when its time is up.
TEST_F(Editors, EditorThatNeverAnswersIsStartedOnce) {
  std::string strBin = rt.strDir + "/bin";
  ASSERT_EQ(mkdir(strBin.c_str(), 0700), 0);
  std::ofstream(strBin + "/emacs") << "#!/bin/sh\necho started >> \"${0%/*}/started\"\n";
  std::ofstream(strBin + "/emacsclient") << "#!/bin/sh\nexit 1\n";
  for (const char *psz : {"/emacs", "/emacsclient"})
    ASSERT_EQ(chmod((strBin + psz).c_str(), 0700), 0);
  std::string strPath = getenv("PATH");
  setenv("PATH", (strBin + ":/usr/bin:/bin").c_str(), 1);
  Start("emacs");
  setenv("PATH", strPath.c_str(), 1);
  Send({"a.c", 14, "", 0});
  EXPECT_EQ(Ask(host, "file plain.txt"), "1");
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(ReadLine(relay.fdErr, 30000),
              "tarrow-relay: dropped: the editor did not start in time");
  EXPECT_EQ(ReadLine(relay.fdErr),
            "tarrow-relay: the editor did not start in time (emacs --daemon): 3 requests dropped");
  EXPECT_EQ(ReadFile(strBin + "/started"), "started\n");
}

// kate and gedit through their own command lines, on a private display and
// session bus. Neither tells its line from outside, so what is checked is
// the file their window shows, and that further requests reach the same
// window.
TEST_F(Editors, KateAndGeditShowTheFile) {
  fDisplay = true;
  ASSERT_EQ(StartXDisplay(1024, 768), "");
  struct EDITOR {
    const char *pszPreset, *pszClass;
  } aeditor[] = {{"kate", "^kate$"}, {"gedit", "^gedit$"}};
  for (const EDITOR &editor : aeditor) {
    SCOPED_TRACE(editor.pszPreset);
    CHILD bus = ::Start({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                        Environment({}), PIPE_STDERR);
    setenv("DBUS_SESSION_BUS_ADDRESS", ReadLine(bus.fdOut).c_str(), 1);
    Start(editor.pszPreset);
    std::string strSearch =
        std::string("xdotool search --onlyvisible --class '") + editor.pszClass + "' ";
    auto Windows = [&] { return Sh(strSearch + "getwindowname %@ 2>/dev/null | grep ."); };
    std::string strTitles;
    Send({"a.c", -1, "", 0});
    WaitFor([&] { return (strTitles = Windows()).starts_with("a.c"); }, 30000);
    EXPECT_TRUE(strTitles.starts_with("a.c")) << strTitles;
    Send({"my file; $(x) ~ $HOME.txt", 12, "", 0});
    WaitFor([&] { return (strTitles = Windows()).starts_with("my file"); }, 20000);
    EXPECT_TRUE(strTitles.starts_with("my file; $(x) ~ $HOME.txt")) << strTitles;
    std::string strPids = Sh(strSearch + "getwindowpid %@ 2>/dev/null | sort -u");
    EXPECT_EQ(strPids.find('\n'), std::string::npos) << "one editor: " << strPids;
    // The editors the relay started, windows or clients, end with it.
    for (pid_t pid; (pid = ChildOf(relay.pid)) > 0;) {
      kill(pid, SIGKILL);
      WaitFor([&] { return !IsAlive(pid); });
    }
    StopChild(&relay);
    kill(-bus.pid, SIGTERM);
    StopChild(&bus);
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace
