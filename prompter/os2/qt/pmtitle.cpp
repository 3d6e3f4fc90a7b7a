// Title bars are drawn by the window manager (or on Wayland by the
// compositor or Qt) in a font of their own, which the dialog cannot read:
// the desktop's font in bold, often a size larger (Cantarell Bold 11 beside
// a 10 point desktop font under GNOME), stands in for it. Beside the title
// sit an icon and buttons: kwin_x11's Breeze, the widest measured, gives
// each about three font heights, and an icon with two buttons stay for the
// dialog (its hints remove the others).
#include <QApplication>
#include <QFontMetrics>
#include <QScreen>

#include "pmtitle.h"

#define TITLE_FONT_SCALE 1.25 // the title font's size to the desktop font's, at most
#define CY_TITLE_EXTRAS 10    // the icon, buttons and margins, in heights of that font

int PmTitleWidth(const QString &strTitle) {
  QFont font = QApplication::font();
  font.setBold(true);
  font.setPointSizeF(font.pointSizeF() * TITLE_FONT_SCALE);
  QFontMetrics fm(font);
  int cx = fm.horizontalAdvance(strTitle) + CY_TITLE_EXTRAS * fm.height();
  return qMin(cx, QGuiApplication::primaryScreen()->availableGeometry().width());
}
