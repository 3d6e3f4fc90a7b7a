// The cache under attack and bad luck: kills at awkward moments, removed
// names, keepers started late or by hand, callers that do not read.
#include "testsupport/cache_fixture.h"
#include "child.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace {

// The environment that preloads the fault library with these settings.
std::vector<std::string> Fault(std::vector<std::string> settings) {
  settings.push_back(std::string("LD_PRELOAD=") + FAULT_PATH);
  return settings;
}

bool AnyRunning(const std::vector<pid_t> &pids) {
  return std::any_of(pids.begin(), pids.end(), IsAlive);
}

struct IDENTITYCASE {
  const char *pszWhat;
  // Leaves a cache holding k = pw; returns the keepers that must end by
  // themselves.
  std::function<std::vector<pid_t>()> setUp;
};

// One cache, one keeper: whatever happened before, a clear that reports
// success leaves no keeper and no password behind. A keeper whose names
// were removed, or that has no cache of its starter to keep, ends by
// itself.
TEST_F(CacheTest, ClearSucceedsOnlyWithNoKeeperLeft) {
  const IDENTITYCASE acase[] = {
      {"creator killed before its keeper attaches",
       [&] {
         // The keeper comes up a second late and finds a cache that
         // another run made meanwhile.
         ENDED killed = RunIn(dir, {ORVEX_PATH, "k"}, 30000,
                            Fault({"ORVEX_FAULT_KILL=posix_spawn", "ORVEX_FAULT_KEEPER_DELAY=1000"}));
         EXPECT_EQ(killed.status, 128 + SIGKILL);
         // Adopted at once, but named only once its exec has set up its
         // arguments.
         std::vector<pid_t> late;
         EXPECT_TRUE(WaitFor([&] { return (late = LiveKeepers()).size() == 1; }));
         Fill("k", "pw");
         return late;
       }},
      {"runtime directory removed",
       [&] {
         Fill("k", "pw");
         std::vector<pid_t> keepers = LiveKeepers();
         RemoveTree(dir + "/orvex");
         return keepers;
       }},
      {"session file removed",
       [&] {
         Fill("k", "pw");
         std::vector<pid_t> keepers = LiveKeepers();
         EXPECT_EQ(unlink((dir + "/orvex/.sessions").c_str()), 0);
         return keepers;
       }},
      {"runtime directory renamed",
       [&] {
         Fill("k", "pw");
         std::vector<pid_t> keepers = LiveKeepers();
         EXPECT_EQ(rename((dir + "/orvex").c_str(), (dir + "/old").c_str()), 0);
         return keepers;
       }},
      {"/server by hand",
       [&] {
         Fill("k", "pw");
         int fd;
         pid_t byHand = StartIn(dir, {ORVEX_PATH, "/server"}, &fd);
         EXPECT_EQ(AwaitExit(byHand, 10000), 1);
         close(fd);
         return std::vector<pid_t>{byHand};
       }},
  };
  for (const IDENTITYCASE &c : acase) {
    SCOPED_TRACE(c.pszWhat);
    std::vector<pid_t> doomed = c.setUp();
    EXPECT_TRUE(WaitFor([&] { return !AnyRunning(doomed); }));
    Orvex({"k"});
    EXPECT_EQ(Orvex({"/clear"}).status, 0);
    EXPECT_EQ(LiveKeepers(), std::vector<pid_t>{});
    EXPECT_EQ(Orvex({"k"}).out, "");
    Orvex({"/clear"});
    EndChildren();
    RemoveTree(dir + "/old");
  }
}

// Standard output that takes nothing: a pipe already full, or a terminal
// stopped with Ctrl-S.
struct BLOCKEDOUTPUT {
  const char *pszWhat;
  int fdRead;  // where the output shows once unblocked
  int fdWrite; // orvex's standard output
  bool (*pfnResume)(int fdRead);
};

BLOCKEDOUTPUT FullPipe(void) {
  int afd[2];
  EXPECT_EQ(pipe2(afd, O_CLOEXEC), 0);
  int cb = fcntl(afd[1], F_SETPIPE_SZ, 4096);
  EXPECT_EQ(write(afd[1], std::string(cb, 'x').data(), cb), cb);
  // Reading is all it takes.
  return {"full pipe", afd[0], afd[1], [](int) { return true; }};
}

BLOCKEDOUTPUT StoppedTerminal(void) {
  int fdMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_TRUE(fdMaster >= 0 && grantpt(fdMaster) == 0 && unlockpt(fdMaster) == 0);
  int fdSlave = open(ptsname(fdMaster), O_RDWR | O_NOCTTY | O_CLOEXEC);
  EXPECT_EQ(write(fdMaster, "\x13", 1), 1); // Ctrl-S: output stops
  // Ctrl-Q: output goes on.
  return {"stopped terminal", fdMaster, fdSlave, [](int fd) { return write(fd, "\x11", 1) == 1; }};
}

// Reads what the unblocked writer wrote until it contains text.
bool Shows(int fd, const std::string &text) {
  std::string seen;
  return WaitFor([&] { return (seen += ReadOutput(fd, 100)).find(text) != std::string::npos; });
}

// A hit whose caller does not read holds up no other run: not another
// hit, not a clear. Once the caller reads, the hit ends normally.
TEST_F(CacheTest, BlockedWriterHoldsUpNoOtherRun) {
  const std::function<BLOCKEDOUTPUT()> apfnOutput[] = {FullPipe, StoppedTerminal};
  struct ACTION {
    const char *pszWhat;
    const char *pszArg;
    const char *pszOut;
  } aaction[] = {{"concurrent hit", "k", "pw"}, {"clear", "/clear", ""}};
  for (const auto &pfnOutput : apfnOutput) {
    for (const ACTION &action : aaction) {
      BLOCKEDOUTPUT output = pfnOutput();
      SCOPED_TRACE(std::string(output.pszWhat) + ", " + action.pszWhat);
      Fill("k", "pw");
      pid_t writer = StartWithOutput(dir, {ORVEX_PATH, "k"}, output.fdWrite);
      close(output.fdWrite);
      EXPECT_TRUE(WaitFor([&] { return IsWriting(writer); }));

      ENDED run = RunIn(dir, {ORVEX_PATH, action.pszArg}, 10000);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, action.pszOut);

      EXPECT_TRUE(output.pfnResume(output.fdRead));
      EXPECT_TRUE(Shows(output.fdRead, "pw"));
      EXPECT_EQ(AwaitExit(writer), 0);
      close(output.fdRead);
      Orvex({"/clear"});
      EndChildren();
    }
  }
}

// A creator whose keeper ends before posting goes on at once instead of
// waiting out the start timeout, and leaves no process behind.
TEST_F(CacheTest, KeeperEndingBeforePostIsNoticedAtOnce) {
  // Every keeper fails to mark itself on a session file it may not use.
  PRIVATEDIR refusedDir(dir.c_str());
  const std::string &dirRefused = refusedDir.dir;
  ASSERT_EQ(mkdir((dirRefused + "/orvex").c_str(), 0700), 0);
  int fd = open((dirRefused + "/orvex/.sessions").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  ENDED refused = RunIn(dirRefused, {ORVEX_PATH, "k"}, 10000);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(LiveKeepers(), std::vector<pid_t>{});

  // A keeper killed while it starts up.
  pid_t creator = StartIn(dir, {ORVEX_PATH, "k"}, &fd, Fault({"ORVEX_FAULT_KEEPER_DELAY=60000"}));
  pid_t keeper = -1;
  ASSERT_TRUE(WaitFor([&] { return (keeper = ChildOf(creator)) > 0; }));
  kill(keeper, SIGKILL);
  EXPECT_EQ(AwaitExit(creator, 10000), 0);
  close(fd);
  EXPECT_EQ(LiveKeepers(), std::vector<pid_t>{});
}

// A run that takes the new mutex between its creation and its creator's
// first hold, and keeps it, leaves the creator without it; the creator
// must not fail.
TEST_F(CacheTest, MutexIsOwnedFromItsCreation) {
  int fd;
  pid_t creator = StartIn(dir, {ORVEX_PATH, "k"}, &fd, Fault({"ORVEX_FAULT_LOCK_DELAY=500"}));
  ASSERT_TRUE(WaitFor([&] { return access((dir + "/orvex/sem32.orvex.mtx").c_str(), F_OK) == 0; }));
  // Held until the creator has either failed or made the block, which a
  // keeper (started by either run) then keeps.
  pid_t locker = StartProbe("lock");
  EXPECT_TRUE(WaitFor([&] { return !IsAlive(creator) || KeeperPid() != 0; }));
  KillAndReap(locker);
  EXPECT_EQ(AwaitExit(creator), 0);
  close(fd);
  EXPECT_EQ(LiveKeepers().size(), 1u);
}

// A creator killed at any step of making the segment leaves none behind
// once the next run has found its stale name.
TEST_F(CacheTest, KilledCreatorLeavesNoSegment) {
  const char *apszKilledAfter[] = {"shmget", "shmat", "shmctl"};
  for (const char *pszCall : apszKilledAfter) {
    SCOPED_TRACE(pszCall);
    int fd;
    pid_t creator = StartIn(dir, {ORVEX_PATH, "k"}, &fd, Fault({std::string("ORVEX_FAULT_KILL=") + pszCall}));
    EXPECT_EQ(AwaitExit(creator), -1);
    close(fd);
    EXPECT_EQ(Orvex({"k"}).status, 0);
    EXPECT_EQ(SegmentsCreatedBy(creator), 0);
    EXPECT_EQ(LiveKeepers().size(), 1u);
    Orvex({"/clear"});
    EndChildren();
  }
}

// The cache's name still held by a process on its way out, after what it
// named is gone: the next run is a first run (a new block and keeper), not
// a failure.
TEST_F(CacheTest, NameHeldOnTheWayOutIsNoFailure) {
  const std::pair<const char *, std::function<void()>> acase[] = {
      {"last holder ending",
       [&] {
         Fill("k", "pw");
         std::vector<pid_t> keepers = LiveKeepers();
         ASSERT_EQ(keepers.size(), 1u);
         KillAndReap(keepers[0]);
       }},
      {"creator killed half-way",
       [&] {
         int fd;
         pid_t creator = StartIn(dir, {ORVEX_PATH, "k"}, &fd, Fault({"ORVEX_FAULT_KILL=shmget"}));
         EXPECT_EQ(AwaitExit(creator), -1);
         close(fd);
       }},
  };
  for (const auto &[pszWhat, setUp] : acase) {
    SCOPED_TRACE(pszWhat);
    // Taken before the end, as the ending holder took it.
    int fdHold = HoldNameFile(dir, "sharemem.orvex.cache");
    if (fdHold < 0) {
      Fill("k", "pw");
      fdHold = HoldNameFile(dir, "sharemem.orvex.cache");
    }
    ASSERT_GE(fdHold, 0);
    setUp();
    ENDED run = Orvex({"k"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(LiveKeepers().size(), 1u);
    close(fdHold);
    Orvex({"/clear"});
    EndChildren();
  }
}

// A run that found the block of a cold start whose keeper is not up yet,
// and remembered an answer there, makes sure the block is kept when that
// cold start dies before starting its keeper.
TEST_F(CacheTest, AnswerAfterKilledColdStartIsKept) {
  int fdCreator, fdFiller;
  pid_t creator = StartIn(dir, {ORVEX_PATH, "k"}, &fdCreator, Fault({"ORVEX_FAULT_STOP=posix_spawn"}));
  ASSERT_TRUE(WaitFor([&] { return IsStopped(creator); }));
  int idShm = CacheSegmentId(dir);
  pid_t filler = StartIn(dir, {PROBE_PATH, "fill", "k", "pw"}, &fdFiller);
  EXPECT_TRUE(WaitFor([&] { return !IsAlive(filler) || SegmentAttachments(idShm) == 2; }));
  KillAndReap(creator);
  EXPECT_EQ(AwaitExit(filler), 0);
  EXPECT_EQ(Orvex({"k"}).out, "pw");
  EXPECT_EQ(LiveKeepers().size(), 1u);
  close(fdCreator);
  close(fdFiller);
}

// Hits racing a clear and a killed keeper: each finds the block and its
// password, or acts as a first run (no window here: nothing printed);
// none fails.
TEST_F(CacheTest, HitsRacingClearAndKilledKeeperNeverFail) {
  for (int iRound = 0; iRound < 20; iRound++) {
    SCOPED_TRACE(iRound);
    Fill("k", "pw");
    std::vector<pid_t> keepers = LiveKeepers();
    std::vector<pid_t> hits;
    std::vector<int> outs;
    for (int i = 0; i < 12; i++) {
      int fd;
      hits.push_back(StartIn(dir, {ORVEX_PATH, "k"}, &fd));
      outs.push_back(fd);
      if (i == 4 && iRound % 2 == 0)
        RunIn(dir, {ORVEX_PATH, "/clear"});
      if (i == 8 && iRound % 2 == 1 && !keepers.empty())
        kill(keepers[0], SIGKILL);
    }
    for (size_t i = 0; i < hits.size(); i++) {
      EXPECT_EQ(AwaitExit(hits[i]), 0);
      std::string out = ReadOutput(outs[i]);
      EXPECT_TRUE(out == "pw" || out == "") << out;
      close(outs[i]);
    }
    Orvex({"/clear"});
    EndChildren();
  }
}

// Every program hides its memory from dumps and from processes of the same
// user before anything can reach a password, whatever it is asked: the
// guard still holds when main has returned.
TEST_F(CacheTest, EveryProgramHidesItsMemory) {
  Fill("k", "pw");
  const std::vector<std::string> aargv[] = {
      {ORVEX_PATH, "k"},        {ORVEX_PATH, "/clear"},     {ORVEX_PATH},
      {ASKPASS_PATH, "Prompt"}, {CREDENTIAL_PATH, "erase"}, {PROBE_PATH, "lookup", "k"},
  };
  for (const std::vector<std::string> &argv : aargv) {
    SCOPED_TRACE(argv[0] + " " + argv.back());
    EXPECT_EQ(RunIn(dir, argv, 30000, Fault({"ORVEX_FAULT_SHOW_GUARD=1"})).err,
              "dumpable 0 core 0\n");
  }
}

} // namespace
