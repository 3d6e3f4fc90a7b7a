/* Grabs the keyboard as any other X client could, on the root window, and
   prints the grab's status (0 granted, 1 already grabbed by another
   client, 3 not viewable, 4 frozen). With an argument, holds a granted
   grab that many milliseconds before it lets go; exit status 0 when the
   grab was granted. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <xcb/xcb.h>

int main(int argc, char **argv) {
  xcb_connection_t *pconn = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(pconn))
    return 2;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(pconn)).data->root;
  xcb_grab_keyboard_reply_t *prep = xcb_grab_keyboard_reply(
      pconn, xcb_grab_keyboard(pconn, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC,
                               XCB_GRAB_MODE_ASYNC), NULL);
  int status = prep ? prep->status : -1;
  free(prep);
  printf("%d\n", status);
  fflush(stdout);
  if (status == XCB_GRAB_STATUS_SUCCESS && argc > 1) {
    long ms = atol(argv[1]);
    struct timespec ts = {ms / 1000, ms % 1000 * 1000000};
    nanosleep(&ts, NULL);
  }
  xcb_disconnect(pconn);
  return status != XCB_GRAB_STATUS_SUCCESS;
}
