// Keys held at the dialog's appearance answer nothing. Keys are told apart
// by their native code (the X11 key code; on Wayland the same code, the
// evdev one plus 8). On X11 the server tells which keys are down: asked
// when the dialog shows and again each time it becomes active, since a
// key pressed while another window had the focus repeats into the dialog
// once it has it, and Qt cannot tell the first of those repeats from a
// press; and a key released before the dialog had the focus is released
// elsewhere, so only the server's state says it is up. A Wayland
// compositor tells the keys held when the dialog gets the keyboard only in
// its enter event, which Qt passes over: Qt then neither sees them pressed
// nor repeats them, and only the rule on auto-repeats applies.
#include <QApplication>
#include <QKeyEvent>
#include <QSet>
#include <QWidget>
#include <stdlib.h>
#include <xcb/xcb.h>

#include "pmheldkeys.h"

class PmHeldKeys : public QObject {
public:
  explicit PmHeldKeys(QWidget *pdlg) : QObject(pdlg), pdlg(pdlg) { NoteHeldKeys(); }

  bool eventFilter(QObject *pobj, QEvent *pev) override {
    if (pev->type() == QEvent::WindowActivate && pobj == pdlg)
      NoteHeldKeys();
    if (pev->type() != QEvent::KeyPress && pev->type() != QEvent::ShortcutOverride &&
        pev->type() != QEvent::KeyRelease)
      return false;
    QKeyEvent *pkev = static_cast<QKeyEvent *>(pev);
    quint32 code = pkev->nativeScanCode();
    if (pev->type() == QEvent::KeyRelease) {
      // An X server repeats a key as a release and a press, which Qt does
      // not always mark: a held key stays held while the server has it down.
      if (!pkev->isAutoRepeat() && !(setHeld.contains(code) && IsDown(code))) {
        setHeld.remove(code);
        setPressed.remove(code);
      }
      return false;
    }
    if (!setHeld.contains(code) && (!pkev->isAutoRepeat() || setPressed.contains(code))) {
      if (pev->type() == QEvent::KeyPress)
        setPressed.insert(code);
      return false;
    }
    // Accepting the override keeps a mnemonic from firing; the press that
    // follows goes nowhere.
    pev->accept();
    return true;
  }

private:
  QWidget *pdlg;
  QSet<quint32> setHeld;    // down when last asked, not released since
  QSet<quint32> setPressed; // pressed while the dialog showed, not released since

  // The keys the X server has down, a bit per key code; NULL off X11.
  static xcb_query_keymap_reply_t *QueryKeymap(void) {
    auto *px11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *pconn = px11 ? px11->connection() : nullptr;
    return pconn ? xcb_query_keymap_reply(pconn, xcb_query_keymap(pconn), nullptr) : nullptr;
  }

  static bool IsKeyIn(const xcb_query_keymap_reply_t *preply, quint32 code) {
    return code < 8 * sizeof preply->keys && (preply->keys[code / 8] >> (code % 8)) & 1;
  }

  static bool IsDown(quint32 code) {
    xcb_query_keymap_reply_t *preply = QueryKeymap();
    bool fDown = preply && IsKeyIn(preply, code);
    free(preply);
    return fDown;
  }

  // Anew each time: a key released while another window had the focus
  // was released there, unseen here.
  void NoteHeldKeys(void) {
    xcb_query_keymap_reply_t *preply = QueryKeymap();
    setHeld.clear();
    for (quint32 code = 0; preply && code < 8 * sizeof preply->keys; code++)
      if (IsKeyIn(preply, code) && !setPressed.contains(code))
        setHeld.insert(code);
    free(preply);
  }
};

void PmIgnoreHeldKeys(QWidget *pdlg) { qApp->installEventFilter(new PmHeldKeys(pdlg)); }
