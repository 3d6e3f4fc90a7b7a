// How wide a window must be for a title bar to show its title whole.
#pragma once

class QString;

// The width a title bar needs for the title in the desktop's title font,
// with its icon, buttons and margins beside it; at most the screen's.
int PmTitleWidth(const QString &strTitle);
