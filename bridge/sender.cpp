/*
 * Sends one request to the editor's queue. It opens the queue, fills a shared block with the text
 * and the trailer, gives that block read-only to the queue's owner, and writes it as one element.
 * Each failure releases whatever was already obtained and returns 0.
 */
#include "sender.h"

#include <string.h>

#include "os2/doscalls.h"
#include "os2/quecalls.h"
#include "tarrow_queue.h"

// Paused after each write before the queue is closed.
#define MSEC_REQUEST_PAUSE 100

int32_t SendEditorRequest(const char *pszText) {
  PID pidOwner;
  HQUEUE hq;
  if (DosOpenQueue(&pidOwner, &hq, EDITOR_QUEUE_NAME) != NO_ERROR)
    return 0;

  ULONG cchText = (ULONG)strlen(pszText);
  // For "abc" the block is 3 + 3 = 6 bytes, the trailer's NUL counted.
  ULONG cbBlock = cchText + CB_REQUEST_TRAILER;
  PVOID pb;
  if (DosAllocSharedMem(&pb, nullptr, cbBlock, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE) !=
      NO_ERROR) {
    DosCloseQueue(hq);
    return 0;
  }
  // The owner gets read access before the element is written, so the block is readable once it
  // arrives.
  if (DosGiveSharedMem(pb, pidOwner, PAG_READ) != NO_ERROR) {
    DosFreeMem(pb);
    DosCloseQueue(hq);
    return 0;
  }

  // The text, then blank, line feed and terminator.
  memcpy(pb, pszText, cchText);
  memcpy((char *)pb + cchText, REQUEST_TRAILER, CB_REQUEST_TRAILER);

  if (DosWriteQueue(hq, 0, cbBlock, pb, 0) != NO_ERROR) {
    DosFreeMem(pb);
    DosCloseQueue(hq);
    return 0;
  }
  DosFreeMem(pb);
  DosSleep(MSEC_REQUEST_PAUSE);
  DosCloseQueue(hq);
  return 1;
}
