// The keeper's lifetime rules: what makes it forget before its names are
// lost.
#pragma once

#include <stdint.h>

// Sleeps until the names are lost (false) or a rule of the user's
// settings says to forget (true): the cache went unused for the
// forget-after time, by *pmsLastUse (DosQuerySysInfo's clock; NULL when
// the block has no room for the mark), or logind said the session locked
// or the machine is about to sleep. A rule that needs logind when logind
// cannot be reached forgets at once: it could never be kept.
bool WaitNamesLostOrForget(const volatile uint32_t *pmsLastUse);
