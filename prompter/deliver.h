// Delivering passwords to the caller on standard output.
#pragma once

// On a hit the password has been written to standard output, or has failed
// to be (PasswordUndelivered).
bool LookupPassword(const char *pszKey);
// Writes the text to standard output and, when fRemember is set, appends it
// under the key (only when it fits the block whole). False, and nothing
// remembered, when standard output did not take the text whole.
bool DeliverPassword(const char *pszKey, const char *pszText, bool fRemember);
// Whether a delivery of this run failed: the run's status is then 1.
bool PasswordUndelivered(void);
