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
