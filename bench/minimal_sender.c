/* The least a writer of the editor queue can do: the same element and
 * sealed block as libtarrow sends, to a socket path given whole, with none
 * of the library's checks (private directories, the owner's credentials).
 * tarrow-bench times it beside the library as the floor of a request. */
#define _GNU_SOURCE
#include "minimal_sender.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "tarrow_queue.h"

int MinimalSend(const char *pszSocket, const char *pszText) {
  char ach[4096];
  size_t cb = strlen(pszText) + CB_REQUEST_TRAILER;
  if (cb > sizeof ach)
    return 0;
  memcpy(ach, pszText, cb - CB_REQUEST_TRAILER);
  memcpy(ach + cb - CB_REQUEST_TRAILER, REQUEST_TRAILER, CB_REQUEST_TRAILER);
  struct sockaddr_un sun = {AF_UNIX, {0}};
  strncpy(sun.sun_path, pszSocket, sizeof sun.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  int fdBlock = memfd_create("minimal", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  QUEUEELEMENT el = {0, (uint32_t)cb, 0};
  struct iovec iov = {&el, sizeof el};
  union {
    struct cmsghdr hdr;
    char ach[CMSG_SPACE(sizeof(int))];
  } control = {0};
  struct msghdr msg = {0};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control.ach;
  msg.msg_controllen = sizeof control.ach;
  control.hdr.cmsg_level = SOL_SOCKET;
  control.hdr.cmsg_type = SCM_RIGHTS;
  control.hdr.cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(&control.hdr), &fdBlock, sizeof(int));
  int fOk = connect(fd, (struct sockaddr *)&sun, sizeof sun) == 0 &&
            write(fdBlock, ach, cb) == (ssize_t)cb &&
            fcntl(fdBlock, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) == 0 &&
            sendmsg(fd, &msg, MSG_NOSIGNAL) == (ssize_t)sizeof el;
  close(fdBlock);
  close(fd);
  return fOk;
}
