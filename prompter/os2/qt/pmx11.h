// What the dialog needs from X11 beyond what Qt sets: the class and icon
// name the window manager lists, the Motif hints that limit what it
// offers, the keyboard grab and the lock state.
#pragma once

#include "../pmbackend.h"

class QWidget;

BOOL PmX11Reachable(void);
// Window-manager properties of the unmapped top-level window: WM_CLASS
// "orvex", the switch title as icon name, and the system menu's remaining
// commands as Motif functions.
void PmX11SetProperties(QWidget *pwid, const PMWND *pwndFrame,
                        const PMWND *pwndCommands);
// Whether the application runs on X11.
BOOL PmX11InUse(void);
BOOL PmX11GrabKeyboard(QWidget *pwid);
// Whether an event Qt read from the X server (an xcb_generic_event_t) may
// have begun or ended a keyboard grab, or made a window viewable.
BOOL PmX11GrabChanged(const void *pvEvent);
void PmX11UngrabKeyboard(void);
// Caps Lock's state as the server holds it (the pointer query reports the
// modifiers with the buttons); FALSE off X11.
BOOL PmX11CapsLockOn(void);
