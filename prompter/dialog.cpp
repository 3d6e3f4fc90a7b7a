// The password dialog: asks for a key's password, then delivers and
// remembers the answer.
#include <string.h>

#include "debug.h"
#include "deliver.h"
#include "dialog.h"
#include "dlgframe.h"
#include "os2/pmwin.h"
#include "password_dlg.h"
#include "utf8.h"

#define CCH_PASSWORD_FIELD 128 // characters the entry field takes
// The field's text as UTF-8: up to four bytes a character, and the
// terminator. A buffer of one byte a character would cut a non-ASCII
// password and deliver a wrong one.
#define CB_PASSWORD_TEXT (CCH_PASSWORD_FIELD * 4 + 1)

static char achPassword[CB_PASSWORD_TEXT]; // the typed text; wiped once delivered
static const char *pszKeyAsked; // the key the dialog asks for; "" for none

// "orvex", or "orvex-" and as much of the key as fits MAXNAMEL bytes, cut
// only between UTF-8 characters.
static void MakeSwitchTitle(const char *pszKey, char *pszTitle) {
  strcpy(pszTitle, "orvex");
  if (!*pszKey)
    return;
  strcat(pszTitle, "-");
  size_t cbHead = strlen(pszTitle);
  size_t cbRoom = MAXNAMEL - cbHead;
  size_t cbKey = FitUtf8(pszKey, strnlen(pszKey, cbRoom + 1), cbRoom);
  memcpy(pszTitle + cbHead, pszKey, cbKey);
  pszTitle[cbHead + cbKey] = '\0';
}

static void InitPasswordDlg(HWND hwnd) {
  if (*pszKeyAsked)
    WinSetWindowText(hwnd, pszKeyAsked);
  WinSendDlgItemMsg(hwnd, IDE_PASSWORD, EM_SETTEXTLIMIT,
                    MPFROMSHORT(CCH_PASSWORD_FIELD), 0);

  HideTypedText(WinWindowFromID(hwnd, IDE_PASSWORD));
  char szSwitchTitle[MAXNAMEL + 4];
  MakeSwitchTitle(pszKeyAsked, szSwitchTitle);
  InitDialogFrame(hwnd, szSwitchTitle);
}

static MRESULT PasswordDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    InitPasswordDlg(hwnd);
    return 0;
  }
  if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == DID_OK) {
    LONG cb = WinQueryDlgItemText(hwnd, IDE_PASSWORD, sizeof achPassword,
                                  achPassword);
    achPassword[cb] = '\0';
    DeliverPassword(pszKeyAsked, achPassword, true);
    explicit_bzero(achPassword, sizeof achPassword);
    WinDismissDlg(hwnd, 0);
    return 0;
  }
  if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == DID_CANCEL) {
    DebugQuoted("dialog for key ", pszKeyAsked, " cancelled");
    WinDismissDlg(hwnd, 0);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// A display lost while asking ends the run as a cancel does: status 0.
void AskPassword(const char *pszKey) {
  pszKeyAsked = pszKey;
  WinSetLostStatus(0);
  ShowDialog(PasswordDlgProc, IDD_PASSWORD, NULL);
}
