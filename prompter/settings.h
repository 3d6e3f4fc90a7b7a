// The user's settings for what the keeper remembers, from a small file of
// "name value" lines: $XDG_CONFIG_HOME/orvex/orvex.conf, else
// ~/.config/orvex/orvex.conf. Without the file, everything is remembered
// until a clear or the session's end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define CCH_SETTINGS_PATH 4096
#define SETTINGS_FILE_VARIABLE "ORVEX_CONFIG_FILE" // the path, as the keeper is told it

struct SETTINGS {
  uint32_t msForgetAfter; // forget this long after the last use; 0: never
  bool fForgetOnLock;     // forget when the session is locked
  bool fForgetOnSuspend;  // forget before the machine sleeps
};

enum SETTINGSREAD { SETTINGS_READ, SETTINGS_MISSING, SETTINGS_UNREADABLE };

// Told the line's number and what is wrong with it; the line is ignored.
typedef void PFNBADLINE(int iLine, const char *pszWhy, void *pv);

// The file's path: SETTINGS_FILE_VARIABLE when set (the keeper's
// environment has nothing else), else the user's configuration folder.
// False when neither names one.
bool QuerySettingsPath(char *pszPath, size_t cbPath);
// Reads the file into *pset, every bad line told to pfnBad (may be NULL)
// and ignored; *pset keeps the defaults unless SETTINGS_READ.
SETTINGSREAD ReadSettings(const char *pszPath, SETTINGS *pset, PFNBADLINE *pfnBad, void *pv);
// The environment block ("NAME=VALUE" strings, then an empty one) that
// tells a keeper where the file is; empty when there is none.
const char *KeeperEnvironment(void);
