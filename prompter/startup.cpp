// What the programs beside orvex do first.
#include "startup.h"

#include "os2/secrets.h"
#include "stdoptions.h"

int StartProgram(int argc, char **argv, const char *pszUsage) {
  HideProcessMemory();
  FillStandardHandles();
  return AnswerStandardOption(argc, argv, pszUsage);
}
