// The cache as the programs beside orvex attach it.
#include "orvexcache.h"

#include "cache.h"
#include "debug.h"
#include "os2/sibling.h"

#define CCH_PATH_MAX 4096

bool AttachOrvexCache(void) {
  static char szKeeperPath[CCH_PATH_MAX]; // orvex, beside this program
  if (!QuerySiblingPath("orvex", szKeeperPath, sizeof szKeeperPath)) {
    DebugLine("the path of orvex beside this program is too long");
    return false;
  }
  if (!AttachCache(false, szKeeperPath)) {
    DebugLine("cache could not be attached or created");
    return false;
  }
  return true;
}
