// What every orvex test starts from: a fresh private runtime directory, and
// no process of its own left behind at the end.
#pragma once

#include "cache_support.h"
#include "privatedir.h"

#include <gtest/gtest.h>

class CacheTest : public ::testing::Test {
protected:
  PRIVATEDIR runtime;
  const std::string &dir = runtime.dir;

  void SetUp() override {
    AdoptOrphans();
    ASSERT_FALSE(dir.empty());
  }

  void TearDown() override {
    RunIn(dir, {ORVEX_PATH, "/clear"});
    EndChildren();
  }

  ENDED Orvex(std::vector<std::string> args) {
    args.insert(args.begin(), ORVEX_PATH);
    return RunIn(dir, args);
  }

  ENDED Probe(std::vector<std::string> args) {
    args.insert(args.begin(), PROBE_PATH);
    return RunIn(dir, args);
  }

  // Remembers a password as a confirmed dialog would.
  void Fill(const std::string &key, const std::string &password) {
    ENDED run = Probe({"fill", key, password});
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(run.out, password);
  }

  // Starts a probe that holds or locks the cache, once it is in place.
  pid_t StartProbe(const char *pszMode) {
    int fd;
    pid_t pid = StartIn(dir, {PROBE_PATH, pszMode}, &fd);
    EXPECT_EQ(ReadOutput(fd), "+");
    return pid;
  }

  uint32_t KeeperPid() {
    PWCACHE cache;
    return ReadCache(dir, &cache) ? cache.pidKeeper : 0;
  }
};
