// Accessibility of the dialogs for screen readers (AT-SPI on X11 and
// Wayland alike). Qt's own line edit tells every client on the
// accessibility bus what is typed even when it echoes nothing: each
// character in a text-changed event, the length in caret offsets and the
// character count, and each key with its text to the bus's keystroke
// listeners. A field that hides its text tells them nothing, no text and
// no length, and no key of the dialog reaches them. Not even one "*" per
// character, as GTK sends: the field shows sighted users no length either,
// and a screen reader needs none to name the dialog, the field and the
// button as the focus moves.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>

#include "pmaccess.h"

// The role a widget asks for where Qt would give it another.
static const char szRoleProperty[] = "orvexAccessibleRole";

// An entry field that hides what is typed, else NULL.
static QLineEdit *ConcealingField(QObject *pobj) {
  QLineEdit *pedt = qobject_cast<QLineEdit *>(pobj);
  return pedt && pedt->echoMode() != QLineEdit::Normal ? pedt : nullptr;
}

// Such a field as clients see it: a labelled, editable password field
// whose text is always empty, with the caret at its start.
class PmSilentField : public QAccessibleWidget, public QAccessibleTextInterface {
public:
  explicit PmSilentField(QWidget *pwid) : QAccessibleWidget(pwid, QAccessible::EditableText) {}

  QAccessible::State state() const override {
    QAccessible::State st = QAccessibleWidget::state();
    st.editable = true;
    st.passwordEdit = true;
    return st;
  }
  void *interface_cast(QAccessible::InterfaceType t) override {
    if (t == QAccessible::TextInterface)
      return static_cast<QAccessibleTextInterface *>(this);
    return QAccessibleWidget::interface_cast(t);
  }

  void selection(int, int *piStart, int *piEnd) const override { *piStart = *piEnd = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QString text(QAccessible::Text t) const override { return QAccessibleWidget::text(t); }
  QString text(int, int) const override { return QString(); }
  int characterCount() const override { return 0; }
  QRect characterRect(int) const override { return QRect(); }
  int offsetAtPoint(const QPoint &) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int *piStart, int *piEnd) const override {
    *piStart = *piEnd = 0;
    return QString();
  }
};

static QAccessibleInterface *CreateInterface(const QString &, QObject *pobj) {
  if (QLineEdit *pedt = ConcealingField(pobj))
    return new PmSilentField(pedt);
  QVariant varRole = pobj->property(szRoleProperty);
  if (pobj->isWidgetType() && varRole.isValid())
    return new QAccessibleWidget(static_cast<QWidget *>(pobj),
                                 (QAccessible::Role)varRole.toInt());
  return nullptr;
}

// Updates that carry nothing of a field's content: which window, which
// object has the focus, what shows, names and states.
static bool IsContentFree(QAccessible::Event ev) {
  switch (ev) {
  case QAccessible::Focus:
  case QAccessible::ObjectCreated:
  case QAccessible::ObjectDestroyed:
  case QAccessible::ObjectShow:
  case QAccessible::ObjectHide:
  case QAccessible::ObjectReorder:
  case QAccessible::ParentChanged:
  case QAccessible::NameChanged:
  case QAccessible::DescriptionChanged:
  case QAccessible::StateChanged:
  case QAccessible::LocationChanged:
    return true;
  default:
    return false;
  }
}

// Drops a concealing field's text, caret and selection updates and passes
// everything else on. With a handler installed Qt hands each update to it
// alone, so the others go back through Qt with no handler.
static void FilterUpdate(QAccessibleEvent *pev) {
  if (ConcealingField(pev->object()) && !IsContentFree(pev->type()))
    return;
  QAccessible::installUpdateHandler(nullptr);
  QAccessible::updateAccessibility(pev);
  QAccessible::installUpdateHandler(FilterUpdate);
}

// Qt's accessibility bridge passes every key from the window system to the
// bus's keystroke listeners, text included, and leaves alone keys the
// program sends itself: so each key is delivered as a copy made here. All
// of them, not only those typed into a field: the bridge holds a key back
// until the listeners have answered, and a key passed around it would
// overtake those held, reordering what is typed.
class PmApplication : public QApplication {
public:
  PmApplication(int &cArgs, char **apszArgs) : QApplication(cArgs, apszArgs) {}

protected:
  bool notify(QObject *pobj, QEvent *pev) override {
    if (!pev->spontaneous() || (pev->type() != QEvent::KeyPress && pev->type() != QEvent::KeyRelease))
      return QApplication::notify(pobj, pev);
    QKeyEvent *pevKey = static_cast<QKeyEvent *>(pev);
    QKeyEvent evCopy(pevKey->type(), pevKey->key(), pevKey->modifiers(),
                     pevKey->nativeScanCode(), pevKey->nativeVirtualKey(),
                     pevKey->nativeModifiers(), pevKey->text(), pevKey->isAutoRepeat(),
                     pevKey->count(), pevKey->device());
    evCopy.setTimestamp(pevKey->timestamp());
    bool fResult = QApplication::notify(pobj, &evCopy);
    pev->setAccepted(evCopy.isAccepted());
    return fResult;
  }
};

// The factory goes in after the application's: the last one installed is
// asked first.
QApplication *PmAccessNewApplication(int &cArgs, char **apszArgs) {
  QApplication *papp = new PmApplication(cArgs, apszArgs);
  QAccessible::installFactory(CreateInterface);
  QAccessible::installUpdateHandler(FilterUpdate);
  return papp;
}

void PmAccessDialog(QWidget *pdlg) {
  pdlg->setProperty(szRoleProperty, (int)QAccessible::Dialog);
  if (pdlg->windowHandle())
    pdlg->setAccessibleName(pdlg->windowHandle()->title());
  QLabel *plblLast = nullptr;
  for (QObject *pobj : pdlg->children()) {
    if (plblLast && qobject_cast<QLineEdit *>(pobj))
      plblLast->setBuddy(static_cast<QWidget *>(pobj));
    plblLast = qobject_cast<QLabel *>(pobj);
  }
}

// The role goes first: setting a label's text makes Qt create and keep the
// label's interface.
void PmAccessNotice(QLabel *plbl, const QString &str) {
  plbl->setProperty(szRoleProperty, (int)QAccessible::Notification);
  plbl->setAccessibleName(str);
  plbl->setText(str);
}
