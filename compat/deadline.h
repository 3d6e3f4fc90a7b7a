// Deadlines on the monotonic clock, shared by both tools' platform layers.
//
// A wait that may be cut short (a signal, a retry, a slice) resumes towards
// the same absolute deadline, so its total never stretches.
#pragma once

#include <stdint.h>
#include <time.h>

// Now on CLOCK_MONOTONIC.
struct timespec MonotonicNow(void);
// ts plus msec.
struct timespec TimeAfter(struct timespec ts, uint32_t msec);
// The absolute CLOCK_MONOTONIC time msec from now.
struct timespec DeadlineAfter(uint32_t msec);
// Whether *pts1 comes before *pts2.
bool IsBefore(const struct timespec *pts1, const struct timespec *pts2);
// Now on CLOCK_MONOTONIC in milliseconds, for deadlines kept as numbers.
int64_t MonotonicMs(void);
// Sleeps msec to an absolute deadline, so that signals the process handles
// neither cut the pause short nor stretch it.
void SleepFor(uint32_t msec);
