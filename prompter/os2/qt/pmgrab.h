// The keyboard held for the dialog on X11 for as long as it is up, and a
// line in the dialog that says so while it cannot be held.
#pragma once

class QWidget;

// Starts holding the keyboard for the dialog just shown: taken as soon as
// its window can have it, taken again whenever it is lost, and the warning
// shown while it is not held; nothing off X11. It all ends with the dialog.
void PmHoldKeyboard(QWidget *pdlg);
