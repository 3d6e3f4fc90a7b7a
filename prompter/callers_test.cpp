// The programs that use orvex as their askpass, run for real against a
// private cache, answered through the dialog on a private X display.
#include "dialog_fixture.h"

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

// sudo runs its askpass program only for a user who must type a password,
// and setting one up needs an account and a sudoers rule made for the test.
TEST_F(DialogTest, SudoAskpass) {
  GTEST_SKIP() << "sudo -A needs an account whose password sudo checks and a sudoers rule for it; "
                  "as root sudo never asks, and as a user the test cannot know the password";
}

} // namespace
