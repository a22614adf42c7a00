// The debug switch and the lines written to the system log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linked_fixture.h"

namespace {

// Capture starts after the base class has loaded the host, and the lines gathered by then are
// thrown away, so each test reads only what it logs itself.
class LoggingTest : public LinkedTest {
 protected:
  void SetUp() override {
    LinkedTest::SetUp();
    pf::CaptureLog(true);
    pf::TakeLog();
  }
  void TearDown() override {
    // The switch is a global, and this also runs after a failed ASSERT, so the base teardown runs
    // its pending work and audits with debugging off.
    setDebugging(0);
    LinkedTest::TearDown();
  }
};

TEST_F(LoggingTest, SwitchHoldsOnlyZeroOrOne) {
  EXPECT_EQ(DebuggingEnabled.load(), 0);
  EXPECT_EQ(getDebugging(), 0);
  // A nonzero value of either sign, down to the int8_t limits, is stored as 1 rather than as
  // passed.
  for (int8_t v : {int8_t{1}, int8_t{2}, int8_t{-1}, int8_t{127}, int8_t{-128}}) {
    setDebugging(v);
    EXPECT_EQ(DebuggingEnabled.load(), 1) << int(v);
    EXPECT_EQ(getDebugging(), 1);
  }
  setDebugging(0);
  EXPECT_EQ(DebuggingEnabled.load(), 0);
}

TEST_F(LoggingTest, LoadSwitchesLoggingOff) {
  setDebugging(1);
  // Destroyed first on purpose: assigning the new host directly would construct it while the old
  // one was still alive.
  host_.reset();
  host_ = std::make_unique<host::Host>(HostOptions());
  ASSERT_TRUE(host_->LoadLinked(&REALPluginMain));
  EXPECT_EQ(DebuggingEnabled.load(), 0);
}

TEST_F(LoggingTest, LineFormat) {
  EXPECT_EQ(Traced([] { LogMessageX("%s%s %lld", kDebugPrefix, "count", 3LL); }),
            std::vector<std::string>{"VKT Debug: count 3"});
}

TEST_F(LoggingTest, LongLineIsCutAt4095) {
  const std::string line(5000, 'x');
  // Debugging is still off here, so LogMessageX itself does not look at the switch. Of 5000
  // characters the last 905 are dropped, not carried into a second line.
  LogMessageX("%s", line.c_str());
  const auto lines = pf::TakeLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], line.substr(0, 4095));
}

TEST_F(LoggingTest, ConvenienceFormsByValueType) {
  int marker = 0;
  // The text of %p depends on the C library, so the expected form is made at run time.
  char expectedPointer[32];
  snprintf(expectedPointer, sizeof expectedPointer, "%p", static_cast<void*>(&marker));
  const std::vector<std::string> lines = Traced([&] {
    DebugLog("MidiClientVKT.Init start");
    DebugLog("status", int32_t{-10830});
    // Above the int32_t maximum: formatted as signed it would read -294967296.
    DebugLog("ref", uint32_t{4000000000u});
    DebugLog("count", int64_t{-5});
    // Where int64_t is long, long long is a distinct type, so both spellings have to resolve.
    DebugLog("count", static_cast<long long>(7));
    DebugLog("stamp", uint64_t{18446744073709551615ull});
    DebugLog("size", static_cast<unsigned long long>(12));
    DebugLog("version", 2021.5);
    DebugLog("handler", static_cast<const void*>(&marker));
    // Text as the second argument must not fall into the pointer form above.
    DebugLog("param", "is nil");
    DebugLog("range", int64_t{1}, int64_t{-2});
  });
  const std::vector<std::string> expected = {
      "VKT Debug: MidiClientVKT.Init start",
      "VKT Debug: status -10830",
      "VKT Debug: ref 4000000000",
      "VKT Debug: count -5",
      "VKT Debug: count 7",
      "VKT Debug: stamp 18446744073709551615",
      "VKT Debug: size 12",
      "VKT Debug: version 2021.500000",
      std::string("VKT Debug: handler ") + expectedPointer,
      "VKT Debug: param is nil",
      "VKT Debug: range 1, -2",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(LoggingTest, NothingIsLoggedWhileOff) {
  DebugLog("a");
  DebugLog("b", 1);
  DebugLog("c", "d");
  const uint8_t bytes[] = {'a'};
  host::Str s = host::Str::Adopt(REALBuildUnicodeString(bytes, 1, 0x7777));
  // Capture is on since SetUp, so an empty log means that nothing was written.
  EXPECT_TRUE(pf::TakeLog().empty());
}

TEST_F(LoggingTest, SharedPropertyRecord) {
  const REALproperty& p = DebuggingSharedProperties[0];
  EXPECT_EQ(p.group, nullptr);
  EXPECT_STREQ(p.name, "Debugging");
  EXPECT_STREQ(p.type, "Boolean");
  EXPECT_EQ(p.getter, RBFunction(getDebugging));
  EXPECT_EQ(p.setter, RBFunction(setDebugging));
  EXPECT_EQ(p.param, 0u);
  ASSERT_EQ(p.attributeCount, 1u);
  EXPECT_STREQ(p.attributes[0].name, "Hidden");
  EXPECT_STREQ(p.attributes[0].value, "");
  EXPECT_STREQ(TimeStampDeprecatedAttributes[0].name, "Deprecated");
  // The quotation marks are part of the attribute's value.
  EXPECT_STREQ(TimeStampDeprecatedAttributes[0].value, "\"TimeStampValue\"");
}

}  // namespace
