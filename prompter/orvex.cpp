// orvex: prints the password for the key given on the command line.
#include "orvex.h"

#include "cache.h"
#include "dialog.h"
#include "os2/secrets.h"
#include "question.h"

#include <string.h>

const char *pszKey = "";
bool fKeeper;
const char *pszKeeperProgram;

// No usage text and no message, ever: standard output carries the password
// alone, and every failure is status 1.
//
// An askpass caller's question or notice is no key: nothing is looked up
// or remembered, and a cancel must never read as a yes.
int main(int argc, char **argv) {
  HideProcessMemory();
  if (argc > 2)
    return 1;
  if (argc == 2)
    pszKey = argv[1];
  PROMPTKIND kind = QueryPromptKind();
  if (kind == PROMPT_CONFIRM)
    return AskConfirmation(pszKey) ? 0 : 1;
  if (kind == PROMPT_NOTICE) {
    ShowNotice(pszKey);
    return 0;
  }
  if (strnlen(pszKey, CCH_KEY_MAX + 1) > CCH_KEY_MAX)
    return 1;
  fKeeper = strcmp(pszKey, "/server") == 0;
  AttachCache();
  if (fKeeper)
    return RunKeeper();
  if (strcmp(pszKey, "/clear") == 0)
    ClearCache();
  if (!LookupPassword(pszKey))
    AskPassword();
  return PasswordUndelivered() ? 1 : 0;
}
