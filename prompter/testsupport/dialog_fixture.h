// Fixtures for tests that run the real orvex with a private cache: on a
// terminal, or on a private X display under a real window manager.
#pragma once

#include <gtest/gtest.h>

#include "child.h"
#include "privatedir.h"
#include "xdisplay.h"

#include <string>
#include <vector>

inline std::string Repeat(const std::string &s, int n) {
  std::string r;
  while (n-- > 0)
    r += s;
  return r;
}

// Another X client's try at the keyboard, let go at once: "1" while some
// client holds it, "0" when it was free.
inline std::string TryGrab() { return Sh(GRABPROBE_PATH); }

// A private runtime directory, so the test has a cache of its own; its
// keeper is ended afterwards.
class OrvexRun : public ::testing::Test {
protected:
  PRIVATEDIR privateDir;
  const std::string &dir = privateDir.dir;

  void SetUp() override { ASSERT_NE(dir, ""); }
  void TearDown() override {
    CHILD clear = Start({ORVEX_PATH, "/clear"}, OrvexEnv());
    Finish(clear);
  }

  std::vector<std::string> OrvexEnv(const std::vector<std::string> &more = {}) {
    std::vector<std::string> changes = {"XDG_RUNTIME_DIR=" + dir};
    changes.insert(changes.end(), more.begin(), more.end());
    return Environment(changes);
  }
};

// One X server and window manager for the whole suite; a missing server
// fails every test rather than skipping it.
class DialogTest : public OrvexRun {
protected:
  static constexpr int cxScreen = 1025, cyScreen = 769; // odd, so the centring rounds
  static inline std::string serverFault; // why the suite has no X server

  static void SetUpTestSuite() { serverFault = StartXDisplay(cxScreen, cyScreen); }
  static void TearDownTestSuite() { StopXDisplay(); }

  void SetUp() override {
    OrvexRun::SetUp();
    ASSERT_EQ(serverFault, "");
  }
  void TearDown() override {
    OrvexRun::TearDown();
    Sh("for w in $(xdotool search --class orvex); do xdotool windowkill $w; done 2>/dev/null");
  }

  CHILD Ask(const std::string &key) { return Start({ORVEX_PATH, key}, OrvexEnv()); }

  // The dialog once it is mapped and has the focus; nameRegex picks one
  // among several.
  std::string AwaitDialog(const std::string &nameRegex = "") {
    return AwaitWindow(nameRegex.empty() ? "--class orvex" : "--name '" + nameRegex + "'");
  }

  // Ends the dialog with keys, or through the window manager's Close when
  // there are none.
  void Dismiss(const std::string &win, const std::string &keys) {
    if (keys.empty())
      Sh("wmctrl -i -c " + win);
    else
      Key(keys);
  }

  // Runs orvex for the key with no one to answer: a remembered key prints
  // at once, any other would wait in its dialog until killed.
  ENDED Lookup(const std::string &key) {
    CHILD child = Ask(key);
    return Finish(child, 5000);
  }

  // A remembered key prints its password with no window; any other asks
  // again (and is cancelled here).
  void ExpectRemembered(const std::string &key, bool fRemembered, const std::string &password) {
    if (fRemembered) {
      EXPECT_EQ(Lookup(key).out, password) << "not remembered";
      return;
    }
    CHILD again = Ask(key);
    EXPECT_NE(AwaitDialog(), "") << "remembered";
    Key("Escape");
    EXPECT_EQ(Finish(again).out, "");
  }
};
