// orvexctl: what orvex remembers, seen and forgotten by the user, beside
// orvex's own command line, which stays a key and nothing else.
//   list         the remembered entries, oldest first, never a password
//   forget KEY   forgets every entry of an orvex key
//   clear        forgets everything, as "orvex /clear" does
//   status       the cache, its keeper, the runtime directory and the rules
// Listing and status create nothing and start no keeper.
#include <stdio.h>
#include <string.h>

#include "cache.h"
#include "derivedkey.h"
#include "os2/runtime.h"
#include "printable.h"
#include "settings.h"
#include "startup.h"
#include "version.h"

#define CCH_SHOWN (CCH_KEY * 4 + 1) // a key with every byte escaped

static const char szUsage[] =
    "Usage: orvexctl COMMAND\n"
    "Shows and forgets what orvex remembers, without showing any password.\n"
    "\n"
    "  list         list the remembered entries, oldest first, and how many\n"
    "               of the 31 are used\n"
    "  forget KEY   forget every password remembered under the orvex key KEY\n"
    "               (status 1 when there was none)\n"
    "  clear        forget every password, as 'orvex /clear' does\n"
    "  status       show the cache, its keeper, the runtime directory, the\n"
    "               lifetime rules and any bad line of the configuration\n"
    "  --help       display this help and exit\n"
    "  --version    output version information and exit\n"
    "\n"
    "Rules are read from $XDG_CONFIG_HOME/orvex/orvex.conf (else\n"
    "~/.config/orvex/orvex.conf); see orvexctl(1).\n";

static char aszKey[CACHE_ENTRIES][CCH_KEY]; // the keys listed

// An orvex key between quotes, escaped; the kind of any other entry.
static void PrintEntry(const char *pszKey) {
  static char szShown[CCH_SHOWN];
  if (pszKey[0] == '\x01' && pszKey[1] == KEY_ASKPASS)
    puts("askpass answer");
  else if (pszKey[0] == '\x01' && pszKey[1] == KEY_USERNAME)
    puts("git credential (user name)");
  else if (pszKey[0] == '\x01' && pszKey[1] == KEY_PASSWORD)
    puts("git credential (password)");
  else {
    EscapeText(pszKey, szShown, sizeof szShown);
    printf("orvex key \"%s\"\n", szShown);
  }
}

static int List(bool fCache) {
  int32_t c = fCache ? CopyKeys(aszKey) : 0;
  for (int32_t i = 0; i < c; i++)
    PrintEntry(aszKey[i]);
  explicit_bzero(aszKey, sizeof aszKey);
  printf("%d of %d entries used\n", (int)c, CACHE_ENTRIES);
  return 0;
}

static void PrintBadLine(int iLine, const char *pszWhy, void *pvPath) {
  printf("configuration %s:%d: %s; line ignored\n", (const char *)pvPath, iLine, pszWhy);
}

static void PrintDuration(uint32_t ms) {
  uint32_t s = ms / 1000;
  if (s % 3600 == 0)
    printf("forget-after: %uh\n", s / 3600);
  else if (s % 60 == 0)
    printf("forget-after: %um\n", s / 60);
  else
    printf("forget-after: %us\n", s);
}

// The rules as the next keeper will read them; a running keeper read them
// when it started.
static void PrintRules(void) {
  static char szPath[CCH_SETTINGS_PATH];
  SETTINGS set;
  if (!QuerySettingsPath(szPath, sizeof szPath)) {
    puts("configuration: none (neither XDG_CONFIG_HOME nor HOME is set)");
    return;
  }
  SETTINGSREAD read = ReadSettings(szPath, &set, PrintBadLine, szPath);
  printf("configuration: %s%s\n", szPath,
         read == SETTINGS_MISSING ? " (missing)" : read == SETTINGS_UNREADABLE ? " (unreadable)" : "");
  if (set.msForgetAfter)
    PrintDuration(set.msForgetAfter);
  else
    puts("forget-after: never");
  printf("forget-on-lock: %s\n", set.fForgetOnLock ? "yes" : "no");
  printf("forget-on-suspend: %s\n", set.fForgetOnSuspend ? "yes" : "no");
}

static int Status(bool fDir, bool fCache) {
  static char szDir[CCH_SETTINGS_PATH];
  if (fDir && QueryRuntimePath(szDir, sizeof szDir))
    printf("runtime directory: %s\n", szDir);
  else
    puts("runtime directory: none yet");
  uint32_t pidKeeper = fCache ? QueryKeeper() : 0;
  if (fCache)
    printf("cache: %d of %d entries used\n", (int)CopyKeys(aszKey), CACHE_ENTRIES);
  else
    puts("cache: none");
  explicit_bzero(aszKey, sizeof aszKey);
  if (pidKeeper)
    printf("keeper: running, pid %u\n", pidKeeper);
  else
    puts("keeper: none");
  PrintRules();
  printf("version: %s\n", ORVEX_VERSION);
  return 0;
}

static int Fail(void) {
  fputs(szUsage, stderr);
  return 2;
}

int main(int argc, char **argv) {
  int rc = StartProgram(argc, argv, szUsage);
  if (rc >= 0)
    return rc;
  const char *pszCommand = argc >= 2 ? argv[1] : "";
  bool fForget = strcmp(pszCommand, "forget") == 0;
  if (argc != (fForget ? 3 : 2) ||
      (!fForget && strcmp(pszCommand, "list") != 0 && strcmp(pszCommand, "clear") != 0 &&
       strcmp(pszCommand, "status") != 0))
    return Fail();
  bool fDir = FindRuntimeDir() >= 0;
  bool fCache = fDir && OpenCache();
  if (strcmp(pszCommand, "list") == 0)
    rc = List(fCache);
  else if (strcmp(pszCommand, "status") == 0)
    rc = Status(fDir, fCache);
  else if (fForget)
    return fCache && strnlen(argv[2], CCH_KEY) < CCH_KEY && ForgetPassword(argv[2]) ? 0 : 1;
  else
    return fCache && ClearCache() ? 0 : 1;
  return fflush(stdout) == 0 && !ferror(stdout) ? rc : 1;
}
