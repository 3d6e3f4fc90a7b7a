// Sends one request line to the editor's queue.
#pragma once

#include <stdint.h>

// Hands pszText to the editor as one queue element; returns 1 when the
// element reached the queue, 0 otherwise. Keeps nothing after the call.
int32_t SendEditorRequest(const char *pszText);
