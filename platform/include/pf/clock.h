// The host clock of the Linux stand-in. One tick is one nanosecond (timebase 1/1).
#pragma once

#include "pf/cf.h"

#ifdef __cplusplus
extern "C" {
#endif

// Ticks of a monotonic clock.
UInt64 mach_absolute_time(void);

// A 64-bit value in two halves; on little-endian machines the same bytes as a UInt64.
struct UnsignedWide {
  UInt32 lo;
  UInt32 hi;
};
typedef struct UnsignedWide UnsignedWide;
typedef UnsignedWide AbsoluteTime;
typedef UnsignedWide Nanoseconds;

Nanoseconds AbsoluteToNanoseconds(AbsoluteTime absoluteTime);
AbsoluteTime NanosecondsToAbsolute(Nanoseconds nanoseconds);

#ifdef __cplusplus
}  // extern "C"
#endif
