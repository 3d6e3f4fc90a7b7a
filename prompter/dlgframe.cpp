// What every dialog of these programs shares: showing it, and what it
// does to its frame and field when it starts.
#include "dlgframe.h"

#include <string.h>

// Leaves the system menu with Move and Close only, and no separators.
static void TrimSystemMenu(HWND hwnd) {
  // Deleted by id, so their order in the menu does not matter.
  static const USHORT aidRemoved[] = {SC_MINIMIZE, SC_MAXIMIZE, SC_SIZE,
                                      SC_RESTORE, SC_TASKMANAGER, SC_HIDE};
  HWND hwndSysMenu = WinWindowFromID(hwnd, FID_SYSMENU);
  if (!hwndSysMenu)
    return;
  MENUITEM mi;
  // The frame's system menu has one top item, SC_SYSMENU, and the real menu is its submenu;
  // without one there is nothing to trim.
  if (!WinSendMsg(hwndSysMenu, MM_QUERYITEM, MPFROM2SHORT(SC_SYSMENU, FALSE),
                  MPFROMP(&mi)) ||
      !mi.hwndSubMenu)
    return;
  HWND hwndMenu = mi.hwndSubMenu;
  for (USHORT id : aidRemoved)
    WinSendMsg(hwndMenu, MM_DELETEITEM, MPFROM2SHORT(id, FALSE), 0);

  BOOL fDeleted;
  // Deleting an item shifts every position after it, so a pass stops at the first separator it
  // deletes and the next pass starts over from position 0 with a fresh count; the loop ends on a
  // pass that deletes nothing.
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

static void CentreDialog(HWND hwnd) {
  SWP swpDlg, swpDesktop;
  WinQueryWindowPos(hwnd, &swpDlg);
  WinQueryWindowPos(HWND_DESKTOP, &swpDesktop);
  // PM counts y from the bottom edge, and integer division rounds toward zero: a 1024-wide desktop
  // and a 301-wide dialog give x = 723 / 2 = 361. SWP_MOVE alone leaves the size as it was.
  WinSetWindowPos(hwnd, HWND_TOP, (swpDesktop.cx - swpDlg.cx) / 2,
                  (swpDesktop.cy - swpDlg.cy) / 2, 0, 0, SWP_MOVE);
}

void InitDialogFrame(HWND hwnd, const char *pszSwitchTitle) {
  TrimSystemMenu(hwnd);
  CentreDialog(hwnd);
  SWCNTRL swctl;
  memset(&swctl, 0, sizeof swctl);
  swctl.hwnd = hwnd;
  swctl.uchVisibility = SWL_VISIBLE;
  swctl.fbJump = SWL_JUMPABLE;
  swctl.bProgType = PROG_PM;
  strcpy(swctl.szSwtitle, pszSwitchTitle);
  WinAddSwitchEntry(&swctl);
}

void HideTypedText(HWND hwndEntry) {
  // Typed text is drawn in the field's own background colour, and selected text in the selection's
  // background colour, so neither shows.
  LONG clr = WinQuerySysColor(HWND_DESKTOP, SYSCLR_ENTRYFIELD, 0);
  WinSetPresParam(hwndEntry, PP_FOREGROUNDCOLOR, sizeof clr, &clr);
  clr = WinQuerySysColor(HWND_DESKTOP, SYSCLR_HILITEBACKGROUND, 0);
  WinSetPresParam(hwndEntry, PP_HILITEFOREGROUNDCOLOR, sizeof clr, &clr);
}

ULONG ShowDialog(PFNWP pfnDlgProc, ULONG idDlg, PVOID pCreateParams) {
  // Each call sets up its own anchor block and queue and tears them down once the modal WinDlgBox
  // loop returns, which is when the dialog is dismissed.
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ULONG ulResult = WinDlgBox(HWND_DESKTOP, NULLHANDLE, pfnDlgProc, NULLHANDLE,
                             idDlg, pCreateParams);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return ulResult;
}
