// tarrow-relay as a user runs it: a real relay process, a real host, and
// editors that are scripts recording how they were called (answering, as a
// running editor does, when the relay asks whether it runs).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tarrow_queue.h"
#include "test_support.h"

namespace {

const char szFakeEditor[] = "#!/bin/sh\n"
                            "case \"$*\" in *--remote-expr\\ 1|--eval\\ t) echo 1; exit;; esac\n"
                            "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '|%s' \"$a\"; done\n"
                            "  printf '\\n'; } >> \"${0%/*}/argv.log\"\n";

// A block as a writer might make it, sealed or not.
int MakeBlock(const std::string &strContent, bool fSeal) {
  int fd = memfd_create("block", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_EQ(write(fd, strContent.data(), strContent.size()), (ssize_t)strContent.size());
  if (fSeal)
    fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE);
  return fd;
}

// A writer's connection to the queue, or -1.
int ConnectQueue(const std::string &strQueue) {
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un sun = {AF_UNIX, {}};
  snprintf(sun.sun_path, sizeof sun.sun_path, "%s", strQueue.c_str());
  EXPECT_EQ(connect(fd, (sockaddr *)&sun, sizeof sun), 0) << strerror(errno);
  return fd;
}

// One message of strData carrying vfd, on a connection of its own; closes
// what it was given.
void SendRaw(const std::string &strQueue, const std::string &strData, std::vector<int> vfd) {
  int fd = ConnectQueue(strQueue);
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

// A well-formed element for the request text strText.
void SendText(const std::string &strQueue, const std::string &strText) {
  std::string strBlock = strText + std::string(" \n", 3);
  QUEUEELEMENT el = {0, (uint32_t)strBlock.size(), 0};
  SendRaw(strQueue, std::string((const char *)&el, sizeof el), {MakeBlock(strBlock, true)});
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

// The relay's descriptors once they number cfd, or as they are after 5 s.
int WaitForDescriptors(pid_t pid, int cfd) {
  int c;
  WaitFor([&] { return (c = CountDescriptors(pid)) == cfd; }, 5000);
  return c;
}

struct Relay : testing::Test {
  PRIVATERUNTIME rt;
  CHILD host;
  CHILD relay;
  std::string strBin = rt.strDir + "/bin";
  std::string strSrc = rt.strDir + "/src"; // where the host works
  std::string strQueue = rt.strDir + "/queues/wendle/server";

  // Relative names are the host's: the relay runs elsewhere.
  Relay() {
    EXPECT_EQ(mkdir(strSrc.c_str(), 0700), 0);
    EXPECT_EQ(chdir(strSrc.c_str()), 0);
    host = StartHost();
    EXPECT_EQ(chdir(rt.strDir.c_str()), 0);
    mkdir(strBin.c_str(), 0700);
    std::ofstream(strBin + "/fake-editor") << szFakeEditor;
    chmod((strBin + "/fake-editor").c_str(), 0700);
    for (const char *psz : {"emacsclient", "gvim", "code", "kate", "gedit"})
      EXPECT_EQ(symlink("fake-editor", (strBin + "/" + psz).c_str()), 0);
  }
  ~Relay() override {
    StopChild(&relay);
    StopChild(&host);
    EXPECT_EQ(chdir("/"), 0);
  }

  void Start(const std::vector<std::string> &vstrArgs) {
    std::string strFirst;
    relay = StartRelay(vstrArgs, &strFirst);
    ASSERT_EQ(strFirst, "tarrow-relay: serving /queues/wendle/server");
  }

  // The calls the fake editors have recorded, once there are cLine of them.
  std::vector<std::string> Recorded(size_t cLine) {
    std::vector<std::string> vstr;
    WaitFor([&] {
      vstr.clear();
      std::ifstream is(strBin + "/argv.log");
      for (std::string str; std::getline(is, str);)
        vstr.push_back(str);
      return vstr.size() >= cLine;
    });
    return vstr;
  }
};

// One request, one line, whatever bytes its name holds: what would split or
// hide a line is written as an escape.
TEST_F(Relay, PrintModeWritesOneRequestPerLine) {
  Start({"--print"});
  EXPECT_EQ(Ask(host, "file /src/a b.c"), "1");
  EXPECT_EQ(Ask(host, "locate -3"), "1");
  EXPECT_EQ(Ask(host, "file "), "1");
  EXPECT_EQ(ReadLine(relay.fdOut), "/src/a b.c");
  EXPECT_EQ(ReadLine(relay.fdOut), "+-3 /src/a b.c");
  EXPECT_EQ(ReadLine(relay.fdOut), "");
  struct ROW {
    std::string strText, strPrinted;
  } arow[] = {
      {"/src/two\nlines.c", "/src/two\\x0alines.c"},
      {"+4 /src/cr\r\x1b[2Jtab\t.c", "+4 /src/cr\\x0d\\x1b[2Jtab\\x09.c"},
      {"/src/back\\slash\\x0a\x7f.c", "/src/back\\\\slash\\\\x0a\\x7f.c"},
      {"/src/caf\xc3\xa9.c", "/src/caf\xc3\xa9.c"},
      {"/src/\xf0\x9f\x93\x84 \xe2\x82\xac.c", "/src/\xf0\x9f\x93\x84 \xe2\x82\xac.c"},
      {"/src/c1\xc2\x9b" "2K\x9b" "31m.c", "/src/c1\\xc2\\x9b" "2K\\x9b" "31m.c"},
      {"/src/latin\xe9\xc0\xaf\xf5\x80.c", "/src/latin\\xe9\\xc0\\xaf\\xf5\\x80.c"},
      {"/src/cut\xe2\x82", "/src/cut\\xe2\\x82"},
  };
  for (const ROW &row : arow) {
    SendText(strQueue, row.strText);
    EXPECT_EQ(ReadLine(relay.fdOut), row.strPrinted);
  }
}

// Each preset opens a file and shows a line of it. Names that would read as
// an option, a command, a position or a URL stay file names, relative ones
// joined to the host's directory; a name the editor cannot take safely is
// dropped with one line. (Emacs's preset is tested with Emacs itself.)
TEST_F(Relay, PresetsCallTheirEditors) {
  const std::string strGvim = "gvim|--servername|GVIM|--remote-silent|";
  const std::string strColon = "tarrow-relay: file name holds ':' where the editor looks for the line";
  struct ROW {
    const char *pszPreset;
    std::string strName;
    std::vector<std::string> vstrArgv, vstrStderr; // for an open, then a locate of line 7
  } arow[] = {
      {"gvim", "/src/a b.c", {strGvim + "/src/a b.c", strGvim + "+norm7G|/src/a b.c"}, {}},
      {"gvim", "+:q", {strGvim + strSrc + "/+:q", strGvim + "+norm7G|" + strSrc + "/+:q"}, {}},
      {"code", "/src/a b.c", {"code|-r|/src/a b.c", "code|-r|-g|/src/a b.c:7"}, {}},
      {"code", "-g", {"code|-r|" + strSrc + "/-g", "code|-r|-g|" + strSrc + "/-g:7"}, {}},
      {"code", "/src/a:3.c", {"code|-r|/src/a:3.c"}, {strColon}},
      {"kate", "/src/a b.c", {"kate|/src/a b.c", "kate|-l|7|/src/a b.c"}, {}},
      {"kate", "-l", {"kate|" + strSrc + "/-l", "kate|-l|7|" + strSrc + "/-l"}, {}},
      {"gedit", "/src/a b.c", {"gedit|/src/a b.c", "gedit|+7|/src/a b.c"}, {}},
      {"gedit", "+3", {"gedit|" + strSrc + "/+3", "gedit|+7|" + strSrc + "/+3"}, {}},
      {"gedit", "sftp://h/x", {"gedit|" + strSrc + "/sftp://h/x", "gedit|+7|" + strSrc + "/sftp://h/x"}, {}},
  };
  setenv("PATH", (strBin + ":" + getenv("PATH")).c_str(), 1);
  std::vector<std::string> vstrExpected;
  for (const ROW &row : arow) {
    SCOPED_TRACE(std::string(row.pszPreset) + " " + row.strName);
    Start({"--editor", row.pszPreset});
    EXPECT_EQ(Ask(host, "file " + row.strName), "1");
    vstrExpected.push_back(row.vstrArgv[0]);
    EXPECT_EQ(Recorded(vstrExpected.size()), vstrExpected) << "open before goto";
    EXPECT_EQ(Ask(host, "locate 7"), "1");
    for (const std::string &str : row.vstrStderr)
      EXPECT_EQ(ReadLine(relay.fdErr), str);
    vstrExpected.insert(vstrExpected.end(), row.vstrArgv.begin() + 1, row.vstrArgv.end());
    EXPECT_EQ(StopChild(&relay), 0) << "a stop signal ends the relay cleanly";
    EXPECT_EQ(Recorded(vstrExpected.size()), vstrExpected);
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
      {"file -rf *", "fake-editor|open|" + strSrc + "/-rf *"},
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

// What once leaked descriptors, starved the relay or reached an editor as a
// command. Each row is followed by an ordinary request: the relay drops what
// it must with one line each, still delivers, and holds no more
// descriptors than before.
TEST_F(Relay, HostileElementsLeaveItServing) {
  setenv("PATH", (strBin + ":" + getenv("PATH")).c_str(), 1);
  Start({"--editor", "gvim"});
  const std::string strDropped = "tarrow-relay: dropped: ";
  const std::string strGood("ok \n", 5);
  const std::string strKeys = "tarrow-relay: file name holds what the editor would read as keys";
  const std::string strGvim = "gvim|--servername|GVIM|--remote-silent|";
  int cfdBase = CountDescriptors(relay.pid);
  std::vector<int> vfdIdle;
  struct ROW {
    const char *pszCase;
    std::function<void()> send;
    std::vector<std::string> vstrStderr;
    std::vector<std::string> vstrArgv; // the editor's calls before the ordinary one
  } arow[] = {
      {"zero-length, no descriptor", [&] { SendRaw(strQueue, "", {}); },
       {strDropped + "element without a block"}, {}},
      {"zero-length, one descriptor", [&] { SendRaw(strQueue, "", {MakeBlock(strGood, true)}); },
       {strDropped + "element of the wrong size"}, {}},
      {"zero-length, three descriptors",
       [&] {
         SendRaw(strQueue, "",
                 {MakeBlock(strGood, true), MakeBlock(strGood, true), MakeBlock(strGood, true)});
       },
       {strDropped + "element with more than one descriptor"}, {}},
      {"64 idle connections",
       [&] {
         for (int i = 0; i < 64; i++)
           vfdIdle.push_back(ConnectQueue(strQueue));
         // Each with its working directory.
         EXPECT_EQ(WaitForDescriptors(relay.pid, cfdBase + 128), cfdBase + 128) << "all taken";
       },
       std::vector<std::string>(64, strDropped + "writer sent nothing in time"), {}},
      {"name +cmd", [&] { EXPECT_EQ(Ask(host, "file +:call writefile([], 'pwned')"), "1"); }, {},
       {strGvim + strSrc + "/+:call writefile([], 'pwned')"}},
      {"name +line",
       [&] {
         EXPECT_EQ(Ask(host, "file +12"), "1");
         EXPECT_EQ(Ask(host, "locate 3"), "1");
       },
       {}, {strGvim + strSrc + "/+12", strGvim + "+norm3G|" + strSrc + "/+12"}},
      {"name -option", [&] { EXPECT_EQ(Ask(host, "file -R"), "1"); }, {},
       {strGvim + strSrc + "/-R"}},
      {"name :command", [&] { EXPECT_EQ(Ask(host, "file :!touch pwned"), "1"); }, {},
       {strGvim + strSrc + "/:!touch pwned"}},
      {"name with key notation", [&] { EXPECT_EQ(Ask(host, "file x<CR>:qa!<CR>"), "1"); },
       {strKeys}, {}},
      {"name with a line feed", [&] { SendText(strQueue, "/src/x\n:qa!\n"); }, {strKeys}, {}},
      {"name with an escape", [&] { SendText(strQueue, "/src/x\x1b:qa!"); }, {strKeys}, {}},
      {"name not UTF-8", [&] { EXPECT_EQ(Ask(host, "file /src/bad\xff\xfe.c"), "1"); },
       {"tarrow-relay: file name is not UTF-8, which the editor would change"}, {}},
  };
  std::vector<std::string> vstrExpected;
  for (ROW &row : arow) {
    SCOPED_TRACE(row.pszCase);
    row.send();
    EXPECT_EQ(Ask(host, "file /src/after.c"), "1");
    for (const std::string &str : row.vstrStderr)
      EXPECT_EQ(ReadLine(relay.fdErr), str);
    vstrExpected.insert(vstrExpected.end(), row.vstrArgv.begin(), row.vstrArgv.end());
    vstrExpected.push_back(strGvim + "/src/after.c");
    EXPECT_EQ(Recorded(vstrExpected.size()), vstrExpected);
    EXPECT_EQ(WaitForDescriptors(relay.pid, cfdBase), cfdBase) << "descriptors held";
    for (int fd : vfdIdle)
      close(fd);
    vfdIdle.clear();
  }
}

// A relative name goes to the file in the sender's working directory or
// nowhere: when that directory cannot be known for certain (the sender had
// ended before the relay took its connection, or its directory is gone),
// the request is dropped with one line.
TEST_F(Relay, RelativeNamesNeedTheSendersDirectory) {
  setenv("PATH", (strBin + ":" + getenv("PATH")).c_str(), 1);
  const std::string strUnknown =
      "tarrow-relay: relative file name, and the sender's working directory cannot be known";
  const std::string strGvim = "gvim|--servername|GVIM|--remote-silent|";
  Start({"--editor", "gvim"});
  std::string strGone = rt.strDir + "/gone";
  ASSERT_EQ(mkdir(strGone.c_str(), 0700), 0);
  ASSERT_EQ(chdir(strGone.c_str()), 0);
  CHILD hostGone = StartHost();
  ASSERT_EQ(chdir(rt.strDir.c_str()), 0);
  ASSERT_EQ(rmdir(strGone.c_str()), 0);
  EXPECT_EQ(Ask(hostGone, "file a.c"), "1");
  EXPECT_EQ(ReadLine(relay.fdErr), strUnknown) << "directory removed";
  StopChild(&hostGone);

  // Stopped, the relay takes no connection until the sender has ended.
  ASSERT_EQ(kill(relay.pid, SIGSTOP), 0);
  EXPECT_EQ(Ask(host, "file a.c"), "1");
  StopChild(&host);
  ASSERT_EQ(kill(relay.pid, SIGCONT), 0);
  EXPECT_EQ(ReadLine(relay.fdErr), strUnknown) << "sender ended";

  ASSERT_EQ(chdir(strSrc.c_str()), 0);
  host = StartHost();
  ASSERT_EQ(chdir(rt.strDir.c_str()), 0);
  EXPECT_EQ(Ask(host, "file ../src/./a.c"), "1");
  EXPECT_EQ(Recorded(1), std::vector<std::string>{strGvim + strSrc + "/../src/./a.c"});
}

// tarrow-open from a terminal or a build, in the host's directory: a place
// as FILE[:LINE[:COLUMN]], or the first FILE:LINE: of a compiler's output.
TEST_F(Relay, TarrowOpenSendsThePlaceGiven) {
  for (const char *psz : {"a.c", "x:12"})
    std::ofstream(strSrc + "/" + psz) << "int x;\n";
  std::string strLib = TARROW_LIBRARY_PATH;
  std::vector<std::string> vstrEnv = Environment({"LD_LIBRARY_PATH=" + strLib.substr(0, strLib.rfind('/'))});
  auto Open = [&](const std::string &strArg, const std::string &strIn) {
    EXPECT_EQ(chdir(strSrc.c_str()), 0);
    CHILD open = ::Start({TARROW_OPEN_PATH, strArg}, vstrEnv, PIPE_STDIN | PIPE_STDERR);
    EXPECT_EQ(chdir(rt.strDir.c_str()), 0);
    EXPECT_EQ(write(open.fdIn, strIn.data(), strIn.size()), (ssize_t)strIn.size());
    return Finish(open);
  };
  ENDED ended = Open("a.c", "");
  EXPECT_EQ(ended.status, 1) << "no relay";
  EXPECT_EQ(ended.err, "tarrow-open: the editor queue did not take the request (is tarrow-relay running?)\n");

  Start({"--print"});
  const std::string strHere = strSrc + "/"; // relative names go joined to it
  struct ROW {
    std::string strArg, strIn;
    std::vector<std::string> vstrSent;
  } arow[] = {
      {"a.c", "", {strHere + "a.c"}},
      {"a.c:14", "", {strHere + "a.c", "+14 " + strHere + "a.c"}},
      {"a.c:14:5", "", {strHere + "a.c", "+14 " + strHere + "a.c"}},
      {"x:12", "", {strHere + "x:12"}}, // a file by that whole name
      {"a:3.c", "", {strHere + "a:3.c"}}, // no line at its end
      {"/src/new.c:7", "", {"/src/new.c", "+7 /src/new.c"}},
      {"-", "make: Entering directory\nIn file included from a.c:3,\n"
            "a.c:7:2: error: boom\na.c:9: warning: bang\n", {strHere + "a.c", "+7 " + strHere + "a.c"}},
      {"-", "missing.c:3: error: gone\nx:12:1: note: here\n", {strHere + "x:12", "+1 " + strHere + "x:12"}},
  };
  for (const ROW &row : arow) {
    SCOPED_TRACE(row.strArg + " " + row.strIn);
    ended = Open(row.strArg, row.strIn);
    EXPECT_EQ(ended.status, 0) << ended.err;
    for (const std::string &str : row.vstrSent)
      EXPECT_EQ(ReadLine(relay.fdOut), str);
  }
  ended = Open("-", "all good\n");
  EXPECT_EQ(ended.status, 1);
  EXPECT_EQ(ended.err, "tarrow-open: no FILE:LINE: of an existing file on standard input\n");
  EXPECT_EQ(Open("", "").status, 2);
  ended = Open("--help", "");
  EXPECT_EQ(ended.status, 0);
  EXPECT_TRUE(ended.out.starts_with("usage: tarrow-open")) << ended.out;
  EXPECT_TRUE(Open("--version", "").out.starts_with("tarrow-open (orvex) ")) << "version";
}

TEST_F(Relay, BadElementsAreDroppedAndServingGoesOn) {
  Start({"--print"});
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
  EXPECT_EQ(WaitForDescriptors(relay.pid, cfdBefore), cfdBefore)
      << "every descriptor received was closed";
}

} // namespace
