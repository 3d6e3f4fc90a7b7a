/* A C host: tarrow.h compiles as C, and the entry points link and answer.
   No editor is needed: the three no-op entry points succeed, and a locate
   without a remembered file fails. */
#include "tarrow.h"

#include <stdio.h>

int main(void) {
  int32_t (*pfnFile)(const char *, intptr_t) = EDITFile;
  int fOk = EDITConnect() == 1 && EDITShowWindow(0) == 1 && EDITDisconnect() == 1 &&
            EDITLocate(1, 0, 0) == 0 && EDITLocateError(1, 0, 0, 0, 0) == 0 && pfnFile != NULL;
  printf("%s\n", fOk ? "1 passed, 0 failed" : "0 passed, 1 failed");
  return fOk ? 0 : 1;
}
