// The password dialog: asks for the run's key, then delivers and
// remembers the answer.
#include <string.h>

#include "cache.h"
#include "dialog.h"
#include "orvex.h"
#include "os2/pmwin.h"
#include "password_dlg.h"

#define CCH_PASSWORD_FIELD 128 // characters the entry field takes
// The field's text as UTF-8: up to four bytes a character, and the
// terminator. A buffer of one byte a character would cut a non-ASCII
// password and deliver a wrong one.
#define CB_PASSWORD_TEXT (CCH_PASSWORD_FIELD * 4 + 1)

static char achPassword[CB_PASSWORD_TEXT]; // the typed text; wiped once delivered

// Leaves the system menu with Move and Close only, and no separators.
static void TrimSystemMenu(HWND hwnd) {
  static const USHORT aidRemoved[] = {SC_MINIMIZE, SC_MAXIMIZE, SC_SIZE,
                                      SC_RESTORE, SC_TASKMANAGER, SC_HIDE};
  HWND hwndSysMenu = WinWindowFromID(hwnd, FID_SYSMENU);
  if (!hwndSysMenu)
    return;
  MENUITEM mi;
  if (!WinSendMsg(hwndSysMenu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE),
                  MPFROMP(&mi)) ||
      !mi.hwndSubMenu)
    return;
  HWND hwndMenu = mi.hwndSubMenu;
  for (USHORT id : aidRemoved)
    WinSendMsg(hwndMenu, MM_DELETEITEM, MPFROM2SHORT(id, FALSE), 0);

  BOOL fDeleted;
  do {
    fDeleted = FALSE;
    LONG cItems = (LONG)LONGFROMMR(WinSendMsg(hwndMenu, MM_QUERYITEMCOUNT, 0, 0));
    for (LONG iPos = 0; iPos < cItems && !fDeleted; iPos++) {
      USHORT id = (USHORT)LONGFROMMR(
          WinSendMsg(hwndMenu, MM_ITEMIDFROMPOSITION, MPFROMSHORT(iPos), 0));
      if (id == MIT_ERROR)
        continue;
      if (WinSendMsg(hwndMenu, MM_QUERYITEM, MPFROM2SHORT(id, FALSE),
                     MPFROMP(&mi)) &&
          (mi.afStyle & MIS_SEPARATOR)) {
        WinSendMsg(hwndMenu, MM_DELETEITEM, MPFROM2SHORT(id, FALSE), 0);
        fDeleted = TRUE;
      }
    }
  } while (fDeleted);
}

// "orvex", or "orvex-" and as much of the key as fits MAXNAMEL bytes, cut
// only between UTF-8 characters.
static void MakeSwitchTitle(char *pszTitle) {
  strcpy(pszTitle, "orvex");
  if (!*pszKey)
    return;
  strcat(pszTitle, "-");
  size_t cbHead = strlen(pszTitle);
  size_t cbKey = strnlen(pszKey, MAXNAMEL - cbHead + 1);
  if (cbHead + cbKey > MAXNAMEL) {
    cbKey = MAXNAMEL - cbHead;
    while (cbKey > 0 && ((unsigned char)pszKey[cbKey] & 0xC0) == 0x80)
      cbKey--;
  }
  memcpy(pszTitle + cbHead, pszKey, cbKey);
  pszTitle[cbHead + cbKey] = '\0';
}

static void InitPasswordDlg(HWND hwnd) {
  if (*pszKey)
    WinSetWindowText(hwnd, pszKey);
  TrimSystemMenu(hwnd);
  WinSendDlgItemMsg(hwnd, IDE_PASSWORD, EM_SETTEXTLIMIT,
                    MPFROMSHORT(CCH_PASSWORD_FIELD), 0);

  // Typed text and its selection drawn in the colours behind them.
  HWND hwndEntry = WinWindowFromID(hwnd, IDE_PASSWORD);
  LONG clr = WinQuerySysColor(HWND_DESKTOP, SYSCLR_ENTRYFIELD, 0);
  WinSetPresParam(hwndEntry, PP_FOREGROUNDCOLOR, sizeof clr, &clr);
  clr = WinQuerySysColor(HWND_DESKTOP, SYSCLR_HILITEBACKGROUND, 0);
  WinSetPresParam(hwndEntry, PP_HILITEFOREGROUNDCOLOR, sizeof clr, &clr);

  SWP swpDlg, swpDesktop;
  WinQueryWindowPos(hwnd, &swpDlg);
  WinQueryWindowPos(HWND_DESKTOP, &swpDesktop);
  WinSetWindowPos(hwnd, HWND_TOP, (swpDesktop.cx - swpDlg.cx) / 2,
                  (swpDesktop.cy - swpDlg.cy) / 2, 0, 0, SWP_MOVE);

  SWCNTRL swctl;
  memset(&swctl, 0, sizeof swctl);
  swctl.hwnd = hwnd;
  swctl.uchVisibility = SWL_VISIBLE;
  swctl.fbJump = SWL_JUMPABLE;
  swctl.bProgType = PROG_PM;
  MakeSwitchTitle(swctl.szSwtitle);
  WinAddSwitchEntry(&swctl);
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
    DeliverPassword(achPassword, true);
    explicit_bzero(achPassword, sizeof achPassword);
    WinDismissDlg(hwnd, 0);
    return 0;
  }
  if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == DID_CANCEL) {
    WinDismissDlg(hwnd, 0);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

void AskPassword(void) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  WinDlgBox(HWND_DESKTOP, NULLHANDLE, PasswordDlgProc, NULLHANDLE,
            IDD_PASSWORD, NULL);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}
