// Qt's start-up for the dialog: which platform it runs on, what of Qt's
// own start-up work a one-field dialog skips, and the font configuration
// read beside it.
#pragma once

#include "../os2def.h"

class QApplication;

// The application on the platform chosen; NULL when no window system can
// be reached (Qt would end the process instead).
QApplication *PmStartApplication(void);

// Whether the dialog runs on a Wayland compositor that leaves title bars
// to its clients (GNOME): the dialog then draws its own.
BOOL PmClientDecorations(void);
