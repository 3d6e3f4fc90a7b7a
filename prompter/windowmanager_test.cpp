// The password dialog under the window managers of the common X11
// desktops, each on a private X server of its own: another window made
// active while the dialog is up gets none of the keys, the keyboard stays
// grabbed, Esc and the window manager's Close cancel, and the title bar has
// room for the whole key.
#include "testsupport/dialog_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

class WindowManagerTest : public OrvexRun, public ::testing::WithParamInterface<const char *> {
protected:
  static constexpr int cxScreen = 1280, cyScreen = 800;

  void SetUp() override {
    OrvexRun::SetUp();
    ASSERT_EQ(StartXDisplay(cxScreen, cyScreen, GetParam()), "");
  }
  void TearDown() override {
    OrvexRun::TearDown();
    StopXDisplay();
  }

  CHILD Ask(const std::string &key) { return Start({ORVEX_PATH, key}, OrvexEnv()); }

  // A field of xwininfo's report on the window ("Width", "Absolute
  // upper-left X").
  static int WindowInfo(const std::string &win, const std::string &field) {
    std::string info = Sh("xwininfo -id " + win);
    size_t ich = info.find(field + ":");
    return ich == std::string::npos ? -1 : atoi(info.c_str() + ich + field.size() + 1);
  }

  // The frame's left, right and top edges around the window, as the
  // window manager reports them (none under i3's floating windows).
  static void FrameExtents(const std::string &win, int *pcxLeft, int *pcxRight, int *pcyTop) {
    *pcxLeft = *pcxRight = *pcyTop = 0;
    std::string extents = Property(win, "_NET_FRAME_EXTENTS");
    size_t ich = extents.find('=');
    if (ich != std::string::npos)
      sscanf(extents.c_str() + ich + 1, " %d, %d, %d", pcxLeft, pcxRight, pcyTop);
  }
};

// With an xterm open that writes what it is typed to a file, the xterm
// made active (by the window manager's activation and a click) while the
// dialog is up gets none of the keys: the dialog holds the keyboard, gets
// them all and prints them.
TEST_P(WindowManagerTest, KeysReachTheDialogAlone) {
  std::string typed = dir + "/typed";
  CHILD xterm = Start({"xterm", "-e", "sh", "-c", "cat >" + typed}, Environment({}));
  std::string term = AwaitWindow("--class xterm");
  ASSERT_NE(term, "");
  CHILD child = Ask("x11 key A");
  ASSERT_NE(AwaitWindow("--class orvex"), "");
  Sh("xdotool windowactivate " + term + " 2>/dev/null; xdotool mousemove --window " + term +
     " 20 20 click 1");
  EXPECT_TRUE(WaitFor([] { return TryGrab() == "1"; }, 3000)) << "the keyboard is free";
  Type("leak");
  Key("Return");
  EXPECT_EQ(Finish(child).out, "leak");
  StopChild(&xterm);
  EXPECT_EQ(ReadFile(typed), "");
}

// Esc and the window manager's Close both cancel: status 0, nothing printed.
TEST_P(WindowManagerTest, EscAndCloseCancel) {
  for (const char *pszKeys : {"Escape", ""}) {
    SCOPED_TRACE(*pszKeys ? pszKeys : "Close");
    CHILD child = Ask("cancel");
    std::string win = AwaitWindow("--class orvex");
    ASSERT_NE(win, "");
    Type("pw");
    if (*pszKeys)
      Key(pszKeys);
    else
      Sh("wmctrl -i -c " + win);
    ENDED ended = Finish(child);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "");
  }
}

// The window is wide enough for a title bar to show the whole key: the
// key in DejaVu Sans Bold at 11 points (the largest of these window
// managers' title fonts, which fall back to it here) with an icon and two
// buttons beside it, each as wide as the title bar is high; never wider
// than the screen.
TEST_P(WindowManagerTest, TitleBarFitsTheKey) {
  for (const std::string &key : {std::string("x11 key A"),
                                  std::string("backup@storage-07.example.org (rsync over ssh)"),
                                  Repeat("z", 127)}) {
    SCOPED_TRACE(key);
    CHILD child = Ask(key);
    std::string win = AwaitWindow("--class orvex");
    ASSERT_NE(win, "");
    int cxLeft, cxRight, cyTop;
    FrameExtents(win, &cxLeft, &cxRight, &cyTop);
    int cxText = atoi(Sh("convert -density 96 -font DejaVu-Sans-Bold -pointsize 11 label:'" + key +
                         "' -format %w info:").c_str());
    ASSERT_GT(cxText, 0);
    int cx = WindowInfo(win, "Width");
    // The dialog leaves at least 16 pixels of the screen to a frame's borders.
    int cxRoom = cxScreen - std::max(cxLeft + cxRight, 16);
    EXPECT_GE(cx, std::min(cxText + 3 * cyTop, cxRoom)) << "title bar " << cyTop;
    EXPECT_LE(cx, cxScreen);
    Key("Escape");
    EXPECT_EQ(Finish(child).status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(X11, WindowManagerTest,
                         ::testing::Values("openbox", "xfwm4", "kwin_x11", "mutter", "metacity", "i3"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                           return std::string(info.param);
                         });

} // namespace
