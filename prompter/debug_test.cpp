// ORVEX_DEBUG=1: one line on standard error for each decision that ended a
// run without a password, and not a byte without the variable.
#include "testsupport/dialog_fixture.h"
#include "terminal.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace {

// One run to check: its command line, its environment changes, an optional step that prepares the
// case's directory before the run, its standard input, the exit status expected both with and
// without ORVEX_DEBUG, and the debug lines expected on standard error.
struct DEBUGCASE {
  const char *pszWhat;
  std::vector<std::string> argv;
  std::vector<std::string> env; // changes besides the runtime directory
  std::function<void(const std::string &dir)> prepare;
  std::string input; // standard input
  int status;
  // Each expected line is matched as a substring, so it can stop before text the system supplies,
  // such as the reason after "/dev/tty: ".
  std::vector<std::string> lines; // each in the order written, "%D" for the directory
};

class Debug : public OrvexRun {
protected:
  ENDED Run(const DEBUGCASE &c, const std::string &caseDir, bool fDebug) {
    // Names given without '=' stand for variables the run must not have; the no-display case
    // expects neither display variable to be set.
    std::vector<std::string> changes = {"XDG_RUNTIME_DIR=" + caseDir, "DISPLAY", "WAYLAND_DISPLAY",
                                        fDebug ? "ORVEX_DEBUG=1" : "ORVEX_DEBUG"};
    // The case's changes come after the defaults, so "displays that do not answer" sets DISPLAY
    // after the default has named it bare.
    changes.insert(changes.end(), c.env.begin(), c.env.end());
    CHILD child = Start(c.argv, Environment(changes), PIPE_STDIN | PIPE_STDERR);
    // The input is written whole before the child reads it; the largest input is a git request of
    // a few dozen bytes, far below a pipe's buffer.
    if (write(child.fdIn, c.input.data(), c.input.size()) != (ssize_t)c.input.size())
      ADD_FAILURE() << "input not taken";
    // Closing the pipe gives the child end of file, which ends the git helper's request; -1
    // records that the descriptor is already closed.
    close(child.fdIn);
    child.fdIn = -1;
    return Finish(child, 30000);
  }
};

// chmod follows mkdir because the process umask narrows mkdir's mode: 0755 under a umask of 077
// would become 0700, and the "open to others" case would show no group or other bits.
void MakeDir(const std::string &path, mode_t mode) {
  ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// orvex copied where its dialog module is a file that no loader takes.
void BreakModule(const std::string &dir) {
  MakeDir(dir + "/bin", 0700);
  // The copy keeps the module directory at the same place relative to the binary, which is where
  // the expected line looks for orvex-qt.so.
  ASSERT_EQ(system(("cp " ORVEX_PATH " " + dir + "/bin/orvex").c_str()), 0);
  std::string moduleDir = dir + "/bin/" ORVEX_MODULE_DIR;
  ASSERT_EQ(system(("mkdir -p " + moduleDir).c_str()), 0);
  // The file holds plain text, so loading it fails, and the loader's reason follows "orvex-qt.so:
  // " in the expected line.
  std::ofstream(moduleDir + "/orvex-qt.so") << "not a library";
}

void FillKey(const std::string &dir) {
  // Stores "pw" under "k" in the case's cache, so the closed-output case reaches delivery instead
  // of the dialog.
  CHILD fill = Start({PROBE_PATH, "fill", "k", "pw"}, Environment({"XDG_RUNTIME_DIR=" + dir}));
  ASSERT_EQ(Finish(fill).status, 0);
}

// 128 bytes is the shortest length the "key of 128 bytes or more" line refuses.
const std::string k128(128, 'k');

// Every way a run ends without printing a password, its lines, and
// silence without the variable.
TEST_F(Debug, EachEndWithoutPasswordSaysWhy) {
  // The display number runs from 90 to 98 with the process id: pid 1234 gives 1234 % 9 = 1, so
  // ":91".
  const std::string noX = ":" + std::to_string(90 + getpid() % 9); // no server listens there
  const DEBUGCASE acase[] = {
      {"no display and no terminal", {ORVEX_PATH, "k"}, {}, nullptr, "", 0,
       {"orvex: debug: no display: neither DISPLAY nor WAYLAND_DISPLAY is set\n",
        "orvex: debug: no terminal: /dev/tty: ",
        "orvex: debug: no dialog shown: neither a display nor a terminal could be used\n"}},
      {"displays that do not answer", {ORVEX_PATH, "k"},
       {"DISPLAY=" + noX, "WAYLAND_DISPLAY=orvex-no-compositor"}, nullptr, "", 0,
       {"orvex: debug: Wayland passed over: no compositor answered at WAYLAND_DISPLAY within 500 ms\n",
        "orvex: debug: X11 passed over: no X server answered at DISPLAY within 500 ms\n",
        "orvex: debug: no Qt platform left to try of \"wayland;xcb\"\n",
        "orvex: debug: no display could be reached through Qt\n",
        "orvex: debug: no dialog shown"}},
      {"dialog module that does not load", {"%D/bin/orvex", "k"}, {"DISPLAY=" + noX}, BreakModule,
       "", 0,
       {"orvex: debug: dialog module could not be loaded: %D/bin/" ORVEX_MODULE_DIR "/orvex-qt.so: ",
        "orvex: debug: no dialog shown"}},
      {"runtime directory open to others", {ORVEX_PATH, "k"}, {},
       [](const std::string &dir) { MakeDir(dir + "/orvex", 0755); }, "", 1,
       {"orvex: debug: runtime directory %D/orvex refused: mode 0755 lets group or others in\n",
        "orvex: debug: no private runtime directory could be used\n",
        "orvex: debug: cache could not be attached or created\n"}},
      {"cache that cannot be attached", {ORVEX_PATH, "k"}, {},
       [](const std::string &dir) {
         MakeDir(dir + "/orvex", 0700);
         // A directory takes the place of a file in the cache directory, so the cache can be
         // neither attached nor created.
         MakeDir(dir + "/orvex/sem32.orvex.mtx", 0700);
       },
       "", 1, {"orvex: debug: cache could not be attached or created\n"}},
      {"key too long", {ORVEX_PATH, k128}, {}, nullptr, "", 1,
       {"orvex: debug: key of 128 bytes or more\n"}},
      {"two arguments", {ORVEX_PATH, "a", "b"}, {}, nullptr, "", 1,
       {"orvex: debug: more than one argument: orvex takes one key\n"}},
      {"standard output closed", {"sh", "-c", "exec " ORVEX_PATH " k >&-"}, {}, FillKey, "", 1,
       {"orvex: debug: standard output did not take the password whole\n"}},
      {"askpass with no way to ask", {ASKPASS_PATH, "Password: "}, {}, nullptr, "", 1,
       {"orvex-askpass: debug: no display: ", "orvex-askpass: debug: no dialog shown"}},
      {"git helper with no way to ask", {CREDENTIAL_PATH, "get"}, {}, nullptr,
       "protocol=https\nhost=example.org\n\n", 0,
       {"git-credential-orvex: debug: no display: ", "git-credential-orvex: debug: no dialog shown"}},
      {"git request with a NUL byte", {CREDENTIAL_PATH, "get"}, {}, nullptr,
       std::string("protocol=https\nhost=a\0b\n\n", 24), 1,
       {"git-credential-orvex: debug: request unreadable: too long, or holding a NUL byte\n"}},
  };
  for (const DEBUGCASE &c : acase) {
    SCOPED_TRACE(c.pszWhat);
    // Each case runs twice, each time in a fresh private directory, so the debug pass's cache
    // cannot change the silent pass.
    for (bool fDebug : {true, false}) {
      PRIVATEDIR caseDir(dir.c_str());
      if (c.prepare)
        c.prepare(caseDir.dir);
      // A copy, so that replacing %D does not change the table for the second pass; only an
      // argument that begins with %D is rewritten.
      DEBUGCASE run = c;
      for (std::string &arg : run.argv)
        if (arg.rfind("%D", 0) == 0)
          arg = caseDir.dir + arg.substr(2);
      ENDED ended = Run(run, caseDir.dir, fDebug);
      EXPECT_EQ(ended.status, c.status);
      // "pw" is the only password any case stores; it must not reach standard output in any case.
      EXPECT_EQ(ended.out.find("pw"), std::string::npos);
      if (!fDebug) {
        EXPECT_EQ(ended.err, "");
      } else {
        size_t ich = 0;
        // Taken by value so that the replacement leaves the table as it is; only the first %D in a
        // line is replaced.
        for (std::string line : c.lines) {
          size_t iDir = line.find("%D");
          if (iDir != std::string::npos)
            line.replace(iDir, 2, caseDir.dir);
          // Searching from the end of the previous match makes the lines match in order; after a
          // miss, ich stays put so that the later lines are still checked.
          size_t iFound = ended.err.find(line, ich);
          EXPECT_NE(iFound, std::string::npos) << line << "\nin:\n" << ended.err;
          ich = iFound == std::string::npos ? ich : iFound + line.size();
        }
      }
      CHILD clear = Start({ORVEX_PATH, "/clear"}, Environment({"XDG_RUNTIME_DIR=" + caseDir.dir}));
      Finish(clear);
    }
  }
}

// A cancelled dialog names its key, escaped so that it cannot drive the
// terminal that shows the line.
TEST_F(Debug, CancelNamesTheKeyEscaped) {
  for (bool fDebug : {true, false}) {
    TERMINALRUN run;
    // The key holds an escape byte; the expected line shows it as the four characters "\x1b", so
    // the terminal prints it and does not turn red.
    std::string key = "k\x1b[31m";
    ASSERT_TRUE(StartOnTerminal(&run, {ORVEX_PATH, key},
                                OrvexEnv({"DISPLAY", "WAYLAND_DISPLAY",
                                          fDebug ? "ORVEX_DEBUG=1" : "ORVEX_DEBUG"})));
    ASSERT_TRUE(AwaitScreen(run, "Type password:"));
    // The escape cancels after "s3cr" has been typed, so the status is 0 and nothing is printed.
    ASSERT_TRUE(TypeOnTerminal(run, "s3cr\x1b"));
    ENDED ended = FinishOnTerminal(run);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "");
    std::string line = "orvex: debug: dialog for key \"k\\x1b[31m\" cancelled";
    EXPECT_EQ(run.screen.find(line) != std::string::npos, fDebug) << run.screen;
    if (!fDebug) {
      EXPECT_EQ(run.screen.find("debug"), std::string::npos) << run.screen;
    }
  }
}

} // namespace
