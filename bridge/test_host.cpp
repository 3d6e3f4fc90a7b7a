// A host as a development environment is one: it loads libtarrow by path,
// finds the entry points by name and calls them. Reads one command per line
// on stdin and answers each with one line on stdout:
//   connect | show | disconnect | file NAME | locate N | locate-error N
//   burst THREADS COUNT   COUNT locates on each thread, lines distinct
//   fds                   open descriptors, then how many are memfds
//   signals               how many signal dispositions differ from the start
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "tarrow.h"

typedef int32_t (*PFNNOARG)(void);
typedef int32_t (*PFNFILE)(const char *, intptr_t);
typedef int32_t (*PFNLOCATEERROR)(int32_t, intptr_t, intptr_t, intptr_t, intptr_t);
typedef int32_t (*PFNLOCATE)(int32_t, intptr_t, intptr_t);
typedef int32_t (*PFNSHOW)(intptr_t);

static PFNNOARG pfnConnect, pfnDisconnect;
static PFNFILE pfnFile;
static PFNLOCATEERROR pfnLocateError;
static PFNLOCATE pfnLocate;
static PFNSHOW pfnShow;

static struct sigaction asaStart[NSIG]; // dispositions before the library ran

static void SaveDispositions() {
  for (int sig = 1; sig < NSIG; sig++)
    sigaction(sig, nullptr, &asaStart[sig]);
}

static int CountChangedDispositions() {
  int c = 0;
  for (int sig = 1; sig < NSIG; sig++) {
    struct sigaction sa;
    sigaction(sig, nullptr, &sa);
    c += sa.sa_handler != asaStart[sig].sa_handler || sa.sa_flags != asaStart[sig].sa_flags;
  }
  return c;
}

static pthread_barrier_t barrier;
static int cPerThread;

static void *Burst(void *pv) {
  long iThread = (long)pv, cOk = 0;
  pthread_barrier_wait(&barrier);
  for (int i = 0; i < cPerThread; i++)
    cOk += pfnLocate((int32_t)(iThread * cPerThread + i), 0, 0);
  return (void *)cOk;
}

static long RunBurst(int cThread) {
  pthread_t athread[256];
  long cOk = 0;
  pthread_barrier_init(&barrier, nullptr, (unsigned)cThread);
  for (long i = 0; i < cThread; i++)
    pthread_create(&athread[i], nullptr, Burst, (void *)i);
  for (int i = 0; i < cThread; i++) {
    void *pv;
    pthread_join(athread[i], &pv);
    cOk += (long)pv;
  }
  pthread_barrier_destroy(&barrier);
  return cOk;
}

static void CountDescriptors() {
  int cfd = 0, cMemfd = 0;
  DIR *pdir = opendir("/proc/self/fd");
  for (dirent *pde; (pde = readdir(pdir));) {
    char szPath[320], szTarget[256];
    snprintf(szPath, sizeof szPath, "/proc/self/fd/%s", pde->d_name);
    ssize_t cch = readlink(szPath, szTarget, sizeof szTarget - 1);
    if (pde->d_name[0] == '.' || cch < 0)
      continue;
    szTarget[cch] = '\0';
    cfd++;
    cMemfd += strncmp(szTarget, "/memfd:", 7) == 0;
  }
  closedir(pdir);
  printf("%d %d\n", cfd - 1, cMemfd); // less the directory's own
}

#define FIND(pfn, name) (pfn = (decltype(pfn))dlsym(pvLib, name))

int main(int argc, char **argv) {
  SaveDispositions();
  void *pvLib = argc == 2 ? dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!pvLib || !FIND(pfnConnect, "EDITConnect") || !FIND(pfnFile, "EDITFile") ||
      !FIND(pfnLocateError, "EDITLocateError") || !FIND(pfnLocate, "EDITLocate") ||
      !FIND(pfnShow, "EDITShowWindow") || !FIND(pfnDisconnect, "EDITDisconnect")) {
    fprintf(stderr, "tarrow-test-host: %s\n", dlerror());
    return 3;
  }
  static char szLine[8192];
  while (fgets(szLine, sizeof szLine, stdin)) {
    szLine[strcspn(szLine, "\n")] = '\0';
    char *pszArg = strchr(szLine, ' ');
    pszArg = pszArg ? (*pszArg = '\0', pszArg + 1) : szLine + strlen(szLine);
    int32_t lArg = (int32_t)strtol(pszArg, nullptr, 10);
    if (strcmp(szLine, "connect") == 0)
      printf("%d\n", pfnConnect());
    else if (strcmp(szLine, "show") == 0)
      printf("%d\n", pfnShow(7));
    else if (strcmp(szLine, "disconnect") == 0)
      printf("%d\n", pfnDisconnect());
    else if (strcmp(szLine, "file") == 0)
      printf("%d\n", pfnFile(pszArg, 0));
    else if (strcmp(szLine, "locate") == 0)
      printf("%d\n", pfnLocate(lArg, 1, 2));
    else if (strcmp(szLine, "locate-error") == 0)
      printf("%d\n", pfnLocateError(lArg, 1, 2, 3, 4));
    else if (strcmp(szLine, "burst") == 0 && (cPerThread = atoi(strchr(pszArg, ' ') + 1)) > 0)
      printf("%ld\n", RunBurst(lArg));
    else if (strcmp(szLine, "fds") == 0)
      CountDescriptors();
    else if (strcmp(szLine, "signals") == 0)
      printf("%d\n", CountChangedDispositions());
    else
      printf("?\n");
    fflush(stdout);
  }
  return 0;
}
