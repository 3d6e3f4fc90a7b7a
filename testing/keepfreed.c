/* Preloaded into a program under test: free() leaves every block where it
   is, untouched and never reused, so that what the program left in memory
   it let go of can still be found at its end. */

void free(void *pv) { (void)pv; }
