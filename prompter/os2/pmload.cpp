// Loads the Qt module on demand. It lives in the library folder beside the
// executable's own (ORVEX_MODULE_DIR, relative to the executable's
// folder), found from /proc/self/exe and never from the environment, so
// the same tree works from the build folder and from any install prefix.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "debug.h"
#include "pmbackend.h"
#include "sibling.h"

static const char szModuleName[] = ORVEX_MODULE_DIR "/orvex-qt.so";

// Without a display named there is nothing for Qt to reach; loading it
// would only cost time.
static BOOL DisplayNamed(void) {
  const char *pszX = getenv("DISPLAY");
  const char *pszWayland = getenv("WAYLAND_DISPLAY");
  if ((pszX && *pszX) || (pszWayland && *pszWayland))
    return TRUE;
  DebugLine("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  return FALSE;
}

const PMBACKEND *PmLoadQt(void) {
  char szPath[PATH_MAX];
  if (!DisplayNamed())
    return NULL;
  if (!QuerySiblingPath(szModuleName, szPath, sizeof szPath)) {
    DebugLine("dialog module %s not found beside the program", szModuleName);
    return NULL;
  }
  // Lazy binding: Qt's libraries bind themselves at load anyway, and the
  // rest of their dependencies (libstdc++, Xlib...) then resolve only the
  // functions the dialog calls. The module itself is linked to bind at
  // load, so a Qt too old for it still fails here, not in the middle.
  void *pvModule = dlopen(szPath, RTLD_LAZY | RTLD_LOCAL);
  PFNPMOPENQT *pfnOpen = pvModule ? (PFNPMOPENQT *)dlsym(pvModule, PMOPENQT_NAME) : NULL;
  if (!pfnOpen) {
    DebugLine("dialog module could not be loaded: %s", dlerror());
    return NULL;
  }
  const PMBACKEND *pbe = pfnOpen();
  if (!pbe)
    DebugLine("no display could be reached through Qt");
  return pbe;
}
