// Test helper: drives the cache as a run whose dialog was confirmed would,
// so that tests can fill, hold and lock the cache without a window.
//   cache_probe fill KEY TEXT  remembers TEXT under KEY (and prints it)
//   cache_probe lookup KEY     prints a remembered password; status 2 on a miss
//   cache_probe forget KEY     forgets KEY's password; status 2 when there was none
//   cache_probe hold           keeps the cache attached until killed
//   cache_probe lock           keeps the cache locked until killed
// hold and lock print "+" once they are in place. A cache it creates is
// kept by a keeper of its own executable: cache_probe /server.
#include "../cache.h"
#include "../deliver.h"
#include "../os2/doscalls.h"
#include "../os2/secrets.h"

#include <string.h>

static void Signal(void) {
  ULONG cb;
  DosWrite(1, "+", 1, &cb);
}

int main(int argc, char **argv) {
  HideProcessMemory();
  FillStandardHandles();
  if (argc < 2)
    return 1;
  const char *pszMode = argv[1];
  bool fKeeper = strcmp(pszMode, "/server") == 0;
  const char *pszKey = argc > 2 ? argv[2] : "";
  if (!AttachCache(fKeeper, nullptr))
    return 1;
  if (fKeeper)
    return RunKeeper();
  if (strcmp(pszMode, "fill") == 0 && argc == 4)
    return DeliverPassword(pszKey, argv[3], true) ? 0 : 1;
  if (strcmp(pszMode, "lookup") == 0 && argc == 3)
    return LookupPassword(pszKey) ? 0 : 2;
  if (strcmp(pszMode, "forget") == 0 && argc == 3)
    return ForgetPassword(pszKey) ? 0 : 2;
  if (strcmp(pszMode, "lock") == 0)
    LockCache();
  else if (strcmp(pszMode, "hold") != 0)
    return 1;
  Signal();
  for (;;)
    DosSleep(SEM_INDEFINITE_WAIT);
}
