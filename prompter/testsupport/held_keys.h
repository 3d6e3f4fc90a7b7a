// The keys held as a dialog appears, one table for every window system's
// test: each is down from before the program starts or pressed as it
// starts, and held past the repeat delay. None may confirm, cancel or
// type; the dialog then takes a fresh answer.
#pragma once

struct HELDKEY {
  const char *pszName;
  const char *pszKey;  // X key name; a modifier first, joined by "+"
  bool fBeforeStart;   // else pressed as the program starts
};

inline const HELDKEY aheldkey[] = {
    {"Return held from before", "Return", true},
    {"Return pressed as it starts", "Return", false},
    {"keypad Enter held", "KP_Enter", true},
    {"Escape held", "Escape", true},
    {"a letter held", "a", true},
    {"the OK mnemonic held", "alt+o", true},
};
