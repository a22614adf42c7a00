// The host clock: CLOCK_MONOTONIC scaled to ticks of the chosen timebase.
#include "pf/clock.h"

#include <time.h>

#if defined(PLATFORM_TIMEBASE_NUMER) != defined(PLATFORM_TIMEBASE_DENOM)
#error "PLATFORM_TIMEBASE_NUMER and PLATFORM_TIMEBASE_DENOM go together"
#endif

namespace {

#if defined(PLATFORM_TIMEBASE_NUMER)
constexpr uint64_t kNumer = PLATFORM_TIMEBASE_NUMER;
constexpr uint64_t kDenom = PLATFORM_TIMEBASE_DENOM;
#elif defined(__aarch64__) || defined(__arm64__)
constexpr uint64_t kNumer = 125;  // the 24 MHz counter of Apple silicon
constexpr uint64_t kDenom = 3;
#else
constexpr uint64_t kNumer = 1;
constexpr uint64_t kDenom = 1;
#endif
static_assert(kNumer > 0 && kDenom > 0 && kNumer <= UINT32_MAX && kDenom <= UINT32_MAX,
              "a timebase of two positive 32-bit numbers");

using Wide = unsigned __int128;  // products of a 64-bit value and a 32-bit factor never overflow
constexpr uint64_t kMax = UINT64_MAX;

// value * mul / div, rounded to nearest, saturated at the largest 64-bit value. Rounding to
// nearest (our choice; the platform documents no rounding) brings a tick count back unchanged
// through both conversions whenever a tick is at least a nanosecond.
uint64_t Scale(uint64_t value, uint64_t mul, uint64_t div) {
  const Wide r = (static_cast<Wide>(value) * mul + div / 2) / div;
  return r > kMax ? kMax : static_cast<uint64_t>(r);
}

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
  const uint64_t ns =
      static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  // Truncated, not rounded: a counter shows the ticks that have passed, and never runs ahead of
  // the nanoseconds it stands for.
  return static_cast<UInt64>(static_cast<Wide>(ns) * kDenom / kNumer);
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
  if (!info) return 4;  // KERN_INVALID_ARGUMENT (our choice; the platform documents no null case)
  info->numer = static_cast<uint32_t>(kNumer);
  info->denom = static_cast<uint32_t>(kDenom);
  return 0;
}

// Values whose result does not fit 64 bits give the largest 64-bit value (our choice; the
// platform leaves overflow undocumented, and at 125/3 it takes a value of about 195 years).
Nanoseconds AbsoluteToNanoseconds(AbsoluteTime absoluteTime) {
  return ToWide(Scale(ToU64(absoluteTime), kNumer, kDenom));
}

AbsoluteTime NanosecondsToAbsolute(Nanoseconds nanoseconds) {
  return ToWide(Scale(ToU64(nanoseconds), kDenom, kNumer));
}

}  // extern "C"
