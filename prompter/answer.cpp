// The askpass dialog: a whole prompt over a hidden field, OK and Cancel.
#include "answer.h"

#include <stdio.h>
#include <string.h>

#include "dlgframe.h"
#include "os2/pmbackend.h"
#include "password_dlg.h"

static char *pszAnswerTo; // the caller's buffer for the answer

// The title is the text's first line, so that a list of windows tells
// which question waits.
static void SetTitle(HWND hwnd, PCSZ pszText) {
  static char szTitle[CCH_WINDOWTEXT];
  size_t cb = strcspn(pszText, "\n");
  snprintf(szTitle, sizeof szTitle, "%.*s", (int)cb, pszText);
  WinSetWindowText(hwnd, szTitle);
}

static MRESULT AnswerDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    SetTitle(hwnd, (PCSZ)PVOIDFROMMP(mp2));
    WinSetWindowText(WinWindowFromID(hwnd, IDT_PROMPT), (PCSZ)PVOIDFROMMP(mp2));
    WinSendDlgItemMsg(hwnd, IDE_PASSWORD, EM_SETTEXTLIMIT, MPFROMSHORT(CCH_ANSWER_FIELD), 0);
    HideTypedText(WinWindowFromID(hwnd, IDE_PASSWORD));
    InitDialogFrame(hwnd, "orvex");
    return 0;
  }
  if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == DID_OK) {
    LONG cb = WinQueryDlgItemText(hwnd, IDE_PASSWORD, CB_ANSWER, pszAnswerTo);
    pszAnswerTo[cb] = '\0';
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

bool AskAnswer(const char *pszPrompt, bool fRetry, char *pszAnswer) {
  static char szText[CCH_WINDOWTEXT];
  snprintf(szText, sizeof szText, "%s%s", fRetry ? "The last answer was not accepted.\n\n" : "",
           pszPrompt);
  pszAnswerTo = pszAnswer;
  pszAnswer[0] = '\0';
  if (ShowDialog(AnswerDlgProc, IDD_ASKPASS, szText) == DID_OK)
    return true;
  explicit_bzero(pszAnswer, CB_ANSWER);
  return false;
}
