// The password dialog's template, bound into the executable as its one
// dialog resource. Positions and sizes are dialog units: a quarter of the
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

const DLGRESOURCE adlgresExecutable[] = {
    {IDD_PASSWORD, &dlgtPassword},
    {0, 0},
};
