/* A minimal writer of the editor queue, the floor a request is measured
 * against. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* Sends pszText as one element to the queue socket at pszSocket; 1 when it
 * was sent. */
int MinimalSend(const char *pszSocket, const char *pszText);

#ifdef __cplusplus
}
#endif
