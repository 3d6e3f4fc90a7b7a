// The dialog's terminal stand-in, used when no window system can be
// reached or Qt is missing: the real orvex on a pseudo-terminal, with a
// private cache. Nothing is echoed, the terminal is put back however the
// run ends, and only the password reaches standard output.
#include "testsupport/dialog_fixture.h"
#include "terminal.h"

#include <signal.h>
#include <termios.h>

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
      {"Backspace over non-ASCII", "g\xc3\xbc\x7f" "ut\r", "gut"},
      {"past the field's 128 characters", Repeat("\xc3\xbc", 129) + "\r", Repeat("\xc3\xbc", 128)},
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

// Keys pressed before the prompt shows answer nothing: here the terminal
// holds the program's output (as a slow or stopped one does) while Enter
// arrives, and shows the prompt only after. Only keys typed then count.
TEST_F(Terminal, KeysBeforeThePromptAnswerNothing) {
  const char *const apszPrograms[] = {ORVEX_PATH, ASKPASS_PATH};
  for (const char *pszProgram : apszPrograms) {
    SCOPED_TRACE(pszProgram);
    TERMINALRUN run;
    const std::string stopped = "import os, sys, termios; termios.tcflow(0, termios.TCOOFF); "
                                "os.execv(sys.argv[1], sys.argv[1:])";
    ASSERT_TRUE(StartOnTerminal(&run, {"/usr/bin/python3", "-c", stopped, pszProgram, "tty-early"},
                                OrvexEnv({"DISPLAY", "WAYLAND_DISPLAY"})));
    ASSERT_TRUE(WaitFor([&] { return IsWriting(run.child.pid); })) << "never wrote its prompt";
    ASSERT_TRUE(TypeOnTerminal(run, "early\r"));
    ASSERT_EQ(tcflow(run.fdSlave, TCOON), 0);
    EXPECT_TRUE(AwaitScreen(run, "tty-early")) << run.screen;
    EXPECT_FALSE(WaitFor([&] { return !IsAlive(run.child.pid); }, 500)) << "answered by an early key";
    ASSERT_TRUE(TypeOnTerminal(run, "s3cret\r"));
    EXPECT_EQ(FinishOnTerminal(run).out, "s3cret");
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

// The key shows on its own line, even when it starts the label's text.
// Texts that may come from a remote host show control bytes as "?": C0,
// DEL and C1, whether raw or as UTF-8, and bytes that are no UTF-8; valid
// UTF-8 shows as it is.
TEST_F(Terminal, KeyShownWholeAndHarmlessly) {
  struct {
    const char *pszName;
    std::string key, shown;
  } acase[] = {
      {"escape sequence", "\x1b[2Jred", "?[2Jred"},
      {"raw C1", "a\x9b" "31m", "a?31m"},
      {"C1 as UTF-8", "a\xc2\x9b" "31m", "a?31m"},
      {"bell, DEL, tab", "a\x07\x7f\tb", "a???b"},
      {"no UTF-8", "a\xff\xc3(\xed\xa0\x80", std::string("a?") + "?(???"},
      {"a key that starts the label", "Type", "Type"},
      {"UTF-8", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x91", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x94\x91"},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    TERMINALRUN run;
    ASSERT_TRUE(StartOnTerminal(&run, {ORVEX_PATH, c.key}, OrvexEnv({"DISPLAY", "WAYLAND_DISPLAY"})));
    EXPECT_TRUE(AwaitScreen(run, "\r\nType password:")) << run.screen;
    EXPECT_EQ(run.screen.substr(0, run.screen.find("\r\n")), c.shown);
    ASSERT_TRUE(TypeOnTerminal(run, "\x1b"));
    FinishOnTerminal(run);
  }
}

// orvex-askpass shows the whole prompt, its lines kept, once (its title
// is the prompt's first line). A caller asking
// the same prompt again rejected the answer: it is told so and asked
// afresh, and the new answer is the one remembered.
TEST_F(Terminal, AskpassPromptAndRejectedAnswer) {
  const std::string prompt = "Host key changed.\nPassword for \x1b[1mroot:";
  const std::string twice = "\"$0\" \"$1\"; echo; \"$0\" \"$1\"; echo";
  TERMINALRUN run;
  ASSERT_TRUE(StartOnTerminal(&run, {"/bin/sh", "-c", twice, ASKPASS_PATH, prompt},
                              OrvexEnv({"DISPLAY", "WAYLAND_DISPLAY"})));
  EXPECT_TRUE(AwaitScreen(run, "Host key changed.\r\nPassword for ?[1mroot: ")) << run.screen;
  EXPECT_EQ(run.screen.find("Host key changed."), 0u) << "title shown twice: " << run.screen;
  ASSERT_TRUE(TypeOnTerminal(run, "wrong\r"));
  EXPECT_TRUE(AwaitScreen(run, "The last answer was not accepted.\r\n\r\nHost key changed.")) << run.screen;
  ASSERT_TRUE(TypeOnTerminal(run, "right\r"));
  EXPECT_EQ(FinishOnTerminal(run).out, "wrong\nright\n");

  TERMINALRUN again;
  ASSERT_TRUE(StartOnTerminal(&again, {"/bin/sh", "-c", "\"$0\" \"$1\"; echo", ASKPASS_PATH, prompt},
                              OrvexEnv({"DISPLAY", "WAYLAND_DISPLAY"})));
  ENDED ended = FinishOnTerminal(again);
  EXPECT_EQ(ended.out, "right\n");
  EXPECT_EQ(again.screen, "");
}

// A question on the terminal lists its buttons; a line naming one (its
// letter, or the start of its text) and Enter chooses it, any other line
// No, the default. A letter alone chooses nothing yet, so a stray key
// cannot approve.
TEST_F(Terminal, ConfirmationByLetter) {
  const std::pair<std::string, int> acase[] = {
      {"y\r", 0},      {"Y\r", 0},      {"yes\r", 0},  {"YES\n", 0},      {"n\r", 1},
      {"\r", 1},       {"yarn\r", 1},   {"yess\r", 1}, {"ye\x7fs\r", 1},   {"y\x7f\r", 1},
      {"yy\x7f\r", 0}, {"y\x15\r", 1},  {"y\x1b", 1},  {"\x1b", 1},       {"x\x03", 1}};
  for (const auto &[typed, status] : acase) {
    SCOPED_TRACE(typed);
    TERMINALRUN run;
    ASSERT_TRUE(StartOnTerminal(&run, {ASKPASS_PATH, "Allow use of key?"},
                                OrvexEnv({"DISPLAY", "WAYLAND_DISPLAY", "SSH_ASKPASS_PROMPT=confirm"})));
    EXPECT_TRUE(AwaitScreen(run, "orvex\r\nAllow use of key? [Yes/No] ")) << run.screen;
    ASSERT_TRUE(TypeOnTerminal(run, typed));
    ENDED ended = FinishOnTerminal(run);
    EXPECT_EQ(ended.status, status);
    EXPECT_EQ(ended.out, "");
    EXPECT_TRUE(TerminalRestored(run));
  }
}

} // namespace
