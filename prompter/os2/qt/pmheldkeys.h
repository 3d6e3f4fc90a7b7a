// Keys already down when the dialog appears: they were meant for whatever
// had the keyboard before, so neither they nor their auto-repeats confirm,
// cancel or type. Only a key pressed while the dialog shows counts.
#pragma once

class QWidget;

// From now until the dialog is destroyed, drops its key events for keys
// held when it showed or when it last became active, until each is
// released, and auto-repeats of keys it never saw pressed.
void PmIgnoreHeldKeys(QWidget *pdlg);
