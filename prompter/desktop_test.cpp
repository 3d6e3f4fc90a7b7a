// The password dialog on the desktops people use: X11 (Xvfb with openbox)
// and the Wayland desktops, each run headless by its own compositor: sway,
// GNOME Shell and KWin (KDE Plasma). One table of cases runs over every
// desktop, the long ones over X11 and sway; each test starts a desktop of
// its own (the Wayland ones as user nobody with private buses) and runs
// the real orvex there as nobody. What only one window system has is
// tested beside it: dialog_test.cpp (X11) and wayland_test.cpp.
#include "desktop.h"
#include "testsupport/dialog_fixture.h" // Repeat
#include "wayland.h"                    // EnterPrivateTmp

#include <pwd.h>
#include <stdlib.h>

namespace {

struct DESKTOPCASE {
  const DESKTOP *pdesk;
  bool fCentres; // it centres a new window that asks for no place (or X11's centred one)
  bool fScales;  // it offers scale 2
  bool fFast;    // it renders in hardware or needs none: the long tables run here
};

void PrintTo(const DESKTOPCASE &c, std::ostream *pos) { *pos << c.pdesk->pszName; }

// The fast desktops first.
const DESKTOPCASE adesktop[] = {{&deskX11, true, false, true}, {&deskSway, true, true, true},
                                 {&deskGnome, false, true, false}, {&deskKwin, true, true, false}};

std::string DesktopName(const ::testing::TestParamInfo<DESKTOPCASE> &info) { return info.param.pdesk->pszName; }

class DesktopTest : public ::testing::TestWithParam<DESKTOPCASE> {
protected:
  static inline std::string suiteFault; // why the suite has no private /tmp
  const DESKTOP &desk = *GetParam().pdesk;
  PRIVATEDIR cacheDir{"/tmp", getpwnam("nobody")->pw_uid};
  const std::string &dir = cacheDir.dir;

  // The build tree may be out of nobody's reach: orvex and its module are
  // copied to the same places relative to each other. The private /tmp
  // keeps sway's XWayland off the machine's displays.
  static void SetUpTestSuite() {
    suiteFault = EnterPrivateTmp({ORVEX_PATH});
    std::string moduleDir = "/tmp/orvex-tree/bin/" ORVEX_MODULE_DIR;
    Sh("mkdir -p /tmp/orvex-tree/bin " + moduleDir + " && cp " ORVEX_PATH " " ASKPASS_PATH
       " /tmp/orvex-tree/bin && cp " ORVEX_MODULE_PATH " " + moduleDir + " && chmod -R a+rX /tmp/orvex-tree");
  }

  void SetUp() override { StartDesktop(1); }
  void TearDown() override {
    CHILD clear = Ask("/clear");
    Finish(clear);
    desk.Stop();
  }

  void StartDesktop(int iScale) {
    ASSERT_EQ(suiteFault, "");
    ASSERT_NE(dir, "");
    ASSERT_EQ(desk.Start(iScale), "");
  }

  // nobody's run of the program with the argument.
  CHILD Ask(const std::string &arg, const std::string &program = "orvex",
            const std::vector<std::string> &more = {}) {
    std::vector<std::string> changes = {"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir};
    changes.insert(changes.end(), more.begin(), more.end());
    return Start(AsUser("nobody", {"/tmp/orvex-tree/bin/" + program, arg}), desk.ClientEnv(changes));
  }

  // Ends the dialog with the chords, or with the desktop's Close when there
  // are none.
  void End(const std::string &chords) {
    if (chords.empty())
      desk.Close();
    else
      desk.Keys(chords);
  }

  // A remembered key prints its password with no window; any other asks
  // again (and is cancelled here).
  void ExpectRemembered(const std::string &key, bool fRemembered, const std::string &password) {
    // The ended dialog's window, which may linger, is not taken for the
    // new one's.
    EXPECT_TRUE(WaitFor([&] {
      for (const DESKTOPWINDOW &win : desk.Windows())
        if (win.app == "orvex")
          return false;
      return true;
    })) << "the dialog stays";
    CHILD again = Ask(key);
    if (fRemembered) {
      EXPECT_EQ(Finish(again, 5000).out, password) << "not remembered";
      return;
    }
    EXPECT_TRUE(AwaitDialog(key).fFocus) << "remembered";
    desk.Keys("Escape");
    EXPECT_EQ(Finish(again).out, "");
  }

  // A screenshot once two in a row agree below the top bar: a window still
  // drawing would show in one and not the next.
  void SettledShot(const std::string &png) {
    std::string next = png + ".next.png";
    desk.Screenshot(png);
    EXPECT_TRUE(WaitFor([&] {
      desk.Screenshot(next);
      bool fSettled = ShotDifference(png, next, 40).x < 0;
      rename(next.c_str(), png.c_str());
      return fSettled;
    }, 5000)) << "still drawing";
  }

  // Starts the dialog for the key; where the screen shows it, found where
  // it differs from a screenshot taken before. The window may be drawn a
  // little after it has the focus; below GNOME's top bar, where the clock
  // changes, only the dialog differs. x is -1 when it does not show.
  DESKTOPWINDOW AwaitShown(CHILD &child, const std::string &key) {
    std::string before = dir + "/before.png", after = dir + "/after.png";
    desk.Screenshot(before);
    child = Ask(key);
    DESKTOPWINDOW shown;
    if (AwaitDialog(key).fFocus)
      WaitFor([&] {
        desk.Screenshot(after);
        shown = ShotDifference(before, after, 40);
        return shown.x >= 0;
      }, 5000);
    return shown;
  }

  // The dialog for the key (its title), or any dialog for "", once it is
  // up with the focus.
  DESKTOPWINDOW AwaitDialog(const std::string &key) {
    DESKTOPWINDOW win = AwaitFocused(desk, "orvex", key);
    EXPECT_TRUE(win.fFocus && (key.empty() || win.title == key)) << "no dialog with the focus";
    return win;
  }
};

// Typed keys reach the dialog, which has the focus from the start, and
// every way to end it gives status 0: a confirm prints and remembers what
// was typed, a cancel prints and remembers nothing. The slow desktops
// take the rows marked for every desktop.
TEST_P(DesktopTest, EndsByConfirmKeysAndCancels) {
  struct {
    const char *pszHow;
    const char *pszChords; // "" for the desktop's own Close
    bool fConfirms, fEverywhere;
  } acase[] = {
      {"Enter", "Return", true, true},
      {"keypad Enter", "KP_Enter", true, false},
      {"the OK button", "Tab space", true, false},
      {"its mnemonic", "alt+o", true, false},
      {"Esc", "Escape", false, true},
      {"the desktop's Close", "", false, true},
  };
  for (const auto &c : acase) {
    if (!c.fEverywhere && !GetParam().fFast)
      continue;
    SCOPED_TRACE(c.pszHow);
    std::string key = std::string("end ") + c.pszHow;
    CHILD child = Ask(key);
    ASSERT_TRUE(AwaitDialog(key).fFocus);
    desk.Type("Typed pw");
    End(c.pszChords);
    ENDED ended = Finish(child);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, c.fConfirms ? "Typed pw" : "");
    ExpectRemembered(key, c.fConfirms, "Typed pw");
  }
}

// The long tables run on the fast desktops only (X11 and sway): GNOME and
// KWin, drawn in software here, would add more than a minute, and their
// drivers type only ASCII and hold no key.
class LongTableTest : public DesktopTest {};

// Long and non-ASCII passwords: the field takes 128 characters; what it
// holds is delivered whole, and remembered only when it fits 127 bytes.
// (Long non-ASCII text is not typed here: xdotool drops and repeats some
// of such key presses on its own.)
TEST_P(LongTableTest, DeliversWholeRemembersWhatFits) {
  struct {
    const char *pszName;
    std::string typed, delivered;
    bool fRemembered;
  } acase[] = {
      {"ASCII", "plain words", "plain words", true},
      {"non-ASCII", "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac", "p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac", true},
      {"127 bytes", Repeat("x", 127), Repeat("x", 127), true},
      {"200 characters", Repeat("y", 200), Repeat("y", 128), false},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    std::string key = std::string("long ") + c.pszName;
    CHILD child = Ask(key);
    ASSERT_TRUE(AwaitDialog(key).fFocus);
    desk.Type(c.typed);
    desk.Keys("Return");
    EXPECT_EQ(Finish(child).out, c.delivered);
    ExpectRemembered(key, c.fRemembered, c.delivered);
  }
}

// Nothing typed shows: not the characters, not their number, not a
// selection of them. The screen stays the same throughout.
TEST_P(DesktopTest, TypingAndSelectingDrawNothing) {
  CHILD child = Ask("pixels");
  ASSERT_TRUE(AwaitDialog("pixels").fFocus);
  std::string shot = dir + "/shot";
  SettledShot(shot + "0.png");
  desk.Type("secret words");
  SettledShot(shot + "1.png");
  desk.Keys("ctrl+a");
  SettledShot(shot + "2.png");
  desk.Keys("shift+Home");
  SettledShot(shot + "3.png");
  for (const char *psz : {"1", "2", "3"})
    EXPECT_LT(ShotDifference(shot + "0.png", shot + psz + ".png", 40).x, 0) << "shot " << psz;
  desk.Keys("Return");
  EXPECT_EQ(Finish(child).out, "secret words");
}

// A key already down when the dialog appears neither confirms, cancels
// nor types, not even past the repeat delay: the dialog stays until a
// fresh press. Each is down from before the program starts or pressed as
// it starts, and held for two seconds.
TEST_P(LongTableTest, HeldKeysAnswerNothing) {
  ASSERT_NE(desk.Hold, nullptr);
  struct {
    const char *pszName;
    const char *pszChord;
    bool fBeforeStart; // else pressed as the program starts
  } acase[] = {
      {"Return held from before", "Return", true},
      {"Return pressed as it starts", "Return", false},
      {"keypad Enter held", "KP_Enter", true},
      {"Escape held", "Escape", true},
      {"a letter held", "a", true},
      {"the OK mnemonic held", "alt+o", true},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    std::string key = std::string("held ") + c.pszName;
    CHILD held, child;
    if (c.fBeforeStart)
      held = desk.Hold(c.pszChord, 2000);
    child = Ask(key);
    if (!c.fBeforeStart)
      held = desk.Hold(c.pszChord, 2000);
    ASSERT_TRUE(AwaitDialog(key).fFocus);
    Finish(held);
    EXPECT_FALSE(WaitFor([&] { return !IsAlive(child.pid); }, 300)) << "answered while held or by the release";
    desk.Type("pw");
    desk.Keys("Return");
    ENDED ended = Finish(child);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "pw");
  }
}

// An askpass caller's yes/no question, from orvex or orvex-askpass: only
// Yes approves; No, Esc and Close refuse. Enter and space press the button
// that has the focus, No at first. Nothing is remembered: the same text as
// a key still asks. A question of several lines makes the dialog taller.
TEST_P(LongTableTest, ConfirmationApprovesOnlyYes) {
  struct {
    const char *pszHow;
    const char *pszChords; // "" for the desktop's own Close
    int status;
  } acase[] = {
      {"Yes", "alt+y", 0}, {"No", "alt+n", 1}, {"Enter", "Return", 1},
      {"space on the focused button", "space", 1}, {"Esc", "Escape", 1}, {"Close", "", 1},
      {"Tab to Yes, Enter", "Tab Return", 0}, {"Tab to Yes, space", "Tab space", 0},
      {"Tab to Yes and back to No, Enter", "Tab Tab Return", 1}, {"Tab to Yes, Esc", "Tab Escape", 1},
  };
  const std::string question = "Allow use of key id_ed25519?";
  for (const char *pszProgram : {"orvex", "orvex-askpass"})
    for (const auto &c : acase) {
      SCOPED_TRACE(std::string(pszProgram) + ": " + c.pszHow);
      CHILD child = Ask(question, pszProgram, {"SSH_ASKPASS_PROMPT=confirm"});
      ASSERT_TRUE(AwaitDialog("").fFocus);
      End(c.pszChords);
      ENDED ended = Finish(child);
      EXPECT_EQ(ended.status, c.status);
      EXPECT_EQ(ended.out, "");
    }
  ExpectRemembered(question, false, "");
  int acy[2] = {};
  const std::string aquestion[] = {"Allow?", "Allow use of key\nSHA256:AAAAC3NzaC1lZDI1NTE5AAAAIHm3ZeV9aR8Jm0pqzX4P\n"
                                             "for host example.org\nfrom 192.0.2.7?"};
  for (int i = 0; i < 2; i++) {
    CHILD child = Ask(aquestion[i], "orvex", {"SSH_ASKPASS_PROMPT=confirm"});
    acy[i] = AwaitDialog("").cy;
    desk.Keys("Escape");
    EXPECT_EQ(Finish(child).status, 1);
  }
  EXPECT_GT(acy[1], acy[0] + 40) << "the lines do not fit";
}

// The width a title needs in the desktops' title bars: its text in bold at
// 14 pixels (as large as any of their title fonts), with room on either
// side for three buttons, as a title centred between them needs.
static int TitleRoom(const std::string &title) {
  std::string cx = Sh("convert -font DejaVu-Sans-Bold -pointsize 14 label:'" + title +
                      "' -format %w info: 2>/dev/null");
  return atoi(cx.c_str()) + 2 * 70;
}

// The whole key is readable in the title bar, short or long, ASCII or
// not ("orvex" for none): the dialog is as wide as its title needs, short
// of the screen's width. (Its height, without the frame, is tested where
// the desktop tells it apart from the frame's: wayland_test.cpp.)
TEST_P(DesktopTest, TitleBarHoldsTheWholeKey) {
  struct {
    std::string key, title;
  } acase[] = {
      {"", "orvex"},
      {"gnome key 1", "gnome key 1"},
      {"\xc3\xbc\xc3\xb1\xc3\xaf k\xc3\xa9y", "\xc3\xbc\xc3\xb1\xc3\xaf k\xc3\xa9y"},
      {"backup@storage-07.example.net:/srv/backup (rsync)", "backup@storage-07.example.net:/srv/backup (rsync)"},
      {Repeat("W", 127), Repeat("W", 127)},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE("key \"" + c.key + "\"");
    CHILD child = Ask(c.key);
    DESKTOPWINDOW win = AwaitDialog(c.title);
    EXPECT_GE(win.cx, std::min(TitleRoom(c.title), desk.cxScreen - 20)) << "too narrow for its title";
    EXPECT_LE(win.cx, desk.cxScreen);
    desk.Keys("Escape");
    EXPECT_EQ(Finish(child).status, 0);
  }
}

// Where the desktop puts the dialog, as its screenshots show it: centred
// where the desktop centres new windows, and on the screen in any case.
TEST_P(DesktopTest, PlacedOnTheScreen) {
  CHILD child;
  DESKTOPWINDOW shown = AwaitShown(child, "placed");
  desk.Keys("Escape");
  EXPECT_EQ(Finish(child).status, 0);
  ASSERT_GE(shown.x, 0);
  EXPECT_LE(shown.x + shown.cx, desk.cxScreen);
  EXPECT_LE(shown.y + shown.cy, desk.cyScreen);
  int cxOff = abs(desk.cxScreen - shown.cx - 2 * shown.x), cyOff = abs(desk.cyScreen - shown.cy - 2 * shown.y);
  EXPECT_EQ(cxOff <= 40 && cyOff <= 40, GetParam().fCentres)
      << "at " << shown.x << "," << shown.y << " " << shown.cx << "x" << shown.cy;
}

// Where the dialog draws its own title bar (GNOME), its Close button
// cancels as the desktop's Close does.
TEST_P(DesktopTest, OwnTitleBarCloses) {
  if (!desk.Click)
    GTEST_SKIP() << desk.pszName << " draws the title bar";
  CHILD child;
  DESKTOPWINDOW shown = AwaitShown(child, "closed");
  ASSERT_GE(shown.x, 0);
  desk.Click(shown.x + shown.cx - 15, shown.y + 15); // the right end of the title bar
  ENDED ended = Finish(child);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.out, "");
}

// At scale 2 the dialog has the focus, takes keys, and keeps its size in
// the desktop's logical pixels (twice as many device pixels).
TEST_P(DesktopTest, ScaleTwo) {
  if (!GetParam().fScales)
    GTEST_SKIP() << desk.pszName << " has no scale of its own";
  CHILD one = Ask("scale");
  DESKTOPWINDOW winOne = AwaitDialog("scale");
  desk.Keys("Escape");
  Finish(one);
  desk.Stop();
  StartDesktop(2);
  CHILD two = Ask("scale");
  DESKTOPWINDOW winTwo = AwaitDialog("scale");
  ASSERT_TRUE(winTwo.fFocus);
  desk.Type("big");
  desk.Keys("Return");
  EXPECT_EQ(Finish(two).out, "big");
  bool fLogical = abs(winTwo.cx - winOne.cx) <= 4, fDevice = abs(winTwo.cx - 2 * winOne.cx) <= 8;
  EXPECT_TRUE(fLogical || fDevice) << winOne.cx << " at scale 1, " << winTwo.cx << " at 2";
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopTest, ::testing::ValuesIn(adesktop), DesktopName);
INSTANTIATE_TEST_SUITE_P(FastDesktops, LongTableTest, ::testing::ValuesIn(adesktop, adesktop + 2), DesktopName);

} // namespace
