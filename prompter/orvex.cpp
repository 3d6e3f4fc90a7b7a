// orvex: prints the password for the key given on the command line.
#include "cache.h"
#include "debug.h"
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
  if (argc > 2) {
    DebugLine("more than one argument: orvex takes one key");
    return 1;
  }
  const char *pszKey = argc == 2 ? argv[1] : "";
  PROMPTKIND kind = QueryPromptKind();
  if (kind == PROMPT_CONFIRM)
    return AskConfirmation(pszKey) ? 0 : 1;
  if (kind == PROMPT_NOTICE) {
    ShowNotice(pszKey);
    return 0;
  }
  if (strnlen(pszKey, CCH_KEY) == CCH_KEY) { // no room for its terminator
    DebugLine("key of %d bytes or more", CCH_KEY);
    return 1;
  }
  bool fKeeper = strcmp(pszKey, "/server") == 0;
  if (!AttachCache(fKeeper, nullptr)) {
    DebugLine(fKeeper ? "no cache started this keeper" : "cache could not be attached or created");
    return 1;
  }
  if (fKeeper)
    return RunKeeper();
  if (strcmp(pszKey, "/clear") == 0) {
    if (ClearCache())
      return 0;
    DebugLine("clear: no keeper of this cache to end");
    return 1;
  }
  if (!LookupPassword(pszKey))
    AskPassword(pszKey);
  return PasswordUndelivered() ? 1 : 0;
}
