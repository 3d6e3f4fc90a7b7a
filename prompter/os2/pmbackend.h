// What the window calls need from a window system: the windows of one
// dialog as plain records, and a record of functions that shows them. The
// Qt module and the terminal stand-in each fill one; the window calls keep
// all state and the message flow, the backend only draws and reads input.
#pragma once

#include "pmwin.h"

#define CWND_MAX 8          // windows of one dialog, its menus included
#define CCH_WINDOWTEXT 1024 // a window's text with its terminator: a whole prompt
#define CMENUITEMS_MAX 12   // items of one menu

typedef struct _PMWND {
  HWND hwnd;          // 0: a free slot
  HWND hwndParent;    // HWND_DESKTOP for the frame
  USHORT id;
  PCSZ pszClassName;  // WC_FRAME, WC_STATIC, WC_ENTRYFIELD, WC_BUTTON, WC_MENU
  ULONG flStyle;
  ULONG flFrame;      // frame flags; frames only
  LONG x, y, cx, cy;  // pixels; y grows upwards from the parent's bottom
  BOOL fFocus;        // gets the keyboard focus when the dialog shows
  CHAR szText[CCH_WINDOWTEXT];
  LONG cchTextLimit;  // entry fields: the most characters they take
  BOOL fForeColor, fHiliteForeColor; // presentation parameters set
  LONG clrFore, clrHiliteFore;       // 0x00RRGGBB
  BOOL fSwitchEntry;  // frames: listed among the running programs
  CHAR szSwtitle[MAXNAMEL + 4];
  USHORT cItems;      // menus: their items, in order
  MENUITEM amiItem[CMENUITEMS_MAX];
} PMWND;

// A menu still offers the command id.
inline BOOL PmHasCommand(const PMWND *pwndMenu, USHORT id) {
  for (USHORT i = 0; pwndMenu && i < pwndMenu->cItems; i++)
    if (pwndMenu->amiItem[i].id == id)
      return TRUE;
  return FALSE;
}

// Hands user input to the dialog as the window system would post it:
// WM_COMMAND from a button or Enter, WM_COMMAND DID_CANCEL from Esc,
// WM_SYSCOMMAND SC_CLOSE from the window manager's Close.
typedef void (*PFNPMINPUT)(ULONG msg, MPARAM mp1, MPARAM mp2);

typedef struct _PMBACKEND {
  // The system font's average character width and height, in pixels.
  void (*pfnQueryCharSize)(LONG *pcxChar, LONG *pcyChar);
  void (*pfnQueryDesktopSize)(LONG *pcx, LONG *pcy);
  LONG (*pfnQuerySysColor)(LONG clr);
  // Shows the dialog (awnd[0] is its frame) and returns when pfnEndDialog
  // was called, or FALSE at once when it cannot be shown.
  BOOL (*pfnRunDialog)(const PMWND *awnd, ULONG cwnd, PFNPMINPUT pfnInput);
  void (*pfnEndDialog)(void);
  // Copies the entry field's text as UTF-8, terminated; returns its length
  // in bytes. The field is wiped however the dialog ends.
  LONG (*pfnQueryFieldText)(const PMWND *pwnd, LONG cchMax, PSZ pchBuffer);
  void (*pfnTerminate)(void);
  // The status the process ends with should the window system go away
  // under a dialog; NULL for a backend that reports that as input instead.
  void (*pfnSetLostStatus)(int iStatus);
} PMBACKEND;

// The Qt module exports this under its C name; NULL when no window system
// can be reached.
extern "C" typedef const PMBACKEND *PFNPMOPENQT(void);
#define PMOPENQT_NAME "PmOpenQt"

const PMBACKEND *PmLoadQt(void);       // NULL without module or display
const PMBACKEND *PmOpenTerminal(void); // NULL without a terminal
