// With a field that draws nothing, Caps Lock left on is how users lock
// themselves out: the warning says so while it is on. The lock's state
// comes with every key event (the modifier mask of X11 and of Wayland's
// keymap, where Lock is the same bit), and from the X server when the
// dialog opens; on Wayland the first key tells.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include "pmaccess.h"
#include "pmcapslock.h"
#include "pmx11.h"

#define MOD_LOCK 0x2 // Lock in the native modifier mask

// Follows the lock through the key events of the whole application.
class PmCapsLockWatch : public QObject {
public:
  QLabel *plblWarning;
  explicit PmCapsLockWatch(QLabel *plbl) : QObject(plbl), plblWarning(plbl) {}

protected:
  // A key event tells the state before it. Pressing Caps Lock turns the
  // lock over; its release tells nothing yet, as the lock turns off only
  // after it.
  bool eventFilter(QObject *pobj, QEvent *pev) override {
    if (pev->type() == QEvent::KeyPress || pev->type() == QEvent::KeyRelease) {
      QKeyEvent *pevKey = static_cast<QKeyEvent *>(pev);
      bool fLocked = pevKey->nativeModifiers() & MOD_LOCK;
      if (pevKey->key() != Qt::Key_CapsLock)
        plblWarning->setVisible(fLocked);
      else if (pev->type() == QEvent::KeyPress)
        plblWarning->setVisible(!fLocked);
    }
    return QObject::eventFilter(pobj, pev);
  }
};

void PmCapsLockWarning(QLineEdit *pedt) {
  QLabel *plbl = new QLabel(pedt->parentWidget());
  PmAccessNotice(plbl, QStringLiteral("Caps Lock is on"));
  QRect rc = pedt->geometry();
  plbl->setGeometry(rc.x(), rc.bottom() + 1, rc.width(), plbl->fontMetrics().height());
  plbl->setVisible(PmX11CapsLockOn());
  qApp->installEventFilter(new PmCapsLockWatch(plbl));
}
