// git-credential-orvex's reading of git's requests, with no display and
// no terminal: what is stored is found again, and a malformed request
// stores and prints nothing.
#include "testsupport/dialog_fixture.h"

#include <unistd.h>

namespace {

class Credential : public OrvexRun {
protected:
  ENDED Helper(const char *pszAction, const std::string &request) {
    CHILD child = Start({CREDENTIAL_PATH, pszAction}, OrvexEnv({"DISPLAY", "WAYLAND_DISPLAY"}), true);
    // A request it refuses may end it before it has read it all.
    (void)!write(child.fdIn, request.data(), request.size());
    return Finish(child);
  }

  // The lines followed by an unknown attribute and the blank line that
  // ends the request, cbTotal bytes in all.
  static std::string Padded(const std::string &lines, size_t cbTotal) {
    return lines + "x=" + Repeat("y", (int)(cbTotal - lines.size() - 4)) + "\n\n";
  }

  // The cache key of a context's user name (user "") or of a user's
  // password, as the helper derives it.
  std::string DerivedKey(char chKind, const std::string &context) {
    std::string hex = Sh("printf '%s' '" + context + "' | sha256sum | cut -c1-64");
    return std::string("\x01") + chKind + hex;
  }

  // Puts a value straight into the cache, as any process of the user can.
  void Plant(const std::string &key, const std::string &value) {
    CHILD fill = Start({PROBE_PATH, "fill", key, value}, OrvexEnv());
    ASSERT_EQ(Finish(fill).status, 0);
  }
  bool Remembered(const std::string &key) {
    CHILD lookup = Start({PROBE_PATH, "lookup", key}, OrvexEnv());
    return Finish(lookup).status == 0;
  }
};

TEST_F(Credential, RequestsParsedDefensively) {
  const std::string context = "protocol=https\nhost=example.com\n";
  struct {
    const char *pszName;
    std::string stored; // sent to store
    int status;         // of store
    std::string got;    // what get then prints for the context
  } acase[] = {
      {"plain", context + "username=alice\npassword=s3cret\n\n", 0, "username=alice\npassword=s3cret\n"},
      {"no blank line at the end", context + "username=alice\npassword=s3cret\n", 0,
       "username=alice\npassword=s3cret\n"},
      {"unknown attributes", "capability[]=authtype\n" + context + "wwwauth[]=Basic realm=\"x\"\n"
                             "username=alice\npassword_expiry_utc=1\npassword=s3cret\n\n", 0,
       "username=alice\npassword=s3cret\n"},
      {"a later line wins", context + "username=mallory\nusername=alice\npassword=s3cret\n\n", 0,
       "username=alice\npassword=s3cret\n"},
      {"value with '='", context + "username=alice\npassword=a=b\n\n", 0, "username=alice\npassword=a=b\n"},
      {"NUL", context + "username=alice\npassword=s3c" + '\0' + "ret\n\n", 1, "quit=1\n"},
      {"too large", context + "username=alice\npassword=s3cret\n" + Repeat("x", 17000) + "\n\n", 1, "quit=1\n"},
      {"exactly 16 KiB", Padded(context + "username=alice\npassword=s3cret\n", 16384), 0,
       "username=alice\npassword=s3cret\n"},
      {"16 KiB and one byte", Padded(context + "username=alice\npassword=s3cret\n", 16385), 1, "quit=1\n"},
      {"carriage return", context + "username=alice\npassword=s3cret\r\n\n", 0, "quit=1\n"},
      {"password too long to keep", context + "username=alice\npassword=" + Repeat("p", 128) + "\n\n", 0,
       "quit=1\n"},
      {"another host", "protocol=https\nhost=example.org\nusername=alice\npassword=s3cret\n\n", 0, "quit=1\n"},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    ENDED stored = Helper("store", c.stored);
    EXPECT_EQ(stored.status, c.status);
    EXPECT_EQ(stored.out, "");
    EXPECT_EQ(Helper("get", context + "\n").out, c.got);
    EXPECT_EQ(Helper("erase", context + "username=alice\n\n").status, 0);
  }
  EXPECT_EQ(Helper("get", context + "\n").out, "quit=1\n") << "erase left something";
  ENDED unknown = Helper("list", context + "\n");
  EXPECT_EQ(unknown.status, 0);
  EXPECT_EQ(unknown.out, "");
}

// erase as git sends it after a failure: with the password that failed,
// only that password is forgotten, so a good one stored meanwhile by
// another run stays; without one, whatever is remembered goes.
TEST_F(Credential, EraseForgetsOnlyWhatWasRejected) {
  const std::string context = "protocol=https\nhost=example.com\n";
  struct {
    const char *pszName;
    std::string erased; // the erase request's user and password lines
    bool fKept;
  } acase[] = {
      {"another password", "username=alice\npassword=WRONG\n", true},
      {"another password, remembered user", "password=WRONG\n", true},
      {"a longer password", "username=alice\npassword=GOODER\n", true},
      {"the remembered password", "username=alice\npassword=GOOD\n", false},
      {"no password", "username=alice\n", false},
      {"remembered user, no password", "", false},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    ASSERT_EQ(Helper("store", context + "username=alice\npassword=GOOD\n\n").status, 0);
    EXPECT_EQ(Helper("erase", context + c.erased + "\n").status, 0);
    EXPECT_EQ(Helper("get", context + "\n").out, c.fKept ? "username=alice\npassword=GOOD\n" : "quit=1\n");
    Helper("erase", context + "username=alice\n\n");
  }
}

// A remembered user name or password holding a line break, put in the
// cache by another process of the user, never reaches git: it counts as
// absent and is forgotten.
TEST_F(Credential, LineBreaksNeverReachGit) {
  const std::string context = "protocol=https\nhost=example.com\n";
  const std::string userKey = DerivedKey('U', "https\nexample.com\n\n");
  const std::string passwordKey = DerivedKey('P', "https\nexample.com\n\nalice");
  struct {
    const char *pszName;
    std::string user, password; // planted values
    std::string key;            // the one that must be forgotten
  } acase[] = {
      {"line feed in the password", "alice", "GOOD\nhost=evil.org", passwordKey},
      {"carriage return in the password", "alice", "GOOD\rhost=evil.org", passwordKey},
      {"line feed in the user name", "alice\nhost=evil.org", "GOOD", userKey},
      {"carriage return in the user name", "alice\r", "GOOD", userKey},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    Plant(userKey, c.user);
    Plant(passwordKey, c.password);
    ENDED got = Helper("get", context + "\n");
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "quit=1\n");
    EXPECT_FALSE(Remembered(c.key)) << "not forgotten";
    CHILD forget = Start({PROBE_PATH, "forget", userKey}, OrvexEnv());
    Finish(forget);
    forget = Start({PROBE_PATH, "forget", passwordKey}, OrvexEnv());
    Finish(forget);
  }
}

// Paths that differ only past their first kilobytes are different
// contexts: one path's password is never served for another.
TEST_F(Credential, LongPathsStayApart) {
  const std::string head = "protocol=https\nhost=example.com\npath=" + Repeat("d/", 2100);
  ASSERT_EQ(Helper("store", head + "a\nusername=alice\npassword=s3cret\n\n").status, 0);
  EXPECT_EQ(Helper("get", head + "a\n\n").out, "username=alice\npassword=s3cret\n");
  EXPECT_EQ(Helper("get", head + "b\n\n").out, "quit=1\n");
  EXPECT_EQ(Helper("get", head + "b\nusername=alice\n\n").out, "quit=1\n");
}

} // namespace
