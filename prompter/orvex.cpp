// orvex: prints the password for the key given on the command line.
#include "cache.h"
#include "deliver.h"
#include "dialog.h"
#include "os2/secrets.h"
#include "question.h"

#include <string.h>

// No usage text and no message, ever: standard output carries the password
// alone, and every failure is status 1.
//
// An askpass caller's question or notice is no key: nothing is looked up
// or remembered, and a cancel must never read as a yes.
int main(int argc, char **argv) {
  HideProcessMemory();
  FillStandardHandles();
  if (argc > 2)
    return 1;
  const char *pszKey = argc == 2 ? argv[1] : "";
  PROMPTKIND kind = QueryPromptKind();
  if (kind == PROMPT_CONFIRM)
    return AskConfirmation(pszKey) ? 0 : 1;
  if (kind == PROMPT_NOTICE) {
    ShowNotice(pszKey);
    return 0;
  }
  if (strnlen(pszKey, CCH_KEY) == CCH_KEY) // no room for its terminator
    return 1;
  if (strcmp(pszKey, "/clear") == 0)
    return AttachExistingCache() && ClearCache() ? 0 : 1;
  bool fKeeper = strcmp(pszKey, "/server") == 0;
  if (!AttachCache(fKeeper, nullptr))
    return 1;
  if (fKeeper)
    return RunKeeper();
  if (!LookupPassword(pszKey))
    AskPassword(pszKey);
  return PasswordUndelivered() ? 1 : 0;
}
