// The dialogs' templates, bound into the executable as its dialog
// resources. Positions and sizes are dialog units: a quarter of the
// system font's average character width, an eighth of its height; y grows
// upwards from the bottom edge.
#include "os2/pmwin.h"
#include "password_dlg.h"

// The styles as the platform's resource compiler writes them.
static_assert((WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER) == 0x14000080);
static_assert((WS_VISIBLE | WS_GROUP | SS_TEXT | DT_LEFT | DT_TOP) == 0x80010001);
static_assert((WS_VISIBLE | WS_GROUP | WS_TABSTOP | ES_UNREADABLE | ES_MARGIN |
               ES_AUTOSCROLL) == 0x8003008C);
static_assert((WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT) ==
              0x80030400);
static_assert((WS_VISIBLE | WS_GROUP | SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK) ==
              0x80014001);
static_assert((WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON) == 0x80020000);

static const ULONG flFrame = FCF_TITLEBAR | FCF_SYSMENU;

static const DLGTITEM adlgtiPassword[] = {
    {3, WC_FRAME, "orvex", WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
     32, 32, 120, 60, IDD_PASSWORD, &flFrame, sizeof flFrame},
    {0, WC_STATIC, "Type password:", WS_VISIBLE | WS_GROUP | SS_TEXT | DT_LEFT | DT_TOP,
     8, 44, 100, 8, 0, 0, 0},
    {0, WC_ENTRYFIELD, "",
     WS_VISIBLE | WS_GROUP | WS_TABSTOP | ES_UNREADABLE | ES_MARGIN | ES_AUTOSCROLL,
     10, 32, 100, 8, IDE_PASSWORD, 0, 0},
    {0, WC_BUTTON, "~OK", WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT,
     40, 8, 40, 16, DID_OK, 0, 0},
};

static const DLGTEMPLATE dlgtPassword = {
    0,      // template type
    850,    // code page
    1,      // status
    0xFFFF, // no initial focus item: the first tab stop takes it
    sizeof adlgtiPassword / sizeof adlgtiPassword[0],
    adlgtiPassword,
};

// The wrapped text is one line high here; the dialog grows by the lines
// it needs, the windows below it moving down.
#define PROMPT_STYLE (WS_VISIBLE | WS_GROUP | SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK)

// No is the default and has the focus: an Enter or a space meant for
// another window must not approve.
static const DLGTITEM adlgtiConfirm[] = {
    {3, WC_FRAME, "orvex", WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
     32, 32, 200, 44, IDD_CONFIRM, &flFrame, sizeof flFrame},
    {0, WC_STATIC, "", PROMPT_STYLE, 8, 28, 184, 8, IDT_PROMPT, 0, 0},
    {0, WC_BUTTON, "~No", WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT,
     108, 6, 40, 16, DID_CANCEL, 0, 0},
    {0, WC_BUTTON, "~Yes", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     52, 6, 40, 16, DID_OK, 0, 0},
};

static const DLGTITEM adlgtiNotice[] = {
    {1, WC_FRAME, "orvex", WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
     32, 32, 200, 24, IDD_NOTICE, &flFrame, sizeof flFrame},
    {0, WC_STATIC, "", PROMPT_STYLE, 8, 8, 184, 8, IDT_PROMPT, 0, 0},
};

static const DLGTITEM adlgtiAskpass[] = {
    {4, WC_FRAME, "orvex", WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER,
     32, 32, 200, 60, IDD_ASKPASS, &flFrame, sizeof flFrame},
    {0, WC_STATIC, "", PROMPT_STYLE, 8, 44, 184, 8, IDT_PROMPT, 0, 0},
    {0, WC_ENTRYFIELD, "",
     WS_VISIBLE | WS_GROUP | WS_TABSTOP | ES_UNREADABLE | ES_MARGIN | ES_AUTOSCROLL,
     10, 30, 180, 8, IDE_PASSWORD, 0, 0},
    {0, WC_BUTTON, "~OK", WS_VISIBLE | WS_GROUP | WS_TABSTOP | BS_PUSHBUTTON | BS_DEFAULT,
     52, 6, 40, 16, DID_OK, 0, 0},
    {0, WC_BUTTON, "~Cancel", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
     108, 6, 40, 16, DID_CANCEL, 0, 0},
};

#define DIALOG(adlgti) {0, 850, 1, 0xFFFF, sizeof adlgti / sizeof adlgti[0], adlgti}
static const DLGTEMPLATE dlgtConfirm = DIALOG(adlgtiConfirm);
static const DLGTEMPLATE dlgtNotice = DIALOG(adlgtiNotice);
static const DLGTEMPLATE dlgtAskpass = DIALOG(adlgtiAskpass);

const DLGRESOURCE adlgresExecutable[] = {
    {IDD_PASSWORD, &dlgtPassword},
    {IDD_CONFIRM, &dlgtConfirm},
    {IDD_NOTICE, &dlgtNotice},
    {IDD_ASKPASS, &dlgtAskpass},
    {0, 0},
};
