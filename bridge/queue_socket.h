// The queue's socket as both its ends use it: where it lives, and how one
// element (tarrow_queue.h) crosses it. The library's writer and the relay's
// owner share this file, so the wire has one implementation.
#pragma once

#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include "tarrow_queue.h"

// Opens the directory that holds the last component of the queue name
// pszName ("/queues/a/b" holds "b" in RUNTIME/queues/a), creating missing
// directories when fCreate. Every directory must be owned by uid, carry no
// group or other bits and be no symbolic link: anything else fails closed.
// Returns a close-on-exec descriptor, or -1 with errno set; on success
// *ppszLeaf points into pszName at the last component.
int OpenQueueDirectory(const char *pszName, bool fCreate, uid_t uid, const char **ppszLeaf);

// The address of the socket pszLeaf in the directory fdDir, reached through
// the descriptor so neither a rename nor a long path changes what we reach.
// Returns false when it does not fit.
bool QueueAddress(int fdDir, const char *pszLeaf, sockaddr_un *psun, socklen_t *pcb);

// The writer's way to the same socket without holding the directories
// open: the same checks, made by path on each directory in turn. Returns 0,
// or an errno: EACCES for a directory that is not private, ENAMETOOLONG
// when the path does not fit an address (then use OpenQueueDirectory).
int CheckedQueuePath(const char *pszName, uid_t uid, sockaddr_un *psun, socklen_t *pcb);

// Sends one element and its block as one message; never a partial one. A
// signal before anything was sent is retried. Returns 0 or the errno of
// sendmsg (EAGAIN on a non-blocking socket that must wait).
int SendElement(int fdSocket, const QUEUEELEMENT *pel, int fdBlock);

enum RECEIVED { RV_NOTHING, RV_ENDED, RV_BAD, RV_ELEMENT };

// Receives what a writer has sent, without waiting. Whatever the message,
// every descriptor it carries is taken: the one block into *pfdBlock
// (close-on-exec), the rest closed. RV_ENDED: the writer has gone without
// sending; RV_BAD: *ppszFault says what is wrong with the message (*pfdBlock
// may still need closing). The connection must carry credentials
// (SO_PASSCRED), which tell an empty message from the end of one.
RECEIVED ReceiveElement(int fdWriter, QUEUEELEMENT *pel, int *pfdBlock, const char **ppszFault);
