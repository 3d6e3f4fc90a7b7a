/*
 * Creates a uniquely named temporary directory, handed to a user if one is given, and deletes its
 * whole tree when destroyed.
 */
#include "privatedir.h"

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

PRIVATEDIR::PRIVATEDIR(const char *pszParent, uid_t uid) {
  std::string path = std::string(pszParent) + "/orvex-test-XXXXXX";
  // On any failure dir stays empty, and RemoveTree skips an empty dir.
  if (mkdtemp(path.data()) && (uid == (uid_t)-1 || chown(path.c_str(), uid, (gid_t)-1) == 0))
    dir = path;
}

PRIVATEDIR::~PRIVATEDIR() { RemoveTree(dir); }

static int RemoveEntry(const char *path, const struct stat *, int, struct FTW *) {
  return remove(path);
}

void RemoveTree(const std::string &dir) {
  if (!dir.empty())
    nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}
