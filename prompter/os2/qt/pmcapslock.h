// The warning a field that hides its text shows while Caps Lock is on.
#pragma once

class QLineEdit;

// Adds the warning on the line under the field, shown while Caps Lock is
// on and announced to screen readers when it shows.
void PmCapsLockWarning(QLineEdit *pedt);
