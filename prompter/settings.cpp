// Reading the settings file. Every line is checked whole: a bad one is
// named and ignored, never half applied.
#include "settings.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CCH_LINE 256                    // a line with its end; longer ones are bad
#define MS_FORGET_AFTER_MAX 2073600000u // 576h: a 32-bit millisecond clock's safe span

bool QuerySettingsPath(char *pszPath, size_t cbPath) {
  const char *pszGiven = getenv(SETTINGS_FILE_VARIABLE);
  const char *pszConfig = getenv("XDG_CONFIG_HOME");
  const char *pszHome = getenv("HOME");
  int cch = -1;
  if (pszGiven && pszGiven[0] == '/')
    cch = snprintf(pszPath, cbPath, "%s", pszGiven);
  else if (pszConfig && pszConfig[0] == '/')
    cch = snprintf(pszPath, cbPath, "%s/orvex/orvex.conf", pszConfig);
  else if (pszHome && pszHome[0] == '/')
    cch = snprintf(pszPath, cbPath, "%s/.config/orvex/orvex.conf", pszHome);
  return cch > 0 && (size_t)cch < cbPath;
}

const char *KeeperEnvironment(void) {
  static char achEnv[sizeof SETTINGS_FILE_VARIABLE + CCH_SETTINGS_PATH + 1];
  static const size_t cchName = sizeof SETTINGS_FILE_VARIABLE; // with the "="
  memcpy(achEnv, SETTINGS_FILE_VARIABLE "=", cchName);
  if (!QuerySettingsPath(achEnv + cchName, CCH_SETTINGS_PATH))
    achEnv[0] = '\0';
  achEnv[strlen(achEnv) + 1] = '\0';
  return achEnv;
}

// "90s", "15m", "8h": a positive whole number and its unit.
static const char *ParseDuration(const char *psz, uint32_t *pms) {
  static const struct { char ch; uint32_t ms; } aunit[] = {{'s', 1000}, {'m', 60000}, {'h', 3600000}};
  size_t cchDigits = strspn(psz, "0123456789");
  if (cchDigits == 0 || cchDigits > 7 || strlen(psz) != cchDigits + 1)
    return "a duration is a number and s, m or h, as 90s, 15m or 8h";
  unsigned long ul = strtoul(psz, nullptr, 10);
  for (const auto &unit : aunit)
    if (psz[cchDigits] == unit.ch) {
      if (ul == 0 || ul > MS_FORGET_AFTER_MAX / unit.ms)
        return "a duration runs from 1s to 576h";
      *pms = (uint32_t)ul * unit.ms;
      return nullptr;
    }
  return "a duration is a number and s, m or h, as 90s, 15m or 8h";
}

static const char *ParseYesNo(const char *psz, bool *pf) {
  if (strcmp(psz, "yes") != 0 && strcmp(psz, "no") != 0)
    return "the value is yes or no";
  *pf = psz[0] == 'y';
  return nullptr;
}

// One setting, its name and value already split; what is wrong, or NULL.
static const char *ApplySetting(const char *pszName, const char *pszValue, SETTINGS *pset) {
  if (strcmp(pszName, "forget-after") == 0)
    return ParseDuration(pszValue, &pset->msForgetAfter);
  if (strcmp(pszName, "forget-on-lock") == 0)
    return ParseYesNo(pszValue, &pset->fForgetOnLock);
  if (strcmp(pszName, "forget-on-suspend") == 0)
    return ParseYesNo(pszValue, &pset->fForgetOnSuspend);
  return "unknown setting (forget-after, forget-on-lock, forget-on-suspend)";
}

// A comment runs from "#" to the line's end; blank lines say nothing.
static const char *ParseLine(char *pszLine, SETTINGS *pset) {
  static const char szBlanks[] = " \t\r\n";
  pszLine[strcspn(pszLine, "#")] = '\0';
  char *pszName = pszLine + strspn(pszLine, szBlanks);
  if (*pszName == '\0')
    return nullptr;
  char *pszValue = pszName + strcspn(pszName, szBlanks);
  if (*pszValue)
    *pszValue++ = '\0';
  pszValue += strspn(pszValue, szBlanks);
  char *pszEnd = pszValue + strcspn(pszValue, szBlanks);
  if (*pszValue == '\0' || pszEnd[strspn(pszEnd, szBlanks)] != '\0')
    return "expected a name and one value";
  *pszEnd = '\0';
  return ApplySetting(pszName, pszValue, pset);
}

// A line too long for the buffer is bad as a whole, its rest skipped.
SETTINGSREAD ReadSettings(const char *pszPath, SETTINGS *pset, PFNBADLINE *pfnBad, void *pv) {
  *pset = {};
  FILE *pfile = fopen(pszPath, "re");
  if (!pfile)
    return errno == ENOENT || errno == ENOTDIR ? SETTINGS_MISSING : SETTINGS_UNREADABLE;
  char szLine[CCH_LINE];
  bool fInLongLine = false;
  for (int iLine = 1; fgets(szLine, sizeof szLine, pfile); iLine += !fInLongLine) {
    bool fWhole = strchr(szLine, '\n') || feof(pfile);
    const char *pszWhy = fInLongLine ? nullptr
                         : fWhole    ? ParseLine(szLine, pset)
                                     : "line longer than 255 bytes";
    if (pszWhy && pfnBad)
      pfnBad(iLine, pszWhy, pv);
    fInLongLine = !fWhole;
  }
  bool fFailed = ferror(pfile);
  fclose(pfile);
  return fFailed ? SETTINGS_UNREADABLE : SETTINGS_READ;
}
