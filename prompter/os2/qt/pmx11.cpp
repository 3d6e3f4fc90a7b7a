// X11 properties and the keyboard grab, set through Qt's own connection.
#include <QGuiApplication>
#include <QWidget>
#include <string.h>
#include <xcb/xcb.h>

#include "pmx11.h"

// _MOTIF_WM_HINTS, as window managers read it.
#define MWM_HINTS_FUNCTIONS (1u << 0)
#define MWM_HINTS_DECORATIONS (1u << 1)
#define MWM_FUNC_RESIZE (1u << 1)
#define MWM_FUNC_MOVE (1u << 2)
#define MWM_FUNC_MINIMIZE (1u << 3)
#define MWM_FUNC_MAXIMIZE (1u << 4)
#define MWM_FUNC_CLOSE (1u << 5)
#define MWM_DECOR_BORDER (1u << 1)
#define MWM_DECOR_TITLE (1u << 3)
#define MWM_DECOR_MENU (1u << 4)
#define MWM_DECOR_MINIMIZE (1u << 5)
#define MWM_DECOR_MAXIMIZE (1u << 6)

static xcb_connection_t *Connection(void) {
  auto *px11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return px11 ? px11->connection() : nullptr;
}

static xcb_atom_t Atom(xcb_connection_t *pconn, const char *pszName) {
  xcb_intern_atom_reply_t *prep = xcb_intern_atom_reply(
      pconn, xcb_intern_atom(pconn, 0, (uint16_t)strlen(pszName), pszName), nullptr);
  xcb_atom_t atom = prep ? prep->atom : (xcb_atom_t)XCB_ATOM_NONE;
  free(prep);
  return atom;
}

static void SetProperty(xcb_connection_t *pconn, xcb_window_t win, xcb_atom_t prop,
                        xcb_atom_t type, uint8_t cBits, size_t c, const void *pv) {
  xcb_change_property(pconn, XCB_PROP_MODE_REPLACE, win, prop, type, cBits,
                      (uint32_t)c, pv);
}

// A display Qt could open: Qt ends the process when it cannot, so the
// module tries first.
BOOL PmX11Reachable(void) {
  xcb_connection_t *pconn = xcb_connect(nullptr, nullptr);
  BOOL fOk = !xcb_connection_has_error(pconn);
  xcb_disconnect(pconn);
  return fOk;
}

static void SetMotifHints(xcb_connection_t *pconn, xcb_window_t win,
                          const PMWND *pwndCommands) {
  static const struct {
    USHORT id;
    uint32_t flFunction, flDecoration;
  } amap[] = {
      {SC_MOVE, MWM_FUNC_MOVE, 0},
      {SC_SIZE, MWM_FUNC_RESIZE, 0},
      {SC_MINIMIZE, MWM_FUNC_MINIMIZE, MWM_DECOR_MINIMIZE},
      {SC_MAXIMIZE, MWM_FUNC_MAXIMIZE, MWM_DECOR_MAXIMIZE},
      {SC_CLOSE, MWM_FUNC_CLOSE, 0},
  };
  // flags, functions, decorations, input mode, status
  uint32_t aul[5] = {MWM_HINTS_FUNCTIONS | MWM_HINTS_DECORATIONS, 0,
                     MWM_DECOR_BORDER | MWM_DECOR_TITLE, 0, 0};
  if (pwndCommands)
    aul[2] |= MWM_DECOR_MENU;
  for (const auto &m : amap)
    if (PmHasCommand(pwndCommands, m.id)) {
      aul[1] |= m.flFunction;
      aul[2] |= m.flDecoration;
    }
  xcb_atom_t atom = Atom(pconn, "_MOTIF_WM_HINTS");
  SetProperty(pconn, win, atom, atom, 32, 5, aul);
}

// The icon name in both forms: _NET_WM_ICON_NAME as UTF-8 and the older
// WM_ICON_NAME, as STRING when the title is plain ASCII.
static void SetIconName(xcb_connection_t *pconn, xcb_window_t win, PCSZ pszTitle) {
  size_t cb = strlen(pszTitle);
  BOOL fAscii = TRUE;
  for (size_t i = 0; i < cb; i++)
    fAscii &= (unsigned char)pszTitle[i] < 0x80;
  xcb_atom_t atomUtf8 = Atom(pconn, "UTF8_STRING");
  SetProperty(pconn, win, Atom(pconn, "_NET_WM_ICON_NAME"), atomUtf8, 8, cb, pszTitle);
  SetProperty(pconn, win, XCB_ATOM_WM_ICON_NAME, fAscii ? (xcb_atom_t)XCB_ATOM_STRING : atomUtf8,
              8, cb, pszTitle);
}

void PmX11SetProperties(QWidget *pwid, const PMWND *pwndFrame,
                        const PMWND *pwndCommands) {
  xcb_connection_t *pconn = Connection();
  if (!pconn)
    return;
  xcb_window_t win = (xcb_window_t)pwid->winId();
  static const char szClass[] = "orvex\0orvex"; // instance and class
  SetProperty(pconn, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof szClass,
              szClass);
  if (pwndFrame->fSwitchEntry)
    SetIconName(pconn, win, pwndFrame->szSwtitle);
  SetMotifHints(pconn, win, pwndCommands);
  xcb_flush(pconn);
}

BOOL PmX11InUse(void) { return Connection() != nullptr; }

// One attempt; it fails while the window is not yet viewable or while
// another client holds the keyboard, and succeeds again, changing nothing,
// while this client holds it.
BOOL PmX11GrabKeyboard(QWidget *pwid) {
  xcb_connection_t *pconn = Connection();
  if (!pconn)
    return TRUE;
  xcb_grab_keyboard_reply_t *prep = xcb_grab_keyboard_reply(
      pconn,
      xcb_grab_keyboard(pconn, 1, (xcb_window_t)pwid->winId(), XCB_CURRENT_TIME,
                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr);
  BOOL fOk = prep && prep->status == XCB_GRAB_STATUS_SUCCESS;
  free(prep);
  return fOk;
}

BOOL PmX11CapsLockOn(void) {
  xcb_connection_t *pconn = Connection();
  if (!pconn)
    return FALSE;
  xcb_screen_t *pscr = xcb_setup_roots_iterator(xcb_get_setup(pconn)).data;
  xcb_query_pointer_reply_t *prep =
      xcb_query_pointer_reply(pconn, xcb_query_pointer(pconn, pscr->root), nullptr);
  BOOL fOn = prep && (prep->mask & XCB_MOD_MASK_LOCK);
  free(prep);
  return fOn;
}

// The focus events a grab's start or end sends: focus leaving for another
// client's grab or at the end of this client's own, or coming back as
// another client's ends; and the window becoming viewable.
BOOL PmX11GrabChanged(const void *pvEvent) {
  const xcb_generic_event_t *pev = (const xcb_generic_event_t *)pvEvent;
  uint8_t type = pev->response_type & ~0x80;
  if (type == XCB_MAP_NOTIFY)
    return TRUE;
  if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT)
    return FALSE;
  uint8_t mode = ((const xcb_focus_in_event_t *)pev)->mode;
  return mode == XCB_NOTIFY_MODE_UNGRAB || (type == XCB_FOCUS_OUT && mode == XCB_NOTIFY_MODE_GRAB);
}

void PmX11UngrabKeyboard(void) {
  xcb_connection_t *pconn = Connection();
  if (!pconn)
    return;
  xcb_ungrab_keyboard(pconn, XCB_CURRENT_TIME);
  xcb_flush(pconn);
}
