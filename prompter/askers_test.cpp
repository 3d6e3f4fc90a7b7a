// orvex-askpass never replays an answer to the caller that rejected it:
// not when its record of callers cannot be kept, not after any number of
// other callers and prompts, and not for init. Each case runs in a mount
// namespace of its own, on a small private file system as the runtime
// directory, with no way to show a dialog: an ask that is not served ends
// with status 1.
#include <gtest/gtest.h>

#include "child.h"
#include "privatedir.h"

namespace {

// One caller (a shell) asks "Password:" twice, with WRONG remembered for
// it and answers to 30 other prompts; prints each ask's output and status, then whether WRONG is still
// remembered. $1 is run before, $2 by the caller between its asks; with
// $3 set the caller is init of a PID namespace of its own.
const char szScenario[] = R"SH(
set -u
export before="$1" between="$2" pid1="$3" XDG_RUNTIME_DIR="$4" askpass="$5" probe="$6" orvex="$7"
d=$XDG_RUNTIME_DIR
mount --make-rprivate / && mount -t tmpfs -o size=512k,mode=0700 tmpfs "$d" || exit 99
keyof() { printf '\001A%s' "$(printf %s "$1" | sha256sum | cut -c1-64)"; }
key=$(keyof Password:)
"$probe" fill "$key" WRONG >/dev/null || exit 99
for i in $(seq 30); do "$probe" fill "$(keyof "Prompt $i")" "answer $i" >/dev/null; done
eval "$before"
caller='ask() { "$askpass" Password:; echo " $?"; }; ask; eval "$between"; ask'
if [ -n "$pid1" ]; then
  unshare --pid --fork --mount-proc sh -c "$caller"
else
  sh -c "$caller"
fi
"$probe" lookup "$key" >/dev/null && echo kept || echo gone
rm -rf "$d/orvex/askers" "$d/fill"
"$orvex" /clear
exit 0
)SH";

TEST(Askers, RepeatedAskNeverReplays) {
  // Runs another askpass process per ask, its parent a shell of its own.
  const std::string others = "for i in $(seq %d); do sh -c '\"$0\" \"%s\" >/dev/null; exit $?' \"$askpass\" $i; done";
  auto Others = [&](int c, const char *pszPrompt) {
    char sz[256];
    snprintf(sz, sizeof sz, others.c_str(), c, pszPrompt);
    return std::string(sz);
  };
  const std::string replayedNot = "WRONG 0\n 1\ngone\n", servedNot = " 1\n 1\nkept\n";
  struct {
    const char *pszName;
    std::string before, between;
    bool fPid1;
    std::string out;
  } acase[] = {
      {"record is a symlink", "touch \"$d/orvex/target\" && ln -s target \"$d/orvex/askers\"", "", false, servedNot},
      {"record is a directory", "mkdir \"$d/orvex/askers\"", "", false, servedNot},
      {"record is mode 0644", "touch \"$d/orvex/askers\" && chmod 644 \"$d/orvex/askers\"", "", false, servedNot},
      {"record of another size", "head -c 100 /dev/zero >\"$d/orvex/askers\" && chmod 600 \"$d/orvex/askers\"", "", false,
       servedNot},
      {"runtime directory full", "cat /dev/zero >\"$d/fill\" 2>/dev/null", "", false, servedNot},
      {"nothing in between", "", "", false, replayedNot},
      {"17 other callers of the prompt in between", "", Others(17, "Password:"), false, replayedNot},
      {"40 other prompts, 30 remembered, in between", "", Others(40, "Prompt $1"), false, replayedNot},
      {"the caller is pid 1", "", "", true, replayedNot},
  };
  for (const auto &c : acase) {
    SCOPED_TRACE(c.pszName);
    PRIVATEDIR dir;
    ASSERT_NE(dir.dir, "");
    CHILD run = Start({"unshare", "--mount", "sh", "-c", szScenario, "sh", c.before, c.between, c.fPid1 ? "1" : "",
                       dir.dir, ASKPASS_PATH, PROBE_PATH, ORVEX_PATH},
                      Environment({"DISPLAY", "WAYLAND_DISPLAY", "SSH_ASKPASS_PROMPT"}));
    ENDED ended = Finish(run, 60000);
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.out, c.out);
  }
}

} // namespace
