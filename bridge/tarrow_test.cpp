// libtarrow as a host sees it, with the elements as an editor receives them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "relay/queueowner.h"
#include "test_support.h"

namespace {

struct Tarrow : testing::Test {
  PRIVATERUNTIME rt;
  CHILD host = StartHost();
  QUEUEOWNER qo;

  ~Tarrow() override {
    StopChild(&host);
    CloseOwnedQueue(&qo);
  }
  void Own() { ASSERT_EQ(CreateOwnedQueue(&qo, EDITOR_QUEUE_NAME), NO_ERROR); }
  std::string QueuePath() { return rt.strDir + "/queues/wendle/server"; }

  // A bare listening socket where the queue belongs, for owners that
  // misbehave; the directories come from a queue owned and given up.
  int ListenBare(int cBacklog) {
    Own();
    CloseOwnedQueue(&qo);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un sun = {AF_UNIX, {}};
    snprintf(sun.sun_path, sizeof sun.sun_path, "%s", QueuePath().c_str());
    EXPECT_EQ(bind(fd, (sockaddr *)&sun, sizeof sun), 0);
    EXPECT_EQ(listen(fd, cBacklog), 0);
    return fd;
  }

  // Every request the host has sent so far: its calls have returned, so
  // their elements wait in the socket already.
  std::vector<std::string> Drain() {
    std::vector<std::string> vstr;
    REQUEST req;
    const char *pszFault;
    for (QUEUEREAD qr; (qr = ReadOwnedQueue(&qo, 0, nullptr, &req, &pszFault)) != QR_TIMEOUT;) {
      EXPECT_EQ(qr, QR_REQUEST) << pszFault;
      if (qr == QR_REQUEST)
        vstr.push_back(req.pszText), ReleaseRequest(&req);
    }
    return vstr;
  }
};

TEST_F(Tarrow, ExportsTheSixEntryPointsAndNothingElse) {
  std::string strCommand = std::string("nm -D --defined-only ") + TARROW_LIBRARY_PATH;
  FILE *pf = popen(strCommand.c_str(), "r");
  std::set<std::string> setNames;
  char szAddress[64], szType[8], szName[256];
  while (fscanf(pf, "%63s %7s %255s", szAddress, szType, szName) == 3)
    setNames.insert(szName);
  EXPECT_EQ(pclose(pf), 0);
  EXPECT_EQ(setNames, (std::set<std::string>{"EDITConnect", "EDITDisconnect", "EDITFile",
                                             "EDITLocate", "EDITLocateError", "EDITShowWindow"}));
}

TEST_F(Tarrow, FileNamedWithoutEditorIsLocatedOnceItRuns) {
  EXPECT_EQ(Ask(host, "connect"), "1");
  EXPECT_EQ(Ask(host, "show"), "1");
  EXPECT_EQ(Ask(host, "file /src/main.c"), "0");
  EXPECT_EQ(Ask(host, "locate 3"), "0");
  EXPECT_EQ(Ask(host, "disconnect"), "1");
  Own();
  EXPECT_EQ(Ask(host, "locate 5"), "1");
  EXPECT_EQ(Drain(), std::vector<std::string>{"+5 /src/main.c"});
}

// One host, one row after another: what each call answers and what the
// editor receives for it.
TEST_F(Tarrow, EachEntryPointSendsItsRequest) {
  const std::string str259 = "/" + std::string(258, 'n');
  const std::string str260 = "/" + std::string(259, 'n');
  struct ROW {
    std::string strCommand, strAnswer;
    std::vector<std::string> vstrReceived;
  } arow[] = {
      {"locate 4", "0", {}},
      {"locate-error 4", "0", {}},
      {"connect", "1", {}},
      {"show", "1", {}},
      {"disconnect", "1", {}},
      {"file /src/with blank.c", "1", {"/src/with blank.c"}},
      {"locate 0", "1", {"+0 /src/with blank.c"}},
      {"locate -12", "1", {"+-12 /src/with blank.c"}},
      {"locate-error 2147483647", "1", {"+2147483647 /src/with blank.c"}},
      {"locate-error -2147483648", "1", {"+-2147483648 /src/with blank.c"}},
      {"file ", "1", {""}},
      {"locate 3", "0", {}},
      {"file " + str259, "1", {str259}},
      {"locate -1", "1", {"+-1 " + str259}},
      {"file " + str260, "0", {}},
      {"locate 1", "0", {}},
      {"locate-error 1", "0", {}},
  };
  Own();
  for (const ROW &row : arow) {
    SCOPED_TRACE(row.strCommand);
    EXPECT_EQ(Ask(host, row.strCommand), row.strAnswer);
    EXPECT_EQ(Drain(), row.vstrReceived);
  }
}

TEST_F(Tarrow, ElementIsExactAndBlockReadOnly) {
  Own();
  std::string strBefore = Ask(host, "fds");
  ASSERT_EQ(Ask(host, "file abc"), "1");
  EXPECT_EQ(Ask(host, "fds"), strBefore);
  EXPECT_EQ(strBefore.substr(strBefore.find(' ')), " 0") << "the host holds no memfd";

  REQUEST req;
  const char *pszFault;
  ASSERT_EQ(ReadOwnedQueue(&qo, 0, nullptr, &req, &pszFault), QR_REQUEST);
  EXPECT_EQ(req.el.ulRequest, 0u);
  EXPECT_EQ(req.el.cbData, 6u);
  EXPECT_EQ(req.el.ulPriority, 0u);
  char ach[16];
  ASSERT_EQ(pread(req.fdBlock, ach, sizeof ach, 0), 6);
  EXPECT_EQ(std::string(ach, 6), std::string("abc \n\0", 6));
  EXPECT_EQ(fcntl(req.fdBlock, F_GET_SEALS),
            F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);

  EXPECT_EQ(pwrite(req.fdBlock, "X", 1, 0), -1);
  EXPECT_EQ(ftruncate(req.fdBlock, 3), -1);
  EXPECT_EQ(ftruncate(req.fdBlock, 4096), -1);
  EXPECT_EQ(mmap(nullptr, 6, PROT_READ | PROT_WRITE, MAP_SHARED, req.fdBlock, 0), MAP_FAILED);
  void *pv = mmap(nullptr, 6, PROT_READ, MAP_SHARED, req.fdBlock, 0);
  ASSERT_NE(pv, MAP_FAILED);
  EXPECT_EQ(mprotect(pv, 6, PROT_READ | PROT_WRITE), -1);
  munmap(pv, 6);
  EXPECT_EQ(fcntl(req.fdBlock, F_ADD_SEALS, 0), -1) << "the seals cannot change";
  ReleaseRequest(&req);
}

TEST_F(Tarrow, ThirtyTwoThreadsAreEachReceivedOnce) {
  Own();
  ASSERT_EQ(Ask(host, "file /src/t.c"), "1");
  ASSERT_EQ(Drain().size(), 1u);
  ASSERT_EQ(Ask(host, "burst 32 4"), "128");
  std::vector<std::string> vstr = Drain(), vstrExpected;
  for (int i = 0; i < 128; i++)
    vstrExpected.push_back("+" + std::to_string(i) + " /src/t.c");
  std::sort(vstr.begin(), vstr.end());
  std::sort(vstrExpected.begin(), vstrExpected.end());
  EXPECT_EQ(vstr, vstrExpected);
}

TEST_F(Tarrow, ThousandRequestsLeaveNoDescriptor) {
  ASSERT_EQ(Ask(host, "file /src/l.c"), "0");
  std::string strBefore = Ask(host, "fds");
  EXPECT_EQ(Ask(host, "burst 10 100"), "0") << "no editor";
  EXPECT_EQ(Ask(host, "fds"), strBefore);

  Own();
  std::atomic<bool> fStop{false};
  std::set<std::string> setReceived;
  // Reads while the host writes, until the host is done and nothing is left.
  std::thread reader([&] {
    REQUEST req;
    const char *pszFault;
    for (QUEUEREAD qr; (qr = ReadOwnedQueue(&qo, 100, nullptr, &req, &pszFault)) != QR_TIMEOUT || !fStop;)
      if (qr == QR_REQUEST)
        setReceived.insert(req.pszText), ReleaseRequest(&req);
  });
  EXPECT_EQ(Ask(host, "burst 50 20"), "1000");
  fStop = true;
  reader.join();
  EXPECT_EQ(setReceived.size(), 1000u);
  EXPECT_EQ(Ask(host, "fds"), strBefore);
}

// Writers that come and go without an element keep the owner busy, yet a
// read ends once its time is up rather than starting its wait anew.
TEST_F(Tarrow, ReadEndsInTimeWhileWritersComeAndGo) {
  Own();
  std::atomic<bool> fRead{false}, fChurnEnded{false};
  std::thread churn([&] {
    auto tEnd = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    sockaddr_un sun = {AF_UNIX, {}};
    snprintf(sun.sun_path, sizeof sun.sun_path, "%s", QueuePath().c_str());
    while (!fRead && std::chrono::steady_clock::now() < tEnd) {
      // Non-blocking: once the read is over, nobody takes connections any more.
      int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      connect(fd, (sockaddr *)&sun, sizeof sun);
      close(fd);
    }
    fChurnEnded = !fRead;
  });
  REQUEST req;
  const char *pszFault;
  EXPECT_EQ(ReadOwnedQueue(&qo, 200, nullptr, &req, &pszFault), QR_TIMEOUT);
  fRead = true;
  churn.join();
  EXPECT_FALSE(fChurnEnded) << "the read outlasted 20 s of writers";
}

// An owner that never reads still takes every element into its socket; one
// that takes no connection at all fills its backlog, and then connecting
// waits, but only for a bounded time, and the request fails.
TEST_F(Tarrow, OwnerThatNeverReadsDelaysHostBriefly) {
  ASSERT_EQ(Ask(host, "file /src/x.c"), "0");
  Own();
  EXPECT_EQ(Ask(host, "burst 8 4"), "32");
  CloseOwnedQueue(&qo);
  int fd = ListenBare(0);
  auto tStart = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(host, "locate 1"), "1") << "the first fits the backlog";
  EXPECT_EQ(Ask(host, "locate 2"), "0");
  EXPECT_EQ(Ask(host, "locate 3"), "0");
  EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(20)) << "no hang";
  close(fd);
}

// An owner that hangs up at once, before most writers have sent: that must
// not raise SIGPIPE in the host, nor change how it handles signals.
TEST_F(Tarrow, OwnerThatHangsUpLeavesHostAlive) {
  ASSERT_EQ(Ask(host, "file /src/x.c"), "0");
  int fdListen = ListenBare(SOMAXCONN);
  std::thread hangup([&] {
    for (int fd; (fd = accept4(fdListen, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
      shutdown(fd, SHUT_RDWR), close(fd);
  });
  std::string strAnswer = Ask(host, "burst 8 5");
  shutdown(fdListen, SHUT_RDWR); // ends the accept
  hangup.join();
  close(fdListen);
  EXPECT_NE(strAnswer, "<eof>");
  EXPECT_EQ(Ask(host, "signals"), "0") << "dispositions changed";
  int status = StopChild(&host, true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// The writer reaches the queue only through directories private to the
// user: each way one of them can fail refuses the request, and mending it
// lets the next through.
TEST_F(Tarrow, QueueOnlyThroughPrivateDirectories) {
  ASSERT_EQ(Ask(host, "file /src/x.c"), "0");
  Own();
  std::string strQueues = rt.strDir + "/queues", strWendle = strQueues + "/wendle";
  std::string strMoved = strQueues + "/moved";
  struct ROW {
    const char *pszCase;
    std::function<int()> spoil, mend;
  } arow[] = {
      {"runtime directory open to others", [&] { return chmod(rt.strDir.c_str(), 0711); },
       [&] { return chmod(rt.strDir.c_str(), 0700); }},
      {"queues open to the group", [&] { return chmod(strQueues.c_str(), 0750); },
       [&] { return chmod(strQueues.c_str(), 0700); }},
      {"wendle open to others", [&] { return chmod(strWendle.c_str(), 0701); },
       [&] { return chmod(strWendle.c_str(), 0700); }},
      {"wendle a symbolic link",
       [&] { return rename(strWendle.c_str(), strMoved.c_str()) | symlink("moved", strWendle.c_str()); },
       [&] { return unlink(strWendle.c_str()) | rename(strMoved.c_str(), strWendle.c_str()); }},
      {"queues of another user",
       [&] { return chown(strQueues.c_str(), 65534, 65534); },
       [&] { return chown(strQueues.c_str(), geteuid(), getegid()); }},
  };
  for (ROW &row : arow) {
    SCOPED_TRACE(row.pszCase);
    if (row.pszCase == arow[4].pszCase && geteuid() != 0)
      continue; // giving a directory away needs root
    ASSERT_EQ(row.spoil(), 0);
    EXPECT_EQ(Ask(host, "locate 1"), "0");
    ASSERT_EQ(row.mend(), 0);
    EXPECT_EQ(Ask(host, "locate 2"), "1");
    Drain();
  }
}

// A runtime directory whose path is too long for a socket address is
// reached through its descriptor instead.
TEST_F(Tarrow, LongRuntimeDirectoryIsServed) {
  std::string strLong = rt.strDir + "/" + std::string(120, 'd');
  ASSERT_EQ(mkdir(strLong.c_str(), 0700), 0);
  setenv("XDG_RUNTIME_DIR", strLong.c_str(), 1);
  CHILD hostLong = StartHost();
  Own();
  EXPECT_EQ(Ask(hostLong, "file /src/long.c"), "1");
  EXPECT_EQ(Drain(), std::vector<std::string>{"/src/long.c"});
  StopChild(&hostLong);
}

TEST_F(Tarrow, QueueOfAnotherUserIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to start the queue's owner as user nobody with setpriv";
  passwd *ppw = getpwnam("nobody");
  ASSERT_NE(ppw, nullptr);
  // nobody's relay serves in its own runtime directory, from a copy there
  // (the build tree may be out of nobody's reach); its socket is then moved
  // to where our queue belongs, so only the peer check stands guard.
  PRIVATEDIR other("/tmp", ppw->pw_uid);
  const std::string &strOther = other.dir;
  ASSERT_NE(strOther, "");
  std::string strRelay = strOther + "/tarrow-relay";
  std::ofstream(strRelay, std::ios::binary)
      << std::ifstream(TARROW_RELAY_PATH, std::ios::binary).rdbuf();
  ASSERT_EQ(chmod(strRelay.c_str(), 0755), 0);
  setenv("XDG_RUNTIME_DIR", strOther.c_str(), 1);
  CHILD relay = StartChild({strRelay, "--print"}, "nobody");
  setenv("XDG_RUNTIME_DIR", rt.strDir.c_str(), 1);
  ASSERT_EQ(ReadLine(relay.fdErr), "tarrow-relay: serving /queues/wendle/server");
  Own();
  CloseOwnedQueue(&qo);
  ASSERT_EQ(rename((strOther + "/queues/wendle/server").c_str(), QueuePath().c_str()), 0);

  EXPECT_EQ(Ask(host, "file /src/secret.c"), "0");
  EXPECT_EQ(ReadLine(relay.fdOut, 500), "<timeout>");
  StopChild(&relay);
}

} // namespace
