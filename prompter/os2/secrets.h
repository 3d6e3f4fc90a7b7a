// Keeping passwords out of core dumps, swap and other processes' reach.
#pragma once

#include <stddef.h>

// No core dump, and no access through ptrace or /proc by processes of the
// same user.
void HideProcessMemory(void);
// Keeps this process's mapping of a segment out of core dumps.
void KeepOutOfDumps(void *pb, size_t cb);
// Best effort: keeps a segment out of swap, for every process.
void KeepOutOfSwap(int idShm);
