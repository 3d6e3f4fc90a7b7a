// The window calls over a backend: window records, the message flow of a
// modal dialog, the system menu as a menu model, placement and the switch
// entry. The backend (Qt or the terminal) only realises what is recorded
// here when the dialog shows, so changes made after that are not drawn;
// the dialog makes all of them while handling WM_INITDLG.
#include <string.h>

#include "../utf8.h"
#include "debug.h"
#include "pmbackend.h"

static const PMBACKEND *pbeActive; // the window system, after WinInitialize
static BOOL fQueue;                // a message queue exists
static PMWND awnd[CWND_MAX];       // the open dialog's windows; [0] its frame
static PFNWP pfnDlgActive;         // its dialog procedure; NULL when none
static BOOL fDismissed;           // WinDismissDlg was called for the open dialog
static ULONG usDlgResult;          // the result it was given
static int iLostStatus = 1;        // the status should the window system go away

#define HWND_FIRST 0x100 // window handles are HWND_FIRST + slot

// The system menu every titled frame starts with, as the platform builds
// it; the dialog trims it, and what remains decides what the window
// manager offers.
static const MENUITEM amiSystemMenu[] = {
    {0, MIS_TEXT | MIS_SYSCOMMAND, 0, SC_RESTORE, 0, 0},
    {1, MIS_TEXT | MIS_SYSCOMMAND, 0, SC_MOVE, 0, 0},
    {2, MIS_TEXT | MIS_SYSCOMMAND, 0, SC_SIZE, 0, 0},
    {3, MIS_TEXT | MIS_SYSCOMMAND, 0, SC_MINIMIZE, 0, 0},
    {4, MIS_TEXT | MIS_SYSCOMMAND, 0, SC_MAXIMIZE, 0, 0},
    {5, MIS_TEXT | MIS_SYSCOMMAND, 0, SC_HIDE, 0, 0},
    {6, MIS_SEPARATOR, 0, 0, 0, 0},
    {7, MIS_TEXT | MIS_SYSCOMMAND, 0, SC_CLOSE, 0, 0},
    {8, MIS_SEPARATOR, 0, 0, 0, 0},
    {9, MIS_TEXT | MIS_SYSCOMMAND, 0, SC_TASKMANAGER, 0, 0},
};

static PMWND *WindowFromHandle(HWND hwnd) {
  ULONG i = hwnd - HWND_FIRST;
  if (hwnd < HWND_FIRST || i >= CWND_MAX || awnd[i].hwnd != hwnd)
    return NULL;
  return &awnd[i];
}

static PMWND *NewWindow(HWND hwndParent, PCSZ pszClass, USHORT id) {
  for (ULONG i = 0; i < CWND_MAX; i++) {
    if (awnd[i].hwnd)
      continue;
    memset(&awnd[i], 0, sizeof awnd[i]);
    awnd[i].hwnd = HWND_FIRST + i;
    awnd[i].hwndParent = hwndParent;
    awnd[i].pszClassName = pszClass;
    awnd[i].id = id;
    awnd[i].cchTextLimit = 32; // the platform's default for entry fields
    return &awnd[i];
  }
  return NULL;
}

// Copies text into a window's text, cut at a character boundary.
static void SetText(PMWND *pwnd, PCSZ psz) {
  size_t cb = FitUtf8(psz, strnlen(psz, CCH_WINDOWTEXT), CCH_WINDOWTEXT - 1);
  memcpy(pwnd->szText, psz, cb);
  pwnd->szText[cb] = '\0';
}

static const DLGTEMPLATE *FindDialog(HMODULE hmod, ULONG idDlg) {
  if (hmod != NULLHANDLE)
    return NULL; // only the executable's own resources exist here
  for (const DLGRESOURCE *pres = adlgresExecutable; pres->idDlg; pres++)
    if (pres->idDlg == idDlg)
      return pres->pdlgt;
  return NULL;
}

// Gives a titled frame its system menu: a menu holding one item whose
// submenu carries the commands.
static BOOL AddSystemMenu(PMWND *pwndFrame) {
  PMWND *pwndMenu = NewWindow(pwndFrame->hwnd, WC_MENU, FID_SYSMENU);
  PMWND *pwndSub = NewWindow(pwndFrame->hwnd, WC_MENU, 0);
  if (!pwndMenu || !pwndSub)
    return FALSE;
  pwndMenu->cItems = 1;
  pwndMenu->amiItem[0] = {0, MIS_SUBMENU | MIS_SYSCOMMAND, 0, SC_SYSMENU,
                          pwndSub->hwnd, 0};
  pwndSub->cItems = sizeof amiSystemMenu / sizeof amiSystemMenu[0];
  memcpy(pwndSub->amiItem, amiSystemMenu, sizeof amiSystemMenu);
  return TRUE;
}

// Turns a template into window records, dialog units into pixels. The
// frame's size is the window's own; the window manager adds its border and
// title bar outside it.
static BOOL CreateDialogWindows(const DLGTEMPLATE *pdlgt) {
  LONG cxChar, cyChar;
  pbeActive->pfnQueryCharSize(&cxChar, &cyChar);
  HWND hwndFrame = NULLHANDLE;
  BOOL fFocusGiven = FALSE;
  for (USHORT i = 0; i < pdlgt->cItems; i++) {
    const DLGTITEM *pdi = &pdlgt->adlgti[i];
    PMWND *pwnd = NewWindow(i ? hwndFrame : HWND_DESKTOP, pdi->pszClassName,
                            pdi->id);
    if (!pwnd)
      return FALSE;
    pwnd->flStyle = pdi->flStyle;
    pwnd->x = pdi->x * cxChar / 4;
    pwnd->y = pdi->y * cyChar / 8;
    pwnd->cx = pdi->cx * cxChar / 4;
    pwnd->cy = pdi->cy * cyChar / 8;
    SetText(pwnd, pdi->pszText);
    if (i == 0) {
      hwndFrame = pwnd->hwnd;
      if (pdi->cbCtlData == sizeof(ULONG))
        memcpy(&pwnd->flFrame, pdi->pCtlData, sizeof(ULONG));
      if ((pwnd->flFrame & FCF_SYSMENU) && !AddSystemMenu(pwnd))
        return FALSE;
    } else if (!fFocusGiven && (pdi->flStyle & WS_TABSTOP)) {
      pwnd->fFocus = fFocusGiven = TRUE;
    }
  }
  return hwndFrame != NULLHANDLE;
}

static ULONG CountWindows(void) {
  ULONG c = 0;
  while (c < CWND_MAX && awnd[c].hwnd)
    c++;
  return c;
}

static void PostInput(ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (pfnDlgActive && !fDismissed)
    pfnDlgActive(awnd[0].hwnd, msg, mp1, mp2);
}

HAB WinInitialize(ULONG) {
  if (!pbeActive)
    pbeActive = PmLoadQt();
  if (!pbeActive)
    pbeActive = PmOpenTerminal();
  if (!pbeActive)
    DebugLine("no dialog shown: neither a display nor a terminal could be used");
  return pbeActive ? 1 : NULLHANDLE;
}

void WinSetLostStatus(int iStatus) { iLostStatus = iStatus; }

BOOL WinTerminate(HAB hab) {
  if (hab == NULLHANDLE || !pbeActive)
    return FALSE;
  pbeActive->pfnTerminate();
  pbeActive = NULL;
  return TRUE;
}

HMQ WinCreateMsgQueue(HAB hab, LONG) {
  fQueue = hab != NULLHANDLE && pbeActive;
  return fQueue ? 1 : NULLHANDLE;
}

BOOL WinDestroyMsgQueue(HMQ hmq) {
  BOOL fWas = hmq != NULLHANDLE && fQueue;
  fQueue = FALSE;
  return fWas;
}

ULONG WinDlgBox(HWND, HWND, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                PVOID pCreateParams) {
  const DLGTEMPLATE *pdlgt = FindDialog(hmod, idDlg);
  if (!fQueue || !pdlgt || pfnDlgActive)
    return DID_ERROR;
  ULONG usResult = DID_ERROR;
  if (CreateDialogWindows(pdlgt)) {
    pfnDlgActive = pfnDlgProc;
    fDismissed = FALSE;
    usDlgResult = DID_ERROR;
    pfnDlgProc(awnd[0].hwnd, WM_INITDLG, 0, pCreateParams);
    if (pbeActive->pfnSetLostStatus)
      pbeActive->pfnSetLostStatus(iLostStatus);
    if (fDismissed ||
        pbeActive->pfnRunDialog(awnd, CountWindows(), PostInput))
      usResult = usDlgResult;
  }
  if (usResult == DID_CANCEL) // the title: a prompt's first line, never an answer
    DebugQuoted("dialog ", awnd[0].szText, " cancelled");
  pfnDlgActive = NULL;
  memset(awnd, 0, sizeof awnd);
  return usResult;
}

MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM) {
  if (msg == WM_COMMAND)
    WinDismissDlg(hwnd, SHORT1FROMMP(mp1));
  else if (msg == WM_SYSCOMMAND && SHORT1FROMMP(mp1) == SC_CLOSE)
    return WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(DID_CANCEL),
                      MPFROM2SHORT(CMDSRC_OTHER, FALSE));
  return 0;
}

BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult) {
  if (!pfnDlgActive || hwndDlg != awnd[0].hwnd)
    return FALSE;
  if (!fDismissed)
    pbeActive->pfnEndDialog();
  fDismissed = TRUE;
  usDlgResult = usResult;
  return TRUE;
}

HWND WinWindowFromID(HWND hwndParent, ULONG id) {
  for (ULONG i = 0; i < CWND_MAX; i++)
    if (awnd[i].hwnd && awnd[i].hwndParent == hwndParent && awnd[i].id == id)
      return awnd[i].hwnd;
  return NULLHANDLE;
}

LONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax,
                         PSZ pchBuffer) {
  PMWND *pwnd = WindowFromHandle(WinWindowFromID(hwndDlg, idItem));
  if (!pwnd || cchBufferMax <= 0)
    return 0;
  if (pwnd->pszClassName == WC_ENTRYFIELD)
    return pbeActive->pfnQueryFieldText(pwnd, cchBufferMax, pchBuffer);
  LONG cch = (LONG)strnlen(pwnd->szText, (size_t)cchBufferMax - 1);
  memcpy(pchBuffer, pwnd->szText, (size_t)cch);
  pchBuffer[cch] = '\0';
  return cch;
}

BOOL WinSetWindowText(HWND hwnd, PCSZ pszText) {
  PMWND *pwnd = WindowFromHandle(hwnd);
  if (!pwnd)
    return FALSE;
  SetText(pwnd, pszText);
  return TRUE;
}

static int FindMenuItem(const PMWND *pwnd, USHORT id) {
  for (int i = 0; i < pwnd->cItems; i++)
    if (pwnd->amiItem[i].id == id)
      return i;
  return -1;
}

// The menu messages the dialog sends. Submenus are never searched: the
// only submenu is the system menu's, and it is addressed directly.
static MRESULT MenuProc(PMWND *pwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  int i = FindMenuItem(pwnd, SHORT1FROMMP(mp1));
  switch (msg) {
  case MM_QUERYITEM:
    if (i < 0)
      return MRFROMLONG(FALSE);
    *(MENUITEM *)PVOIDFROMMP(mp2) = pwnd->amiItem[i];
    return MRFROMLONG(TRUE);
  case MM_DELETEITEM:
    if (i >= 0) {
      memmove(&pwnd->amiItem[i], &pwnd->amiItem[i + 1],
              (pwnd->cItems - i - 1) * sizeof(MENUITEM));
      pwnd->cItems--;
      for (int j = i; j < pwnd->cItems; j++)
        pwnd->amiItem[j].iPosition = (SHORT)j;
    }
    return MRFROMLONG(pwnd->cItems);
  case MM_QUERYITEMCOUNT:
    return MRFROMLONG(pwnd->cItems);
  case MM_ITEMIDFROMPOSITION: {
    USHORT iPos = SHORT1FROMMP(mp1);
    return MRFROMLONG(iPos < pwnd->cItems ? pwnd->amiItem[iPos].id : MIT_ERROR);
  }
  }
  return 0;
}

MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  PMWND *pwnd = WindowFromHandle(hwnd);
  if (!pwnd)
    return 0;
  if (pwnd == &awnd[0] && pfnDlgActive)
    return pfnDlgActive(hwnd, msg, mp1, mp2);
  if (pwnd->pszClassName == WC_MENU)
    return MenuProc(pwnd, msg, mp1, mp2);
  if (pwnd->pszClassName == WC_ENTRYFIELD && msg == EM_SETTEXTLIMIT) {
    pwnd->cchTextLimit = SHORT1FROMMP(mp1);
    return MRFROMLONG(TRUE);
  }
  return 0;
}

MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1,
                          MPARAM mp2) {
  return WinSendMsg(WinWindowFromID(hwndDlg, idItem), msg, mp1, mp2);
}

LONG WinQuerySysColor(HWND, LONG clr, LONG) {
  return pbeActive ? pbeActive->pfnQuerySysColor(clr) : 0;
}

BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
  PMWND *pwnd = WindowFromHandle(hwnd);
  if (!pwnd || cbParam != sizeof(LONG))
    return FALSE;
  if (id == PP_FOREGROUNDCOLOR) {
    memcpy(&pwnd->clrFore, pbParam, sizeof(LONG));
    pwnd->fForeColor = TRUE;
  } else if (id == PP_HILITEFOREGROUNDCOLOR) {
    memcpy(&pwnd->clrHiliteFore, pbParam, sizeof(LONG));
    pwnd->fHiliteForeColor = TRUE;
  } else {
    return FALSE;
  }
  return TRUE;
}

BOOL WinQueryWindowPos(HWND hwnd, SWP *pswp) {
  memset(pswp, 0, sizeof *pswp);
  pswp->hwnd = hwnd;
  if (hwnd == HWND_DESKTOP && pbeActive) {
    pbeActive->pfnQueryDesktopSize(&pswp->cx, &pswp->cy);
    return TRUE;
  }
  PMWND *pwnd = WindowFromHandle(hwnd);
  if (!pwnd)
    return FALSE;
  pswp->x = pwnd->x;
  pswp->y = pwnd->y;
  pswp->cx = pwnd->cx;
  pswp->cy = pwnd->cy;
  return TRUE;
}

BOOL WinSetWindowPos(HWND hwnd, HWND, LONG x, LONG y, LONG cx, LONG cy,
                     ULONG fl) {
  PMWND *pwnd = WindowFromHandle(hwnd);
  if (!pwnd)
    return FALSE;
  if (fl & SWP_MOVE) {
    pwnd->x = x;
    pwnd->y = y;
  }
  if (fl & SWP_SIZE) {
    pwnd->cx = cx;
    pwnd->cy = cy;
  }
  return TRUE;
}

HSWITCH WinAddSwitchEntry(const SWCNTRL *pswctl) {
  PMWND *pwnd = WindowFromHandle(pswctl->hwnd);
  if (!pwnd || pwnd->pszClassName != WC_FRAME)
    return NULLHANDLE;
  size_t cb = strnlen(pswctl->szSwtitle, MAXNAMEL);
  memcpy(pwnd->szSwtitle, pswctl->szSwtitle, cb);
  pwnd->szSwtitle[cb] = '\0';
  pwnd->fSwitchEntry = (pswctl->uchVisibility & SWL_VISIBLE) != 0;
  return 1;
}
