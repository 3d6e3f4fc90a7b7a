// The password dialog.
#pragma once

// Asks the user for the run's key; on confirm the answer is delivered and
// remembered. A dialog that cannot be shown returns without output.
void AskPassword(void);
