// The dialog's terminal stand-in, used when no window system can be
// reached or Qt is missing: the real orvex on a pseudo-terminal, with a
// private cache. Nothing is echoed, the terminal is put back however the
// run ends, and only the password reaches standard output.
#include "dialog_fixture.h"
#include "terminal.h"

#include <signal.h>

namespace {

class Terminal : public OrvexRun {
protected:
  // Runs orvex for the key on a terminal, with no display named, once it
  // shows its prompt.
  void Ask(TERMINALRUN *prun, const std::string &key, int iIgnored = 0) {
    ASSERT_TRUE(StartOnTerminal(prun, {ORVEX_PATH, key}, OrvexEnv({"DISPLAY", "WAYLAND_DISPLAY"}), iIgnored));
    EXPECT_TRUE(AwaitScreen(*prun, key + "\r\nType password:")) << prun->screen;
  }
};

TEST_F(Terminal, KeysConfirmEditAndCancel) {
  struct {
    const char *pszName;
    std::string typed, out;
  } acase[] = {
      {"Enter", "s3cret\r", "s3cret"},
      {"line feed", "s3cret\n", "s3cret"},
      {"Backspace and Ctrl-U", "s3crxt\x7f\x7ft\x15s3cret\r", "s3cret"},
      {"non-ASCII", "g\xc3\xbcltig\r", "g\xc3\xbcltig"},
      {"Esc", "s3cr\x1b", ""},
      {"Ctrl-C", "s3cr\x03", ""},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    TERMINALRUN run;
    Ask(&run, std::string("tty-") + c.pszName);
    ASSERT_TRUE(TypeOnTerminal(run, c.typed));
    ENDED ended = FinishOnTerminal(run);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, c.out);
    EXPECT_EQ(run.screen.find("s3cr"), std::string::npos) << "echoed: " << run.screen;
    EXPECT_TRUE(TerminalRestored(run));
  }
}

// A signal that ends orvex puts the terminal back first; one the caller
// ignores stays ignored, and the prompt goes on.
TEST_F(Terminal, SignalsRestoreTheTerminal) {
  TERMINALRUN killed;
  Ask(&killed, "tty-killed");
  ASSERT_TRUE(TypeOnTerminal(killed, "s3cr"));
  kill(killed.child.pid, SIGTERM);
  ENDED ended = FinishOnTerminal(killed);
  EXPECT_EQ(ended.status, 128 + SIGTERM);
  EXPECT_EQ(ended.out, "");
  EXPECT_TRUE(TerminalRestored(killed));

  TERMINALRUN ignoring;
  Ask(&ignoring, "tty-ignored", SIGTERM);
  ASSERT_TRUE(TypeOnTerminal(ignoring, "s3cr"));
  kill(ignoring.child.pid, SIGTERM);
  ASSERT_TRUE(TypeOnTerminal(ignoring, "et\r"));
  ended = FinishOnTerminal(ignoring);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.out, "s3cret");
  EXPECT_TRUE(TerminalRestored(ignoring));
}

// A copy of orvex with no module folder beside it, as if Qt were not
// installed: a display is named, and the terminal is used all the same.
TEST_F(Terminal, UsedWithoutTheQtModule) {
  std::string alone = dir + "/bin/orvex";
  ASSERT_EQ(Sh("mkdir " + dir + "/bin && cp " + ORVEX_PATH + " " + alone + " && echo ok"), "ok");
  TERMINALRUN run;
  ASSERT_TRUE(StartOnTerminal(&run, {alone, "tty-no-qt"}, OrvexEnv({"DISPLAY=:4093"})));
  EXPECT_TRUE(AwaitScreen(run, "tty-no-qt\r\nType password:")) << run.screen;
  ASSERT_TRUE(TypeOnTerminal(run, "s3cret\r"));
  EXPECT_EQ(FinishOnTerminal(run).out, "s3cret");
}

} // namespace
