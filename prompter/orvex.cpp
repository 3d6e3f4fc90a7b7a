// orvex: prints the password for the key given on the command line.
#include "orvex.h"

#include "cache.h"
#include "dialog.h"

#include <string.h>

const char *pszKey = "";
bool fKeeper;

// No usage text and no message, ever: standard output carries the password
// alone, and every failure is status 1.
int main(int argc, char **argv) {
  if (argc > 2)
    return 1;
  if (argc == 2)
    pszKey = argv[1];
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
