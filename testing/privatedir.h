// Test harness: a private directory (mode 0700) that removes itself.
#pragma once

#include <sys/types.h>

#include <string>

struct PRIVATEDIR {
  std::string dir; // "" when it could not be made
  // Under pszParent, handed to uid when one is given.
  explicit PRIVATEDIR(const char *pszParent = "/tmp", uid_t uid = (uid_t)-1);
  ~PRIVATEDIR();
  PRIVATEDIR(const PRIVATEDIR &) = delete;
  PRIVATEDIR &operator=(const PRIVATEDIR &) = delete;
};

// Removes dir and everything below it, without following links.
void RemoveTree(const std::string &dir);
