// The shared cache and its keeper, seen from outside: real runs, real
// shared memory, other processes and another user.
#include "testsupport/cache_fixture.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Only one of many simultaneous first runs creates the block and starts a
// keeper; the others wait for the creation and then find it.
TEST_F(CacheTest, ConcurrentFirstRunsStartOneKeeper) {
  for (const ENDED &run : RunManyIn(dir, {ORVEX_PATH, "k"}, 60))
    EXPECT_EQ(run.status, 0);
  std::vector<pid_t> keepers = LiveKeepers();
  ASSERT_EQ(keepers.size(), 1u);
  EXPECT_EQ(KeeperPid(), (uint32_t)keepers[0]);
  Fill("k", "pw");
  for (const ENDED &run : RunManyIn(dir, {ORVEX_PATH, "k"}, 60))
    EXPECT_EQ(run.out, "pw");
}

// Runs that still hold the block keep it and its passwords after a clear;
// the next run after them finds a new, empty block.
TEST_F(CacheTest, ClearWhileAnotherRunHoldsTheBlock) {
  Fill("k", "pw");
  pid_t holder = StartProbe("hold");
  EXPECT_EQ(Orvex({"/clear"}).status, 0);
  EXPECT_TRUE(LiveKeepers().empty());
  EXPECT_EQ(Orvex({"k"}).out, "pw");
  EXPECT_TRUE(LiveKeepers().empty());

  KillAndReap(holder);
  EXPECT_EQ(Probe({"lookup", "k"}).status, 2);
  EXPECT_EQ(LiveKeepers().size(), 1u);
}

// A clear ends nothing but a live keeper of this very cache: whatever else
// pidKeeper names survives, and the clear fails.
TEST_F(CacheTest, ClearEndsOnlyThisCachesKeeper) {
  Fill("k", "pw");
  pid_t holder = StartProbe("hold");
  std::vector<pid_t> keepers = LiveKeepers();
  ASSERT_EQ(keepers.size(), 1u);

  PRIVATEDIR otherDir(dir.c_str());
  const std::string &dirOther = otherDir.dir;
  RunIn(dirOther, {ORVEX_PATH, "k"});
  std::vector<pid_t> all = LiveKeepers();
  pid_t otherKeeper = all[0] == keepers[0] ? all[1] : all[0];
  int fd;
  pid_t unrelated = StartIn(dir, {"/bin/sleep", "600"}, &fd);

  const std::pair<const char *, pid_t> acase[] = {
      {"no keeper recorded yet", 0},
      {"keeper of another cache", otherKeeper},
      {"unrelated process", unrelated},
  };
  for (const auto &[pszWhat, pid] : acase) {
    SCOPED_TRACE(pszWhat);
    ASSERT_TRUE(SetKeeperPid(dir, (uint32_t)pid));
    EXPECT_EQ(Orvex({"/clear"}).status, 1);
    EXPECT_TRUE(pid == 0 || IsAlive(pid));
    EXPECT_TRUE(IsAlive(keepers[0]));
  }

  // Ended by other means while the block lives on; its id now names an
  // unrelated process.
  KillAndReap(keepers[0]);
  EXPECT_EQ(Orvex({"/clear"}).status, 1);
  ASSERT_TRUE(SetKeeperPid(dir, (uint32_t)unrelated));
  EXPECT_EQ(Orvex({"/clear"}).status, 1);
  EXPECT_TRUE(IsAlive(unrelated));
  EXPECT_EQ(Orvex({"k"}).out, "pw");

  RunIn(dirOther, {ORVEX_PATH, "/clear"});
  KillAndReap(holder);
}

// The platform hands a lock left by a killed holder to the next requester.
TEST_F(CacheTest, KilledLockHolderDoesNotBlock) {
  Fill("k", "pw");
  pid_t locker = StartProbe("lock");
  KillAndReap(locker);
  ENDED run = Orvex({"k"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "pw");
}

// pw=$(orvex k) ends with orvex even when the caller hands down extra
// descriptors of the pipe: the keeper it starts holds none of them.
TEST_F(CacheTest, KeeperHoldsNoCallerDescriptor) {
  ENDED run = RunIn(dir,
                  {"/bin/sh", "-c", "pw=$(\"$0\" k 3>&1 4>&1 5>&1); printf '%s' \"$pw\"", ORVEX_PATH},
                  20000);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(LiveKeepers().size(), 1u);
}

// A caller whose environment repeats a name passed on to the keeper (more
// often than the keeper's environment has room for) still gets its keeper.
TEST_F(CacheTest, RepeatedEnvironmentNamesStillStartAKeeper) {
  std::vector<std::string> env(40, "XDG_SESSION_ID=1");
  EXPECT_EQ(RunIn(dir, {ORVEX_PATH, "k"}, 20000, env).status, 0);
  EXPECT_EQ(LiveKeepers().size(), 1u);
}

// No byte of a password is left once the last holder has ended, however it
// ended, and no file ever holds one.
TEST_F(CacheTest, NoPasswordOutlivesTheLastHolder) {
  const std::string secret = "s3cret-that-must-vanish";
  Fill("k", secret);
  int idFirst = CacheSegmentId(dir);
  EXPECT_TRUE(SegmentExists(idFirst));
  pid_t holder = StartProbe("hold");
  EXPECT_EQ(Orvex({"/clear"}).status, 0);
  EXPECT_TRUE(SegmentExists(idFirst));
  KillAndReap(holder);
  EXPECT_FALSE(SegmentExists(idFirst));

  Fill("k", secret);
  int idSecond = CacheSegmentId(dir);
  std::vector<pid_t> keepers = LiveKeepers();
  ASSERT_EQ(keepers.size(), 1u);
  KillAndReap(keepers[0]);
  EXPECT_FALSE(SegmentExists(idSecond));
  EXPECT_FALSE(TreeContains(dir, secret));
}

// Symlinks, other owners and open modes in the runtime directory are
// refused, never used or repaired.
TEST_F(CacheTest, RuntimeDirectoryMustBePrivate) {
  struct REFUSAL {
    const char *pszWhat;
    const char *pszSetUp;
  };
  const REFUSAL acase[] = {
      {"directory is a symlink", "mkdir elsewhere && ln -s elsewhere orvex"},
      {"directory open to the group", "mkdir -m 0750 orvex"},
      {"mutex name is a symlink", "mkdir -m 0700 orvex && ln -s ../x orvex/sem32.orvex.mtx"},
      {"lock file is a symlink", "mkdir -m 0700 orvex && ln -s ../x orvex/.lock"},
      {"lock file readable by others", "mkdir -m 0700 orvex && touch orvex/.lock && chmod 644 orvex/.lock"},
  };
  for (const REFUSAL &c : acase) {
    SCOPED_TRACE(c.pszWhat);
    PRIVATEDIR caseDir(dir.c_str());
    const std::string &dirCase = caseDir.dir;
    ASSERT_EQ(RunIn(dirCase, {"/bin/sh", "-c", std::string("cd \"$XDG_RUNTIME_DIR\" && ") + c.pszSetUp}).status, 0);
    ENDED run = RunIn(dirCase, {ORVEX_PATH, "k"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(LiveKeepers().empty());
  }
}

// Another user reaches none of the objects: not the files, not the
// segment, and its own runs meet only its own cache.
TEST_F(CacheTest, AnotherUserIsDenied) {
  if (getuid() != 0)
    GTEST_SKIP() << "needs root to run as another user (setpriv to nobody)";
  // nobody's own runtime directory sits in one that nobody may pass
  // through but not list, beside copies of the programs it runs: the build
  // tree may be out of its reach.
  const uid_t uidNobody = 65534;
  PRIVATEDIR passage("/tmp");
  ASSERT_EQ(chmod(passage.dir.c_str(), 0711), 0);
  PRIVATEDIR nobodyDir(passage.dir.c_str(), uidNobody);
  const std::string &dirNobody = nobodyDir.dir;
  ASSERT_FALSE(dirNobody.empty());
  const std::string orvex = passage.dir + "/orvex", shmattach = passage.dir + "/shmattach";
  ASSERT_EQ(Sh("cp " ORVEX_PATH " " SHMATTACH_PATH " " + passage.dir + " && echo ok"), "ok");

  // A runtime directory handed to another user is refused, not used.
  PRIVATEDIR givenDir(dir.c_str());
  const std::string &dirGiven = givenDir.dir;
  ASSERT_EQ(RunIn(dirGiven, {"/bin/sh", "-c", "mkdir -m 0700 \"$XDG_RUNTIME_DIR/orvex\" && "
                                              "chown 65534 \"$XDG_RUNTIME_DIR/orvex\""}).status, 0);
  EXPECT_EQ(RunIn(dirGiven, {ORVEX_PATH, "k"}).status, 1);

  Fill("k", "root's secret");
  EXPECT_EQ(AttachDeniedAs(shmattach, uidNobody, CacheSegmentId(dir)), 0);
  EXPECT_FALSE(CanReadAs(uidNobody, dir + "/orvex/sharemem.orvex.cache"));

  ENDED run = RunIn(dirNobody, AsUser(uidNobody, uidNobody, {orvex, "k"}));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(LiveKeepers().size(), 2u);
  EXPECT_EQ(RunIn(dirNobody, AsUser(uidNobody, uidNobody, {orvex, "/clear"})).status, 0);
  EXPECT_EQ(LiveKeepers().size(), 1u);
  EXPECT_EQ(Orvex({"k"}).out, "root's secret");
}

// Forgetting one key moves the later entries down in order and wipes the
// freed slots: lookups still find the first of each key, and a key added
// twice is forgotten whole.
TEST_F(CacheTest, ForgetMovesLaterEntriesDown) {
  for (const auto &[key, password] : {std::pair{"a", "1"}, {"b", "2"}, {"c", "3"}, {"b", "4"}, {"d", "5"}})
    Fill(key, password);
  EXPECT_EQ(Probe({"forget", "b"}).status, 0);
  EXPECT_EQ(Probe({"forget", "b"}).status, 2);
  PWCACHE cache;
  ASSERT_TRUE(ReadCache(dir, &cache));
  ASSERT_EQ(cache.cEntries, 3);
  const char *apszLeft[][2] = {{"a", "1"}, {"c", "3"}, {"d", "5"}};
  for (int i = 0; i < 3; i++) {
    EXPECT_STREQ(cache.aEntry[i].szKey, apszLeft[i][0]);
    EXPECT_STREQ(cache.aEntry[i].szPassword, apszLeft[i][1]);
  }
  static const PWENTRY entryWiped = {};
  for (int i = 3; i < 5; i++)
    EXPECT_EQ(memcmp(&cache.aEntry[i], &entryWiped, sizeof entryWiped), 0) << "slot " << i;
  EXPECT_EQ(Orvex({"d"}).out, "5");
  EXPECT_EQ(Probe({"lookup", "b"}).status, 2);
}

} // namespace
