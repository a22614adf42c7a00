// The host clock of the Linux stand-in. A tick is NUMER/DENOM nanoseconds, the timebase of the
// Mac being stood in for: 1/1 on Intel, 125/3 (24 MHz) on Apple silicon. An Intel program
// translated on Apple silicon sees 1/1 (the translation scales the clock), as on an Intel Mac.
// The build chooses it with PLATFORM_TIMEBASE_NUMER/_DENOM; without them the target processor
// decides (arm64: 125/3, otherwise 1/1).
#pragma once

#include <stdint.h>

#include "pf/cf.h"

#ifdef __cplusplus
extern "C" {
#endif

// Ticks of a monotonic clock.
UInt64 mach_absolute_time(void);

// The tick length as a fraction of a nanosecond: numer/denom ns per tick.
struct mach_timebase_info {
  uint32_t numer;
  uint32_t denom;
};
typedef struct mach_timebase_info mach_timebase_info_data_t;
typedef struct mach_timebase_info* mach_timebase_info_t;
typedef int kern_return_t;
kern_return_t mach_timebase_info(mach_timebase_info_t info);  // 0 (success) with info filled in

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
