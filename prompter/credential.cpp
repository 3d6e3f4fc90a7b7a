// git-credential-orvex: a git credential helper over orvex's cache.
//   get    prints the user name and password for the request's protocol,
//          host and path, asking for them when nothing is remembered
//   store  remembers them: git sends what it found accepted
//   erase  forgets them: git sends what it found rejected
// get itself remembers nothing, so an answer git rejects is never kept.
#include <stdio.h>
#include <string.h>

#include "answer.h"
#include "cache.h"
#include "debug.h"
#include "derivedkey.h"
#include "os2/doscalls.h"
#include "orvexcache.h"
#include "startup.h"

#define CB_REQUEST 16384  // the longest request taken; git's are far smaller
// Protocol, host, path and user joined: the first three come from the
// request, the user from it or from the dialog, so the whole always fits.
#define CB_CONTEXT (CB_REQUEST + CB_ANSWER + 4)
#define CB_PROMPT 1024

static const char szUsage[] =
    "Usage: git-credential-orvex get|store|erase\n"
    "A git credential helper over orvex's cache: git config credential.helper orvex.\n"
    "get prints the remembered user name and password for the request read from\n"
    "standard input, asking in a dialog when none is remembered; store remembers\n"
    "what git found accepted; erase forgets what it found rejected.\n"
    "\n"
    "  --help       display this help and exit\n"
    "  --version    output version information and exit\n";

// The request's attributes that matter here, pointing into achRequest;
// NULL when absent. Unknown attributes are ignored.
struct CREDENTIAL {
  const char *pszProtocol, *pszHost, *pszPath, *pszUsername, *pszPassword;
};

static char achRequest[CB_REQUEST + 2]; // the request as read, one byte past the limit; wiped
static char szUsername[CB_ANSWER];      // a remembered or typed user name
static char szPassword[CB_ANSWER];      // a remembered or typed password; wiped
static char achOutput[2 * CB_ANSWER + 32]; // the answer to git, password included; wiped

// Reads the request up to its end or an empty line; false when it holds a
// NUL or is longer than CB_REQUEST bytes (one byte more is read to tell).
static bool ReadRequest(void) {
  size_t cb = 0;
  ULONG cbRead;
  while (cb <= CB_REQUEST &&
         DosRead(0, achRequest + cb, (ULONG)(CB_REQUEST + 1 - cb), &cbRead) == NO_ERROR && cbRead > 0) {
    cb += cbRead;
    achRequest[cb] = '\0';
    if (strstr(achRequest, "\n\n") || (cb == 1 && achRequest[0] == '\n'))
      break;
  }
  return cb <= CB_REQUEST && strlen(achRequest) == cb;
}

// Splits the request into lines "key=value"; a later line overrides an
// earlier one, as git reads them.
static void ParseRequest(CREDENTIAL *pcred) {
  static const char *const apszKeys[] = {"protocol", "host", "path", "username", "password"};
  const char **appsz[] = {&pcred->pszProtocol, &pcred->pszHost, &pcred->pszPath,
                          &pcred->pszUsername, &pcred->pszPassword};
  memset(pcred, 0, sizeof *pcred);
  for (char *pszLine = achRequest; *pszLine;) {
    char *pchEnd = strchr(pszLine, '\n');
    char *pszNext = pchEnd ? pchEnd + 1 : pszLine + strlen(pszLine);
    if (pchEnd)
      *pchEnd = '\0';
    if (*pszLine == '\0')
      break;
    char *pchEqual = strchr(pszLine, '=');
    if (pchEqual) {
      *pchEqual = '\0';
      for (size_t i = 0; i < sizeof apszKeys / sizeof apszKeys[0]; i++)
        if (strcmp(pszLine, apszKeys[i]) == 0)
          *appsz[i] = pchEqual + 1;
    }
    pszLine = pszNext;
  }
}

static const char *Value(const char *psz) { return psz ? psz : ""; }

// Keys of the context, and of the context and user name: line feeds
// cannot occur in git's values, so the joined text is unambiguous. The
// whole of it makes the key: a cut one would let two contexts share it.
static void ContextKey(const CREDENTIAL *pcred, char chKind, const char *pszUser, char *pszKey) {
  static char achContext[CB_CONTEXT];
  int cch = snprintf(achContext, sizeof achContext, "%s\n%s\n%s\n%s", Value(pcred->pszProtocol),
                     Value(pcred->pszHost), Value(pcred->pszPath), Value(pszUser));
  DeriveKey(chKind, achContext, cch < 0 ? 0 : (size_t)cch, pszKey);
}

// A line feed or carriage return would end a line of git's input early
// and add attributes of its own; such a value is never printed.
static bool BreaksLine(const char *psz) { return strpbrk(psz, "\r\n") != nullptr; }

static bool AskFor(const char *pszWhat, const CREDENTIAL *pcred, const char *pszUser, char *pszAnswer) {
  static char szPrompt[CB_PROMPT];
  snprintf(szPrompt, sizeof szPrompt, "%s for '%s://%s%s%s':", pszWhat, Value(pcred->pszProtocol),
           Value(pszUser), pszUser ? "@" : "", Value(pcred->pszHost));
  return AskAnswer(szPrompt, false, pszAnswer) && !BreaksLine(pszAnswer);
}

// A remembered value that breaks a line (another process of the user may
// have put it there) counts as absent and is forgotten.
static bool CopyRemembered(const char *pszKey, char *pszValue) {
  if (!CopyPassword(pszKey, pszValue))
    return false;
  if (!BreaksLine(pszValue))
    return true;
  explicit_bzero(pszValue, CCH_PASSWORD);
  ForgetPassword(pszKey);
  return false;
}

static void Write(const char *psz) {
  ULONG cb;
  DosWrite(1, psz, (ULONG)strlen(psz), &cb);
}

// Cancelled: git is told to ask no one else either.
static int Get(const CREDENTIAL *pcred) {
  char szKey[CCH_DERIVED_KEY + 1];
  const char *pszUser = pcred->pszUsername;
  ContextKey(pcred, KEY_USERNAME, nullptr, szKey);
  if (!pszUser && (CopyRemembered(szKey, szUsername) || AskFor("Username", pcred, nullptr, szUsername)))
    pszUser = szUsername;
  ContextKey(pcred, KEY_PASSWORD, pszUser, szKey);
  if (!pszUser || (!CopyRemembered(szKey, szPassword) && !AskFor("Password", pcred, pszUser, szPassword))) {
    Write("quit=1\n");
    return 0;
  }
  // A user name too long for the answer is refused, never cut.
  int cch = snprintf(achOutput, sizeof achOutput, "username=%s\npassword=%s\n", pszUser, szPassword);
  Write(cch > 0 && (size_t)cch < sizeof achOutput ? achOutput : "quit=1\n");
  return 0;
}

// Replaces what is remembered for the context; values too long for the
// cache, or that could not be printed back, are not remembered at all.
static int Store(const CREDENTIAL *pcred) {
  if (!pcred->pszUsername || !pcred->pszPassword || strlen(pcred->pszUsername) >= CCH_PASSWORD ||
      strlen(pcred->pszPassword) >= CCH_PASSWORD || BreaksLine(pcred->pszUsername) ||
      BreaksLine(pcred->pszPassword))
    return 0;
  char szKey[CCH_DERIVED_KEY + 1];
  ContextKey(pcred, KEY_USERNAME, nullptr, szKey);
  ForgetPassword(szKey);
  RememberPassword(szKey, pcred->pszUsername);
  ContextKey(pcred, KEY_PASSWORD, pcred->pszUsername, szKey);
  ForgetPassword(szKey);
  RememberPassword(szKey, pcred->pszPassword);
  return 0;
}

// Forgets the password of the request's user (or of the remembered user),
// and the user name when it is that user. A request that carries a
// password forgets only that one: another run may have failed with an old
// password after a good one was stored, and the good one stays.
static int Erase(const CREDENTIAL *pcred) {
  char szKey[CCH_DERIVED_KEY + 1], szUserKey[CCH_DERIVED_KEY + 1];
  ContextKey(pcred, KEY_USERNAME, nullptr, szUserKey);
  bool fRemembered = CopyPassword(szUserKey, szUsername);
  const char *pszUser = pcred->pszUsername ? pcred->pszUsername : fRemembered ? szUsername : nullptr;
  if (!pszUser)
    return 0;
  ContextKey(pcred, KEY_PASSWORD, pszUser, szKey);
  if (pcred->pszPassword && CopyPassword(szKey, szPassword) && strcmp(szPassword, pcred->pszPassword) != 0)
    return 0;
  if (fRemembered && strcmp(szUsername, pszUser) == 0)
    ForgetPassword(szUserKey);
  ForgetPassword(szKey);
  return 0;
}

static int Serve(const char *pszAction) {
  CREDENTIAL cred;
  if (!ReadRequest()) {
    DebugLine("request unreadable: too long, or holding a NUL byte");
    return 1;
  }
  ParseRequest(&cred);
  // The keeper is always orvex's own, never this program run as "/server".
  if (!AttachOrvexCache())
    return 1;
  if (strcmp(pszAction, "get") == 0)
    return Get(&cred);
  return strcmp(pszAction, "store") == 0 ? Store(&cred) : Erase(&cred);
}

// Unknown actions are ignored, as git asks helpers to do.
int main(int argc, char **argv) {
  int rc = StartProgram(argc, argv, szUsage);
  if (rc >= 0)
    return rc;
  if (argc != 2) {
    DebugLine("expected one action: get, store or erase");
    return 1;
  }
  const char *pszAction = argv[1];
  if (strcmp(pszAction, "get") != 0 && strcmp(pszAction, "store") != 0 && strcmp(pszAction, "erase") != 0)
    return 0;
  rc = Serve(pszAction);
  explicit_bzero(achRequest, sizeof achRequest);
  explicit_bzero(szPassword, sizeof szPassword);
  explicit_bzero(achOutput, sizeof achOutput);
  return rc;
}
