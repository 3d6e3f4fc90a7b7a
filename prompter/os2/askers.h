// Recognising a caller that asks the same prompt again, which means it
// rejected the answer it got. A caller is its parent process, known by its
// id and start time (an id alone may be reused); what is kept holds no
// secret: the prompt's hash, the ids and the start times.
#pragma once

#include <stdint.h>

#include "../sha256.h"

enum ASKED {
  ASKED_FIRST,  // not answered this prompt before; now on record as answered
  ASKED_AGAIN,  // answered this prompt before: it rejected that answer
  ASKED_UNKNOWN // the record cannot be read or written: either may be true
};

// Whether the calling process was answered this prompt before; when not,
// it is put on record as answered, before anything is served to it.
ASKED NoteAsking(const uint8_t abHash[CB_SHA256]);
// Puts the calling process on record as answered this prompt; fFresh: the
// answer is new, and the callers served an earlier one drop out. False
// when that could not be kept: the answer must then not be remembered.
bool RecordAnswered(const uint8_t abHash[CB_SHA256], bool fFresh);
