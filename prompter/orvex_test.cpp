// The command line: run modes, statuses, keys, and what a run prints.
#include "testsupport/cache_fixture.h"
#include "terminal.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

const std::string k127(127, 'k');
const std::string k128(128, 'k');

struct ARGCASE {
  const char *pszWhat;
  std::vector<std::string> args;
  int status;
  bool fCacheUsed; // the runtime directory was touched
  size_t cKeepers; // keepers running once the run has ended
};

// Every run ends silently: nothing on either output.
TEST_F(CacheTest, ArgumentsDecideModeAndStatus) {
  const ARGCASE acase[] = {
      {"no argument", {}, 0, true, 1},
      {"127-byte key", {k127}, 0, true, 1},
      {"128-byte key", {k128}, 1, false, 0},
      {"two arguments", {"k", "x"}, 1, false, 0},
      {"keeper without cache", {"/server"}, 1, false, 0},
      {"trailing blank", {"/server "}, 0, true, 1},
      {"other case", {"/SERVER"}, 0, true, 1},
      {"longer clear", {"/clearx"}, 0, true, 1},
      {"clear without cache", {"/clear"}, 1, false, 0},
  };
  for (const ARGCASE &c : acase) {
    SCOPED_TRACE(c.pszWhat);
    PRIVATEDIR caseDir(dir.c_str());
    const std::string &dirCase = caseDir.dir;
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), ORVEX_PATH);
    ENDED run = RunIn(dirCase, argv);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(!IsEmptyDir(dirCase), c.fCacheUsed);
    EXPECT_EQ(LiveKeepers().size(), c.cKeepers);
    RunIn(dirCase, {ORVEX_PATH, "/clear"});
    EndChildren();
  }
}

// A remembered key prints its password exactly: no line end, nothing else.
TEST_F(CacheTest, HitPrintsPasswordAlone) {
  const std::pair<std::string, std::string> apair[] = {
      {"", "for the empty key"}, {k127, "for the longest key"},
      {"a key", "two\nlines"},   {"/server ", "reserved look-alike"},
  };
  for (const auto &[key, password] : apair)
    Fill(key, password);
  for (const auto &[key, password] : apair) {
    SCOPED_TRACE(key);
    ENDED run = key.empty() ? Orvex({}) : Orvex({key});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, password);
    EXPECT_EQ(run.err, "");
  }
}

// The first of two entries with one key wins, also when it is empty.
TEST_F(CacheTest, FirstEqualKeyWinsEvenWhenEmpty) {
  Fill("k", "first");
  Fill("k", "second");
  Fill("e", "");
  Fill("e", "later");
  EXPECT_EQ(Orvex({"k"}).out, "first");
  ENDED run = Orvex({"e"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(Probe({"lookup", "e"}).status, 0); // a hit, not a miss
}

// With every entry used, a password is delivered but not remembered.
TEST_F(CacheTest, ThirtySecondPasswordIsNotRemembered) {
  for (int i = 1; i <= 32; i++)
    Fill("key" + std::to_string(i), "pw" + std::to_string(i));
  PWCACHE cache;
  ASSERT_TRUE(ReadCache(dir, &cache));
  EXPECT_EQ(cache.cEntries, 31);
  EXPECT_EQ(Orvex({"key31"}).out, "pw31");
  ENDED run = Probe({"lookup", "key32"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
}

// A text that does not fit szPassword is delivered whole and not
// remembered; one that fits exactly is remembered.
TEST_F(CacheTest, LongTextIsDeliveredWholeNotRemembered) {
  const std::string fits(127, 'f'), over(128, 'o'), far(600, 'x');
  Fill("fits", fits);
  Fill("over", over);
  Fill("far", far);
  EXPECT_EQ(Orvex({"fits"}).out, fits);
  EXPECT_EQ(Probe({"lookup", "over"}).status, 2);
  EXPECT_EQ(Probe({"lookup", "far"}).status, 2);
  PWCACHE cache;
  ASSERT_TRUE(ReadCache(dir, &cache));
  EXPECT_EQ(cache.cEntries, 1);
  const PWENTRY empty = {};
  EXPECT_EQ(memcmp(&cache.aEntry[1], &empty, sizeof empty), 0);
}

// Standard output that cannot take the password, as the caller hands it
// over: closed, a full device, a pipe whose reader has gone.
struct BADOUTPUT {
  const char *pszWhat;
  int (*pfnOpen)(void);
};

int Closed(void) { return -1; }
int FullDevice(void) { return open("/dev/full", O_WRONLY | O_CLOEXEC); }
int ReaderGone(void) {
  int afd[2];
  if (pipe2(afd, O_CLOEXEC) != 0)
    return -1;
  close(afd[0]);
  return afd[1];
}

// A password that did not reach the caller whole is status 1, never a
// success, and never lands in a file instead.
TEST_F(CacheTest, UndeliveredPasswordIsStatusOne) {
  const BADOUTPUT abadout[] = {
      {"standard output closed", Closed},
      {"full device", FullDevice},
      {"reader gone", ReaderGone},
  };
  const std::string secret = "secret-for-no-file";
  Fill("k", secret);
  for (const BADOUTPUT &bad : abadout) {
    SCOPED_TRACE(bad.pszWhat);
    int fd = bad.pfnOpen();
    pid_t pid = StartWithOutput(dir, {ORVEX_PATH, "k"}, fd);
    close(fd);
    EXPECT_EQ(AwaitExit(pid), 1);
  }
  EXPECT_FALSE(TreeContains(dir, secret));
}

// Typed on the terminal but not delivered: status 1, and not remembered.
TEST_F(CacheTest, UndeliveredTypedPasswordIsNotRemembered) {
  const char *apszRedirect[] = {">&-", ">/dev/full"};
  for (const char *pszRedirect : apszRedirect) {
    SCOPED_TRACE(pszRedirect);
    TERMINALRUN run;
    ASSERT_TRUE(StartOnTerminal(&run, {"/bin/sh", "-c", std::string("\"$0\" typed ") + pszRedirect, ORVEX_PATH},
                                Environment({"XDG_RUNTIME_DIR=" + dir, "DISPLAY", "WAYLAND_DISPLAY"})));
    ASSERT_TRUE(AwaitScreen(run, "Type password:")) << run.screen;
    ASSERT_TRUE(TypeOnTerminal(run, "s3cret\r"));
    EXPECT_EQ(FinishOnTerminal(run).status, 1);
    EXPECT_EQ(Probe({"lookup", "typed"}).status, 2);
  }
}

// Startup cost: no executable may pull in the C++ runtime.
TEST(OrvexBinary, LinksOnlyTheCLibrary) {
  for (const char *pszProgram : {ORVEX_PATH, ASKPASS_PATH, CREDENTIAL_PATH}) {
    SCOPED_TRACE(pszProgram);
    ENDED run = RunIn("/", {"/usr/bin/readelf", "-d", pszProgram});
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> needed;
    for (size_t ich = 0; (ich = run.out.find("Shared library: [", ich)) != std::string::npos;) {
      ich += 17;
      needed.push_back(run.out.substr(ich, run.out.find(']', ich) - ich));
    }
    EXPECT_EQ(needed, std::vector<std::string>{"libc.so.6"});
  }
}

} // namespace
