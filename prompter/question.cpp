// Dialogs that remember nothing: the yes/no question and the notice.
#include "question.h"

#include <stdlib.h>
#include <string.h>

#include "dlgframe.h"
#include "password_dlg.h"

// Yes dismisses with DID_OK; No, Esc and Close with DID_CANCEL, as the
// default procedure turns them into.
static MRESULT QuestionDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    WinSetWindowText(WinWindowFromID(hwnd, IDT_PROMPT), (PCSZ)PVOIDFROMMP(mp2));
    InitDialogFrame(hwnd, "orvex");
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// A notice has nothing to confirm: Enter does not end it; Esc and Close,
// the user's own choice to hide it, do.
static MRESULT NoticeDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND && SHORT1FROMMP(mp1) != DID_CANCEL)
    return 0;
  return QuestionDlgProc(hwnd, msg, mp1, mp2);
}

bool AskConfirmation(const char *pszQuestion) {
  return ShowDialog(QuestionDlgProc, IDD_CONFIRM, (PVOID)pszQuestion) == DID_OK;
}

void ShowNotice(const char *pszText) {
  ShowDialog(NoticeDlgProc, IDD_NOTICE, (PVOID)pszText);
}

PROMPTKIND QueryPromptKind(void) {
  const char *psz = getenv("SSH_ASKPASS_PROMPT");
  if (psz && strcmp(psz, "confirm") == 0)
    return PROMPT_CONFIRM;
  if (psz && strcmp(psz, "none") == 0)
    return PROMPT_NOTICE;
  return PROMPT_PASSPHRASE;
}
