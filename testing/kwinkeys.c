/* Test harness: types into KWin through its fake input protocol, as one
 * keyboard that stays for the whole run (a device that appeared only for
 * a command could lose its first keys). Reads commands from standard
 * input, one a line, and answers each with "ok" once KWin has them:
 *   t TEXT      types printable ASCII on a US layout
 *   k CHORD...  presses chords such as "Escape", "alt+F4", "shift+Home"
 * Usage: kwinkeys (WAYLAND_DISPLAY and XDG_RUNTIME_DIR name the compositor). */
#include <linux/input-event-codes.h>
#include <stdio.h>
#include <string.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input *pfake;

static void Global(void *pv, struct wl_registry *preg, uint32_t name, const char *pszInterface,
                   uint32_t version) {
  (void)pv;
  if (strcmp(pszInterface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
    pfake = wl_registry_bind(preg, name, &org_kde_kwin_fake_input_interface, 4);
}

static void GlobalRemove(void *pv, struct wl_registry *preg, uint32_t name) {
  (void)pv, (void)preg, (void)name;
}

static const struct wl_registry_listener listener = {Global, GlobalRemove};

static void Key(unsigned code, int fDown) {
  org_kde_kwin_fake_input_keyboard_key(pfake, code, fDown ? 1 : 0);
}

/* The key of a printable ASCII character on a US layout, and whether it
 * needs Shift; 0 for none. */
static unsigned CharKey(char ch, int *pfShift) {
  static const char achRow1[] = "qwertyuiop", achRow2[] = "asdfghjkl", achRow3[] = "zxcvbnm";
  static const char achPlain[] = "1234567890-=[];'`\\,./ ";
  static const char achShifted[] = "!@#$%^&*()_+{}:\"~|<>? ";
  static const unsigned akeyPunct[] = {KEY_1, KEY_2, KEY_3, KEY_4, KEY_5, KEY_6, KEY_7, KEY_8,
                                       KEY_9, KEY_0, KEY_MINUS, KEY_EQUAL, KEY_LEFTBRACE,
                                       KEY_RIGHTBRACE, KEY_SEMICOLON, KEY_APOSTROPHE, KEY_GRAVE,
                                       KEY_BACKSLASH, KEY_COMMA, KEY_DOT, KEY_SLASH, KEY_SPACE};
  *pfShift = ch >= 'A' && ch <= 'Z';
  char chLower = *pfShift ? (char)(ch - 'A' + 'a') : ch;
  const char *pch;
  if (chLower && (pch = strchr(achRow1, chLower)))
    return KEY_Q + (unsigned)(pch - achRow1);
  if (chLower && (pch = strchr(achRow2, chLower)))
    return KEY_A + (unsigned)(pch - achRow2);
  if (chLower && (pch = strchr(achRow3, chLower)))
    return KEY_Z + (unsigned)(pch - achRow3);
  if (ch && (pch = strchr(achPlain, ch)))
    return akeyPunct[pch - achPlain];
  if (ch && (pch = strchr(achShifted, ch))) {
    *pfShift = 1;
    return akeyPunct[pch - achShifted];
  }
  return 0;
}

static unsigned NamedKey(const char *psz, size_t cch) {
  static const struct {
    const char *pszName;
    unsigned code;
  } akey[] = {{"Escape", KEY_ESC},    {"Return", KEY_ENTER},      {"KP_Enter", KEY_KPENTER},
              {"Tab", KEY_TAB},       {"BackSpace", KEY_BACKSPACE}, {"Home", KEY_HOME},
              {"End", KEY_END},       {"F4", KEY_F4},             {"Caps_Lock", KEY_CAPSLOCK},
              {"alt", KEY_LEFTALT},   {"ctrl", KEY_LEFTCTRL},     {"shift", KEY_LEFTSHIFT},
              {"super", KEY_LEFTMETA}};
  for (size_t i = 0; i < sizeof akey / sizeof akey[0]; i++)
    if (strlen(akey[i].pszName) == cch && memcmp(akey[i].pszName, psz, cch) == 0)
      return akey[i].code;
  int fShift;
  return cch == 1 ? CharKey(psz[0], &fShift) : 0;
}

static void Type(const char *psz) {
  for (; *psz; psz++) {
    int fShift;
    unsigned code = CharKey(*psz, &fShift);
    if (!code)
      continue;
    if (fShift)
      Key(KEY_LEFTSHIFT, 1);
    Key(code, 1);
    Key(code, 0);
    if (fShift)
      Key(KEY_LEFTSHIFT, 0);
  }
}

/* A chord: its keys pressed in order, released in reverse. */
static void Chord(const char *psz, size_t cch) {
  unsigned acode[4];
  int ccode = 0;
  while (cch && ccode < 4) {
    const char *pchPlus = memchr(psz, '+', cch);
    size_t cchKey = pchPlus && pchPlus > psz ? (size_t)(pchPlus - psz) : cch;
    if ((acode[ccode] = NamedKey(psz, cchKey)))
      Key(acode[ccode++], 1);
    psz += cchKey + (cchKey < cch);
    cch -= cchKey + (cchKey < cch);
  }
  while (ccode > 0)
    Key(acode[--ccode], 0);
}

int main(void) {
  struct wl_display *pdisplay = wl_display_connect(NULL);
  if (!pdisplay) {
    fprintf(stderr, "kwinkeys: no compositor\n");
    return 1;
  }
  struct wl_registry *preg = wl_display_get_registry(pdisplay);
  wl_registry_add_listener(preg, &listener, NULL);
  wl_display_roundtrip(pdisplay);
  if (!pfake) {
    fprintf(stderr, "kwinkeys: no fake input\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(pfake, "orvex tests", "typing into the dialog");
  char sz[4096];
  while (fgets(sz, sizeof sz, stdin)) {
    sz[strcspn(sz, "\n")] = '\0';
    if (sz[0] == 't' && sz[1] == ' ')
      Type(sz + 2);
    else if (sz[0] == 'k' && sz[1] == ' ')
      for (char *psz = sz + 2; *psz; psz += *psz == ' ') {
        size_t cch = strcspn(psz, " ");
        Chord(psz, cch);
        psz += cch;
      }
    if (wl_display_roundtrip(pdisplay) < 0)
      return 1;
    printf("ok\n");
    fflush(stdout);
  }
  wl_display_disconnect(pdisplay);
  return 0;
}
