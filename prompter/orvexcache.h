// The cache as the programs beside orvex attach it.
#pragma once

// Attaches the cache, or creates it with orvex, beside the running
// program, as its keeper: never the program itself run as "/server".
// False when there is none to be had.
bool AttachOrvexCache(void);
