// What every dialog of these programs shares: showing it, and what it
// does to its frame and field when it starts.
#pragma once

#include "os2/pmwin.h"

// Runs the dialog in a message queue of its own; its result, or DID_ERROR
// when it could not be shown.
ULONG ShowDialog(PFNWP pfnDlgProc, ULONG idDlg, PVOID pCreateParams);
// Trims the system menu to Move and Close, centres the dialog on the
// screen and lists it among the running programs under pszSwitchTitle.
void InitDialogFrame(HWND hwnd, const char *pszSwitchTitle);
// Draws an entry field's text and selection in the colours behind them.
void HideTypedText(HWND hwndEntry);
