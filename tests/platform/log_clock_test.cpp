// NSLog formatting, prefix and capture; the host clock.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pf/clock.h"
#include "pf/control.h"
#include "pf/log.h"

namespace {

class Log : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::CaptureLog(true);
    // Drops lines captured earlier, so each test starts with an empty list.
    pf::TakeLog();
  }
  void TearDown() override {
    pf::CaptureLog(false);
    pf::TakeLog();
  }
};

// Only one final line break is removed: "two breaks\n\n" keeps its first. An empty message still
// yields an entry, and the 5000 characters must come back uncut.
TEST_F(Log, CapturesTheFormattedTextWithoutItsLineBreak) {
  NSLog(CFSTR("%s\n"), "VKT Debug: InitClient");
  NSLog(CFSTR("%s%s %d, %u, %ld, %lld, %.2f, %x, %c%%"), "a", "b", -3, 4u, 5L, 6LL, 1.5, 255, 'z');
  NSLog(CFSTR("two breaks\n\n"));
  NSLog(CFSTR(""));
  std::string longText(5000, 'x');
  NSLog(CFSTR("%s\n"), longText.c_str());
  EXPECT_EQ(pf::TakeLog(),
            (std::vector<std::string>{"VKT Debug: InitClient", "ab -3, 4, 5, 6, 1.50, ff, z%",
                                      "two breaks\n", "", longText}));
  EXPECT_TRUE(pf::TakeLog().empty());  // taking clears
}

TEST_F(Log, CaptureIsThreadSafe) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) NSLog(CFSTR("%s %d\n"), "thread", t);
    });
  for (auto& t : threads) t.join();
  auto lines = pf::TakeLog();
  EXPECT_EQ(lines.size(), 800u);
  // The pattern must match the whole line, so text mixed in from another thread would fail it.
  for (auto& l : lines) EXPECT_TRUE(std::regex_match(l, std::regex("thread [0-3]"))) << l;
}

TEST_F(Log, WritesOneLineWithPrefixToStandardError) {
  // SetUp turned capture on; it has to be off for the lines to reach standard error.
  pf::CaptureLog(false);
  testing::internal::CaptureStderr();
  NSLog(CFSTR("%s\n"), "with break");
  NSLog(CFSTR("%s"), "without break");
  std::string err = testing::internal::GetCapturedStderr();
  // Date, time with milliseconds, a name without spaces or brackets, then two numbers in brackets.
  // Both messages must end in exactly one line break, whether or not the format had one.
  const std::string prefix = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\[ ]+\[\d+:\d+\] )";
  EXPECT_TRUE(
      std::regex_match(err, std::regex(prefix + "with break\n" + prefix + "without break\n")))
      << err;
}

UInt64 MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return UInt64(ts.tv_sec) * 1000000000ull + UInt64(ts.tv_nsec);
}

UInt64 ToNs(UInt64 ticks) {
  AbsoluteTime t;
  t.lo = UInt32(ticks);
  t.hi = UInt32(ticks >> 32);
  Nanoseconds ns = AbsoluteToNanoseconds(t);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return (UInt64(ns.hi) << 32) | ns.lo;
}

UInt64 ToTicks(UInt64 ns) {
  Nanoseconds n;
  n.lo = UInt32(ns);
  n.hi = UInt32(ns >> 32);
  AbsoluteTime t = NanosecondsToAbsolute(n);
  UInt64 raw;
  static_assert(sizeof raw == sizeof t, "UnsignedWide is 8 bytes");
  std::memcpy(&raw, &t, sizeof raw);  // little-endian: the same bytes as the 64-bit value
  return raw;
}

mach_timebase_info_data_t Timebase() {
  // Starts as 0/0, so a call that leaves the struct untouched matches none of the expected ratios.
  mach_timebase_info_data_t tb{0, 0};
  EXPECT_EQ(mach_timebase_info(&tb), 0);
  return tb;
}

TEST(Clock, TimebaseIsTheBuildsOrTheProcessors) {
  const mach_timebase_info_data_t tb = Timebase();
#if defined(PLATFORM_TIMEBASE_NUMER)
  EXPECT_EQ(tb.numer, UInt32(PLATFORM_TIMEBASE_NUMER));
  EXPECT_EQ(tb.denom, UInt32(PLATFORM_TIMEBASE_DENOM));
#elif defined(__aarch64__) || defined(__arm64__)
  // 125/3 is about 41.67 ns a tick, or 24 MHz. A ratio set by the build takes precedence over
  // this.
  EXPECT_EQ(tb.numer, 125u);
  EXPECT_EQ(tb.denom, 3u);
#else
  EXPECT_EQ(tb.numer, 1u);
  EXPECT_EQ(tb.denom, 1u);
#endif
}

// Ticks converted to nanoseconds are the monotonic clock's nanoseconds, at any timebase.
TEST(Clock, TicksConvertedAreMonotonicNanoseconds) {
  const mach_timebase_info_data_t tb = Timebase();
  // Allowance for rounding: at 125/3 it is (125 + 3 - 1) / 3 = 42, at 1/1 it is 1.
  const UInt64 tickNs = (UInt64(tb.numer) + tb.denom - 1) / tb.denom;  // a tick, rounded up
  // The monotonic readings enclose the tick readings, so the converted ticks must fall between
  // them, give or take one tick.
  const UInt64 before = MonotonicNs();
  const UInt64 a = mach_absolute_time();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const UInt64 b = mach_absolute_time();
  const UInt64 after = MonotonicNs();
  EXPECT_LT(a, b);
  EXPECT_LE(before, ToNs(a) + tickNs);
  EXPECT_LE(ToNs(a), ToNs(b));
  EXPECT_LE(ToNs(b), after + tickNs);
  EXPECT_GE(ToNs(b - a) + tickNs, 20'000'000u) << "the span slept, in nanoseconds";
  EXPECT_LE(ToNs(b - a), after - before + tickNs);
}

TEST(Clock, ConversionsBothWays) {
  const mach_timebase_info_data_t tb = Timebase();
  struct Case {
    UInt64 ticks, ns;
  };
  const UInt64 kMax = ~UInt64(0);
  // Results round to the nearest: 0x100000000 ticks times 125 / 3 is 178,956,970,666.67, hence the
  // final 667. The largest tick count appears only in the 1/1 table, where it still fits.
  const Case at125_3[] = {{0, 0},
                          {1, 42},  // 41.67 ns, to the nearest
                          {3, 125},
                          {24'000'000, 1'000'000'000},             // a second at 24 MHz
                          {0x1'0000'0000ull, 178'956'970'667ull},  // across the two halves
                          {86'400ull * 24'000'000, 86'400'000'000'000ull}};
  const Case at1_1[] = {{0, 0},
                        {1, 1},
                        {1'000'000'000, 1'000'000'000},
                        {0x1'0000'0000ull, 0x1'0000'0000ull},
                        {kMax, kMax}};
  const bool apple = tb.numer == 125 && tb.denom == 3;
  // The tables hold exact results for these two ratios only, so any other ratio stops the test
  // here.
  ASSERT_TRUE(apple || tb.numer == tb.denom) << "a timebase this test does not know";
  const std::vector<Case> cases = apple ? std::vector<Case>(std::begin(at125_3), std::end(at125_3))
                                        : std::vector<Case>(std::begin(at1_1), std::end(at1_1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(ToNs(c.ticks), c.ns);
    // One tick becomes 42 ns, and 42 * 3 / 125 = 1.008 leads back to 1.
    EXPECT_EQ(ToTicks(c.ns), c.ticks) << "and back";
  }
  // Any number of ticks comes back through nanoseconds while a tick is at least one.
  for (UInt64 t : {UInt64(7), UInt64(0xFFFFFFFF), mach_absolute_time(), UInt64(1) << 50})
    EXPECT_EQ(ToTicks(ToNs(t)), t) << t;
  // Nanoseconds come back to within a tick.
  for (UInt64 ns : {UInt64(999), UInt64(1'000'000), UInt64(0x123456789ABCull)}) {
    // A tick can be coarser than a nanosecond, so this direction loses precision: at 125/3 up to
    // 42 ns of difference is accepted.
    const UInt64 back = ToNs(ToTicks(ns));
    EXPECT_LE(back > ns ? back - ns : ns - back, (UInt64(tb.numer) + tb.denom - 1) / tb.denom)
        << ns;
  }
  // A tick count whose nanoseconds do not fit 64 bits gives the largest value, never a wrapped
  // small one.
  if (tb.numer > tb.denom) {
    EXPECT_EQ(ToNs(kMax), kMax);
    // Dividing first keeps the product within 64 bits. At 125/3 the base converts to 115 ns below
    // the maximum; 3 more ticks add 125 ns and pass it, while 3 fewer stay below.
    EXPECT_EQ(ToNs(kMax / tb.numer * tb.denom + tb.denom), kMax);
    EXPECT_LT(ToNs(kMax / tb.numer * tb.denom - tb.denom), kMax);
  }
}

}  // namespace
