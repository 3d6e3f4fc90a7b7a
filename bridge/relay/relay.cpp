// tarrow-relay: serves the editor's queue on behalf of an editor that does
// not serve it itself. Each request either goes to standard output, one
// per line, or starts the editor's own remote-control command.
#include <stdio.h>
#include <string.h>

#include "process.h"
#include "queueowner.h"
#include "command.h"
#include "printable.h"
#include "stdoptions.h"

#define CB_COMMAND 262144 // the arguments of one editor command, all together

static const char szUsage[] =
    "usage: tarrow-relay [--print]\n"
    "       tarrow-relay --editor NAME [--open TEMPLATE] [--goto TEMPLATE]\n"
    "       tarrow-relay --open TEMPLATE --goto TEMPLATE\n"
    "Serves the editor queue of libtarrow. --print (the default) writes each\n"
    "request to standard output, one per line. Otherwise each request runs an\n"
    "editor command, without a shell: TEMPLATE is its words separated by\n"
    "blanks, with {file} and {line} for the request's file and line.\n"
    "--help and --version, alone, print this text or the version.\n"
    "Presets:\n";

static EDITORCOMMAND cmdChosen; // the editor's templates; none in print mode
static char achCommand[CB_COMMAND]; // the words of the command being started

// Returns false on a command line it cannot use.
static bool ParseArguments(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    const char *pszValue = i + 1 < argc ? argv[i + 1] : nullptr;
    const EDITORCOMMAND *pcmd;
    if (strcmp(argv[i], "--print") == 0)
      continue;
    if (!pszValue)
      return false;
    if (strcmp(argv[i], "--editor") == 0 && (pcmd = FindPreset(pszValue))) {
      cmdChosen.pszOpen = cmdChosen.pszOpen ? cmdChosen.pszOpen : pcmd->pszOpen;
      cmdChosen.pszGoto = cmdChosen.pszGoto ? cmdChosen.pszGoto : pcmd->pszGoto;
      cmdChosen.flName |= pcmd->flName; // the editor's, whichever templates run it
    } else if (strcmp(argv[i], "--open") == 0 && IsValidTemplate(pszValue)) {
      cmdChosen.pszOpen = pszValue;
    } else if (strcmp(argv[i], "--goto") == 0 && IsValidTemplate(pszValue)) {
      cmdChosen.pszGoto = pszValue;
    } else {
      return false;
    }
    i++;
  }
  return !cmdChosen.pszOpen == !cmdChosen.pszGoto;
}

// One request per line: a backslash, every control byte (C0, DEL, C1) and
// every byte of no whole UTF-8 character are written as escapes (\\ and
// \xHH), so that no name can split its line, hide in it or drive the
// terminal that shows it.
static void PrintRequest(const char *pszText) {
  for (const unsigned char *p = (const unsigned char *)pszText; *p;) {
    bool fPrintable;
    size_t cb = Utf8CharLength(p, &fPrintable);
    if (*p == '\\')
      fputs("\\\\", stdout);
    else if (cb == 0 || !fPrintable)
      printf("\\x%02x", *p);
    else
      fwrite(p, 1, cb, stdout);
    p += cb && fPrintable ? cb : 1;
  }
  putchar('\n');
  fflush(stdout);
}

static void Serve(const char *pszText) {
  char *apszArgv[CARG_MAX + 1];
  const char *pszFault;
  if (!cmdChosen.pszOpen)
    PrintRequest(pszText);
  else if ((pszFault = BuildCommand(&cmdChosen, pszText, apszArgv, achCommand, sizeof achCommand)))
    fprintf(stderr, "tarrow-relay: %s\n", pszFault);
  else if (int err = StartCommand(apszArgv))
    fprintf(stderr, "tarrow-relay: cannot run %s: %s\n", apszArgv[0], strerror(err));
}

int main(int argc, char **argv) {
  int rc = AnswerStandardOption(argc, argv, szUsage, ListPresets);
  if (rc >= 0)
    return rc;
  if (!ParseArguments(argc, argv)) {
    fputs(szUsage, stderr);
    ListPresets(stderr);
    return 2;
  }
  WatchStopSignals();
  QUEUEOWNER qo;
  APIRET rcQueue = CreateOwnedQueue(&qo, EDITOR_QUEUE_NAME);
  if (rcQueue == ERROR_QUE_DUPLICATE) {
    fputs("tarrow-relay: the editor queue is served already by a running relay or editor\n",
          stderr);
    return 1;
  }
  if (rcQueue != NO_ERROR) {
    fputs("tarrow-relay: cannot create the editor queue in the private runtime directory\n",
          stderr);
    return 1;
  }
  fputs("tarrow-relay: serving " EDITOR_QUEUE_NAME "\n", stderr);
  while (!StopRequested()) {
    REQUEST req;
    const char *pszFault;
    switch (ReadOwnedQueue(&qo, -1, StopWaitMask(), &req, &pszFault)) {
    case QR_REQUEST:
      Serve(req.pszText);
      ReleaseRequest(&req);
      break;
    case QR_DROPPED:
      fprintf(stderr, "tarrow-relay: dropped: %s\n", pszFault);
      break;
    case QR_FAILED:
      perror("tarrow-relay: waiting for requests");
      CloseOwnedQueue(&qo);
      return 1;
    case QR_TIMEOUT:
    case QR_INTERRUPTED:
      break;
    }
  }
  CloseOwnedQueue(&qo);
  return 0;
}
