// Keys held at the dialog's appearance answer nothing. Keys are told apart
// by their native code (the X11 key code; on Wayland the same code, the
// evdev one plus 8). On X11 the server tells which keys are down: asked
// when the dialog shows, and again each time it becomes active. A key down
// at the show is held. A key that went down between the show and the
// activation was pressed either for another window, and then only repeats
// into the dialog (an X server repeats a key as a release and a press, and
// Qt cannot tell the first such press from a fresh one), or for the dialog
// once it had the focus, and then its press follows: the first event for
// it decides, a release while the server still has it down meaning a
// repeat. A held key released while another window had the focus is found
// up at the activation. A Wayland compositor tells the keys held when the
// dialog gets the keyboard only in its enter event, which Qt passes over:
// Qt then neither sees them pressed nor repeats them, and only the rule on
// auto-repeats applies.
#include <QApplication>
#include <QKeyEvent>
#include <QSet>
#include <QWidget>
#include <stdlib.h>
#include <xcb/xcb.h>

#include "pmheldkeys.h"

class PmHeldKeys : public QObject {
public:
  explicit PmHeldKeys(QWidget *pdlg) : QObject(pdlg), pdlg(pdlg) { NoteKeysDown(true); }

  bool eventFilter(QObject *pobj, QEvent *pev) override {
    if (pev->type() == QEvent::WindowActivate && pobj == pdlg)
      NoteKeysDown(false);
    if (pev->type() != QEvent::KeyPress && pev->type() != QEvent::ShortcutOverride &&
        pev->type() != QEvent::KeyRelease)
      return false;
    QKeyEvent *pkev = static_cast<QKeyEvent *>(pev);
    quint32 code = pkev->nativeScanCode();
    if (pev->type() == QEvent::KeyRelease) {
      NoteRelease(code, pkev->isAutoRepeat());
      return false;
    }
    if (!setHeld.contains(code) && (!pkev->isAutoRepeat() || setPressed.contains(code))) {
      if (pev->type() == QEvent::KeyPress) {
        setUnsure.remove(code);
        setPressed.insert(code);
      }
      return false;
    }
    // Accepting the override keeps a mnemonic from firing; the press that
    // follows goes nowhere.
    pev->accept();
    return true;
  }

private:
  QWidget *pdlg;
  QSet<quint32> setHeld;    // down for another window, not released since
  QSet<quint32> setUnsure;  // went down before the activation, for which window unknown
  QSet<quint32> setPressed; // pressed while the dialog showed, not released since

  // A release while the server still has the key down is half a repeat:
  // the key is held. Else it is up.
  void NoteRelease(quint32 code, bool fAutoRepeat) {
    if ((setHeld.contains(code) || setUnsure.contains(code)) && IsDown(code)) {
      setUnsure.remove(code);
      setHeld.insert(code);
    } else if (!fAutoRepeat) {
      setHeld.remove(code);
      setUnsure.remove(code);
      setPressed.remove(code);
    }
  }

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

  // At the show every key down is held; at an activation a key found up
  // is no longer, and one newly down is unsure.
  void NoteKeysDown(bool fShow) {
    xcb_query_keymap_reply_t *preply = QueryKeymap();
    for (quint32 code = 0; preply && code < 8 * sizeof preply->keys; code++) {
      bool fDown = IsKeyIn(preply, code);
      if (!fDown) {
        setHeld.remove(code);
        setUnsure.remove(code);
      } else if (fShow)
        setHeld.insert(code);
      else if (!setHeld.contains(code) && !setPressed.contains(code))
        setUnsure.insert(code);
    }
    free(preply);
  }
};

void PmIgnoreHeldKeys(QWidget *pdlg) { qApp->installEventFilter(new PmHeldKeys(pdlg)); }
