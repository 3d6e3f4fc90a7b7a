// Where the queues of this user live: a private runtime directory, and one
// subdirectory per component of a queue's name.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include "os2def.h"

// Opens the directory that holds the last component of the queue name
// pszName ("/queues/a/b" holds "b" in RUNTIME/queues/a), creating missing
// directories when fCreate. Every directory must be owned by uid, the
// caller's effective user, carry no group or other bits and be no symbolic
// link: anything else fails closed. Returns a close-on-exec descriptor, or
// -1 with errno set; on success *ppszLeaf points into pszName at the last
// component.
int OpenQueueDirectory(PCSZ pszName, bool fCreate, uid_t uid, PCSZ *ppszLeaf);

// The address of the socket pszLeaf in the directory fdDir, reached through
// the descriptor so neither a rename nor a long path changes what we reach.
// Returns false when it does not fit.
bool QueueAddress(int fdDir, PCSZ pszLeaf, sockaddr_un *psun, socklen_t *pcb);
