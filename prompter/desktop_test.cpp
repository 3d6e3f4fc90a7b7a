// The password dialog on the desktops people use: X11 (Xvfb with openbox)
// and the Wayland desktops, each run headless by its own compositor: sway,
// GNOME Shell and KWin (KDE Plasma). One table of cases runs over every
// desktop; each test starts a desktop of its own (the Wayland ones as user
// nobody with private buses) and runs the real orvex there as nobody.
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
};

void PrintTo(const DESKTOPCASE &c, std::ostream *pos) { *pos << c.pdesk->pszName; }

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
    Sh("mkdir -p /tmp/orvex-tree/bin " + moduleDir + " && cp " ORVEX_PATH " /tmp/orvex-tree/bin && cp " ORVEX_MODULE_PATH
       " " + moduleDir + " && chmod -R a+rX /tmp/orvex-tree");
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

  CHILD Ask(const std::string &key) {
    return Start(AsUser("nobody", {"/tmp/orvex-tree/bin/orvex", key}),
                 desk.ClientEnv({"XDG_RUNTIME_DIR=" + dir, "HOME=" + dir}));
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

  // The dialog for the key (its title), once it is up with the focus.
  DESKTOPWINDOW AwaitDialog(const std::string &key) {
    DESKTOPWINDOW win = AwaitFocused(desk, "orvex", key);
    EXPECT_EQ(win.title, key) << "no dialog with the focus";
    return win;
  }
};

// Typed keys reach the dialog, which has the focus from the start; Enter
// prints them, Esc and the desktop's own Close cancel (status 0, nothing
// printed).
TEST_P(DesktopTest, TypedKeysReachTheDialogAndEndIt) {
  struct {
    const char *pszHow;
    void (*pfnEnd)(const DESKTOP &);
    const char *pszOut;
  } acase[] = {
      {"Enter", [](const DESKTOP &desk) { desk.Keys("Return"); }, "Typed pw"},
      {"Esc", [](const DESKTOP &desk) { desk.Keys("Escape"); }, ""},
      {"the desktop's Close", [](const DESKTOP &desk) { desk.Close(); }, ""},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszHow);
    std::string key = std::string("desk key ") + c.pszHow;
    CHILD child = Ask(key);
    ASSERT_TRUE(AwaitDialog(key).fFocus);
    desk.Type("Typed pw");
    c.pfnEnd(desk);
    ENDED ended = Finish(child);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, c.pszOut);
  }
}

// The width a title needs in the desktops' title bars: its text in bold at
// 14 pixels (as large as any of their title fonts), with room on either
// side for three buttons, as a title centred between them needs.
static int TitleRoom(const std::string &title) {
  std::string cx = Sh("convert -font DejaVu-Sans-Bold -pointsize 14 label:'" + title +
                      "' -format %w info: 2>/dev/null");
  return atoi(cx.c_str()) + 2 * 70;
}

// The whole key is readable in the title bar, short or long: the dialog is
// as wide as its title needs, short of the screen's width.
TEST_P(DesktopTest, TitleBarHoldsTheWholeKey) {
  const std::string akey[] = {"gnome key 1", "backup@storage-07.example.net:/srv/backup (rsync)",
                              Repeat("W", 127)};
  for (const std::string &key : akey) {
    SCOPED_TRACE(key);
    CHILD child = Ask(key);
    DESKTOPWINDOW win = AwaitDialog(key);
    EXPECT_GE(win.cx, std::min(TitleRoom(key), desk.cxScreen - 20)) << "too narrow for its title";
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

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopTest,
                         ::testing::Values(DESKTOPCASE{&deskX11, true, false}, DESKTOPCASE{&deskSway, true, true},
                                           DESKTOPCASE{&deskGnome, false, true},
                                           DESKTOPCASE{&deskKwin, true, true}),
                         [](const auto &info) { return std::string(info.param.pdesk->pszName); });

} // namespace
