// A window manager maps the dialog's window a while after Qt asks for it
// (measured: 5 ms under i3, 45 to 100 ms under metacity, kwin_x11 and
// mutter, far more under load), and the grab fails as not viewable until
// then; another client may hold the keyboard for a moment, and the grab
// ends by itself when the window is unmapped (minimised, another
// workspace). So the grab is tried until it holds, checked while it holds,
// and taken again as soon as it is lost.
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "pmaccess.h"
#include "pmgrab.h"
#include "pmx11.h"

#define GRAB_RETRY_MS 20  // between attempts while the keyboard is not held
#define GRAB_CHECK_MS 250 // between checks while it is: a grab renewed holds or fails
#define GRAB_GRACE_MS 500 // not held this long: the dialog says so

class PmKeyboardHold : public QObject, public QAbstractNativeEventFilter {
public:
  QWidget *pdlg;
  QLabel *plblWarning;
  QTimer tmr;
  QElapsedTimer elapsedFree; // since the keyboard was last held; invalid while it is

  PmKeyboardHold(QWidget *pdlgOwner, QLabel *plbl)
      : QObject(pdlgOwner), pdlg(pdlgOwner), plblWarning(plbl) {
    connect(&tmr, &QTimer::timeout, this, [this] { Grab(); });
    elapsedFree.start();
    tmr.start(0);
    qApp->installNativeEventFilter(this);
  }

  // A grab renewed by its own client succeeds and changes nothing; one
  // that fails tells that the keyboard is not held.
  void Grab(void) {
    BOOL fHeld = PmX11GrabKeyboard(pdlg);
    if (fHeld)
      elapsedFree.invalidate();
    else if (!elapsedFree.isValid())
      elapsedFree.start();
    plblWarning->setVisible(!fHeld && elapsedFree.elapsed() >= GRAB_GRACE_MS);
    tmr.setInterval(fHeld ? GRAB_CHECK_MS : GRAB_RETRY_MS);
  }

protected:
  // The grab's end, or another client's, is tried against at once, from
  // the event loop: no round trip to the server inside its event handling.
  bool nativeEventFilter(const QByteArray &, void *pvMessage, qintptr *) override {
    if (PmX11GrabChanged(pvMessage))
      tmr.start(0);
    return false;
  }
};

// The warning is centred on the line above the dialog's items, where
// nothing else is drawn, across the dialog's whole width.
static QLabel *CreateWarning(QWidget *pdlg) {
  QLabel *plbl = new QLabel(pdlg);
  PmAccessNotice(plbl, QStringLiteral("Keys may reach other windows"));
  plbl->setAlignment(Qt::AlignCenter);
  QFontMetrics fm = plbl->fontMetrics();
  plbl->setGeometry(fm.averageCharWidth(), 0, pdlg->width() - 2 * fm.averageCharWidth(),
                    qMin(fm.height(), pdlg->childrenRect().y()));
  plbl->hide();
  return plbl;
}

void PmHoldKeyboard(QWidget *pdlg) {
  if (PmX11InUse())
    new PmKeyboardHold(pdlg, CreateWarning(pdlg));
}
