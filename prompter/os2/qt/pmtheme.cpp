// The desktop's look on GTK-based desktops under X11. Qt would learn it
// through its GTK 3 theme, which loads GTK 3, its accessibility and
// settings libraries and image loaders before the first window shows: on
// its own more than the rest of the dialog's start-up. The desktop's
// settings daemon publishes the same settings to every client (XSETTINGS:
// font, DPI, theme name), and one property read gives them. Qt's built-in
// GNOME theme then takes the GTK theme's place, and the settings read
// are applied over it.
#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QScreen>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <xcb/xcb.h>

#include "../pmbackend.h"
#include "pmtheme.h"

// Whether Qt's theme was kept out, so that the look is orvex's to apply;
// the desktop's name, set aside while Qt starts.
static BOOL fOwnLook;
static char szDesktop[256];

// GTK-based desktops: those for which Qt picks its GTK 3 theme, and a few
// more that publish their settings the same way.
static BOOL IsGtkDesktop(const char *pszList) {
  static const char *const apszGtk[] = {"GNOME", "X-CINNAMON", "CINNAMON", "UNITY",
                                        "MATE",  "XFCE",       "LXDE",     "BUDGIE"};
  for (const char *pch = pszList; *pch;) {
    size_t cch = strcspn(pch, ":");
    for (const char *pszGtk : apszGtk)
      if (cch == strlen(pszGtk) && strncasecmp(pch, pszGtk, cch) == 0)
        return TRUE;
    pch += cch + (pch[cch] == ':');
  }
  return FALSE;
}

// Qt tries every theme plugin its list names before any built-in theme,
// so naming the GNOME theme is not enough while the desktop's name puts
// the GTK 3 plugin on that list: Qt is shown a desktop of no kind of its
// own until it has started.
void PmThemeBeforeStart(const char *pszPlatforms) {
  const char *pszTheme = getenv("QT_QPA_PLATFORMTHEME");
  const char *pszList = getenv("XDG_CURRENT_DESKTOP");
  // X11 is chosen when the list starts with "xcb" (then ";", ":" or its end).
  BOOL fX11 = strncmp(pszPlatforms, "xcb", 3) == 0 && strchr(";:", pszPlatforms[3]);
  if (!fX11 || (pszTheme && *pszTheme) || !pszList || !IsGtkDesktop(pszList) ||
      strlen(pszList) >= sizeof szDesktop)
    return;
  strcpy(szDesktop, pszList);
  fOwnLook = setenv("QT_QPA_PLATFORMTHEME", "gnome", 1) == 0 &&
             setenv("XDG_CURRENT_DESKTOP", "X-ORVEX", 1) == 0;
}

// What the dialog takes from the desktop's settings.
struct LOOK {
  QByteArray font; // a Pango font description, "Cantarell Bold 11"
  int iDpi1024;    // the font DPI in 1024ths; 0 when not given
  BOOL fDark;
};

static uint32_t Card32(const uint8_t *pb, BOOL fMsbFirst) {
  return fMsbFirst ? (uint32_t)pb[0] << 24 | pb[1] << 16 | pb[2] << 8 | pb[3]
                   : (uint32_t)pb[3] << 24 | pb[2] << 16 | pb[1] << 8 | pb[0];
}

static BOOL IsDarkTheme(const QByteArray &name) {
  return name.toLower().endsWith("-dark") || name.toLower().contains(":dark");
}

// Walks the XSETTINGS property: a byte order, a serial, a count, then each
// setting as type, name and value, every field padded to four bytes.
static void ParseSettings(const uint8_t *pb, size_t cb, LOOK *plook) {
  if (cb < 12)
    return;
  BOOL fMsbFirst = pb[0] == 1;
  uint32_t cSettings = Card32(pb + 8, fMsbFirst);
  size_t ib = 12;
  for (uint32_t i = 0; i < cSettings && ib + 8 <= cb; i++) {
    uint8_t bType = pb[ib];
    size_t cchName = fMsbFirst ? (size_t)(pb[ib + 2] << 8 | pb[ib + 3])
                               : (size_t)(pb[ib + 3] << 8 | pb[ib + 2]);
    size_t ibValue = ib + 4 + ((cchName + 3) & ~(size_t)3) + 4; // past the serial
    if (ibValue + 4 > cb)
      return;
    QByteArray name((const char *)pb + ib + 4, (qsizetype)cchName);
    size_t cbValue = 4;                            // an integer
    if (bType == 1) {                              // a string
      size_t cch = Card32(pb + ibValue, fMsbFirst);
      if (cch > cb - ibValue - 4)
        return;
      QByteArray str((const char *)pb + ibValue + 4, (qsizetype)cch);
      if (name == "Gtk/FontName")
        plook->font = str;
      else if (name == "Net/ThemeName")
        plook->fDark = IsDarkTheme(str);
      cbValue = 4 + ((cch + 3) & ~(size_t)3);
    } else if (bType == 2) {                       // a colour: four 16-bit parts
      cbValue = 8;
    } else if (name == "Xft/DPI") {
      int32_t iDpi = (int32_t)Card32(pb + ibValue, fMsbFirst);
      plook->iDpi1024 = iDpi > 0 ? iDpi : 0;
    }
    ib = ibValue + cbValue;
  }
}

// The settings of the screen's settings daemon, through Qt's connection;
// nothing is changed when none runs.
static void ReadSettings(LOOK *plook) {
  auto *px11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t *pconn = px11 ? px11->connection() : nullptr;
  char *pszHost = nullptr;
  int iDisplay = 0, iScreen = 0;
  BOOL fParsed = xcb_parse_display(nullptr, &pszHost, &iDisplay, &iScreen);
  free(pszHost);
  if (!pconn || !fParsed)
    return;
  QByteArray selection = "_XSETTINGS_S" + QByteArray::number(iScreen);
  xcb_intern_atom_cookie_t ckSel =
      xcb_intern_atom(pconn, 0, (uint16_t)selection.size(), selection.constData());
  static const char szProp[] = "_XSETTINGS_SETTINGS";
  xcb_intern_atom_cookie_t ckProp = xcb_intern_atom(pconn, 0, sizeof szProp - 1, szProp);
  xcb_intern_atom_reply_t *prepSel = xcb_intern_atom_reply(pconn, ckSel, nullptr);
  xcb_intern_atom_reply_t *prepProp = xcb_intern_atom_reply(pconn, ckProp, nullptr);
  xcb_get_selection_owner_reply_t *prepOwner =
      prepSel ? xcb_get_selection_owner_reply(
                    pconn, xcb_get_selection_owner(pconn, prepSel->atom), nullptr)
              : nullptr;
  if (prepOwner && prepOwner->owner && prepProp) {
    // The daemon may be gone by now: the request then fails, harmlessly.
    xcb_get_property_reply_t *prepData = xcb_get_property_reply(
        pconn,
        xcb_get_property(pconn, 0, prepOwner->owner, prepProp->atom, XCB_GET_PROPERTY_TYPE_ANY,
                         0, 1 << 16),
        nullptr);
    if (prepData && prepData->format == 8)
      ParseSettings((const uint8_t *)xcb_get_property_value(prepData),
                    (size_t)xcb_get_property_value_length(prepData), plook);
    free(prepData);
  }
  free(prepOwner);
  free(prepSel);
  free(prepProp);
}

// A Pango font description: families, style words, then a size in points
// (or pixels, "12px"). Words it does not know stay in the family name.
static BOOL ParseFont(const QByteArray &desc, QFont *pfont) {
  static const struct {
    const char *pszWord;
    int iWeight; // 0: leaves the weight
    BOOL fItalic;
  } aword[] = {
      {"thin", 100, FALSE},        {"ultra-light", 200, FALSE}, {"extra-light", 200, FALSE},
      {"light", 300, FALSE},       {"semi-light", 350, FALSE},  {"book", 380, FALSE},
      {"regular", 400, FALSE},     {"normal", 400, FALSE},      {"medium", 500, FALSE},
      {"semi-bold", 600, FALSE},   {"demi-bold", 600, FALSE},   {"bold", 700, FALSE},
      {"ultra-bold", 800, FALSE},  {"extra-bold", 800, FALSE},  {"heavy", 900, FALSE},
      {"black", 900, FALSE},       {"italic", 0, TRUE},         {"oblique", 0, TRUE},
  };
  QList<QByteArray> awords = desc.simplified().split(' ');
  bool fOk = false;
  if (awords.size() < 2)
    return FALSE;
  QByteArray size = awords.takeLast();
  BOOL fPixels = size.endsWith("px");
  double dSize = (fPixels ? size.chopped(2) : size).toDouble(&fOk);
  if (!fOk || dSize <= 0)
    return FALSE;
  for (BOOL fFound = TRUE; fFound && awords.size() > 1;) {
    fFound = FALSE;
    for (const auto &w : aword)
      if (awords.last().toLower() == w.pszWord) {
        if (w.iWeight)
          pfont->setWeight((QFont::Weight)w.iWeight);
        pfont->setItalic(pfont->italic() || w.fItalic);
        awords.removeLast();
        fFound = TRUE;
        break;
      }
  }
  QByteArray families = awords.join(' ');
  if (families.endsWith(','))
    families.chop(1);
  QStringList afamily;
  for (const QByteArray &family : families.split(','))
    afamily << QString::fromUtf8(family.trimmed());
  pfont->setFamilies(afamily);
  if (fPixels)
    pfont->setPixelSize(qRound(dSize));
  else
    pfont->setPointSizeF(dSize);
  return TRUE;
}

// The colours Qt's GTK 3 theme gives a dark GTK theme.
static QPalette DarkPalette(void) {
  QPalette pal(QColor(0xf0f0f0), QColor(0x323232), QColor(0x4b4b4b), QColor(0x212121),
               QColor(0x262626), QColor(0xf0f0f0), QColor(0x4b4b4b), QColor(0x242424),
               QColor(0x323232));
  pal.setColor(QPalette::Midlight, QColor(0x2a2a2a));
  pal.setColor(QPalette::Shadow, QColor(0x191919));
  pal.setColor(QPalette::AlternateBase, QColor(0x2b2b2b));
  pal.setColor(QPalette::Highlight, QColor(0x308cc6));
  pal.setColor(QPalette::HighlightedText, QColor(0xf0f0f0));
  pal.setColor(QPalette::PlaceholderText, QColor(0xf0f0f0));
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    pal.setColor(QPalette::Disabled, role, QColor(0x828282));
  pal.setColor(QPalette::Disabled, QPalette::Base, QColor(0x323232));
  pal.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x919191));
  return pal;
}

void PmThemeApply(void) {
  if (!fOwnLook)
    return;
  setenv("XDG_CURRENT_DESKTOP", szDesktop, 1);
  LOOK look = {"Sans 10", 0, FALSE}; // GTK's own font where no daemon names one
  ReadSettings(&look);
  QFont font = QApplication::font();
  if (ParseFont(look.font, &font)) {
    // The daemon's DPI scales the points as GTK does; Qt itself takes its
    // DPI from the X resources, which the same daemons set alike.
    qreal dDpi = QGuiApplication::primaryScreen()->logicalDotsPerInch();
    if (look.iDpi1024 && dDpi > 0 && font.pointSizeF() > 0)
      font.setPointSizeF(font.pointSizeF() * look.iDpi1024 / 1024.0 / dDpi);
    QApplication::setFont(font);
  }
  if (look.fDark)
    QApplication::setPalette(DarkPalette());
}
