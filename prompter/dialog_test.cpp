// The password dialog on what only X11 has, driven from outside: the real
// orvex on a private X server under a real window manager, with key
// presses from xdotool, properties read by xprop and xwininfo, and
// screenshots. What every desktop shares is in desktop_test.cpp.
#include "testsupport/dialog_fixture.h"
#include "memscan.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The title shows the key whole; the icon name (the list of running
// programs) is "orvex-" and the key cut to 60 bytes between characters.
TEST_F(DialogTest, TitleAndIconName) {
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
    Key("Escape");
    EXPECT_EQ(Finish(child).status, 0);
  }
}

// What the window manager may do: move and close; no resize, maximise or
// minimise. openbox keeps offering to minimise and to fill the screen
// whatever the hints say, so the dialog undoes both.
TEST_F(DialogTest, WindowManagerOffersMoveAndCloseOnly) {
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
  // openbox handles requests in order: once the last, harmless here, shows,
  // the others have been dealt with too, and the dialog has had them.
  Sh("wmctrl -i -r " + win + " -b add,below");
  EXPECT_TRUE(WaitFor([&] { return Property(win, "_NET_WM_STATE").find("BELOW") != std::string::npos; }));
  EXPECT_TRUE(WaitFor([&] {
    return Sh("xwininfo -id " + win + " | grep 'Map State'").find("IsViewable") != std::string::npos &&
           Sh("xwininfo -id " + win + " | grep -E 'Width|Height'") == geometry;
  }));
  EXPECT_EQ(Property(win, "_NET_WM_STATE").find("FULLSCREEN"), std::string::npos) << Property(win, "_NET_WM_STATE");
  AwaitDialog();
  Type("still");
  Key("Return");
  EXPECT_EQ(Finish(child).out, "still");
}

// The keyboard is held while the dialog is up, and taken again when the
// grab ends: minimising unmaps the window, which ends the grab, and the
// dialog, which may not be minimised, comes back and takes it again.
TEST_F(DialogTest, KeyboardHeldAgainAfterLosingIt) {
  CHILD child = Ask("regrab");
  std::string win = AwaitDialog();
  ASSERT_NE(win, "");
  EXPECT_TRUE(WaitFor([] { return TryGrab() == "1"; })) << "never held";
  Sh("xdotool windowminimize " + win);
  EXPECT_TRUE(WaitFor([&] {
    return Sh("xwininfo -id " + win + " | grep 'Map State'").find("IsViewable") != std::string::npos &&
           TryGrab() == "1";
  })) << "not held again";
  AwaitDialog();
  Type("again");
  Key("Return");
  EXPECT_EQ(Finish(child).out, "again");
}

// Centred on the screen: x = (screen - width) / 2, and likewise y counted
// from the bottom edge, both rounded toward zero.
TEST_F(DialogTest, IsCentred) {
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
  Key("Escape");
  Finish(child);
}

// An empty confirm is remembered as an empty password: later runs print
// nothing and do not ask.
TEST_F(DialogTest, EmptyConfirmIsRemembered) {
  CHILD child = Ask("empty");
  ASSERT_NE(AwaitDialog(), "");
  Key("Return");
  ENDED ended = Finish(child);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.out, "");
  ENDED again = Lookup("empty");
  EXPECT_EQ(again.status, 0) << "asked again";
  EXPECT_EQ(again.out, "");
}

// The dialog follows the desktop's look as its settings daemon publishes
// it to every X client (XSETTINGS, here from xsettingsd): a GNOME desktop
// set to a 16 pt font and a dark theme makes it larger than the default
// font does, by the ratio of the font sizes, and dark. Without a desktop
// named, Qt's own look stays.
TEST_F(DialogTest, FollowsDesktopLook) {
  std::string conf = dir + "/xsettingsd.conf";
  FILE *pf = fopen(conf.c_str(), "w");
  ASSERT_NE(pf, nullptr);
  fputs("Gtk/FontName \"DejaVu Sans 16\"\nNet/ThemeName \"Adwaita-dark\"\n", pf);
  fclose(pf);
  CHILD daemon = Start({"xsettingsd", "-c", conf}, Environment({}));
  ASSERT_NE(Sh("xdotool search --sync --name '^xsettingsd$'"), "");
  const char *apszDesktop[] = {"XDG_CURRENT_DESKTOP", "XDG_CURRENT_DESKTOP=GNOME"};
  int acx[2], aiGrey[2]; // the width, and the background's grey from 0 to 255
  for (int i = 0; i < 2; i++) {
    CHILD child = Start({ORVEX_PATH, "look"}, OrvexEnv({apszDesktop[i]}));
    std::string win = AwaitDialog();
    ASSERT_NE(win, "");
    acx[i] = atoi(Sh("xwininfo -id " + win + " | sed -n 's/ *Width: //p'").c_str());
    std::string shot = dir + "/look.png";
    Screenshot(win, shot);
    aiGrey[i] = atoi(Sh("convert " + shot +
                        " -crop 1x1+2+2 -colorspace gray -format '%[fx:int(255*r)]' info:")
                         .c_str());
    Key("Escape");
    EXPECT_EQ(Finish(child).status, 0);
  }
  StopChild(&daemon);
  EXPECT_GT(acx[1], acx[0] * 3 / 2) << acx[0] << " then " << acx[1];
  EXPECT_GT(aiGrey[0], 200);
  EXPECT_LT(aiGrey[1], 80);
}

// However the dialog ends, the field is wiped before the process ends: its
// memory, read as it exits, holds no copy of what was typed in the field's
// own encoding (UTF-16), even with freed blocks kept as they were. (Copies
// of shorter beginnings of it remain: the field's earlier buffers, which
// Qt let go of as the text grew.)
TEST_F(DialogTest, FieldWipedOnEveryWayOut) {
  const std::string typed = "Zq8wKv3Lm9Xr" + Repeat("Pw7", 30);
  std::string utf16;
  for (char ch : typed)
    utf16 += {ch, '\0'};
  for (const char *pszKeys : {"Escape", "", "Return"}) { // "": Close
    SCOPED_TRACE(*pszKeys ? pszKeys : "Close");
    CHILD child = Start({ORVEX_PATH, std::string("wipe ") + pszKeys},
                        OrvexEnv({"LD_PRELOAD=" KEEPFREED_PATH}));
    std::string win = AwaitDialog();
    ASSERT_NE(win, "");
    ASSERT_TRUE(HoldAtExit(child.pid));
    Type(typed);
    Dismiss(win, pszKeys);
    EXPECT_EQ(FindAtExit(child.pid, utf16), 0);
    EXPECT_EQ(Finish(child).status, 0);
  }
}

// Neither a window system nor a terminal: status 0 and no output, at once,
// whether no display is named or the named one cannot be reached.
TEST_F(DialogTest, NoDisplayNoTerminal) {
  for (const char *pszDisplay : {"DISPLAY", "DISPLAY=:4093"}) {
    SCOPED_TRACE(pszDisplay);
    CHILD child = Start({ORVEX_PATH, "nowhere"}, OrvexEnv({pszDisplay, "WAYLAND_DISPLAY"}));
    ENDED ended = Finish(child, 10000);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, "");
  }
}

// The X server ending while a dialog is up ends it as a cancel does:
// nothing printed, nothing remembered, and the status of a cancel, which
// for a question or an askpass prompt is 1, never a yes. The suite's server
// is started anew after each row.
TEST_F(DialogTest, LosingTheDisplayIsACancel) {
  struct {
    const char *pszWhat;
    std::vector<std::string> argv, env;
    int status;
  } acase[] = {
      {"orvex", {ORVEX_PATH, "lost"}, {}, 0},
      {"a confirmation", {ORVEX_PATH, "Allow use of key?"}, {"SSH_ASKPASS_PROMPT=confirm"}, 1},
      {"orvex-askpass", {ASKPASS_PATH, "Passphrase:"}, {}, 1},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszWhat);
    CHILD child = Start(c.argv, OrvexEnv(c.env));
    ASSERT_NE(AwaitDialog(), "");
    Type("pw");
    StopXDisplay();
    ENDED ended = Finish(child, 5000);
    EXPECT_EQ(ended.status, c.status);
    EXPECT_EQ(ended.out, "");
    ASSERT_EQ(serverFault = StartXDisplay(cxScreen, cyScreen), "");
  }
  ExpectRemembered("lost", false, "");
}

// The processes whose environment holds the entry: every descendant of a
// run given it inherits it.
std::vector<pid_t> ProcessesWithEnv(const std::string &entry) {
  std::vector<pid_t> apid;
  DIR *pdir = opendir("/proc");
  for (dirent *pent; pdir && (pent = readdir(pdir));) {
    pid_t pid = atoi(pent->d_name);
    std::string env = pid > 0 ? ReadFile("/proc/" + std::string(pent->d_name) + "/environ") : "";
    if (env.find(std::string(1, '\0') + entry + '\0') != std::string::npos || env.rfind(entry + '\0', 0) == 0)
      apid.push_back(pid);
  }
  if (pdir)
    closedir(pdir);
  return apid;
}

// Without a session bus a dialog starts none: D-Bus would start a bus
// through the X display (dbus-launch --autolaunch) for Qt's accessibility,
// and it would outlive the dialog. A suite of its own, so that no dialog
// of another test has left a bus on its display.
class NoSessionBus : public DialogTest {};

TEST_F(NoSessionBus, DialogsLeaveNoProcess) {
  std::string mark = "ORVEX_TEST_RUN=" + dir;
  for (int i = 0; i < 20; i++) {
    CHILD child = Start({ORVEX_PATH, "k"}, OrvexEnv({mark, "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS"}));
    ASSERT_NE(AwaitDialog(), "");
    Key("Escape");
    EXPECT_EQ(Finish(child).status, 0);
  }
  std::vector<pid_t> apidLeft = ProcessesWithEnv(mark);
  EXPECT_EQ(apidLeft.size(), 0u) << "left behind, pid " << (apidLeft.empty() ? 0 : apidLeft[0]) << ": "
                                 << (apidLeft.empty() ? "" : ReadFile("/proc/" + std::to_string(apidLeft[0]) + "/cmdline"));
  for (pid_t pid : apidLeft)
    kill(pid, SIGKILL);
}

} // namespace
