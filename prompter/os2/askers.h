// Recognising a caller that asks the same prompt again, which means it
// rejected the answer it got. A caller is its parent process, known by its
// id and start time (an id alone may be reused); what is kept holds no
// secret: the prompt's hash, the id and the start time.
#pragma once

#include <stdint.h>

#include "../sha256.h"

// Whether the calling process was answered this prompt before.
bool AskedBefore(const uint8_t abHash[CB_SHA256]);
// Notes that the calling process has been answered this prompt; false
// when that could not be kept (the next ask then asks as if first).
bool RecordAnswered(const uint8_t abHash[CB_SHA256]);
