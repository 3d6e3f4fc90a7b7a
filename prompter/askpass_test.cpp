// The askpass conventions on X11: questions and notices that remember
// nothing, and orvex-askpass's whole prompts, remembered under keys
// derived from them. Real programs, a private X display, real key presses.
// How a question is answered is tested on every desktop (desktop_test.cpp).
#include "testsupport/dialog_fixture.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>

namespace {

class Askpass : public DialogTest {
protected:
  // Runs the program from a caller process of its own, as ssh or sudo
  // would: a caller that asks the same prompt twice rejected the answer.
  CHILD AskWith(const char *pszProgram, const std::string &prompt, const std::string &kind = "") {
    return Start({"sh", "-c", "\"$0\" \"$1\"; exit $?", pszProgram, prompt},
                 OrvexEnv({kind.empty() ? "SSH_ASKPASS_PROMPT" : "SSH_ASKPASS_PROMPT=" + kind}));
  }

  // The window's inner height in pixels.
  int Height(const std::string &win) {
    int cy = -1;
    std::string info = Sh("xwininfo -id " + win);
    const char *psz = strstr(info.c_str(), "Height:");
    if (psz)
      sscanf(psz, "Height: %d", &cy);
    return cy;
  }
};

// With no way to ask, a question is refused at once.
TEST_F(Askpass, ConfirmationWithoutDisplayRefuses) {
  for (const char *pszProgram : {ORVEX_PATH, ASKPASS_PATH}) {
    SCOPED_TRACE(pszProgram);
    CHILD child = Start({pszProgram, "Allow?"}, OrvexEnv({"SSH_ASKPASS_PROMPT=confirm", "DISPLAY", "WAYLAND_DISPLAY"}));
    ENDED ended = Finish(child, 10000);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
  }
}

// A notice has no field and stays until its caller ends it; nothing is
// printed or remembered.
TEST_F(Askpass, NoticeStaysUntilEnded) {
  for (const char *pszProgram : {ORVEX_PATH, ASKPASS_PATH}) {
    SCOPED_TRACE(pszProgram);
    CHILD child = AskWith(pszProgram, "Confirm user presence for key ECDSA-SK", "none");
    std::string win = AwaitDialog();
    ASSERT_NE(win, "");
    Type("typed");
    Key("Return");
    EXPECT_FALSE(WaitFor([&] { return !IsAlive(child.pid); }, 1000)) << "ended by a key";
    kill(-child.pid, SIGTERM); // the caller and the program it started
    ENDED ended = Finish(child);
    EXPECT_EQ(ended.out, "");
  }
  ExpectRemembered("Confirm user presence for key ECDSA-SK", false, "");
}

// Prompts of every length and shape: the dialog grows to show each line,
// the answer is remembered under the whole prompt, and a prompt that
// differs only after its 127th byte is a prompt of its own.
TEST_F(Askpass, WholePromptsShownAndRemembered) {
  std::string p127 = Repeat("a", 126) + ":", p300 = "Enter passphrase for " + Repeat("long words ", 25) + ":";
  struct {
    const char *pszName;
    std::string prompt;
    int cLinesAtLeast; // lines the text must take
  } acase[] = {
      {"short", "Password:", 1},
      {"127 bytes", p127, 2},
      {"128 bytes", p127 + "b", 2},
      {"300 bytes", p300, 3},
      {"several lines", "The authenticity of host 'h' can't be established.\nED25519 key fingerprint is "
                        "SHA256:AAAAC3NzaC1lZDI1NTE5AAAAIHm3ZeV9aR8Jm0pqzX4PdOTxg2WkQfmH5pY7.\n"
                        "Are you sure you want to continue connecting?\nType the passphrase:", 4},
      {"UTF-8", "Passw\xc3\xb6rt f\xc3\xbcr \xe2\x82\xac-Konto:", 1},
  };
  std::vector<int> acy; // the first case's text is one line
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    CHILD child = AskWith(ASKPASS_PATH, c.prompt);
    std::string win = AwaitDialog();
    ASSERT_NE(win, "");
    int cy = Height(win);
    acy.push_back(cy);
    int cyLine = 17; // at least the height of a line of the default font, in pixels
    EXPECT_GE(cy, acy.front() + (c.cLinesAtLeast - 1) * cyLine) << "too short to show the lines";
    Screenshot(win, dir + "/prompt.png");
    EXPECT_EQ(Sh("identify -format %h " + dir + "/prompt.png"), std::to_string(cy));
    std::string answer = std::string("pw-") + c.pszName;
    Type(answer);
    Key("Return");
    EXPECT_EQ(Finish(child).out, answer);
    CHILD again = AskWith(ASKPASS_PATH, c.prompt);
    EXPECT_EQ(Finish(again, 5000).out, answer) << "not remembered";
  }
}

// Cancel, Esc and Close print nothing with status 1; an empty answer is
// delivered and not remembered; --forget forgets one prompt's answer.
TEST_F(Askpass, CancelEmptyAndForget) {
  for (const char *pszKeys : {"alt+c", "Escape", ""}) {
    SCOPED_TRACE(pszKeys);
    CHILD child = AskWith(ASKPASS_PATH, "Password:");
    std::string win = AwaitDialog();
    ASSERT_NE(win, "");
    Type("typed");
    Dismiss(win, pszKeys);
    ENDED ended = Finish(child);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "");
  }

  CHILD empty = AskWith(ASKPASS_PATH, "Password:");
  ASSERT_NE(AwaitDialog(), "");
  Key("Return");
  ENDED ended = Finish(empty);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.out, "");

  for (const char *pszPrompt : {"Password:", "PIN:"}) {
    CHILD child = AskWith(ASKPASS_PATH, pszPrompt);
    ASSERT_NE(AwaitDialog(), "") << "empty answer remembered";
    Type(std::string("pw ") + pszPrompt);
    Key("Return");
    Finish(child);
  }
  CHILD forget = Start({ASKPASS_PATH, "--forget", "Password:"}, OrvexEnv());
  EXPECT_EQ(Finish(forget).status, 0);
  CHILD kept = AskWith(ASKPASS_PATH, "PIN:");
  EXPECT_EQ(Finish(kept, 5000).out, "pw PIN:");
  CHILD forgotten = AskWith(ASKPASS_PATH, "Password:");
  EXPECT_NE(AwaitDialog(), "") << "still remembered";
  Key("Escape");
  Finish(forgotten);
}

} // namespace
