// tarrow-relay: serves the editor's queue on behalf of an editor that does
// not serve it itself. Each request either goes to standard output, one
// per line, or starts the editor's own remote-control command.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "deadline.h"

#include "command.h"
#include "printable.h"
#include "process.h"
#include "queueowner.h"
#include "stdoptions.h"

#define CB_COMMAND 262144 // the arguments of one editor command, all together

static const char szUsage[] =
    "usage: tarrow-relay [--print]\n"
    "       tarrow-relay --editor NAME [--open TEMPLATE] [--goto TEMPLATE]\n"
    "       tarrow-relay --open TEMPLATE --goto TEMPLATE\n"
    "Serves the editor queue of libtarrow. --print (the default) writes each\n"
    "request to standard output, one per line. Otherwise each request runs an\n"
    "editor command, without a shell: TEMPLATE is its words separated by\n"
    "blanks, with {file} and {line} for the request's file and line, {elisp}\n"
    "for Emacs's form that visits it.\n"
    "--help and --version, alone, print this text or the version.\n"
    "Presets:\n";

#define CPENDING_MAX 16        // requests that wait while the editor starts
#define MS_EDITOR_START 20000  // longest an editor may take to start
#define MS_PROBE_EVERY 100     // how often a starting editor is asked
#define MS_START_TICK 20       // how often its answer is looked for
#define MS_PROBE_TIMEOUT 2000  // longest a probe or a notification may take
#define MS_CLIENT_TIMEOUT 5000 // longest an editor's client may take

static EDITORCOMMAND cmdChosen;     // the editor's templates; none in print mode
static char achCommand[CB_COMMAND]; // the words of the command being started

// While the relay starts the editor: the requests that wait for it, the
// time by which it must answer (0: no start under way) and when it is next
// asked.
static REQUEST areqPending[CPENDING_MAX];
static int cPending;
static int64_t msStartDeadline, msNextProbe;
static CLIENT clientProbe; // the probe under way while the editor starts
static QUEUEOWNER qo;

// While the relay waits for an editor's client: writers are taken as they
// come, while their working directories can still be known.
static bool TakeWriters() { return AcceptWriters(&qo); }

// Returns false on a command line it cannot use.
static bool ParseArguments(int argc, char **argv) {
  const char *pszPreset = nullptr;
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
      pszPreset = pszValue;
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
  // The relay asks for and starts only a preset's own editor, through its
  // own clients: templates of the user's may run anything.
  if (const EDITORCOMMAND *pcmd = FindPreset(pszPreset ? pszPreset : "");
      pcmd && cmdChosen.pszOpen == pcmd->pszOpen && cmdChosen.pszGoto == pcmd->pszGoto) {
    cmdChosen.pszProbe = pcmd->pszProbe;
    cmdChosen.pszStart = pcmd->pszStart;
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

// Runs the editor's command for one request.
static void RunRequest(const REQUEST *preq) {
  static char szDir[PATH_MAX];
  char *apszArgv[CARG_MAX + 1];
  bool fAnswered;
  const char *pszDir = WriterDirectory(preq, szDir, sizeof szDir) ? szDir : nullptr;
  const char *pszFault;
  if ((pszFault = BuildCommand(&cmdChosen, preq->pszText, pszDir, apszArgv, achCommand,
                               sizeof achCommand)))
    fprintf(stderr, "tarrow-relay: %s\n", pszFault);
  else if (int err = cmdChosen.pszProbe ? RunClient(apszArgv, true, MS_CLIENT_TIMEOUT, &fAnswered,
                                                    qo.fdListen, TakeWriters)
                                        : StartCommand(apszArgv, true))
    fprintf(stderr, "tarrow-relay: cannot run %s: %s\n", apszArgv[0], strerror(err));
}

// Whether the editor runs: its probe answers.
static bool EditorAnswers() {
  char *apszArgv[CARG_MAX + 1];
  bool fAnswered = false;
  return BuildPlainCommand(cmdChosen.pszProbe, apszArgv, achCommand, sizeof achCommand) &&
         RunClient(apszArgv, false, MS_PROBE_TIMEOUT, &fAnswered, qo.fdListen, TakeWriters) == 0 &&
         fAnswered;
}

// Says pszMessage on standard error, and where the user sees it: as a
// desktop notification when a notification service is on the session bus.
// The message holds no quote, so it is one GVariant string as it stands.
static void TellUser(const char *pszMessage) {
  fprintf(stderr, "tarrow-relay: %s\n", pszMessage);
  char szBody[512];
  snprintf(szBody, sizeof szBody, "'%s'", pszMessage);
  // Each argument typed, so that gdbus needs no introspection to read it.
  const char *apszArgv[] = {"gdbus",
                            "call",
                            "--session",
                            "--dest",
                            "org.freedesktop.Notifications",
                            "--object-path",
                            "/org/freedesktop/Notifications",
                            "--method",
                            "org.freedesktop.Notifications.Notify",
                            "'tarrow-relay'",
                            "uint32 0",
                            "''",
                            "'tarrow-relay'",
                            szBody,
                            "@as []",
                            "@a{sv} {}",
                            "int32 10000",
                            nullptr};
  bool fAnswered;
  RunClient((char *const *)apszArgv, false, MS_PROBE_TIMEOUT, &fAnswered, qo.fdListen, TakeWriters);
}

// Drops the requests that waited for an editor that did not start, one line
// each, and tells the user once.
static void DropPending(const char *pszWhy) {
  char szMessage[256];
  snprintf(szMessage, sizeof szMessage, "%s (%s): %d request%s dropped", pszWhy, cmdChosen.pszStart,
           cPending, cPending == 1 ? "" : "s");
  for (int i = 0; i < cPending; i++) {
    fprintf(stderr, "tarrow-relay: dropped: %s\n", pszWhy);
    ReleaseRequest(&areqPending[i]);
  }
  cPending = 0;
  msStartDeadline = 0;
  TellUser(szMessage);
}

// Starts the editor once; requests wait for it in areqPending.
static void StartEditor() {
  char *apszArgv[CARG_MAX + 1];
  int err = BuildPlainCommand(cmdChosen.pszStart, apszArgv, achCommand, sizeof achCommand)
                ? StartCommand(apszArgv, false)
                : E2BIG;
  msStartDeadline = MonotonicMs() + MS_EDITOR_START;
  msNextProbe = MonotonicMs() + MS_PROBE_EVERY;
  if (err)
    DropPending("the editor cannot be started");
}

// While the editor starts, it is asked every MS_PROBE_EVERY without
// waiting for the answer, so that writers are still taken at once. Once it
// answers, the waiting requests go to it in the order they came; when it
// has not by the deadline, they are dropped.
static void WatchStart() {
  if (msStartDeadline == 0)
    return;
  if (clientProbe.fdOut >= 0) {
    if (!WaitClient(&clientProbe, 0, -1, nullptr))
      return;
    bool fAnswered = clientProbe.fAnswered;
    EndClient(&clientProbe);
    if (fAnswered) {
      for (int i = 0; i < cPending; i++) {
        RunRequest(&areqPending[i]);
        ReleaseRequest(&areqPending[i]);
      }
      cPending = 0;
      msStartDeadline = 0;
      return;
    }
  }
  if (MonotonicMs() >= msStartDeadline) {
    DropPending("the editor did not start in time");
  } else if (MonotonicMs() >= msNextProbe) {
    char *apszArgv[CARG_MAX + 1];
    msNextProbe = MonotonicMs() + MS_PROBE_EVERY;
    if (BuildPlainCommand(cmdChosen.pszProbe, apszArgv, achCommand, sizeof achCommand))
      StartClient(apszArgv, false, MS_PROBE_TIMEOUT, &clientProbe);
  }
}

// Takes the request: prints it, hands it to the editor, or keeps it until
// the editor has started.
static void Serve(REQUEST *preq) {
  if (!cmdChosen.pszOpen) {
    PrintRequest(preq->pszText);
  } else if (msStartDeadline == 0 && (!cmdChosen.pszProbe || EditorAnswers())) {
    RunRequest(preq);
  } else if (cPending == CPENDING_MAX) {
    fputs("tarrow-relay: dropped: too many requests wait for the editor to start\n", stderr);
  } else {
    areqPending[cPending++] = *preq; // the pending request's now
    *preq = REQUEST{};
    if (msStartDeadline == 0)
      StartEditor();
  }
  ReleaseRequest(preq);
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
  qo.fWriterCwd = cmdChosen.pszOpen != nullptr; // printed requests need none
  fputs("tarrow-relay: serving " EDITOR_QUEUE_NAME "\n", stderr);
  while (!StopRequested()) {
    REQUEST req;
    const char *pszFault;
    int msWait = msStartDeadline ? MS_START_TICK : -1;
    switch (ReadOwnedQueue(&qo, msWait, StopWaitMask(), &req, &pszFault)) {
    case QR_REQUEST:
      Serve(&req);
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
    WatchStart();
  }
  for (int i = 0; i < cPending; i++)
    ReleaseRequest(&areqPending[i]);
  if (clientProbe.fdOut >= 0)
    EndClient(&clientProbe);
  CloseOwnedQueue(&qo);
  return 0;
}
