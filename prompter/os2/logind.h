// logind's signals that end what the keeper remembers, through sd-bus
// from libsystemd, loaded only by a keeper whose rules need it.
#pragma once

// Subscribes on the system bus to the session's Lock signal and LockedHint
// (fLock), and to PrepareForSleep (fSleep), holding a delay lock on sleep
// meanwhile so that the keeper has ended before the machine sleeps. The
// bus's descriptor to wait on; -1 when sd-bus, the bus or the session
// cannot be had.
int WatchLogind(bool fLock, bool fSleep);
// Handles what arrived on the bus; true once a signal says to forget.
bool LogindSaysForget(void);
