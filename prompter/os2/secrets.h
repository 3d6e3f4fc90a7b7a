// Keeping passwords out of core dumps, swap and other processes' reach.
#pragma once

#include <stddef.h>

// No core dump, and no access through ptrace or /proc by processes of the
// same user. Every program calls it first, before a password can reach its
// memory; a process it starts (the keeper) is a program that calls it too.
void HideProcessMemory(void);
// A standard handle the caller left closed would be taken by the next file
// opened (a name file as handle 1 would receive the password, a display
// connection as handle 2 a library's message): each is filled with the
// null device, standard output read-only so that writing a password to it
// still fails. Every program calls it first, before it opens anything.
void FillStandardHandles(void);
// Keeps this process's mapping of a segment out of core dumps.
void KeepOutOfDumps(void *pb, size_t cb);
// Best effort: keeps a segment out of swap, for every process.
void KeepOutOfSwap(int idShm);
