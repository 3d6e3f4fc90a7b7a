/*
 * One element on the editor's queue, as the sender writes it and every
 * reader receives it. Readers include this header; it needs only C.
 *
 * The queue named "/queues/wendle/server" is a Unix SOCK_SEQPACKET socket
 * at RUNTIME/queues/wendle/server, where RUNTIME is $XDG_RUNTIME_DIR when it
 * is an absolute directory owned by the user with no group or other
 * permission bits, else /run/user/UID under the same checks, else
 * /tmp/tarrow-UID. Every directory on the way is owned by the user, mode
 * 0700, and no symbolic link.
 *
 * Each element is exactly one message:
 * - data: one QUEUEELEMENT, native byte order, 12 bytes, nothing more;
 * - control: exactly one descriptor by SCM_RIGHTS, the request block.
 *
 * The request block is a memfd of exactly cbData bytes, sealed against
 * shrinking, growing and writing (F_SEAL_SHRINK | F_SEAL_GROW |
 * F_SEAL_WRITE, plus F_SEAL_SEAL), so the reader may trust what it maps:
 *
 *   offset 0        n bytes   the request text, no quoting or escaping
 *   offset n        1 byte    0x20 (blank)
 *   offset n + 1    1 byte    0x0A (line feed)
 *   offset n + 2    1 byte    0x00
 *
 * The text is either a file name (open that file) or "+LINE FILE": a plus
 * sign, the line in signed decimal, one blank and the file name (show that
 * line). Each connection carries one element; the sender keeps no access to
 * the block once it has sent it.
 */
#ifndef TARROW_QUEUE_H
#define TARROW_QUEUE_H

#include <stdint.h>

#define EDITOR_QUEUE_NAME "/queues/wendle/server"
#define REQUEST_TRAILER " \n"       /* follows the text, then the NUL */
#define CB_REQUEST_TRAILER 3        /* blank, line feed, NUL */

typedef struct QUEUEELEMENT {
  uint32_t ulRequest;  /* request code: 0 */
  uint32_t cbData;     /* n + 3: the block's size, the NUL counted */
  uint32_t ulPriority; /* element priority: 0 */
} QUEUEELEMENT;

#endif
