// Durations as host clock ticks and back, through the platform's own conversions: a time stamp
// is ticks, and a tick is a nanosecond only on Intel Macs.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstring>

#include "pf/clock.h"

namespace clock_test {

inline uint64_t TicksOfNanos(uint64_t ns) {
  Nanoseconds w;
  std::memcpy(&w, &ns, sizeof w);  // little-endian: the same bytes
  const AbsoluteTime t = NanosecondsToAbsolute(w);
  uint64_t ticks;
  std::memcpy(&ticks, &t, sizeof ticks);
  return ticks;
}

inline uint64_t Ticks(std::chrono::nanoseconds d) {
  return TicksOfNanos(static_cast<uint64_t>(d.count()));
}

inline uint64_t Nanos(uint64_t ticks) {
  AbsoluteTime t;
  std::memcpy(&t, &ticks, sizeof t);
  const Nanoseconds w = AbsoluteToNanoseconds(t);
  uint64_t ns;
  std::memcpy(&ns, &w, sizeof ns);
  return ns;
}

// The host clock d from now.
inline uint64_t FromNow(std::chrono::nanoseconds d) {
  return mach_absolute_time() + Ticks(d);
}

}  // namespace clock_test
