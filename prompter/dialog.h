// orvex's password dialog, shown on a cache miss.
#pragma once

// Asks the user for the key's password ("" asks without a key); on confirm
// the answer is delivered and remembered under the key. A dialog that
// cannot be shown returns without output.
void AskPassword(const char *pszKey);
