// The host clock: CLOCK_MONOTONIC in nanoseconds, so the timebase is 1/1.
#include "pf/clock.h"

#include <time.h>

namespace {

UInt64 ToU64(UnsignedWide w) {
  return (static_cast<UInt64>(w.hi) << 32) | w.lo;
}

UnsignedWide ToWide(UInt64 v) {
  UnsignedWide w;
  w.lo = static_cast<UInt32>(v);
  w.hi = static_cast<UInt32>(v >> 32);
  return w;
}

}  // namespace

extern "C" {

UInt64 mach_absolute_time(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<UInt64>(ts.tv_sec) * 1000000000ull + static_cast<UInt64>(ts.tv_nsec);
}

Nanoseconds AbsoluteToNanoseconds(AbsoluteTime absoluteTime) {
  return ToWide(ToU64(absoluteTime));
}

AbsoluteTime NanosecondsToAbsolute(Nanoseconds nanoseconds) {
  return ToWide(ToU64(nanoseconds));
}

}  // extern "C"
