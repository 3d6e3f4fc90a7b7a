// The terminal stand-in for a window system: shows the dialog on the
// controlling terminal when no display can be reached or Qt is missing.
// It writes the title and the label to /dev/tty, reads keys with echo off,
// and restores the terminal on every way out, signals included. Standard
// output is never touched.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "../utf8.h"
#include "debug.h"
#include "printable.h"
#include "pmbackend.h"

#define CB_FIELD_MAX 512 // 128 characters of up to four bytes

static int fdTty = -1; // the controlling terminal, open while it is the backend
static struct termios tioSaved;  // the terminal as found
static volatile sig_atomic_t fRaw; // tioSaved must be restored
static BOOL fEnded; // the dialog asked to end: stop reading keys
static char achField[CB_FIELD_MAX + 1]; // the typed text; wiped when read
static size_t cbField; // bytes in achField
static LONG cchField;  // characters in achField, against the field's limit
static char achChoice[16]; // without a field: the line typed, naming a button
static size_t cbChoice;    // bytes typed on that line, counted past the buffer too

// Signals that end the process. A stop is left alone: restoring the
// terminal then would leave it echoing once the run continues.
static const int aiSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
#define CSIGNALS (sizeof aiSignals / sizeof aiSignals[0])
static struct sigaction asaSaved[CSIGNALS]; // the dispositions as found

static void RestoreTerminal(void) {
  if (fRaw)
    tcsetattr(fdTty, TCSAFLUSH, &tioSaved);
  fRaw = 0;
}

// Puts the terminal back, then dies of the signal as if never caught.
static void OnSignal(int iSignal) {
  RestoreTerminal();
  explicit_bzero(achField, sizeof achField);
  signal(iSignal, SIG_DFL);
  raise(iSignal);
}

static void WriteTty(const char *pch, size_t cb) {
  while (cb > 0) {
    ssize_t cbDone = write(fdTty, pch, cb);
    if (cbDone < 0 && errno == EINTR)
      continue;
    if (cbDone <= 0)
      return;
    pch += cbDone;
    cb -= (size_t)cbDone;
  }
}

#define TEXT_MNEMONIC 1 // "~" marks a mnemonic and is not shown
#define TEXT_LINES 2    // line ends are kept

// Writes a window text with every byte a terminal could act on shown as
// "?": the text may come from a remote host.
static void WriteText(PCSZ psz, ULONG fl) {
  const unsigned char *pb = (const unsigned char *)psz;
  while (*pb) {
    bool fPrintable;
    size_t cb = Utf8CharLength(pb, &fPrintable);
    bool fShown = cb > 0 && fPrintable;
    if (*pb == '\n' && (fl & TEXT_LINES))
      WriteTty("\n", 1);
    else if (*pb != '~' || !(fl & TEXT_MNEMONIC))
      WriteTty(fShown ? (const char *)pb : "?", fShown ? cb : 1);
    pb += cb ? cb : 1;
  }
}

static BOOL EnterRawMode(void) {
  // Caught first, so that every way out can put the dispositions back.
  // A signal the caller ignores stays ignored.
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnSignal;
  for (size_t i = 0; i < CSIGNALS; i++)
    if (sigaction(aiSignals[i], &sa, &asaSaved[i]) == 0 && asaSaved[i].sa_handler == SIG_IGN)
      sigaction(aiSignals[i], &asaSaved[i], NULL);
  struct termios tio;
  if (tcgetattr(fdTty, &tioSaved) != 0)
    return FALSE;
  tio = tioSaved;
  tio.c_lflag &= ~(tcflag_t)(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  tio.c_iflag &= ~(tcflag_t)(ICRNL | INLCR | IGNCR | IXON);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  fRaw = 1;
  return tcsetattr(fdTty, TCSAFLUSH, &tio) == 0;
}

static void LeaveRawMode(void) {
  RestoreTerminal();
  for (size_t i = 0; i < CSIGNALS; i++)
    sigaction(aiSignals[i], &asaSaved[i], NULL);
}

static void ClearField(void) {
  explicit_bzero(achField, sizeof achField);
  cbField = 0;
  cchField = 0;
}

static void EraseLastCharacter(void) {
  while (cbField > 0 && IsUtf8Continuation(achField[--cbField]))
    ;
  achField[cbField] = '\0';
  if (cchField > 0)
    cchField--;
}

// Adds typed bytes to the field; a character past the limit is dropped
// whole, continuation bytes included.
static void AddByte(char ch, LONG cchLimit, BOOL *pfDropping) {
  if (!IsUtf8Continuation(ch)) {
    *pfDropping = cchField >= cchLimit || cbField + 4 > CB_FIELD_MAX;
    if (!*pfDropping)
      cchField++;
  }
  if (!*pfDropping && cbField < CB_FIELD_MAX)
    achField[cbField++] = ch;
}

static PMWND const *FindWindow(const PMWND *awnd, ULONG cwnd, PCSZ pszClass) {
  for (ULONG i = 0; i < cwnd; i++)
    if (awnd[i].pszClassName == pszClass)
      return &awnd[i];
  return NULL;
}

static char Lower(char ch) { return ch >= 'A' && ch <= 'Z' ? (char)(ch + 'a' - 'A') : ch; }

// Whether the typed line names a button of text pszText: its mnemonic
// letter alone, or the start of its text ("y", "ye", "yes" for "~Yes"),
// in either case.
static BOOL LineNamesButton(const char *pszText, const char *pchLine, size_t cbLine) {
  const char *pszMark = strchr(pszText, '~');
  if (cbLine == 1 && pszMark && pszMark[1] && Lower(pszMark[1]) == Lower(pchLine[0]))
    return TRUE;
  size_t i = 0;
  for (const char *p = pszText; *p && i < cbLine; p++)
    if (*p != '~' && Lower(*p) != Lower(pchLine[i++]))
      return FALSE;
  return cbLine > 0 && i == cbLine;
}

// The button the typed line names; idDefault for none.
static USHORT ChosenButton(const PMWND *awnd, ULONG cwnd, USHORT idDefault) {
  for (ULONG i = 0; i < cwnd && cbChoice <= sizeof achChoice; i++)
    if (awnd[i].pszClassName == WC_BUTTON && LineNamesButton(awnd[i].szText, achChoice, cbChoice))
      return awnd[i].id;
  return idDefault;
}

static USHORT DefaultButton(const PMWND *awnd, ULONG cwnd) {
  for (ULONG i = 0; i < cwnd; i++)
    if (awnd[i].pszClassName == WC_BUTTON && (awnd[i].flStyle & BS_DEFAULT))
      return awnd[i].id;
  return DID_OK;
}

// A typed byte: into the field when there is one. Without, into the line
// that chooses a button once Enter is pressed; a letter alone never
// presses one, so a stray key cannot answer a question.
static void TypeByte(const PMWND *pwndField, char ch, BOOL *pfDropping) {
  if (pwndField)
    AddByte(ch, pwndField->cchTextLimit, pfDropping);
  else if (cbChoice++ < sizeof achChoice)
    achChoice[cbChoice - 1] = ch;
}

// Backspace takes back the last character, Ctrl-U the whole line.
static void EraseTyped(BOOL fLine) {
  if (fLine)
    ClearField();
  else
    EraseLastCharacter();
  cbChoice = fLine || cbChoice == 0 ? 0 : cbChoice - 1;
}

// Reads keys until the dialog ends: Enter confirms through the default
// button, Esc or Ctrl-C cancels, and so does the end of input. An escape
// sequence (a cursor key) arrives in one read and is skipped whole.
static void ReadKeys(const PMWND *awnd, ULONG cwnd, const PMWND *pwndField, PFNPMINPUT pfnInput) {
  BOOL fDropping = FALSE;
  USHORT idDefault = DefaultButton(awnd, cwnd);
  char ach[64];
  while (!fEnded) {
    ssize_t cb = read(fdTty, ach, sizeof ach);
    if (cb < 0 && errno == EINTR)
      continue;
    if (cb <= 0) {
      pfnInput(WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      break;
    }
    for (ssize_t i = 0; i < cb && !fEnded; i++) {
      char ch = ach[i];
      if (ch == '\r' || ch == '\n')
        pfnInput(WM_COMMAND, MPFROMSHORT(ChosenButton(awnd, cwnd, idDefault)),
                 MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
      else if ((ch == 0x1b && i == cb - 1) || ch == 0x03)
        pfnInput(WM_COMMAND, MPFROMSHORT(DID_CANCEL),
                 MPFROM2SHORT(CMDSRC_OTHER, FALSE));
      else if (ch == 0x1b)
        break;
      else if (ch == 0x7f || ch == 0x08 || ch == 0x15)
        EraseTyped(ch == 0x15);
      else if ((unsigned char)ch >= 0x20)
        TypeByte(pwndField, ch, &fDropping);
    }
  }
  explicit_bzero(ach, sizeof ach);
}

// Without a field the buttons are the answer: their texts, left to right.
static void WriteButtons(const PMWND *awnd, ULONG cwnd) {
  LONG xDone = -1;
  const char *pszSeparator = "[";
  for (;;) {
    const PMWND *pwndNext = NULL;
    for (ULONG i = 0; i < cwnd; i++)
      if (awnd[i].pszClassName == WC_BUTTON && awnd[i].x > xDone &&
          (!pwndNext || awnd[i].x < pwndNext->x))
        pwndNext = &awnd[i];
    if (!pwndNext)
      break;
    WriteTty(pszSeparator, 1);
    WriteText(pwndNext->szText, TEXT_MNEMONIC);
    xDone = pwndNext->x;
    pszSeparator = "/";
  }
  if (xDone >= 0)
    WriteTty("] ", 2);
}

static BOOL RunDialog(const PMWND *awnd, ULONG cwnd, PFNPMINPUT pfnInput) {
  const PMWND *pwndLabel = FindWindow(awnd, cwnd, WC_STATIC);
  const PMWND *pwndField = FindWindow(awnd, cwnd, WC_ENTRYFIELD);
  if (!EnterRawMode()) {
    LeaveRawMode();
    return FALSE;
  }
  fEnded = FALSE;
  cbChoice = 0; // a line typed into an earlier question answers nothing here
  // A title that only repeats the text's first line is not shown twice.
  size_t cbTitle = strlen(awnd[0].szText);
  if (!pwndLabel || strncmp(pwndLabel->szText, awnd[0].szText, cbTitle) != 0 ||
      (pwndLabel->szText[cbTitle] != '\n' && pwndLabel->szText[cbTitle] != '\0')) {
    WriteText(awnd[0].szText, 0);
    WriteTty("\n", 1);
  }
  if (pwndLabel) {
    WriteText(pwndLabel->szText, (pwndLabel->flStyle & DT_MNEMONIC ? TEXT_MNEMONIC : 0) |
                                     (pwndLabel->flStyle & DT_WORDBREAK ? TEXT_LINES : 0));
    WriteTty(" ", 1);
  }
  if (!pwndField)
    WriteButtons(awnd, cwnd);
  // Only keys typed once the prompt shows answer it: what came before it
  // (a held Enter's repeats, keys typed while a slow terminal had not yet
  // shown it) is dropped.
  tcflush(fdTty, TCIFLUSH);
  ReadKeys(awnd, cwnd, pwndField, pfnInput);
  WriteTty("\n", 1);
  ClearField();
  explicit_bzero(achChoice, sizeof achChoice); // a password typed here by mistake
  LeaveRawMode();
  return TRUE;
}

static void EndDialog(void) { fEnded = TRUE; }

static LONG QueryFieldText(const PMWND *, LONG cchMax, PSZ pchBuffer) {
  size_t cb = FitUtf8(achField, cbField, (size_t)cchMax - 1);
  memcpy(pchBuffer, achField, cb);
  pchBuffer[cb] = '\0';
  ClearField();
  return (LONG)cb;
}

// A character cell stands for a pixel: the terminal places nothing.
static void QueryCharSize(LONG *pcxChar, LONG *pcyChar) {
  *pcxChar = 4;
  *pcyChar = 8;
}

static void QueryDesktopSize(LONG *pcx, LONG *pcy) {
  *pcx = 0;
  *pcy = 0;
}

static LONG QuerySysColor(LONG) { return 0; }

static void Terminate(void) {
  close(fdTty);
  fdTty = -1;
}

static const PMBACKEND beTerminal = {
    QueryCharSize, QueryDesktopSize, QuerySysColor, RunDialog,
    EndDialog,     QueryFieldText,   Terminate,   NULL,
};

// Only a terminal whose foreground this process is: reading it from the
// background would stop the process instead of asking.
const PMBACKEND *PmOpenTerminal(void) {
  fdTty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fdTty < 0) {
    DebugLine("no terminal: /dev/tty: %s", strerror(errno));
    return NULL;
  }
  if (tcgetpgrp(fdTty) != getpgrp()) {
    DebugLine("terminal passed over: this run is not in its foreground");
    Terminate();
    return NULL;
  }
  return &beTerminal;
}
