// The Qt 6 Widgets backend, built as the module orvex loads only when a
// dialog must be shown. It turns the window records into widgets, runs
// the modal loop, and hands keys, the button and Close back as messages.
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QValidator>
#include <QWidget>
#include <QWindow>
#include <QtMath>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "debug.h"
#include "pmaccess.h"
#include "pmcapslock.h"
#include "pmgrab.h"
#include "pmheldkeys.h"
#include "pmstartup.h"
#include "pmtitle.h"
#include "pmx11.h"

#define CY_TITLE_ROOM 64  // pixels left on the screen for the window manager's title bar
#define CY_TITLE_FONT 14  // pixels: the smallest title font of the desktops' title bars

static QApplication *papp;
static QEventLoop *ploopDialog; // the running dialog's modal loop
static QLineEdit *pedtField;    // its entry field
static int iLostStatus = 1;     // the status when the display goes away

// The dialog's top-level window: Enter, Esc and Close become messages,
// and a state its system menu does not offer is undone (a window manager
// may offer to minimise or fill the screen whatever the hints say).
class PmDialog : public QWidget {
public:
  PFNPMINPUT pfnInput = nullptr;
  USHORT idDefault = DID_OK;
  Qt::WindowStates flStatesAllowed = Qt::WindowActive;
  bool fBorder = false; // the dialog draws its own frame

protected:
  void paintEvent(QPaintEvent *) override {
    if (!fBorder)
      return;
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  void changeEvent(QEvent *pev) override {
    if (pev->type() == QEvent::WindowStateChange && (windowState() & ~flStatesAllowed))
      QTimer::singleShot(0, this, [this] { setWindowState(windowState() & flStatesAllowed); });
    QWidget::changeEvent(pev);
  }
  void keyPressEvent(QKeyEvent *pev) override {
    if (pev->key() == Qt::Key_Escape)
      pfnInput(WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    else if (pev->key() == Qt::Key_Return || pev->key() == Qt::Key_Enter)
      pfnInput(WM_COMMAND, MPFROMSHORT(idDefault), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    else
      QWidget::keyPressEvent(pev);
  }
  void closeEvent(QCloseEvent *pev) override {
    pev->ignore(); // the dialog procedure decides
    pfnInput(WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  }
};

// The font of the dialog's own title bar: the application's in bold, and
// no smaller than the desktops' title fonts.
static QFont TitleFont(void) {
  QFont font = QApplication::font();
  font.setBold(true);
  if (QFontInfo(font).pixelSize() < CY_TITLE_FONT)
    font.setPixelSize(CY_TITLE_FONT);
  return font;
}

// The title bar of a compositor that leaves them to its clients (GNOME),
// in place of the one Qt would draw there, which cuts a long title without
// a mark and offers to maximise a dialog of fixed size: the title, elided
// in its middle only when the screen is too narrow for it, and Close.
// Dragging it moves the window.
class PmTitleBar : public QWidget {
public:
  PmTitleBar(const QString &strTitle, int cx, PmDialog *pdlg) : QWidget(pdlg) {
    QFont font = TitleFont();
    int cy = QFontMetrics(font).height() + 12;
    setGeometry(0, 0, cx, cy);
    QLabel *plbl = new QLabel(this);
    plbl->setFont(font);
    plbl->setTextFormat(Qt::PlainText);
    plbl->setAlignment(Qt::AlignCenter);
    plbl->setText(QFontMetrics(font).elidedText(strTitle, Qt::ElideMiddle, cx - 2 * cy));
    QToolButton *pbtnClose = new QToolButton(this);
    pbtnClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    pbtnClose->setAutoRaise(true);
    pbtnClose->setFocusPolicy(Qt::NoFocus);
    pbtnClose->setAccessibleName(QStringLiteral("Close"));
    pbtnClose->setFixedSize(cy - 4, cy - 4);
    pbtnClose->setIconSize(QSize(cy - 12, cy - 12));
    QObject::connect(pbtnClose, &QToolButton::clicked, pdlg, &QWidget::close);
    QHBoxLayout *playout = new QHBoxLayout(this);
    playout->setContentsMargins(2, 2, 2, 2);
    playout->addSpacing(cy - 4);
    playout->addWidget(plbl, 1);
    playout->addWidget(pbtnClose);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window).darker(112));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
  }
  void mousePressEvent(QMouseEvent *pev) override {
    if (pev->button() == Qt::LeftButton)
      window()->windowHandle()->startSystemMove();
  }
};

// Counts characters, not UTF-16 units, against the field's limit.
class PmCharLimit : public QValidator {
public:
  qsizetype cchMax;
  explicit PmCharLimit(qsizetype cch, QObject *pobj) : QValidator(pobj), cchMax(cch) {}
  State validate(QString &str, int &) const override {
    qsizetype cch = 0;
    for (QChar ch : std::as_const(str))
      cch += !ch.isLowSurrogate();
    return cch <= cchMax ? Acceptable : Invalid;
  }
};

// orvex writes no messages. Qt tells of a lost display only by one of
// these warnings, and then ends the process with status 1; the dialog is
// then no longer shown, which ends the run as a cancel does.
static void DropMessage(QtMsgType type, const QMessageLogContext &, const QString &str) {
  if (type == QtWarningMsg && (str.startsWith(QLatin1String("The Wayland connection ")) ||
                               str.startsWith(QLatin1String("The X11 connection broke")))) {
    DebugLine("display lost while the dialog was up");
    _exit(iLostStatus);
  }
}

static void SetLostStatus(int iStatus) { iLostStatus = iStatus; }

static void QueryCharSize(LONG *pcxChar, LONG *pcyChar) {
  QFontMetrics fm(QApplication::font());
  *pcxChar = fm.averageCharWidth();
  *pcyChar = fm.height();
}

static void QueryDesktopSize(LONG *pcx, LONG *pcy) {
  QSize size = QGuiApplication::primaryScreen()->geometry().size();
  *pcx = size.width();
  *pcy = size.height();
}

static LONG QuerySysColor(LONG clr) {
  QPalette pal = QApplication::palette();
  if (clr == SYSCLR_ENTRYFIELD)
    return (LONG)(pal.color(QPalette::Base).rgb() & 0xFFFFFF);
  if (clr == SYSCLR_HILITEBACKGROUND)
    return (LONG)(pal.color(QPalette::Highlight).rgb() & 0xFFFFFF);
  return 0;
}

// The platform marks a mnemonic with "~", Qt with "&".
static QString WindowText(const PMWND *pwnd) {
  QString str = QString::fromUtf8(pwnd->szText);
  str.replace(QStringLiteral("&"), QStringLiteral("&&"));
  str.replace(u'~', u'&');
  return str;
}

// A DT_WORDBREAK text: plain text, never markup, its line ends kept;
// wrapped at words, and inside a word too long for a line (a fingerprint).
static QString WrappedString(const PMWND *pwnd) {
  QString str = QString::fromUtf8(pwnd->szText);
  str.replace(u'\n', QChar::LineSeparator);
  return str;
}

static QTextOption WrapOption(void) {
  QTextOption opt;
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  return opt;
}

static int WrappedHeight(const QString &str, const QFont &font, int cx) {
  QTextLayout layout(str, font);
  layout.setTextOption(WrapOption());
  layout.beginLayout();
  qreal cy = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(cx);
    line.setPosition(QPointF(0, cy));
    cy += line.height();
  }
  layout.endLayout();
  return qCeil(cy);
}

// A QLabel, so its text stays what tools that read the screen find; only
// the drawing wraps as WrappedHeight measured.
class PmWrappedText : public QLabel {
public:
  PmWrappedText(const QString &str, QWidget *pwidParent) : QLabel(str, pwidParent) {
    setTextFormat(Qt::PlainText);
  }

protected:
  void paintEvent(QPaintEvent *) override {
    QPainter painter(this);
    painter.drawText(QRectF(contentsRect()), text(), WrapOption());
  }
};

// How much taller than its template the wrapped text must be, short of
// making the dialog taller than the screen (the rest of the text is then
// cut); the window whose text it is in *ppwndText.
static int TextGrowth(const PMWND *awnd, ULONG cwnd, const PMWND **ppwndText) {
  for (ULONG i = 1; i < cwnd; i++)
    if (awnd[i].pszClassName == WC_STATIC && (awnd[i].flStyle & DT_WORDBREAK)) {
      *ppwndText = &awnd[i];
      int cy = WrappedHeight(WrappedString(&awnd[i]), QApplication::font(), awnd[i].cx);
      int cyRoom = QGuiApplication::primaryScreen()->availableGeometry().height() -
                   CY_TITLE_ROOM - (int)awnd[0].cy;
      return qBound(0, cy - (int)awnd[i].cy, qMax(0, cyRoom));
    }
  *ppwndText = nullptr;
  return 0;
}

// How much wider than its template the dialog must be for its title to
// show whole in the title bar, an even number so that it stays centred as
// it was.
static int TitleGrowth(const PMWND *pwndFrame) {
  int cxGrowth = PmTitleWidth(QString::fromUtf8(pwndFrame->szText)) - (int)pwndFrame->cx;
  return qMax(0, cxGrowth & ~1);
}

static QWidget *CreateStatic(const PMWND *pwnd, QWidget *pwidParent) {
  if (pwnd->flStyle & DT_WORDBREAK)
    return new PmWrappedText(WrappedString(pwnd), pwidParent);
  QLabel *plbl = new QLabel(pwidParent);
  plbl->setTextFormat(Qt::PlainText);
  plbl->setText(pwnd->flStyle & DT_MNEMONIC ? WindowText(pwnd) : QString::fromUtf8(pwnd->szText));
  return plbl;
}

static const PMWND *FindWindow(const PMWND *awnd, ULONG cwnd, HWND hwnd) {
  for (ULONG i = 0; i < cwnd; i++)
    if (awnd[i].hwnd == hwnd)
      return &awnd[i];
  return nullptr;
}

// The system menu's command list: the submenu of its SC_SYSMENU item.
static const PMWND *SystemCommands(const PMWND *awnd, ULONG cwnd) {
  for (ULONG i = 0; i < cwnd; i++)
    if (awnd[i].pszClassName == WC_MENU && awnd[i].id == FID_SYSMENU &&
        awnd[i].cItems > 0)
      return FindWindow(awnd, cwnd, awnd[i].amiItem[0].hwndSubMenu);
  return nullptr;
}

static Qt::WindowFlags FrameFlags(const PMWND *pwndCommands) {
  if (PmClientDecorations())
    return Qt::Window | Qt::FramelessWindowHint; // PmTitleBar stands in
  Qt::WindowFlags fl = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (pwndCommands)
    fl |= Qt::WindowSystemMenuHint;
  if (PmHasCommand(pwndCommands, SC_CLOSE))
    fl |= Qt::WindowCloseButtonHint;
  if (PmHasCommand(pwndCommands, SC_MINIMIZE))
    fl |= Qt::WindowMinimizeButtonHint;
  if (PmHasCommand(pwndCommands, SC_MAXIMIZE))
    fl |= Qt::WindowMaximizeButtonHint;
  return fl;
}

// ES_UNREADABLE: nothing is drawn for the text, not even placeholders, so
// neither the text nor its length shows; the colours keep a selection
// invisible too.
static QWidget *CreateEntryField(const PMWND *pwnd, QWidget *pwidParent) {
  QLineEdit *pedt = new QLineEdit(pwidParent);
  if (pwnd->flStyle & ES_UNREADABLE)
    pedt->setEchoMode(QLineEdit::NoEcho);
  pedt->setMaxLength(2 * pwnd->cchTextLimit);
  pedt->setValidator(new PmCharLimit(pwnd->cchTextLimit, pedt));
  pedt->setContextMenuPolicy(Qt::NoContextMenu);
  // A selection would hide the cursor, and so tell that the field is not
  // empty: none is kept.
  QObject::connect(pedt, &QLineEdit::selectionChanged, pedt, [pedt] {
    if (pedt->hasSelectedText())
      pedt->deselect();
  });
  QPalette pal = pedt->palette();
  if (pwnd->fForeColor)
    pal.setColor(QPalette::Text, QColor::fromRgb((QRgb)pwnd->clrFore));
  if (pwnd->fHiliteForeColor)
    pal.setColor(QPalette::HighlightedText, QColor::fromRgb((QRgb)pwnd->clrHiliteFore));
  pedt->setPalette(pal);
  pedtField = pedt;
  return pedt;
}

static QWidget *CreateControl(const PMWND *pwnd, PmDialog *pdlg, PFNPMINPUT pfnInput) {
  if (pwnd->pszClassName == WC_STATIC)
    return CreateStatic(pwnd, pdlg);
  if (pwnd->pszClassName == WC_ENTRYFIELD)
    return CreateEntryField(pwnd, pdlg);
  if (pwnd->pszClassName != WC_BUTTON)
    return nullptr;
  QPushButton *pbtn = new QPushButton(WindowText(pwnd), pdlg);
  pbtn->setAutoDefault(true); // Enter presses the button that has the focus
  USHORT id = pwnd->id;
  if (pwnd->flStyle & BS_DEFAULT) {
    pbtn->setDefault(true);
    pdlg->idDefault = id;
  }
  QObject::connect(pbtn, &QPushButton::clicked, [pfnInput, id] {
    pfnInput(WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  });
  return pbtn;
}

// Builds the widgets. Positions turn from y-up to y-down here. A wrapped
// text grows the dialog about its centre, moving down what lies below it;
// a title wider than the dialog widens it about its centre, up to the
// screen's width, the controls keeping their places in its middle; a
// title bar of the dialog's own moves them down.
static PmDialog *CreateDialog(const PMWND *awnd, ULONG cwnd, PFNPMINPUT pfnInput) {
  const PMWND *pwndFrame = &awnd[0];
  const PMWND *pwndCommands = SystemCommands(awnd, cwnd);
  PmDialog *pdlg = new PmDialog;
  pdlg->pfnInput = pfnInput;
  pdlg->setWindowFlags(FrameFlags(pwndCommands));
  const PMWND *pwndText;
  int cyGrowth = TextGrowth(awnd, cwnd, &pwndText), cxGrowth = TitleGrowth(pwndFrame);
  QString strTitle = QString::fromUtf8(pwndFrame->szText);
  QRect rcScreen = QGuiApplication::primaryScreen()->geometry();
  PmTitleBar *ptitle = PmClientDecorations()
                           ? new PmTitleBar(strTitle, (int)pwndFrame->cx + cxGrowth, pdlg)
                           : nullptr;
  int cyTitle = ptitle ? ptitle->height() : 0;
  pdlg->fBorder = ptitle != nullptr;
  QRect rc(rcScreen.x() + pwndFrame->x - cxGrowth / 2,
           rcScreen.y() + rcScreen.height() - pwndFrame->y - pwndFrame->cy - cyGrowth / 2,
           pwndFrame->cx + cxGrowth, pwndFrame->cy + cyGrowth + cyTitle);
  pdlg->setGeometry(rc);
  if (!PmHasCommand(pwndCommands, SC_SIZE))
    pdlg->setFixedSize(rc.size());
  if (PmHasCommand(pwndCommands, SC_MINIMIZE))
    pdlg->flStatesAllowed |= Qt::WindowMinimized;
  if (PmHasCommand(pwndCommands, SC_MAXIMIZE))
    pdlg->flStatesAllowed |= Qt::WindowMaximized;
  for (ULONG i = 1; i < cwnd; i++) {
    const PMWND *pwnd = &awnd[i];
    if (pwnd->hwndParent != pwndFrame->hwnd || !(pwnd->flStyle & WS_VISIBLE))
      continue;
    QWidget *pwid = CreateControl(pwnd, pdlg, pfnInput);
    if (!pwid)
      continue;
    int y = cyTitle + pwndFrame->cy - pwnd->y - pwnd->cy;
    if (pwndText && pwnd->y < pwndText->y)
      y += cyGrowth;
    pwid->setGeometry(pwnd->x + cxGrowth / 2, y, pwnd->cx, pwnd->cy + (pwnd == pwndText ? cyGrowth : 0));
    if (pwnd->fFocus)
      pwid->setFocus();
    if (pwnd->pszClassName == WC_ENTRYFIELD && (pwnd->flStyle & ES_UNREADABLE))
      PmCapsLockWarning(static_cast<QLineEdit *>(pwid));
  }
  pdlg->winId(); // the native window, so that its properties precede the map
  pdlg->windowHandle()->setTitle(strTitle);
  if (pwndFrame->fSwitchEntry)
    pdlg->setWindowIconText(QString::fromUtf8(pwndFrame->szSwtitle));
  PmX11SetProperties(pdlg, pwndFrame, pwndCommands);
  PmAccessDialog(pdlg);
  return pdlg;
}

// Every way out of the dialog passes here, confirmed or not. text() shares
// the field's own string rather than copying it (it holds no input mask),
// so the wipe through it clears the field's buffer; emptying the field then
// drops its undo history. What cannot be cleared from here: copies that Qt
// freed while the text was being typed (each edit may reallocate), and the
// key events that carried it through the window system, the connection's
// buffers and any input method.
static void WipeField(void) {
  if (!pedtField)
    return;
  QString str = pedtField->text();
  explicit_bzero(const_cast<QChar *>(str.constData()), (size_t)str.size() * sizeof(QChar));
  pedtField->setText(QString());
  pedtField = nullptr;
}

static BOOL RunDialog(const PMWND *awnd, ULONG cwnd, PFNPMINPUT pfnInput) {
  PmDialog *pdlg = CreateDialog(awnd, cwnd, pfnInput);
  QEventLoop loop;
  ploopDialog = &loop;
  pdlg->show();
  PmIgnoreHeldKeys(pdlg);
  pdlg->activateWindow();
  PmHoldKeyboard(pdlg);
  loop.exec();
  PmX11UngrabKeyboard();
  ploopDialog = nullptr;
  WipeField();
  delete pdlg;
  return TRUE;
}

static void EndDialog(void) {
  if (ploopDialog)
    ploopDialog->quit();
}

// UTF-16 to UTF-8, whole characters only, never past cbMax bytes.
static size_t EncodeUtf8(QStringView str, char *pch, size_t cbMax) {
  size_t cb = 0;
  for (qsizetype i = 0; i < str.size(); i++) {
    char32_t ch = str[i].unicode();
    if (QChar::isHighSurrogate(ch) && i + 1 < str.size() && str[i + 1].isLowSurrogate()) {
      ch = QChar::surrogateToUcs4(str[i].unicode(), str[i + 1].unicode());
      i++;
    } else if (QChar::isSurrogate(ch))
      ch = 0xFFFD;
    size_t cbChar = ch < 0x80 ? 1 : ch < 0x800 ? 2 : ch < 0x10000 ? 3 : 4;
    if (cb + cbChar > cbMax)
      break;
    static const unsigned char abLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
    for (size_t j = cbChar; j-- > 1; ch >>= 6)
      pch[cb + j] = (char)(0x80 | (ch & 0x3F));
    pch[cb] = (char)(abLead[cbChar] | ch);
    cb += cbChar;
  }
  return cb;
}

// The text is copied straight out of the field's own string; the field is
// wiped when the dialog ends.
static LONG QueryFieldText(const PMWND *, LONG cchMax, PSZ pchBuffer) {
  if (!pedtField)
    return 0;
  size_t cb = EncodeUtf8(pedtField->text(), pchBuffer, (size_t)cchMax - 1);
  pchBuffer[cb] = '\0';
  return (LONG)cb;
}

// Ends the process at its exit, with the status exit was given, before
// the libraries' own teardown.
static void EndAtExit(int iStatus, void *) {
  fflush(nullptr);
  _exit(iStatus);
}

// The application is kept for the next dialog of the process and never
// destroyed: destroying it on Wayland waits for Qt's event thread, which
// may be stuck reading from the compositor for good, and that thread would
// still run while Qt's static objects are destroyed at exit. The process
// ends at exit instead (EndAtExit), with everything it wrote already out.
static void Terminate(void) {}

static const PMBACKEND beQt = {
    QueryCharSize, QueryDesktopSize, QuerySysColor, RunDialog,
    EndDialog,     QueryFieldText,   Terminate,   SetLostStatus,
};

// One application serves every dialog of the process (git-credential-orvex
// asks twice): a second one would start Qt again over the first, which on
// Wayland deadlocks starting its event thread.
extern "C" __attribute__((visibility("default"))) const PMBACKEND *PmOpenQt(void) {
  if (papp)
    return &beQt;
  qInstallMessageHandler(DropMessage);
  papp = PmStartApplication();
  if (!papp)
    return nullptr;
  on_exit(EndAtExit, nullptr);
  QApplication::setCursorFlashTime(0); // a steady cursor: the field never changes
  return &beQt;
}
