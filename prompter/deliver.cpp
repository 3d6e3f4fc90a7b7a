// Delivering a password: standard output takes it whole or the run fails;
// what was delivered may then be remembered in the cache.
#include "deliver.h"

#include "cache.h"
#include "debug.h"
#include "os2/doscalls.h"

#include <string.h>

static bool fUndelivered; // a password of this run did not reach standard output whole

// The password is copied out under the lock and written after it: a caller
// that does not read must not hold up every other run and the clear.
bool LookupPassword(const char *pszKey) {
  char szPassword[CCH_PASSWORD];
  bool fFound = CopyPassword(pszKey, szPassword);
  if (fFound)
    DeliverPassword(pszKey, szPassword, false);
  explicit_bzero(szPassword, sizeof szPassword);
  return fFound;
}

// A text too long for szPassword is delivered whole but not remembered:
// a truncated password would be wrong on every later run. Nor is a text
// that did not reach the caller: no caller can have checked it.
bool DeliverPassword(const char *pszKey, const char *pszText, bool fRemember) {
  ULONG cbWritten;
  if (DosWrite(1, pszText, (ULONG)strlen(pszText), &cbWritten) != NO_ERROR) {
    fUndelivered = true;
    DebugLine("standard output did not take the password whole");
    return false;
  }
  if (fRemember)
    RememberPassword(pszKey, pszText);
  return true;
}

bool PasswordUndelivered(void) { return fUndelivered; }
