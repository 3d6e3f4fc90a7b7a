// The Control Program (DOSCALLS) and Session Manager (SESMGR) calls that
// orvex uses, under their own names, on Linux.
//
// Named objects are per user: they live in a private runtime directory and
// exist exactly while some process holds them, as on OS/2. Every call
// returns 0 or an error number; only the numbers below decide anything.
#pragma once

#include "os2def.h"

typedef ULONG HFILE;
typedef ULONG HMTX; // index of an open semaphore, never 0
typedef ULONG HEV;

#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_TOO_MANY_HANDLES 291
#define ERROR_DUPLICATE_NAME 285
#define ERROR_SEM_NOT_FOUND 187
#define ERROR_SEM_OWNER_DIED 105
#define ERROR_INVALID_PROCID 303
#define ERROR_TIMEOUT 640

#define SEM_INDEFINITE_WAIT 0xFFFFFFFFu
#define DC_SEM_SHARED 0x01

#define PAG_READ 0x01
#define PAG_WRITE 0x02
#define PAG_COMMIT 0x10

#define DKP_PROCESS 1

#define SSF_RELATED_INDEPENDENT 0
#define SSF_FGBG_BACK 1
#define SSF_TRACEOPT_NONE 0
#define SSF_INHERTOPT_SHELL 0

// Thread information block: nothing in it is used.
struct TIB {
  ULONG tib_ordinal;
};

// Process information block. pib_pchenv is an environment block followed by
// the fully qualified name of the running executable. Programs here read no
// environment, so the block is empty, and the name is the one that always
// denotes the running executable file, whatever path started it.
struct PIB {
  PID pib_ulpid;
  PID pib_ulppid; // the parent: the process that started this one
  const char *pib_pchenv;
};

// Session start record. Length counts bytes as the 32-bit record does: 30
// means it is read up to and including InheritOpt.
struct STARTDATA {
  USHORT Length;
  USHORT Related;
  USHORT FgBg;
  USHORT TraceOpt;
  const char *PgmTitle;
  const char *PgmName;
  const char *PgmInputs;
  const char *TermQ;
  const char *Environment;
  USHORT InheritOpt;
  USHORT SessionType;
};

APIRET DosCreateMutexSem(PCSZ pszName, HMTX *phmtx, ULONG flAttr, BOOL32 fState);
APIRET DosOpenMutexSem(PCSZ pszName, HMTX *phmtx);
APIRET DosRequestMutexSem(HMTX hmtx, ULONG ulTimeout);
APIRET DosReleaseMutexSem(HMTX hmtx);

APIRET DosCreateEventSem(PCSZ pszName, HEV *phev, ULONG flAttr, BOOL32 fState);
APIRET DosOpenEventSem(PCSZ pszName, HEV *phev);
APIRET DosPostEventSem(HEV hev);
// Not an OS/2 call: waits as DosWaitEventSem would, but returns
// ERROR_SEM_OWNER_DIED as soon as the process pidPoster, started by this
// one, has ended without posting: nothing else would post the event.
APIRET DosWaitEventSemOrEnd(HEV hev, ULONG ulTimeout, PID pidPoster);

APIRET DosAllocSharedMem(void **ppb, PCSZ pszName, ULONG cb, ULONG flag);
APIRET DosGetNamedSharedMem(void **ppb, PCSZ pszName, ULONG flag);
// Not an OS/2 call: the process that created a named block this process
// has attached.
APIRET DosQueryMemCreator(const void *pb, PID *ppid);

// The size in bytes of a block this process allocated or attached (pb its
// start); *pfl is PAG_COMMIT | PAG_READ | PAG_WRITE.
APIRET DosQueryMem(const void *pb, ULONG *pcb, ULONG *pfl);

APIRET DosGetInfoBlocks(TIB **pptib, PIB **pppib);
// Starts the program as a background session of its own: a new session
// with no terminal, standard handles on the null device, none of the
// caller's other descriptors, the root directory as working directory, and
// of the caller's environment only what locates the named objects and the
// login session, with the strings of psd->Environment (an environment
// block: "NAME=VALUE" strings ended by an empty one; NULL for none) added.
APIRET DosStartSession(const STARTDATA *psd, ULONG *pidSession, PID *ppid);
// Ends only a process that called DosMarkSession under this user's named
// objects, and waits until it has ended. Any other id fails.
APIRET DosKillProcess(ULONG ulAction, PID pid);
// Not an OS/2 call. OS/2 lets a program end any process by id; here a
// process accepts being ended by DosKillProcess only after marking itself,
// so a stale id that now names an unrelated process is never ended. Also
// gives the process its name in process lists.
APIRET DosMarkSession(PCSZ pszName);
// Not an OS/2 call: NO_ERROR when pid is a live process that called
// DosMarkSession under this user's named objects, one a DosKillProcess
// would end; ERROR_INVALID_PROCID otherwise.
APIRET DosQueryMarkedSession(PID pid);

APIRET DosSleep(ULONG msec);
#define QSV_MS_COUNT 14 // milliseconds since boot, wrapping; here asleep included
APIRET DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf);
// Not an OS/2 call. There a held name cannot be removed; here the user, a
// cleaner of /tmp or logind at logout can remove the runtime directory or
// its files. Sleeps until a name this process holds, its mark included, no
// longer leads to what it holds: no new run can reach the process then.
APIRET DosWaitNamesLost(void);
APIRET DosWrite(HFILE hf, const void *pBuffer, ULONG cbWrite, ULONG *pcbActual);
APIRET DosRead(HFILE hf, void *pBuffer, ULONG cbRead, ULONG *pcbActual);
