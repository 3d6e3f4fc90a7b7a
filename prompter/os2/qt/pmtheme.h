// The desktop's font, scale and colour scheme for the dialog on GTK-based
// desktops, learnt the way GTK programs learn them instead of through
// Qt's GTK 3 theme, which loads GTK 3 itself to ask.
#pragma once

// Before the application starts: keeps Qt from loading its GTK 3 theme
// where it would, on X11.
void PmThemeBeforeStart(const char *pszPlatforms);
// Once it has started: the desktop's look, where the step above took Qt's.
void PmThemeApply(void);
