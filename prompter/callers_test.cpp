// The programs that use orvex as their askpass, run for real against a
// private cache, answered through the dialog on a private X display.
#include "testsupport/dialog_fixture.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace {

// A public key's type and base64 text, without its comment.
std::string KeyFields(const std::string &line) {
  size_t ich = line.find(' ');
  ich = ich == std::string::npos ? ich : line.find_first_of(" \n", ich + 1);
  return line.substr(0, ich);
}

// OpenSSH asks through orvex for a key's passphrase; the second time
// orvex answers from its cache, with no window.
TEST_F(DialogTest, SshKeygenAsksThroughOrvex) {
  std::string key = dir + "/id";
  ASSERT_EQ(Sh("ssh-keygen -q -t ed25519 -N 'open sesame' -C '' -f " + key + " && echo ok"), "ok");
  std::string pub = ReadFile(key + ".pub");
  std::vector<std::string> env = OrvexEnv({std::string("SSH_ASKPASS=") + ORVEX_PATH, "SSH_ASKPASS_REQUIRE=force"});
  CHILD child = Start({"ssh-keygen", "-y", "-f", key}, env);
  ASSERT_NE(AwaitDialog(), "");
  Type("open sesame");
  Key("Return");
  ENDED ended = Finish(child);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(KeyFields(ended.out), KeyFields(pub));
  EXPECT_NE(KeyFields(pub), "");

  CHILD again = Start({"ssh-keygen", "-y", "-f", key}, env);
  EXPECT_EQ(Finish(again, 5000).out, ended.out) << "asked again";
}

// git asks for a user name and a password, each through its own dialog.
TEST_F(DialogTest, GitCredentialFill) {
  std::vector<std::string> env = OrvexEnv({std::string("GIT_ASKPASS=") + ORVEX_PATH, "HOME=" + dir,
                                           "GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT", "SSH_ASKPASS"});
  const std::string request = "protocol=https\nhost=example.com\n\n";
  const std::string answer = "protocol=https\nhost=example.com\nusername=alice\npassword=s3cret\n";
  CHILD child = Start({"git", "credential", "fill"}, env, true);
  ASSERT_EQ(write(child.fdIn, request.data(), request.size()), (ssize_t)request.size());
  ASSERT_NE(AwaitDialog("^Username"), "");
  Type("alice");
  Key("Return");
  ASSERT_NE(AwaitDialog("^Password"), "");
  Type("s3cret");
  Key("Return");
  EXPECT_EQ(Finish(child).out, answer);

  CHILD again = Start({"git", "credential", "fill"}, env, true);
  ASSERT_EQ(write(again.fdIn, request.data(), request.size()), (ssize_t)request.size());
  EXPECT_EQ(Finish(again, 5000).out, answer) << "asked again";
}

class Callers : public DialogTest {
protected:
  // Answers the dialog whose title (its text's first line) matches, and
  // waits until it has gone: the next may come from the same process at
  // once, in a window the X server may give the same id.
  void AnswerDialog(const std::string &titleRegex, const std::string &answer) {
    ASSERT_NE(AwaitDialog(titleRegex), "") << "not asked for " << answer;
    Type(answer);
    Key("Return");
    EXPECT_TRUE(WaitFor([&] { return Sh("xdotool search --onlyvisible --name '" + titleRegex + "'").empty(); }));
  }

  // Signs a file with the agent's key; the agent asks its askpass first.
  CHILD Sign(const std::vector<std::string> &env, const std::string &data) {
    unlink((data + ".sig").c_str());
    return Start({"ssh-keygen", "-Y", "sign", "-f", dir + "/id.pub", "-n", "file", data}, env);
  }
};

// ssh-agent asks before each use of a key added with ssh-add -c: only Yes
// lets the signature be made, and every use asks anew, with orvex and
// orvex-askpass alike as its askpass.
TEST_F(Callers, AgentConfirmation) {
  ASSERT_EQ(Sh("ssh-keygen -q -t ed25519 -N '' -C 'orvex test key' -f " + dir + "/id && echo ok"), "ok");
  std::string data = dir + "/data";
  ASSERT_EQ(Sh("echo signed > " + data + " && echo ok"), "ok");
  struct {
    const char *pszHow;
    std::string keys; // "" closes the window
    bool fSigned;
  } acase[] = {
      {"Esc", "Escape", false}, {"Close", "", false}, {"No", "alt+n", false},
      {"Yes", "alt+y", true},   {"Yes again", "alt+y", true}, {"Enter", "Return", false},
  };
  for (const char *pszProgram : {ORVEX_PATH, ASKPASS_PATH}) {
    std::string sock = dir + "/agent." + std::string(strrchr(pszProgram, '/') + 1);
    CHILD agent = Start({"ssh-agent", "-D", "-a", sock},
                        OrvexEnv({std::string("SSH_ASKPASS=") + pszProgram, "SSH_ASKPASS_REQUIRE=force"}));
    ASSERT_TRUE(WaitFor([&] { return access(sock.c_str(), F_OK) == 0; }));
    std::vector<std::string> env = OrvexEnv({"SSH_AUTH_SOCK=" + sock});
    ASSERT_EQ(Sh("SSH_AUTH_SOCK=" + sock + " ssh-add -q -c " + dir + "/id 2>/dev/null && echo ok"), "ok");
    for (const auto &c : acase) {
      SCOPED_TRACE(std::string(pszProgram) + ": " + c.pszHow);
      CHILD sign = Sign(env, data);
      std::string win = AwaitDialog();
      ASSERT_NE(win, "") << "not asked";
      Dismiss(win, c.keys);
      ENDED ended = Finish(sign);
      EXPECT_EQ(ended.status == 0, c.fSigned);
      EXPECT_EQ(access((data + ".sig").c_str(), F_OK) == 0, c.fSigned);
    }
    kill(agent.pid, SIGTERM);
    Finish(agent);
  }
}

// ssh-add's "Bad passphrase" loop: each wrong answer is remembered under
// its prompt, but asked again by the same ssh-add it is forgotten and a
// fresh dialog says so; the right answer then ends the loop.
TEST_F(Callers, SshAddWrongPassphraseLoopEnds) {
  std::string key = dir + "/locked";
  ASSERT_EQ(Sh("ssh-keygen -q -t ed25519 -N 'open sesame' -C '' -f " + key + " && echo ok"), "ok");
  std::string sock = dir + "/agent";
  CHILD agent = Start({"ssh-agent", "-D", "-a", sock}, OrvexEnv());
  ASSERT_TRUE(WaitFor([&] { return access(sock.c_str(), F_OK) == 0; }));
  std::vector<std::string> env = OrvexEnv({std::string("SSH_ASKPASS=") + ASKPASS_PATH,
                                           "SSH_ASKPASS_REQUIRE=force", "SSH_AUTH_SOCK=" + sock});
  CHILD add = Start({"ssh-add", key}, env);
  AnswerDialog("^Enter passphrase", "wrong");
  AnswerDialog("^Bad passphrase", "wrong again");
  AnswerDialog("^The last answer was not accepted", "open sesame");
  EXPECT_EQ(Finish(add).status, 0);
  EXPECT_NE(Sh("SSH_AUTH_SOCK=" + sock + " ssh-add -l"), "");
  kill(agent.pid, SIGTERM);
  Finish(agent);
}

// sudo -A as an account that exists only in a private mount namespace:
// copies of the account files and a sudoers rule are bound over the real
// ones, and sudo's own state directories are private too. The programs
// run from a copy the account can reach, wherever they were built.
class SudoCallers : public Callers {
protected:
  static constexpr uid_t uidTest = 4242;
  PRIVATEDIR sandbox{"/tmp"};
  PRIVATEDIR userDir{"/tmp", uidTest}; // the account's runtime directory

  void SetUp() override {
    Callers::SetUp();
    ASSERT_NE(sandbox.dir, "");
    ASSERT_NE(userDir.dir, "");
    std::string script =
        "cd " + sandbox.dir + " && chmod 755 . && cp /etc/passwd /etc/shadow /etc/group . && "
        "echo 'orvextest:x:4242:4242::/nonexistent:/bin/sh' >> passwd && "
        "echo \"orvextest:$(openssl passwd -6 right):19000:0:99999:7:::\" >> shadow && "
        "echo 'orvextest:x:4242:' >> group && mkdir sudoers.d && "
        "printf 'Defaults:orvextest !lecture, timestamp_timeout=0\\norvextest ALL=(ALL) ALL\\n' > sudoers.d/orvextest && "
        "chmod 440 sudoers.d/orvextest && mkdir -p bin/" ORVEX_MODULE_DIR " && "
        "cp " ORVEX_PATH " " ASKPASS_PATH " bin && cp " ORVEX_MODULE_PATH " bin/" ORVEX_MODULE_DIR " && "
        "echo ok";
    ASSERT_EQ(Sh(script), "ok");
  }
  void TearDown() override {
    CHILD clear = Start(AsUser(uidTest, uidTest, {sandbox.dir + "/bin/orvex", "/clear"}),
                        Environment({"XDG_RUNTIME_DIR=" + userDir.dir}));
    Finish(clear);
    Callers::TearDown();
  }

  // sudo -A -k, run by the account, asking through orvex-askpass.
  CHILD Sudo() {
    std::string bind;
    for (const char *psz : {"passwd", "shadow", "group", "sudoers.d"})
      bind += "mount --bind " + sandbox.dir + "/" + psz + " /etc/" + psz + " && ";
    std::string script = "mount --make-rprivate / && " + bind +
                         "mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /var/lib/sudo && "
                         "exec \"$@\"";
    std::vector<std::string> argv = {"unshare", "--mount", "sh", "-c", script, "sh"};
    for (const std::string &arg : AsUser(uidTest, uidTest, {"sudo", "-A", "-k", "id", "-u"}))
      argv.push_back(arg);
    return Start(argv,
                 Environment({"XDG_RUNTIME_DIR=" + userDir.dir, "SUDO_ASKPASS=" + sandbox.dir + "/bin/orvex-askpass"}));
  }

  void ForgetSudoPassword() {
    CHILD forget = Start(AsUser(uidTest, uidTest, {sandbox.dir + "/bin/orvex-askpass", "--forget",
                                                   "[sudo] password for orvextest: "}),
                         Environment({"XDG_RUNTIME_DIR=" + userDir.dir}));
    EXPECT_EQ(Finish(forget).status, 0);
  }

  ENDED Answer(CHILD &sudo, const std::string &answer) {
    AnswerDialog("^.sudo. password", answer);
    return Finish(sudo);
  }
};

// Right, wrong then right, and empty. A right answer is remembered and
// serves the next run with no dialog; a wrong one costs one failed try
// before a fresh dialog; an empty one is never remembered.
TEST_F(SudoCallers, RightWrongAndEmpty) {
  CHILD right = Sudo();
  ENDED ended = Answer(right, "right");
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.out, "0\n");
  CHILD again = Sudo();
  EXPECT_EQ(Finish(again).out, "0\n") << "not remembered";

  ForgetSudoPassword();
  CHILD wrong = Sudo();
  AnswerDialog("^.sudo. password", "wrong");
  AnswerDialog("^The last answer was not accepted", "right");
  ended = Finish(wrong);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(ended.out, "0\n");

  ForgetSudoPassword();
  CHILD empty = Sudo();
  EXPECT_NE(Answer(empty, "").status, 0);
  CHILD asksAgain = Sudo();
  EXPECT_EQ(Answer(asksAgain, "right").out, "0\n");
}

// A git server for one test: git http-backend behind basic authentication
// (alice, s3cret) on 127.0.0.1, ended with the test and by itself after
// five minutes at the latest.
static const char szGitServer[] = R"PY(
import base64, http.server, os, signal, subprocess, sys
signal.alarm(300)
root = sys.argv[1]
expected = 'Basic ' + base64.b64encode(b'alice:s3cret').decode()
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def serve(self):
        if self.headers.get('Authorization') != expected:
            self.send_response(401)
            self.send_header('WWW-Authenticate', 'Basic realm="orvex test"')
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        path, _, query = self.path.partition('?')
        length = int(self.headers.get('Content-Length') or 0)
        env = dict(os.environ, GIT_PROJECT_ROOT=root, GIT_HTTP_EXPORT_ALL='1', PATH_INFO=path,
                   QUERY_STRING=query, REQUEST_METHOD=self.command, REMOTE_USER='alice',
                   CONTENT_TYPE=self.headers.get('Content-Type', ''), CONTENT_LENGTH=str(length))
        out = subprocess.run(['git', 'http-backend'], input=self.rfile.read(length), env=env,
                             capture_output=True).stdout
        head, _, body = out.partition(b'\r\n\r\n')
        status = 200
        headers = []
        for line in head.decode().split('\r\n'):
            name, _, value = line.partition(': ')
            if name == 'Status':
                status = int(value.split()[0])
            elif name:
                headers.append((name, value))
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_GET = do_POST = serve
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

class GitCallers : public Callers {
protected:
  CHILD server;
  std::string url; // the test repository's
  std::vector<std::string> env;

  void SetUp() override {
    Callers::SetUp();
    std::string script = dir + "/server.py";
    FILE *pf = fopen(script.c_str(), "w");
    ASSERT_TRUE(pf);
    fputs(szGitServer, pf);
    fclose(pf);
    ASSERT_EQ(Sh("git init -q --bare " + dir + "/repo.git && echo ok"), "ok");
    server = Start({"/usr/bin/python3", script, dir}, Environment({}));
    std::string port;
    char ch;
    while (read(server.fdOut, &ch, 1) == 1 && ch != '\n')
      port += ch;
    ASSERT_NE(port, "");
    url = "http://127.0.0.1:" + port + "/repo.git";
    env = OrvexEnv({"HOME=" + dir, "GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS",
                    "SSH_ASKPASS", "GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=credential.helper",
                    std::string("GIT_CONFIG_VALUE_0=") + CREDENTIAL_PATH});
  }
  void TearDown() override {
    kill(server.pid, SIGTERM);
    Finish(server);
    Callers::TearDown();
  }

  CHILD LsRemote() { return Start({"git", "ls-remote", url}, env); }

  // Answers the user name and password dialogs of a git run.
  ENDED Answer(CHILD &git, const std::string &user, const std::string &password) {
    AnswerDialog("^Username for", user);
    AnswerDialog("^Password for", password);
    return Finish(git);
  }

  // What the helper answers git for the server, and whether it asked.
  ENDED Fill() {
    CHILD fill = Start({"git", "credential", "fill"}, env, true);
    std::string request = "url=" + url + "\n\n";
    EXPECT_EQ(write(fill.fdIn, request.data(), request.size()), (ssize_t)request.size());
    return Finish(fill, 5000);
  }
};

// A wrong password is rejected by the server and never remembered: git
// erases it and the next run asks. The right one is stored once git has
// seen it accepted, and serves later runs with no dialog.
TEST_F(GitCallers, HelperStoresOnlyWhatWorked) {
  CHILD wrong = LsRemote();
  EXPECT_NE(Answer(wrong, "alice", "wrong").status, 0);
  CHILD right = LsRemote();
  EXPECT_EQ(Answer(right, "alice", "s3cret").status, 0);
  CHILD again = LsRemote();
  EXPECT_EQ(Finish(again, 10000).status, 0) << "asked again";

  // The server's password changes: the remembered one fails once, is
  // erased by git, and the next run asks.
  CHILD approve = Start({"git", "credential", "approve"}, env, true);
  std::string stale = "url=" + url + "\nusername=alice\npassword=stale\n\n";
  ASSERT_EQ(write(approve.fdIn, stale.data(), stale.size()), (ssize_t)stale.size());
  ASSERT_EQ(Finish(approve).status, 0);
  CHILD failing = LsRemote();
  EXPECT_NE(Finish(failing, 10000).status, 0);
  CHILD asks = LsRemote();
  EXPECT_EQ(Answer(asks, "alice", "s3cret").status, 0);
}

// get, store and erase as git credential drives them: a cancelled dialog
// stops git from asking anyone else; what is stored is found; what is
// erased is gone.
TEST_F(GitCallers, GetStoreErase) {
  CHILD fill = Start({"git", "credential", "fill"}, env, true);
  std::string request = "url=" + url + "\n\n";
  ASSERT_EQ(write(fill.fdIn, request.data(), request.size()), (ssize_t)request.size());
  ASSERT_NE(AwaitDialog(), "");
  Key("Escape");
  EXPECT_NE(Finish(fill).status, 0);

  CHILD approve = Start({"git", "credential", "approve"}, env, true);
  std::string stored = "url=" + url + "\nusername=bob\npassword=pa55\n\n";
  ASSERT_EQ(write(approve.fdIn, stored.data(), stored.size()), (ssize_t)stored.size());
  ASSERT_EQ(Finish(approve).status, 0);
  ENDED filled = Fill();
  EXPECT_NE(filled.out.find("username=bob\npassword=pa55\n"), std::string::npos) << filled.out;

  CHILD reject = Start({"git", "credential", "reject"}, env, true);
  ASSERT_EQ(write(reject.fdIn, stored.data(), stored.size()), (ssize_t)stored.size());
  ASSERT_EQ(Finish(reject).status, 0);
  CHILD asks = Start({"git", "credential", "fill"}, env, true);
  ASSERT_EQ(write(asks.fdIn, request.data(), request.size()), (ssize_t)request.size());
  EXPECT_NE(AwaitDialog(), "") << "still remembered";
  Key("Escape");
  Finish(asks);
}

} // namespace
