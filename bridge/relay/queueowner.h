// The owner's side of a queue: the editor, or what stands in for it (the
// relay and the tests' reader). Every element is checked before it is
// handed out; a bad one is reported and dropped, and serving goes on.
#pragma once

#include <signal.h>

#include "../tarrow_queue.h"
#include "../os2/os2def.h"

#define CWRITER_MAX 64       // connected writers that have sent nothing yet
#define MS_WRITER_IDLE 1000  // a writer sends its element as soon as it connects

// A connected writer, the time (CLOCK_MONOTONIC, ms) by which its element
// must have come, and its working directory.
struct WRITER {
  int fd;
  int64_t msDeadline;
  int fdCwd;
  bool fForeign; // another user's: refused when served
};

struct QUEUEOWNER {
  int fdLock = -1;   // flock held while we own the queue
  int fdDir = -1;    // the directory that holds the socket
  int fdListen = -1; // the queue's socket
  char szLeaf[256] = {};
  int cWriter = 0;
  WRITER aWriter[CWRITER_MAX] = {};
  bool fWriterCwd = false; // the writers' working directories are wanted
};

// One element as received and checked.
struct REQUEST {
  QUEUEELEMENT el = {};
  int fdBlock = -1;        // the sealed block; close-on-exec
  int fdCwd = -1;          // the writer's working directory (O_PATH), -1 when
                           // it cannot be known for certain
  char *pszText = nullptr; // a private copy of the block, cut to the request text
};

enum QUEUEREAD { QR_REQUEST, QR_DROPPED, QR_TIMEOUT, QR_INTERRUPTED, QR_FAILED };

// Creates and owns pszName. Fails with ERROR_QUE_DUPLICATE while a live
// owner has it; a socket left by a dead owner is removed first.
APIRET CreateOwnedQueue(QUEUEOWNER *pqo, PCSZ pszName);

// Waits up to msTimeout in all (-1: for ever) for the next element, with
// the signal mask psetWait (NULL: as it is) while it waits. QR_REQUEST
// fills *preq (give it back with ReleaseRequest); QR_DROPPED sets
// *ppszFault to why an element or a writer was refused; QR_INTERRUPTED
// means a signal arrived; QR_TIMEOUT only that the time is up.
//
// Each connection carries one element and is closed once it has come. A
// writer that has sent nothing within MS_WRITER_IDLE is dropped, and so is
// the longest waiting one when CWRITER_MAX wait and another connects, so
// idle writers never keep another from being served.
//
// When fWriterCwd, the writer's working directory is opened as it
// connects, from the process the kernel names as the connection's peer
// (SO_PEERPIDFD, a pidfd, which no reuse of its process id can redirect):
// /proc/PID/cwd is opened, then the pidfd is asked whether that process
// still runs. If it does, PID was still it when the directory was opened;
// if it has ended, or the kernel gives no pidfd (before Linux 6.5), the
// directory is not known and fdCwd is -1.
QUEUEREAD ReadOwnedQueue(QUEUEOWNER *pqo, int msTimeout, const sigset_t *psetWait, REQUEST *preq,
                         const char **ppszFault);

void ReleaseRequest(REQUEST *preq);

// Takes the writers that wait to connect, without serving them: their
// working directories are opened while they still run. For an owner that
// is busy elsewhere (the relay waiting for an editor's client). False once
// every place is taken: the rest wait in the backlog.
bool AcceptWriters(QUEUEOWNER *pqo);

// The path of the request's writer's working directory into pszDir (cbDir
// bytes); false when it is not known, was removed or has moved since, or
// does not fit.
bool WriterDirectory(const REQUEST *preq, char *pszDir, unsigned long cbDir);

// Stops serving, removes the socket and gives up the queue.
void CloseOwnedQueue(QUEUEOWNER *pqo);
