/*
 * tarrow: the editor interface of a development environment.
 *
 * A host loads libtarrow and calls these six functions to have a running
 * editor open a file or show a line of it. Each request is one line of text
 * handed to the editor's queue; the editor's side on Linux is tarrow-relay.
 *
 * Conventions:
 * - Every function returns 1 for success and 0 for failure; nothing else is
 *   reported, nothing is printed, errno is not meaningful afterwards.
 * - 1 from a request means the request reached the editor's queue, not that
 *   the editor acted on it. Each successful request costs a fixed 100 ms
 *   pause inside the call.
 * - Strings are NUL-terminated byte strings, never NULL. The library copies
 *   the file name it remembers and keeps no pointer of the caller's.
 * - Arguments named unused are accepted and ignored.
 * - The remembered file name is one per process and carries no lock: do not
 *   run EDITFile at the same time as another entry point of the same
 *   process. The locate functions may run on several threads at once.
 * - The library never exits, never changes signal dispositions, cannot
 *   raise SIGPIPE, and holds no descriptor once a call has returned.
 */
#ifndef TARROW_H
#define TARROW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Succeeds without doing anything. */
int32_t EDITConnect(void);

/*
 * Remembers pszFile and asks the editor to open it. A name of 260 bytes or
 * more is refused with 0: nothing is sent and the remembered name is
 * emptied. The name is remembered even when it could not be sent.
 */
int32_t EDITFile(const char *pszFile, intptr_t unused);

/*
 * Asks the editor to show line lLine of the remembered file ("+LINE FILE").
 * Returns 0 and sends nothing when no file is remembered.
 */
int32_t EDITLocateError(int32_t lLine, intptr_t unused1, intptr_t unused2,
                        intptr_t unused3, intptr_t unused4);

/* The same as EDITLocateError. */
int32_t EDITLocate(int32_t lLine, intptr_t unused1, intptr_t unused2);

/* Succeeds without doing anything. */
int32_t EDITShowWindow(intptr_t unused);

/* Succeeds without doing anything. */
int32_t EDITDisconnect(void);

#ifdef __cplusplus
}
#endif

#endif
