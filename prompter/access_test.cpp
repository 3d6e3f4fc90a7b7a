// The password dialog as a screen reader meets it: a private D-Bus session
// with the AT-SPI bus and registry, switched on as Orca switches it on, and
// a real accessibility client (access_listener.py) that records every
// event and key and reads the tree of accessible objects.
#include "accessbus.h"
#include "testsupport/dialog_fixture.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>

namespace {

#define PYTHON "/usr/bin/python3" // the one Debian's python3-pyatspi belongs to

bool Begins(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

class AccessTest : public DialogTest {
protected:
  static inline CHILD bus;            // the session's dbus-daemon
  static inline std::string address;  // its address; "" when it did not start

  static void SetUpTestSuite() {
    DialogTest::SetUpTestSuite();
    address = StartAccessBus(bus);
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  static void TearDownTestSuite() {
    StopAccessBus(bus);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    DialogTest::TearDownTestSuite();
  }

  CHILD listener;
  std::string events;  // the listener's output file
  size_t cbHeard = 0;  // how much of it earlier cases heard

  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_NE(address, "") << "no accessibility bus";
    events = dir + "/events";
    listener = StartListener({PYTHON, LISTENER_PATH, "listen"}, Environment({}), events);
    ASSERT_TRUE(Heard("ready\n"));
  }
  void TearDown() override {
    kill(listener.pid, SIGTERM);
    Finish(listener);
    DialogTest::TearDown();
  }

  bool Heard(const std::string &line) { return ReadFile(events).find(line, cbHeard) != std::string::npos; }
  // Later waits hear only what comes after this.
  void Forget() { cbHeard = ReadFile(events).size(); }
  // Waits for the event (its type, role and name) the listener has heard.
  bool AwaitEvent(const std::string &event) {
    return WaitFor([&] { return Heard("\nevent|" + event); });
  }
  // The dialog once a screen reader can read it: open, focused, its
  // objects on the bus. (Its first events may come before: the bridge
  // starts while the window does.)
  std::string AwaitAccessibleDialog(pid_t pid) {
    std::string win = AwaitDialog();
    return WaitFor([&] { return Begins(TreeText(pid), "dialog|"); }) ? win : "";
  }
  static std::string TreeText(pid_t pid) {
    return RunClient({PYTHON, LISTENER_PATH, "tree", std::to_string(pid)});
  }
  // The process's accessible objects, a line each.
  static std::vector<std::string> Tree(pid_t pid) {
    std::vector<std::string> lines;
    std::istringstream in(TreeText(pid));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }
};

// The dialog is named with the key (the title) and is a dialog; the field
// is a password field labelled by the label before it, empty to clients;
// OK a button. Fields of a line: role|name|labelled by|characters|caret|
// text|showing|box.
TEST_F(AccessTest, NamedDialogLabelledField) {
  for (std::string key : {"mail", "", "\xc3\xbc\xc3\xb1\xc3\xaf [*] & co"}) {
    SCOPED_TRACE("key \"" + key + "\"");
    Forget();
    CHILD child = Ask(key);
    ASSERT_NE(AwaitAccessibleDialog(child.pid), "");
    std::vector<std::string> tree = Tree(child.pid);
    ASSERT_EQ(tree.size(), 6u) << TreeText(child.pid);
    EXPECT_PRED2(Begins, tree[0], "dialog|" + (key.empty() ? "orvex" : key) + "|||");
    EXPECT_PRED2(Begins, tree[1], "  label|Type password:");
    EXPECT_PRED2(Begins, tree[2], "  password text|Type password:|Type password:|0|0||1|");
    EXPECT_PRED2(Begins, tree[3], "  notification|Caps Lock is on|||||0");
    EXPECT_PRED2(Begins, tree[4], "  push button|OK|");
    EXPECT_PRED2(Begins, tree[5], "  notification|Keys may reach other windows|||||0");
    Key("Escape");
    EXPECT_EQ(Finish(child).status, 0);
  }
}

// Typing, deleting and selecting in the field send no event with a typed
// character, a caret offset or a length, and no key reaches the keystroke
// listeners; the field reads empty throughout. The focus is still followed,
// and the password is delivered as typed, in order. The same for
// orvex-askpass, which shares the dialog.
TEST_F(AccessTest, TypedTextReachesNoClient) {
  for (const char *pszProgram : {ORVEX_PATH, ASKPASS_PATH}) {
    SCOPED_TRACE(pszProgram);
    Forget();
    CHILD child = Start({pszProgram, "silent"}, OrvexEnv());
    ASSERT_NE(AwaitAccessibleDialog(child.pid), "");
    Type("Hunter2x");
    Key("BackSpace");
    Type("y");
    Key("shift+Home");
    std::string tree = TreeText(child.pid);
    EXPECT_NE(tree.find("\n  password text|"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("|Hunter"), std::string::npos) << tree;
    EXPECT_EQ(tree.find("|8|"), std::string::npos) << tree;
    Key("Tab"); // an event after all the others, to wait for
    ASSERT_TRUE(AwaitEvent("focus:|push button|OK|"));
    Key("Return");
    EXPECT_PRED2(Begins, Finish(child).out, "Hunter2y");
  }
  std::istringstream in(ReadFile(events));
  for (std::string line; std::getline(in, line);) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("Hunter"), std::string::npos);
    EXPECT_FALSE(Begins(line, "event|object:text-"));
    EXPECT_EQ(line.find("accessible-value"), std::string::npos);
    EXPECT_FALSE(Begins(line, "key|"));
  }
}

// The Caps Lock warning in the tree: a notification under the field, of
// some size, covering none of the dialog's other items.
void ExpectWarningShown(const std::vector<std::string> &tree) {
  ASSERT_EQ(tree.size(), 6u);
  EXPECT_PRED2(Begins, tree[3], "  notification|Caps Lock is on|||||1");
  int x, y, cx, cy, xOther, yOther, cxOther, cyOther;
  ASSERT_EQ(sscanf(tree[3].substr(tree[3].rfind('|') + 1).c_str(), "%d,%d,%d,%d", &x, &y, &cx, &cy), 4);
  EXPECT_GT(cx * cy, 0);
  for (int i : {1, 2, 4, 5}) {
    sscanf(tree[i].substr(tree[i].rfind('|') + 1).c_str(), "%d,%d,%d,%d", &xOther, &yOther, &cxOther, &cyOther);
    EXPECT_TRUE(y + cy <= yOther || yOther + cyOther <= y || x + cx <= xOther || xOther + cxOther <= x)
        << "covers " << tree[i];
  }
}

// Caps Lock turned on in the dialog shows the warning and announces it (a
// notification that starts showing, as Orca presents it); off hides it
// again. The warning changes nothing typed.
TEST_F(AccessTest, CapsLockWarningInTheDialog) {
  Forget();
  CHILD child = Ask("caps turned on in the dialog");
  std::string win = AwaitAccessibleDialog(child.pid);
  ASSERT_NE(win, "");
  Screenshot(win, dir + "/off.png");
  Key("Caps_Lock");
  EXPECT_TRUE(AwaitEvent("object:state-changed:showing|notification|Caps Lock is on|1|"));
  Screenshot(win, dir + "/on.png");
  EXPECT_GT(PixelsDiffering(dir + "/off.png", dir + "/on.png"), 0) << "not visible";
  ExpectWarningShown(Tree(child.pid));
  Type("abc");
  Key("Caps_Lock");
  EXPECT_TRUE(AwaitEvent("object:state-changed:showing|notification|Caps Lock is on|0|"));
  Screenshot(win, dir + "/off-again.png");
  EXPECT_EQ(PixelsDiffering(dir + "/off.png", dir + "/off-again.png"), 0);
  Key("Return");
  EXPECT_EQ(Finish(child).out, "ABC");
}

// Caps Lock already on when the dialog opens shows the warning at once.
TEST_F(AccessTest, CapsLockWarningAtOpen) {
  Forget();
  Key("Caps_Lock");
  CHILD child = Ask("caps on when it opens");
  ASSERT_NE(AwaitAccessibleDialog(child.pid), "");
  ExpectWarningShown(Tree(child.pid));
  Type("abc");
  Key("Caps_Lock");
  EXPECT_TRUE(AwaitEvent("object:state-changed:showing|notification|Caps Lock is on|0|"));
  Key("Return");
  EXPECT_EQ(Finish(child).out, "ABC");
}

// While another client holds the keyboard the dialog cannot take it: a
// line in the dialog says so, announced as it shows, and goes once the
// dialog has the keyboard after all.
TEST_F(AccessTest, KeyboardNotHeldWarning) {
  Forget();
  CHILD holder = Start({GRABPROBE_PATH, "4000"}, Environment({}));
  ASSERT_EQ(ReadLine(holder.fdOut), "0");
  CHILD child = Ask("keyboard held elsewhere");
  std::string win = AwaitAccessibleDialog(child.pid);
  ASSERT_NE(win, "");
  EXPECT_TRUE(AwaitEvent("object:state-changed:showing|notification|Keys may reach other windows|1|"));
  Screenshot(win, dir + "/warned.png");
  EXPECT_EQ(Finish(holder).status, 0);
  EXPECT_TRUE(AwaitEvent("object:state-changed:showing|notification|Keys may reach other windows|0|"));
  EXPECT_EQ(TryGrab(), "1");
  Screenshot(win, dir + "/held.png");
  EXPECT_GT(PixelsDiffering(dir + "/warned.png", dir + "/held.png"), 0) << "not visible";
  Key("Escape");
  EXPECT_EQ(Finish(child).status, 0);
}

} // namespace
