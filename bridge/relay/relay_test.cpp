// tarrow-relay as a user runs it: a real relay process, a real host, and
// editors that are scripts recording how they were called.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tarrow_queue.h"
#include "test_support.h"

namespace {

const char szFakeEditor[] = "#!/bin/sh\n"
                            "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '|%s' \"$a\"; done\n"
                            "  printf '\\n'; } >> \"${0%/*}/argv.log\"\n";

struct Relay : testing::Test {
  PRIVATERUNTIME rt;
  CHILD host = StartHost();
  CHILD relay;
  std::string strBin = rt.strDir + "/bin";

  Relay() {
    mkdir(strBin.c_str(), 0700);
    std::ofstream(strBin + "/fake-editor") << szFakeEditor;
    chmod((strBin + "/fake-editor").c_str(), 0700);
    for (const char *psz : {"emacsclient", "gvim", "code", "kate", "gedit"})
      EXPECT_EQ(symlink("fake-editor", (strBin + "/" + psz).c_str()), 0);
  }
  ~Relay() override {
    StopChild(&relay);
    StopChild(&host);
  }

  void Start(const std::vector<std::string> &vstrArgs) {
    std::string strFirst;
    relay = StartRelay(vstrArgs, &strFirst);
    ASSERT_EQ(strFirst, "tarrow-relay: serving /queues/wendle/server");
  }

  // The calls the fake editors have recorded, once there are cLine of them.
  std::vector<std::string> Recorded(size_t cLine) {
    std::vector<std::string> vstr;
    for (int i = 0; i < 1000 && vstr.size() < cLine; i++) {
      usleep(10000);
      vstr.clear();
      std::ifstream is(strBin + "/argv.log");
      for (std::string str; std::getline(is, str);)
        vstr.push_back(str);
    }
    return vstr;
  }
};

TEST_F(Relay, PrintModeWritesOneRequestPerLine) {
  Start({"--print"});
  EXPECT_EQ(Ask(host, "file /src/a b.c"), "1");
  EXPECT_EQ(Ask(host, "locate -3"), "1");
  EXPECT_EQ(Ask(host, "file "), "1");
  EXPECT_EQ(ReadLine(relay.fdOut), "/src/a b.c");
  EXPECT_EQ(ReadLine(relay.fdOut), "+-3 /src/a b.c");
  EXPECT_EQ(ReadLine(relay.fdOut), "");
}

TEST_F(Relay, PresetsCallTheirEditors) {
  struct ROW {
    const char *pszPreset, *pszOpen, *pszGoto;
  } arow[] = {
      {"emacs", "emacsclient|-n|/src/a b.c", "emacsclient|-n|+7|/src/a b.c"},
      {"gvim", "gvim|--remote-silent|/src/a b.c", "gvim|--remote-silent|+7|/src/a b.c"},
      {"code", "code|-r|/src/a b.c", "code|-r|-g|/src/a b.c:7"},
      {"kate", "kate|/src/a b.c", "kate|-l|7|/src/a b.c"},
      {"gedit", "gedit|/src/a b.c", "gedit|+7|/src/a b.c"},
  };
  setenv("PATH", (strBin + ":" + getenv("PATH")).c_str(), 1);
  std::vector<std::string> vstrExpected;
  for (const ROW &row : arow) {
    SCOPED_TRACE(row.pszPreset);
    Start({"--editor", row.pszPreset});
    EXPECT_EQ(Ask(host, "file /src/a b.c"), "1");
    vstrExpected.push_back(row.pszOpen);
    EXPECT_EQ(Recorded(vstrExpected.size()), vstrExpected) << "open before goto";
    EXPECT_EQ(Ask(host, "locate 7"), "1");
    vstrExpected.push_back(row.pszGoto);
    EXPECT_EQ(Recorded(vstrExpected.size()), vstrExpected);
    EXPECT_EQ(StopChild(&relay), 0) << "a stop signal ends the relay cleanly";
  }
}

// Whatever a name holds, it reaches the editor as (part of) one argument.
TEST_F(Relay, NamesNeverReachAShell) {
  std::string strEditor = strBin + "/fake-editor";
  Start({"--open", strEditor + " open {file}", "--goto", strEditor + " goto +{line} {file}:{line}"});
  std::string strTrap = rt.strDir + "/trapped";
  struct ROW {
    std::string strCommand, strRecorded;
  } arow[] = {
      {"file /src/semi;colon.c", "fake-editor|open|/src/semi;colon.c"},
      {"locate 12", "fake-editor|goto|+12|/src/semi;colon.c:12"},
      {"file /src/$(touch " + strTrap + ").c", "fake-editor|open|/src/$(touch " + strTrap + ").c"},
      {"file /src/`touch " + strTrap + "`.c", "fake-editor|open|/src/`touch " + strTrap + "`.c"},
      {"file /src/it's \"quoted\" & $HOME.c", "fake-editor|open|/src/it's \"quoted\" & $HOME.c"},
      {"locate -5", "fake-editor|goto|+1|/src/it's \"quoted\" & $HOME.c:1"},
      {"file -rf *", "fake-editor|open|./-rf *"},
  };
  std::vector<std::string> vstrExpected;
  for (const ROW &row : arow) {
    EXPECT_EQ(Ask(host, row.strCommand), "1") << row.strCommand;
    vstrExpected.push_back(row.strRecorded);
  }
  EXPECT_EQ(Recorded(vstrExpected.size()), vstrExpected);
  EXPECT_NE(access(strTrap.c_str(), F_OK), 0) << "a shell ran a name";
}

TEST_F(Relay, SecondRelayIsRefusedAndDeadOneReplaced) {
  Start({"--print"});
  std::string strFirst;
  CHILD second = StartRelay({"--print"}, &strFirst);
  EXPECT_EQ(strFirst, "tarrow-relay: the editor queue is served already by a running relay or editor");
  int status = StopChild(&second, true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);

  kill(relay.pid, SIGKILL); // leaves its socket behind
  StopChild(&relay, true);
  Start({"--print"});
  EXPECT_EQ(Ask(host, "file /src/after.c"), "1");
  EXPECT_EQ(ReadLine(relay.fdOut), "/src/after.c");
}

// The real thing: an Emacs server in this test's runtime directory, and the
// relay's emacs preset talking to it through emacsclient.
TEST_F(Relay, EmacsShowsTheLineAsked) {
  std::string strHome = getenv("HOME") ? getenv("HOME") : "/";
  setenv("HOME", rt.strDir.c_str(), 1); // no init file, nothing left behind
  CHILD emacs = StartChild({"emacs", "-Q", "--fg-daemon"});
  std::string strServer = rt.strDir + "/emacs/server";
  for (int i = 0; i < 1000 && access(strServer.c_str(), F_OK) != 0; i++)
    usleep(10000);
  ASSERT_EQ(access(strServer.c_str(), F_OK), 0) << "emacs did not start its server";
  std::string strFile = rt.strDir + "/my file; $(x).txt";
  std::ofstream os(strFile);
  for (int i = 1; i <= 30; i++)
    os << "line " << i << "\n";
  os.close();

  Start({"--editor", "emacs"});
  EXPECT_EQ(Ask(host, "file " + strFile), "1");
  EXPECT_EQ(Ask(host, "locate 12"), "1");
  std::string strLine;
  for (int i = 0; i < 100 && strLine != "12"; i++) {
    usleep(50000);
    CHILD query = StartChild({"emacsclient", "-e",
                              "(with-current-buffer (get-file-buffer \"" + strFile +
                                  "\") (line-number-at-pos))"});
    strLine = ReadLine(query.fdOut);
    StopChild(&query, true);
  }
  EXPECT_EQ(strLine, "12");
  StopChild(&emacs);
  setenv("HOME", strHome.c_str(), 1);
}

// A block as a writer might make it, sealed or not.
int MakeBlock(const std::string &strContent, bool fSeal) {
  int fd = memfd_create("block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_EQ(write(fd, strContent.data(), strContent.size()), (ssize_t)strContent.size());
  if (fSeal)
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
  return fd;
}

void SendRaw(const std::string &strQueue, const std::string &strData, std::vector<int> vfd) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un sun = {AF_UNIX, {}};
  snprintf(sun.sun_path, sizeof sun.sun_path, "%s", strQueue.c_str());
  ASSERT_EQ(connect(fd, (sockaddr *)&sun, sizeof sun), 0);
  iovec iov = {(void *)strData.data(), strData.size()};
  alignas(cmsghdr) char achControl[CMSG_SPACE(4 * sizeof(int))] = {};
  msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  if (!vfd.empty()) {
    msg.msg_control = achControl;
    msg.msg_controllen = CMSG_SPACE(vfd.size() * sizeof(int));
    cmsghdr *pc = CMSG_FIRSTHDR(&msg);
    *pc = cmsghdr{CMSG_LEN(vfd.size() * sizeof(int)), SOL_SOCKET, SCM_RIGHTS};
    memcpy(CMSG_DATA(pc), vfd.data(), vfd.size() * sizeof(int));
  }
  EXPECT_EQ(sendmsg(fd, &msg, MSG_NOSIGNAL), (ssize_t)strData.size());
  close(fd);
  for (int fdBlock : vfd)
    close(fdBlock);
}

std::string Header(uint32_t cbData, size_t cb = sizeof(QUEUEELEMENT)) {
  QUEUEELEMENT el = {0, cbData, 0};
  std::string str((const char *)&el, sizeof el);
  str.resize(cb, '\0');
  return str;
}

int CountDescriptors(pid_t pid) {
  DIR *pdir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  int c = 0;
  while (readdir(pdir))
    c++;
  closedir(pdir);
  return c;
}

TEST_F(Relay, BadElementsAreDroppedAndServingGoesOn) {
  Start({"--print"});
  std::string strQueue = rt.strDir + "/queues/wendle/server";
  const std::string strGood("ok \n", 5); // and its NUL
  int afdPipe[2];
  ASSERT_EQ(pipe2(afdPipe, O_CLOEXEC), 0);
  close(afdPipe[1]);
  struct ROW {
    const char *pszFault;
    std::string strData;
    std::vector<int> vfd;
  } arow[] = {
      {"element without a block", Header(5), {}},
      {"element with more than one descriptor", Header(5),
       {MakeBlock(strGood, true), MakeBlock(strGood, true)}},
      {"element of the wrong size", Header(5, 8), {MakeBlock(strGood, true)}},
      {"element of the wrong size", Header(5, 16), {MakeBlock(strGood, true)}},
      {"block is no memory file", Header(5), {afdPipe[0]}},
      {"block is not sealed", Header(5), {MakeBlock(strGood, false)}},
      {"block size differs from element length", Header(9), {MakeBlock(strGood, true)}},
      {"block size differs from element length", Header(2), {MakeBlock("\n\0", true)}},
      {"block does not end in blank, line feed, NUL", Header(6),
       {MakeBlock(std::string("ok\n\n\0x", 6), true)}},
      {"request text holds a NUL", Header(6), {MakeBlock(std::string("o\0x \n\0", 6), true)}},
  };
  int cfdBefore = CountDescriptors(relay.pid);
  for (ROW &row : arow) {
    SendRaw(strQueue, row.strData, row.vfd);
    EXPECT_EQ(ReadLine(relay.fdErr), std::string("tarrow-relay: dropped: ") + row.pszFault);
  }
  EXPECT_EQ(Ask(host, "file /src/still.c"), "1");
  EXPECT_EQ(ReadLine(relay.fdOut), "/src/still.c");
  // The writers' connections end a little after their last element.
  for (int i = 0; i < 200 && CountDescriptors(relay.pid) != cfdBefore; i++)
    usleep(10000);
  EXPECT_EQ(CountDescriptors(relay.pid), cfdBefore) << "every descriptor received was closed";
}

} // namespace
