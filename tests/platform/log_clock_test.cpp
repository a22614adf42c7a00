// NSLog formatting, prefix and capture; the host clock.
#include <gtest/gtest.h>
#include <time.h>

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
    pf::TakeLog();
  }
  void TearDown() override {
    pf::CaptureLog(false);
    pf::TakeLog();
  }
};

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
  for (auto& l : lines) EXPECT_TRUE(std::regex_match(l, std::regex("thread [0-3]"))) << l;
}

TEST_F(Log, WritesOneLineWithPrefixToStandardError) {
  pf::CaptureLog(false);
  testing::internal::CaptureStderr();
  NSLog(CFSTR("%s\n"), "with break");
  NSLog(CFSTR("%s"), "without break");
  std::string err = testing::internal::GetCapturedStderr();
  const std::string prefix = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^\[ ]+\[\d+:\d+\] )";
  EXPECT_TRUE(
      std::regex_match(err, std::regex(prefix + "with break\n" + prefix + "without break\n")))
      << err;
}

TEST(Clock, MonotonicNanoseconds) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  UInt64 before = UInt64(ts.tv_sec) * 1000000000ull + UInt64(ts.tv_nsec);
  UInt64 a = mach_absolute_time();
  UInt64 b = mach_absolute_time();
  clock_gettime(CLOCK_MONOTONIC, &ts);
  UInt64 after = UInt64(ts.tv_sec) * 1000000000ull + UInt64(ts.tv_nsec);
  EXPECT_LE(before, a);
  EXPECT_LE(a, b);
  EXPECT_LE(b, after);
}

TEST(Clock, ConversionsAreIdentityOnTheHalves) {
  for (UInt64 v : {UInt64(0), UInt64(1), UInt64(0xFFFFFFFF), UInt64(0x123456789ABCDEF0ull)}) {
    UnsignedWide w;
    w.lo = UInt32(v);
    w.hi = UInt32(v >> 32);
    Nanoseconds ns = AbsoluteToNanoseconds(w);
    EXPECT_EQ(ns.lo, w.lo);
    EXPECT_EQ(ns.hi, w.hi);
    AbsoluteTime back = NanosecondsToAbsolute(ns);
    UInt64 raw;
    static_assert(sizeof raw == sizeof back, "UnsignedWide is 8 bytes");
    std::memcpy(&raw, &back, sizeof raw);
    EXPECT_EQ(raw, v);  // little-endian: the same bytes as the 64-bit value
  }
}

}  // namespace
