// The owner's side of a queue: the editor, or what stands in for it (the
// relay and the tests' reader). Every element is checked before it is
// handed out; a bad one is reported and dropped, and serving goes on.
#pragma once

#include <signal.h>

#include "../tarrow_queue.h"
#include "../os2/os2def.h"

#define CCONNECTION_MAX 64 // writers served at once; more wait in the backlog

struct QUEUEOWNER {
  int fdLock;   // flock held while we own the queue
  int fdDir;    // the directory that holds the socket
  int fdListen; // the queue's socket
  char szLeaf[256];
  int cConnection;
  int afdConnection[CCONNECTION_MAX];
};

// One element as received and checked.
struct REQUEST {
  QUEUEELEMENT el;
  int fdBlock;         // the sealed block; close-on-exec
  char *pszText;       // a private copy of the block, cut to the request text
};

enum QUEUEREAD { QR_REQUEST, QR_DROPPED, QR_TIMEOUT, QR_INTERRUPTED, QR_FAILED };

// Creates and owns pszName. Fails with ERROR_QUE_DUPLICATE while a live
// owner has it; a socket left by a dead owner is removed first.
APIRET CreateOwnedQueue(QUEUEOWNER *pqo, PCSZ pszName);

// Waits up to msTimeout (-1: for ever) for the next element, with the
// signal mask psetWait (NULL: as it is) while it waits. QR_REQUEST fills
// *preq (give it back with ReleaseRequest); QR_DROPPED sets *ppszFault to
// why an element or a writer was refused; QR_INTERRUPTED means a signal
// arrived.
QUEUEREAD ReadOwnedQueue(QUEUEOWNER *pqo, int msTimeout, const sigset_t *psetWait, REQUEST *preq,
                         const char **ppszFault);

void ReleaseRequest(REQUEST *preq);

// Stops serving, removes the socket and gives up the queue.
void CloseOwnedQueue(QUEUEOWNER *pqo);
