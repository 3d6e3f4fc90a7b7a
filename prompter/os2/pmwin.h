// The Presentation Manager window calls the password dialog makes (PMWIN
// and PMSHAPI), with the platform's own types and constants. On Linux they
// run over the Qt module or, without a window system, the terminal.
#pragma once

#include <stdint.h>

#include "os2def.h"

typedef LHANDLE HWND, HAB, HMQ, HMODULE, HSWITCH, HPROGRAM;
typedef PVOID MPARAM;
typedef PVOID MRESULT;
typedef MRESULT (*PFNWP)(HWND, ULONG, MPARAM, MPARAM);

#define HWND_DESKTOP ((HWND)1)
#define HWND_TOP ((HWND)3)

#define MPFROMSHORT(s) ((MPARAM)(uintptr_t)(USHORT)(s))
#define MPFROMP(p) ((MPARAM)(p))
#define MPFROM2SHORT(s1, s2) ((MPARAM)(uintptr_t)((ULONG)(USHORT)(s1) | ((ULONG)(USHORT)(s2) << 16)))
#define SHORT1FROMMP(mp) ((USHORT)(uintptr_t)(mp))
#define PVOIDFROMMP(mp) ((PVOID)(mp))
#define MRFROMLONG(l) ((MRESULT)(uintptr_t)(ULONG)(l))
#define LONGFROMMR(mr) ((ULONG)(uintptr_t)(mr))

// Messages.
#define WM_COMMAND 0x0020
#define WM_SYSCOMMAND 0x0021
#define WM_INITDLG 0x003B
#define CMDSRC_PUSHBUTTON 1
#define CMDSRC_MENU 2
#define CMDSRC_OTHER 0
#define DID_OK 1
#define DID_CANCEL 2
#define DID_ERROR 0xFFFF

// Window classes, as the platform encodes them in a template.
#define WC_FRAME ((PCSZ)(uintptr_t)0xffff0001u)
#define WC_BUTTON ((PCSZ)(uintptr_t)0xffff0003u)
#define WC_MENU ((PCSZ)(uintptr_t)0xffff0004u)
#define WC_STATIC ((PCSZ)(uintptr_t)0xffff0005u)
#define WC_ENTRYFIELD ((PCSZ)(uintptr_t)0xffff0006u)

// Styles and frame flags.
#define WS_VISIBLE 0x80000000u
#define WS_CLIPSIBLINGS 0x10000000u
#define WS_SAVEBITS 0x04000000u
#define WS_TABSTOP 0x00020000u
#define WS_GROUP 0x00010000u
#define FS_DLGBORDER 0x00000080u
#define FCF_TITLEBAR 0x00000001u
#define FCF_SYSMENU 0x00000002u
#define SS_TEXT 0x0001u
#define DT_LEFT 0x0000u
#define DT_TOP 0x0000u
#define DT_MNEMONIC 0x2000u  // "~" marks the mnemonic
#define DT_WORDBREAK 0x4000u // wraps at words; unlike on the platform, the dialog grows to show every line
#define ES_AUTOSCROLL 0x0004u
#define ES_MARGIN 0x0008u
#define ES_UNREADABLE 0x0080u
#define BS_PUSHBUTTON 0x0000u
#define BS_DEFAULT 0x0400u

// The entry field.
#define EM_SETTEXTLIMIT 0x0143

// Menus and the system menu.
#define FID_SYSMENU 0x8002
#define SC_SIZE 0x8000
#define SC_MOVE 0x8001
#define SC_MINIMIZE 0x8002
#define SC_MAXIMIZE 0x8003
#define SC_CLOSE 0x8004
#define SC_SYSMENU 0x8007
#define SC_RESTORE 0x8008
#define SC_TASKMANAGER 0x8011
#define SC_HIDE 0x802A
#define MM_DELETEITEM 0x0181
#define MM_QUERYITEM 0x0182
#define MM_QUERYITEMCOUNT 0x0184
#define MM_ITEMIDFROMPOSITION 0x0190
#define MIT_ERROR ((USHORT)-1)
#define MIS_TEXT 0x0001
#define MIS_SEPARATOR 0x0004
#define MIS_SUBMENU 0x0010
#define MIS_SYSCOMMAND 0x0040

typedef struct _MENUITEM {
  SHORT iPosition;
  USHORT afStyle;
  USHORT afAttribute;
  USHORT id;
  HWND hwndSubMenu;
  ULONG hItem;
} MENUITEM;

// Colours and presentation parameters.
#define SYSCLR_HILITEBACKGROUND (-32)
#define SYSCLR_ENTRYFIELD (-47)
#define PP_FOREGROUNDCOLOR 1
#define PP_HILITEFOREGROUNDCOLOR 5

// Window placement. y grows upwards from the bottom edge of the screen.
#define SWP_SIZE 0x0001
#define SWP_MOVE 0x0002

typedef struct _SWP {
  ULONG fl;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  HWND hwndInsertBehind;
  HWND hwnd;
  ULONG ulReserved1;
  ULONG ulReserved2;
} SWP;

// The switch list (the desktop's list of running programs).
#define MAXNAMEL 60
#define SWL_VISIBLE 4
#define SWL_JUMPABLE 2
#define PROG_PM 3

typedef struct _SWCNTRL {
  HWND hwnd;
  HWND hwndIcon;
  HPROGRAM hprog;
  PID idProcess;
  ULONG idSession;
  ULONG uchVisibility;
  ULONG fbJump;
  CHAR szSwtitle[MAXNAMEL + 4];
  ULONG bProgType;
} SWCNTRL;

// A dialog template, kept as data: the frame first, each window followed
// by its children. Positions and sizes are dialog units.
typedef struct _DLGTITEM {
  USHORT cChildren;
  PCSZ pszClassName;
  PCSZ pszText;
  ULONG flStyle;
  SHORT x, y, cx, cy;
  USHORT id;
  const void *pCtlData; // frame flags (a ULONG) for the frame; else none
  USHORT cbCtlData;
} DLGTITEM;

typedef struct _DLGTEMPLATE {
  USHORT usType;
  USHORT usCodepage;
  USHORT fsTemplateStatus;
  USHORT iItemFocus; // 0xFFFF: the first tab stop gets the focus
  USHORT cItems;
  const DLGTITEM *adlgti;
} DLGTEMPLATE;

// The dialog resources bound into the executable (RT_DIALOG), ended by an
// entry with id 0. WinDlgBox finds its template here when hmod is 0.
typedef struct _DLGRESOURCE {
  ULONG idDlg;
  const DLGTEMPLATE *pdlgt;
} DLGRESOURCE;
extern const DLGRESOURCE adlgresExecutable[];

HAB WinInitialize(ULONG flOptions);
BOOL WinTerminate(HAB hab);
// Not a Presentation Manager call. Qt ends the process by itself when the
// window system goes away under a dialog; it then ends with this status:
// the program's status for a cancel (1 unless set), so that a lost display
// never reads as a yes.
void WinSetLostStatus(int iStatus);
HMQ WinCreateMsgQueue(HAB hab, LONG cmsg);
BOOL WinDestroyMsgQueue(HMQ hmq);
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc,
                HMODULE hmod, ULONG idDlg, PVOID pCreateParams);
MRESULT WinDefDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
BOOL WinDismissDlg(HWND hwndDlg, ULONG usResult);
LONG WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax,
                         PSZ pchBuffer);
BOOL WinSetWindowText(HWND hwnd, PCSZ pszText);
MRESULT WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg,
                          MPARAM mp1, MPARAM mp2);
MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
HWND WinWindowFromID(HWND hwndParent, ULONG id);
LONG WinQuerySysColor(HWND hwndDesktop, LONG clr, LONG lReserved);
BOOL WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam);
BOOL WinQueryWindowPos(HWND hwnd, SWP *pswp);
BOOL WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y,
                     LONG cx, LONG cy, ULONG fl);
HSWITCH WinAddSwitchEntry(const SWCNTRL *pswctl);
