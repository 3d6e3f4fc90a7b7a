/* What the window-timing benchmarks share: a millisecond clock and the
 * median and fastest of their runs. */
#pragma once

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static inline double Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static inline int CompareDoubles(const void *pa, const void *pb) {
  double a = *(const double *)pa, b = *(const double *)pb;
  return (a > b) - (a < b);
}

/* Sorts the cRuns times in ams and prints the median and the fastest. */
static inline void PrintMedian(double *ams, int cRuns) {
  qsort(ams, (size_t)cRuns, sizeof *ams, CompareDoubles);
  printf("%.1f %.1f\n", ams[cRuns / 2], ams[0]);
}
