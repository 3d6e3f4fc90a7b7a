// orvexctl over a real cache and keeper: what it lists, what it forgets,
// what its status says, and that looking creates nothing. Then the
// keeper's lifetime rules from the configuration file, logind's signals
// coming from a stand-in service on a private system bus.
#include "derivedkey.h"
#include "testsupport/cache_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

namespace {

std::string DerivedKey(char chKind, const std::string &text) {
  char szKey[CCH_DERIVED_KEY + 1];
  DeriveKey(chKind, text.data(), text.size(), szKey);
  return szKey;
}

std::set<std::string> FilesBelow(const std::string &dir) {
  std::set<std::string> files;
  if (DIR *pdir = opendir(dir.c_str())) {
    while (dirent *pent = readdir(pdir))
      files.insert(pent->d_name);
    closedir(pdir);
  }
  return files;
}

class Orvexctl : public CacheTest {
protected:
  PRIVATEDIR config; // XDG_CONFIG_HOME of the runs

  ENDED Ctl(std::vector<std::string> args, const std::vector<std::string> &env = {}) {
    args.insert(args.begin(), ORVEXCTL_PATH);
    std::vector<std::string> all = {"XDG_CONFIG_HOME=" + config.dir};
    all.insert(all.end(), env.begin(), env.end());
    return RunIn(dir, args, 30000, all);
  }

  // Remembers as the git helper does when git found the credential good.
  void GitStore(const std::string &request) {
    CHILD child = Start({CREDENTIAL_PATH, "store"},
                        {"XDG_RUNTIME_DIR=" + dir, "PATH=/usr/bin:/bin"}, PIPE_STDIN);
    ASSERT_EQ(write(child.fdIn, request.data(), request.size()), (ssize_t)request.size());
    close(child.fdIn);
    child.fdIn = -1;
    ASSERT_EQ(Finish(child).status, 0);
  }

  void Configure(const std::string &text) {
    mkdir((config.dir + "/orvex").c_str(), 0700);
    std::ofstream(config.dir + "/orvex/orvex.conf") << text;
  }
};

const std::string k128(128, 'x');
const char szGitRequest[] = "protocol=https\nhost=example.org\nusername=alice\npassword=g1t\n\n";

// Each kind of entry, oldest first; an orvex key escaped between quotes;
// no password anywhere.
TEST_F(Orvexctl, ListShowsKindsInOrderAndNoPassword) {
  Fill("plain", "pw-plain");
  Fill(DerivedKey(KEY_ASKPASS, "Password: "), "pw-askpass");
  GitStore(szGitRequest);
  Fill("t\x01\x1b[1m\"q\\ \xc3\xa9\xff", "pw-odd");
  ENDED run = Ctl({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "orvex key \"plain\"\n"
                     "askpass answer\n"
                     "git credential (user name)\n"
                     "git credential (password)\n"
                     "orvex key \"t\\x01\\x1b[1m\\\"q\\\\ \xc3\xa9\\xff\"\n"
                     "5 of 31 entries used\n");
  EXPECT_EQ(run.out.find("pw-"), std::string::npos);
  EXPECT_EQ(run.out.find("g1t"), std::string::npos);
}

TEST_F(Orvexctl, ListShowsAFullCache) {
  for (int i = 0; i < CACHE_ENTRIES + 1; i++)
    Fill("k" + std::to_string(i), "pw");
  ENDED run = Ctl({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("orvex key \"k30\"\n31 of 31 entries used\n"), std::string::npos);
  EXPECT_EQ(run.out.find("\"k31\""), std::string::npos); // never remembered
}

struct FORGETCASE {
  const char *pszWhat;
  const char *pszKey;
  int status;
  const char *pszListed; // the list afterwards, less its count line
};

// Forgetting takes every entry of the key, keeps the others in order and
// their answers as they were.
TEST_F(Orvexctl, ForgetTakesOneKeyWhole) {
  const std::string askpassKey = DerivedKey(KEY_ASKPASS, "Password: ");
  const FORGETCASE acase[] = {
      {"key with two entries", "twice", 0,
       "askpass answer\ngit credential (user name)\ngit credential (password)\norvex key \"other\"\n"},
      {"missing key", "absent", 1,
       "orvex key \"twice\"\naskpass answer\ngit credential (user name)\n"
       "git credential (password)\norvex key \"other\"\norvex key \"twice\"\n"},
      {"key too long for the cache", k128.c_str(), 1, nullptr},
  };
  for (const FORGETCASE &c : acase) {
    SCOPED_TRACE(c.pszWhat);
    Fill("twice", "first");
    Fill(askpassKey, "pw-askpass");
    GitStore(szGitRequest);
    Fill("other", "pw-other");
    Fill("twice", "second");
    EXPECT_EQ(Ctl({"forget", c.pszKey}).status, c.status);
    if (c.pszListed) {
      EXPECT_EQ(Ctl({"list"}).out.substr(0, strlen(c.pszListed)), c.pszListed);
    }
    EXPECT_EQ(Probe({"lookup", askpassKey}).out, "pw-askpass");
    EXPECT_EQ(Probe({"lookup", "other"}).out, "pw-other");
    CHILD git = Start({CREDENTIAL_PATH, "get"}, {"XDG_RUNTIME_DIR=" + dir, "PATH=/usr/bin:/bin"},
                      PIPE_STDIN);
    std::string request = "protocol=https\nhost=example.org\n\n";
    EXPECT_EQ(write(git.fdIn, request.data(), request.size()), (ssize_t)request.size());
    close(git.fdIn);
    git.fdIn = -1;
    EXPECT_EQ(Finish(git).out, "username=alice\npassword=g1t\n");
    EXPECT_EQ(Probe({"lookup", "twice"}).status, c.status == 0 ? 2 : 0);
    EXPECT_EQ(Ctl({"clear"}).status, 0);
    EndChildren();
  }
}

// Nothing is created and no keeper started by looking, nor by forgetting
// or clearing what is not there; clearing a live cache ends its keeper.
TEST_F(Orvexctl, LookingCreatesNothing) {
  for (const char *pszCommand : {"status", "list", "clear", "forget"}) {
    SCOPED_TRACE(pszCommand);
    std::vector<std::string> args = {pszCommand};
    if (strcmp(pszCommand, "forget") == 0)
      args.push_back("k");
    ENDED run = Ctl(args);
    EXPECT_EQ(run.status, args.size() == 1 && strcmp(pszCommand, "clear") != 0 ? 0 : 1);
    EXPECT_TRUE(IsEmptyDir(dir));
    EXPECT_EQ(LiveKeepers(), std::vector<pid_t>{});
  }
  ENDED status = Ctl({"status"});
  EXPECT_NE(status.out.find("runtime directory: none yet\ncache: none\nkeeper: none\n"),
            std::string::npos);

  // After a clear the directory stays; looking again adds nothing to it.
  Fill("k", "pw");
  EXPECT_EQ(Ctl({"clear"}).status, 0);
  EXPECT_EQ(Probe({"lookup", "k"}).status, 2); // a new, empty cache
  EXPECT_EQ(Ctl({"clear"}).status, 0);
  EXPECT_EQ(Ctl({"clear"}).status, 1);
  std::set<std::string> before = FilesBelow(dir + "/orvex");
  EXPECT_NE(Ctl({"status"}).out.find("cache: none\nkeeper: none\n"), std::string::npos);
  EXPECT_EQ(Ctl({"list"}).out, "0 of 31 entries used\n");
  EXPECT_EQ(FilesBelow(dir + "/orvex"), before);
  EXPECT_EQ(LiveKeepers(), std::vector<pid_t>{});
}

TEST_F(Orvexctl, StatusNamesKeeperDirectoryRulesAndBadLines) {
  Configure("# rules\n"
            "forget-after 90m   # idle\n"
            "forget-on-lock no\n"
            "forget-on-suspend no\n"
            "forget-after\n"
            "forget-after 15x\n"
            "forget-after 0s\n"
            "forget-on-lock maybe\n"
            "remember-forever yes\n"
            "forget-on-lock yes no\n" +
            std::string(300, 'y') + "\n"
            "forget-after 8h\n");
  ENDED status = Ctl({"status"});
  EXPECT_EQ(status.status, 0);
  const std::string conf = config.dir + "/orvex/orvex.conf";
  for (const std::string &line :
       std::vector<std::string>{"runtime directory: none yet\n", "configuration " + conf + ":5: expected a name and one value",
        "configuration " + conf + ":6: a duration is a number and s, m or h",
        "configuration " + conf + ":7: a duration runs from 1s to 576h",
        "configuration " + conf + ":8: the value is yes or no",
        "configuration " + conf + ":9: unknown setting",
        "configuration " + conf + ":10: expected a name and one value",
        "configuration " + conf + ":11: line longer than 255 bytes",
        "configuration: " + conf + "\nforget-after: 8h\nforget-on-lock: no\nforget-on-suspend: no\n",
        std::string("version: ") + ORVEX_VERSION_TEXT + "\n"})
    EXPECT_NE(status.out.find(line), std::string::npos) << line << "\nin:\n" << status.out;
  EXPECT_EQ(status.out.find(":12:"), std::string::npos);

  // A keeper reads the same file, ignoring the bad lines, and runs.
  for (const char *pszKey : {"a", "b"})
    ASSERT_EQ(RunIn(dir, {PROBE_PATH, "fill", pszKey, std::string("pw-") + pszKey}, 30000,
                    {"XDG_CONFIG_HOME=" + config.dir})
                  .status,
              0);
  status = Ctl({"status"});
  EXPECT_NE(status.out.find("runtime directory: " + dir + "/orvex\ncache: 2 of 31 entries used\n"
                            "keeper: running, pid " + std::to_string(KeeperPid()) + "\n"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(Probe({"lookup", "a"}).out, "pw-a");
}

TEST_F(Orvexctl, HelpVersionAndUsage) {
  for (const char *pszProgram : {ORVEXCTL_PATH, ASKPASS_PATH, CREDENTIAL_PATH, RELAY_PATH}) {
    SCOPED_TRACE(pszProgram);
    const char *pszName = strrchr(pszProgram, '/') + 1;
    ENDED version = RunIn(dir, {pszProgram, "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string(pszName) + " (orvex) " + ORVEX_VERSION_TEXT + "\n");
    ENDED help = RunIn(dir, {pszProgram, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find(pszName), std::string::npos);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(RunIn(dir, {"sh", "-c", std::string(pszProgram) + " --help >/dev/full"}).status, 1);
  }
  EXPECT_TRUE(IsEmptyDir(dir));
  // orvex's own argument stays a key.
  Fill("--version", "pw-v");
  EXPECT_EQ(Orvex({"--version"}).out, "pw-v");
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"frobnicate"}, {"forget"}, {"list", "x"}}) {
    ENDED run = Ctl(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("Usage: orvexctl"), std::string::npos);
  }
}

// The system calls of a hit, by name in order: the use mark reads its clock
// without one, and ORVEX_DEBUG adds none, nor a line.
TEST_F(Orvexctl, HitMarksUseWithoutSystemCalls) {
  Fill("k", "pw");
  std::vector<std::string> aCalls[2];
  for (int fDebug : {0, 1}) {
    const std::string trace = config.dir + "/trace" + std::to_string(fDebug);
    ENDED run = RunIn(dir, {"strace", "-f", "-qq", "-o", trace, ORVEX_PATH, "k"}, 30000,
                      {fDebug ? "ORVEX_DEBUG=1" : "ORVEX_DEBUG=0"});
    EXPECT_EQ(run.out, "pw");
    EXPECT_EQ(run.err, "");
    std::ifstream file(trace);
    for (std::string line; std::getline(file, line);) {
      size_t iName = line.find_first_not_of(' ', line.find(' ')); // the pid is padded
      aCalls[fDebug].push_back(line.substr(iName, line.find('(', iName) - iName));
      EXPECT_EQ(line.find("write(2,"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(aCalls[0], aCalls[1]);
  EXPECT_EQ(std::count(aCalls[0].begin(), aCalls[0].end(), "clock_gettime"), 0);
  EXPECT_EQ(std::count(aCalls[0].begin(), aCalls[0].end(), "write"), 1) // the password
      << testing::PrintToString(aCalls[0]);
}

// The keeper's rules. Each waits for its outcome with a bounded poll; a
// rule that must not fire is shown alive after the event has reached the
// keeper, or after a rule of a twin cache has fired.
class Rules : public Orvexctl {
protected:
  std::vector<std::string> env; // what the runs that start keepers are given

  ENDED Run(std::vector<std::string> argv) { return RunIn(dir, argv, 30000, env); }

  void SetUp() override {
    Orvexctl::SetUp();
    env = {"XDG_CONFIG_HOME=" + config.dir};
  }

  pid_t FillAndFindKeeper(const std::string &key) {
    EXPECT_EQ(Run({PROBE_PATH, "fill", key, "pw-" + key}).status, 0);
    pid_t pid = (pid_t)KeeperPid();
    EXPECT_GT(pid, 0);
    return pid;
  }

  bool Forgotten(pid_t pidKeeper) {
    return WaitFor([&] { return !IsAlive(pidKeeper); }, 20000) &&
           Probe({"lookup", "k"}).status == 2;
  }
};

TEST_F(Rules, ForgetAfterCountsFromTheLastUse) {
  PRIVATEDIR twin(dir.c_str()); // the same cache without the rule
  Configure("forget-after 2s\nforget-after soon\n"); // a bad line is ignored
  pid_t pidKeeper = FillAndFindKeeper("k");
  ENDED untimed = RunIn(twin.dir, {PROBE_PATH, "fill", "k", "pw"}, 30000,
                        {"XDG_CONFIG_HOME=" + config.dir + "/none"});
  ASSERT_EQ(untimed.status, 0);
  // Hits keep it: each marks the cache used.
  long long msEnd = NowMs() + 5000;
  while (NowMs() < msEnd) {
    ASSERT_EQ(Probe({"lookup", "k"}).out, "pw-k");
    usleep(200000);
  }
  EXPECT_TRUE(IsAlive(pidKeeper));
  // A run holding the block keeps it, but nothing of a password in it.
  pid_t holder = StartProbe("hold");
  EXPECT_TRUE(WaitFor([&] { return !IsAlive(pidKeeper); }, 20000));
  PWCACHE cache;
  ASSERT_TRUE(ReadCache(dir, &cache));
  EXPECT_EQ(cache.cEntries, 0);
  EXPECT_EQ(std::string((char *)&cache, sizeof cache).find("pw-k"), std::string::npos);
  KillAndReap(holder);
  EXPECT_EQ(Probe({"lookup", "k"}).status, 2);
  EXPECT_EQ(RunIn(twin.dir, {PROBE_PATH, "lookup", "k"}).out, "pw");
  RunIn(twin.dir, {PROBE_PATH, "/clear"});
  RunIn(twin.dir, {ORVEX_PATH, "/clear"});
}

// A private bus daemon as the system bus, and logind's stand-in on it.
class Logind : public Rules {
protected:
  PRIVATEDIR busDir;
  CHILD daemon, standin;

  void SetUp() override {
    Rules::SetUp();
    daemon = Start({"dbus-daemon", "--config-file=" BUS_CONFIG_PATH, "--nofork", "--print-address",
                    "--address=unix:path=" + busDir.dir + "/bus"},
                   Environment({}), PIPE_STDERR); // its one complaint, about fd limits
    std::string address = ReadLine(daemon.fdOut);
    ASSERT_EQ(address.rfind("unix:", 0), 0u) << address;
    env.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
    standin = Start({"/usr/bin/python3", STANDIN_PATH}, Environment({env.back()}), PIPE_STDIN);
    ASSERT_EQ(ReadLine(standin.fdOut), "ready");
  }

  void TearDown() override {
    StopChild(&standin);
    StopChild(&daemon);
    Rules::TearDown();
  }

  void Send(const std::string &command) {
    std::string line = command + "\n";
    ASSERT_EQ(write(standin.fdIn, line.data(), line.size()), (ssize_t)line.size());
  }

  // The next call the stand-in answers, as "call NAME [ARG]".
  std::string NextCall() { return ReadLine(standin.fdOut, 20000); }

  // How many delay locks on sleep are held, once the calls before are read.
  std::string HeldInhibitors() {
    Send("inhibitors");
    std::string line;
    while ((line = NextCall()).rfind("call ", 0) == 0) {
    }
    return line;
  }
};

struct EVENTCASE {
  const char *pszWhat;
  const char *pszConfig;
  const char *pszSession; // XDG_SESSION_ID passed, or NULL
  std::vector<std::string> calls; // what the keeper asks first
  const char *pszEvent;
  bool fForgets;
};

// A case that must not forget sends a LockedHint of false after its event
// when the keeper watches locking: once the keeper has asked for the
// property, it has handled the event before it and is seen alive.
TEST_F(Logind, SessionLockAndSleepForgetWhenAsked) {
  const EVENTCASE acase[] = {
      {"Lock signal", "forget-on-lock yes\n", "c1",
       {"call GetSession c1", "call Get LockedHint"}, "lock", true},
      {"LockedHint true", "forget-on-lock yes\n", "c1",
       {"call GetSession c1", "call Get LockedHint"}, "locked-hint", true},
      {"session found by process", "forget-on-lock yes\n", nullptr,
       {"call GetSessionByPID", "call Get LockedHint"}, "lock", true},
      {"PrepareForSleep(true)", "forget-on-suspend yes\n", "c1", {"call Inhibit sleep delay"},
       "sleep", true},
      {"PrepareForSleep(false)", "forget-on-suspend yes\nforget-on-lock yes\n", "c1",
       {"call GetSession c1", "call Get LockedHint", "call Inhibit sleep delay"}, "wake", false},
      {"sleep with only the lock rule", "forget-on-lock yes\nforget-on-suspend no\n", "c1",
       {"call GetSession c1", "call Get LockedHint"}, "sleep", false},
      {"LockedHint false", "forget-on-lock yes\n", "c1",
       {"call GetSession c1", "call Get LockedHint"}, "unlocked-hint", false},
  };
  for (const EVENTCASE &c : acase) {
    SCOPED_TRACE(c.pszWhat);
    Configure(c.pszConfig);
    std::vector<std::string> envSaved = env;
    if (c.pszSession)
      env.push_back(std::string("XDG_SESSION_ID=") + c.pszSession);
    pid_t pidKeeper = FillAndFindKeeper("k");
    for (const std::string &call : c.calls)
      EXPECT_EQ(NextCall(), call);
    Send(c.pszEvent);
    if (c.fForgets) {
      EXPECT_TRUE(Forgotten(pidKeeper));
    } else {
      Send("unlocked-hint");
      EXPECT_EQ(NextCall(), "call Get LockedHint");
      EXPECT_TRUE(IsAlive(pidKeeper));
      EXPECT_EQ(Probe({"lookup", "k"}).out, "pw-k");
    }
    // A delay lock on sleep ends with its keeper.
    bool fInhibits = !c.fForgets && c.calls.back() == "call Inhibit sleep delay";
    EXPECT_EQ(HeldInhibitors(), fInhibits ? "inhibitors 1" : "inhibitors 0");
    Ctl({"clear"}); // no EndChildren here: the bus and its stand-in are children too
    Send("unlocked-hint"); // the next keeper starts unlocked
    EXPECT_EQ(HeldInhibitors(), "inhibitors 0");
    env = envSaved;
  }
}

// Without a rule's line the keeper never reaches for the bus at all.
TEST_F(Logind, NoRuleNoBus) {
  Configure("# forget-on-lock yes\n# forget-on-suspend yes\n");
  env.push_back("XDG_SESSION_ID=c1");
  pid_t pidKeeper = FillAndFindKeeper("k");
  Send("lock");
  Send("sleep");
  Send("inhibitors");
  EXPECT_EQ(NextCall(), "inhibitors 0"); // no call came before it
  EXPECT_TRUE(IsAlive(pidKeeper));
  EXPECT_EQ(Probe({"lookup", "k"}).out, "pw-k");
}

// A bus lost while the keeper listens can tell it of no lock any more: the
// rule then forgets at once, as one that could never be kept does.
TEST_F(Logind, LostBusForgets) {
  Configure("forget-on-lock yes\n");
  env.push_back("XDG_SESSION_ID=c1");
  pid_t pidKeeper = FillAndFindKeeper("k");
  EXPECT_EQ(NextCall(), "call GetSession c1");
  EXPECT_EQ(NextCall(), "call Get LockedHint");
  StopChild(&daemon);
  EXPECT_TRUE(Forgotten(pidKeeper));
}

// A rule that cannot be kept, with no system bus to hear logind on,
// forgets at once; a session logind does not know is looked for as the
// user's display session.
TEST_F(Logind, RuleThatCannotBeKeptForgets) {
  Configure("forget-on-lock yes\n");
  env.push_back("XDG_SESSION_ID=c9");
  pid_t pidKeeper = FillAndFindKeeper("k");
  EXPECT_EQ(NextCall(), "call GetSession c9");
  EXPECT_EQ(NextCall(), "call Get Display");
  EXPECT_EQ(NextCall(), "call Get LockedHint");
  Send("lock");
  EXPECT_TRUE(Forgotten(pidKeeper));

  ASSERT_EQ(Ctl({"clear"}).status, 0); // the lookup's own keeper
  env = {"XDG_CONFIG_HOME=" + config.dir, "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + busDir.dir + "/none"};
  ASSERT_EQ(Run({PROBE_PATH, "fill", "k", "pw-k"}).status, 0);
  EXPECT_TRUE(WaitFor([] { return LiveKeepers().empty(); }, 20000));
  EXPECT_EQ(Probe({"lookup", "k"}).status, 2);
}

} // namespace
