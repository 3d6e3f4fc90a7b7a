#include "dialog.h"

// No window system yet: behaves as a dialog that cannot be shown.
void AskPassword(void) {}
