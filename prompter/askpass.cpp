// orvex-askpass: an askpass program for OpenSSH, sudo and git over orvex's
// cache. It prints the answer to the prompt given on the command line.
#include <string.h>

#include "answer.h"
#include "cache.h"
#include "debug.h"
#include "deliver.h"
#include "derivedkey.h"
#include "os2/askers.h"
#include "orvexcache.h"
#include "question.h"
#include "startup.h"

static const char szUsage[] =
    "Usage: orvex-askpass PROMPT\n"
    "  or:  orvex-askpass --forget PROMPT\n"
    "Prints the answer to PROMPT for OpenSSH, sudo or git, asking in a dialog\n"
    "when none is remembered; --forget forgets the prompt's answer.\n"
    "SSH_ASKPASS_PROMPT=confirm asks a yes/no question, =none shows a notice.\n"
    "\n"
    "  --help       display this help and exit\n"
    "  --version    output version information and exit\n"
    "\n"
    "A prompt of exactly --help or --version is taken as the option.\n";

static char szKey[CCH_DERIVED_KEY + 1];       // the prompt's cache key
static uint8_t abHash[CB_SHA256];             // the prompt's hash
static char achAnswer[CB_ANSWER];             // the typed answer; wiped once delivered

// The caller asking the same prompt again rejected the answer it got: that
// answer is forgotten, never replayed, and the user is asked afresh. A
// remembered answer is served only once the caller is on record as served
// it, and a typed one remembered only once its caller is: without the
// record a repeated ask could not be told, and would replay the answer.
// An empty answer is delivered but never remembered.
static int Answer(const char *pszPrompt) {
  ASKED asked = NoteAsking(abHash);
  bool fRetry = asked == ASKED_AGAIN;
  if (fRetry)
    ForgetPassword(szKey);
  else if (asked == ASKED_FIRST && LookupPassword(szKey))
    return PasswordUndelivered() ? 1 : 0;
  if (!AskAnswer(pszPrompt, fRetry, achAnswer))
    return 1;
  bool fRemember = achAnswer[0] != '\0' && RecordAnswered(abHash, fRetry);
  bool fDelivered = DeliverPassword(szKey, achAnswer, fRemember);
  explicit_bzero(achAnswer, sizeof achAnswer);
  return fDelivered ? 0 : 1;
}

// "orvex-askpass PROMPT" answers; "orvex-askpass --forget PROMPT" forgets
// the prompt's answer. A single argument is always a prompt, whatever it
// looks like, but for exactly --help or --version. The keeper is always
// orvex's own.
int main(int argc, char **argv) {
  int rc = StartProgram(argc, argv, szUsage);
  if (rc >= 0)
    return rc;
  bool fForget = argc == 3 && strcmp(argv[1], "--forget") == 0;
  if (argc != 2 && !fForget) {
    DebugLine("expected one prompt, or --forget and one prompt");
    return 1;
  }
  const char *pszPrompt = argv[argc - 1];
  PROMPTKIND kind = fForget ? PROMPT_PASSPHRASE : QueryPromptKind();
  if (kind == PROMPT_CONFIRM)
    return AskConfirmation(pszPrompt) ? 0 : 1;
  if (kind == PROMPT_NOTICE) {
    ShowNotice(pszPrompt);
    return 0;
  }
  Sha256(pszPrompt, strlen(pszPrompt), abHash);
  DeriveKey(KEY_ASKPASS, pszPrompt, strlen(pszPrompt), szKey);
  if (!AttachOrvexCache())
    return 1;
  if (fForget)
    return ForgetPassword(szKey) ? 0 : 1;
  return Answer(pszPrompt);
}
