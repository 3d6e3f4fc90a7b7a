/*
 * Monotonic-clock helpers: deadlines some milliseconds ahead, ordering of two times, the clock in
 * milliseconds, and sleeping until a deadline.
 */
#include "deadline.h"

#include <errno.h>

#define NS_PER_SEC 1000000000L
#define NS_PER_MS 1000000L

struct timespec MonotonicNow(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

struct timespec TimeAfter(struct timespec ts, uint32_t msec) {
  ts.tv_sec += msec / 1000;
  // msec % 1000 adds under one second, so a single carry suffices. For example, 999999999 ns plus
  // 2 ms gives 1002999999, which becomes one more second and 2999999 ns.
  ts.tv_nsec += (long)(msec % 1000) * NS_PER_MS;
  if (ts.tv_nsec >= NS_PER_SEC) {
    ts.tv_sec++;
    ts.tv_nsec -= NS_PER_SEC;
  }
  return ts;
}

struct timespec DeadlineAfter(uint32_t msec) { return TimeAfter(MonotonicNow(), msec); }

bool IsBefore(const struct timespec *pts1, const struct timespec *pts2) {
  return pts1->tv_sec < pts2->tv_sec ||
         (pts1->tv_sec == pts2->tv_sec && pts1->tv_nsec < pts2->tv_nsec);
}

int64_t MonotonicMs(void) {
  struct timespec ts = MonotonicNow();
  // Nanoseconds are truncated to whole milliseconds.
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / NS_PER_MS;
}

void SleepFor(uint32_t msec) {
  struct timespec ts = DeadlineAfter(msec);
  // Because the deadline is absolute, a sleep interrupted by a signal resumes toward the same
  // moment without drifting.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}
