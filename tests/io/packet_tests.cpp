// MidiPacketVKT through the host: the time stamp as a number and as an 8-byte block, the data as a
// raw-byte string and as a memory block (empty, one platform packet's worth and more), the clock
// functions, and the exceptions the accessors raise.
#include <cstdint>
#include <string>
#include <vector>

#include "io/ports_fixture.h"
#include "support/clock.h"
#include "support/host_options.h"
#include "support/trace.h"

namespace midi_test {
namespace {

constexpr uint32_t kAscii = 0x0600;

std::vector<uint8_t> LittleEndian(uint64_t v) {
  std::vector<uint8_t> out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 131 + 7);
  return out;
}

class PacketTest : public PortsTest {
 protected:
  void TearDown() override {
    H().SetShared("MidiThruConnectionVKT", "Debugging", Value(false));
    pf::CaptureLog(false);
    PortsTest::TearDown();
  }
  std::vector<uint8_t> Block(const Value& v) { return H().MemoryBlockBytes(v.o); }
  Value MemoryBlock(const std::vector<uint8_t>& bytes) { return Value(H().MakeMemoryBlock(bytes)); }
};

TEST_F(PacketTest, NewPacketIsEmpty) {
  Obj p = Make("MidiPacketVKT");
  EXPECT_EQ(Get(p, "TimeStampValue").u, 0u);
  EXPECT_TRUE(Get(p, "DataString").IsNil());
  EXPECT_TRUE(Get(p, "DataMemory").IsNil());
  EXPECT_EQ(Block(Get(p, "TimeStamp")), LittleEndian(0));
}

// TimeStampValue and TimeStamp are two views of one field.
TEST_F(PacketTest, TimeStampValueRoundTripsAndShowsAsLittleEndianBlock) {
  const uint64_t values[] = {0, 1, 0xFF, 0x0102030405060708ull, 0x8000000000000000ull, UINT64_MAX};
  Obj p = Make("MidiPacketVKT");
  for (uint64_t v : values) {
    ASSERT_FALSE(H().Set(p, "TimeStampValue", Value::U64(v)).exception);
    EXPECT_EQ(Get(p, "TimeStampValue").u, v);
    EXPECT_EQ(Block(Get(p, "TimeStamp")), LittleEndian(v)) << v;
  }
}

TEST_F(PacketTest, TimeStampAssignedAsBlock) {
  struct Case {
    const char* what;
    bool nil;
    std::vector<uint8_t> bytes;
    uint64_t expected;
  };
  const Case cases[] = {
      {"nil", true, {}, 0},
      {"eight bytes", false, LittleEndian(0x1122334455667788ull), 0x1122334455667788ull},
      {"all ones", false, LittleEndian(UINT64_MAX), UINT64_MAX},
      {"longer: the first eight bytes",
       false,
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       0x0807060504030201ull},
      // Our choice for a short block: the bytes it has are the low bytes, the rest zero.
      {"three bytes", false, {0x01, 0x02, 0x03}, 0x030201},
      {"empty", false, {}, 0},
  };
  Obj p = Make("MidiPacketVKT");
  for (const Case& c : cases) {
    ASSERT_FALSE(H().Set(p, "TimeStampValue", Value::U64(0xDEADBEEF)).exception);
    const Value block = c.nil ? Value(nullptr) : MemoryBlock(c.bytes);
    host::Result r = H().Set(p, "TimeStamp", block);
    EXPECT_FALSE(r.exception) << c.what;
    EXPECT_EQ(Get(p, "TimeStampValue").u, c.expected) << c.what;
  }
}

// DataMemory stores the block's bytes exactly as a raw-byte DataString, and reads back a copy.
TEST_F(PacketTest, DataMemoryRoundTrips) {
  std::vector<uint8_t> everyByte(256);
  for (size_t i = 0; i < everyByte.size(); ++i) everyByte[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t encoding;
  };
  const Case cases[] = {
      {"note on", {0x90, 0x3C, 0x7F}, kRawBytes},
      {"one byte", {0xF8}, kRawBytes},
      {"seven-bit bytes only", {0x01, 0x02, 0x03}, kAscii},
      {"every byte value", everyByte, kRawBytes},
      {"a NUL inside", {0xF0, 0x00, 0x00, 0xF7}, kRawBytes},
      {"the most one platform packet holds", Pattern(65535), kRawBytes},
      {"one more", Pattern(65536), kRawBytes},
      {"far more", Pattern(200000), kRawBytes},
  };
  for (const Case& c : cases) {
    Obj p = Make("MidiPacketVKT");
    ASSERT_FALSE(H().Set(p, "DataMemory", MemoryBlock(c.bytes)).exception) << c.what;
    const Value s = Get(p, "DataString");
    ASSERT_TRUE(s.s) << c.what;
    EXPECT_EQ(s.s.Bytes(), std::string(c.bytes.begin(), c.bytes.end())) << c.what;
    EXPECT_EQ(s.s.Encoding(), c.encoding) << c.what;
    const Value m = Get(p, "DataMemory");
    ASSERT_TRUE(m.o) << c.what;
    EXPECT_EQ(Block(m), c.bytes) << c.what;
    EXPECT_NE(Get(p, "DataMemory").o, m.o) << c.what;  // a new copy each time
  }
}

TEST_F(PacketTest, EmptyDataLeavesNoString) {
  Obj p = Make("MidiPacketVKT");
  ASSERT_FALSE(H().Set(p, "DataMemory", MemoryBlock({0x90, 0x3C, 0x7F})).exception);
  ASSERT_FALSE(H().Set(p, "DataMemory", MemoryBlock({})).exception);
  EXPECT_TRUE(Get(p, "DataString").IsNil());
  EXPECT_TRUE(Get(p, "DataMemory").IsNil());

  // An empty string assigned to the field reads back as no memory block.
  ASSERT_FALSE(H().Set(p, "DataString", Value(H().MakeString("", kRawBytes))).exception);
  EXPECT_TRUE(Get(p, "DataMemory").IsNil());
  ASSERT_FALSE(H().Set(p, "DataString", Value(nullptr)).exception);
  EXPECT_TRUE(Get(p, "DataString").IsNil());
  EXPECT_TRUE(Get(p, "DataMemory").IsNil());
}

// The field-backed DataString is the same bytes DataMemory shows, whatever the string's encoding.
TEST_F(PacketTest, DataStringShowsThroughDataMemory) {
  struct Case {
    std::string bytes;
    uint32_t encoding;
  };
  const Case cases[] = {
      {"\x90\x3C\x7F", kRawBytes},
      {"abc", kAscii},
      {"\xC3\xA9", 0x08000100},
      {std::string(70000, '\x7F'), kRawBytes},
  };
  Obj p = Make("MidiPacketVKT");
  for (const Case& c : cases) {
    ASSERT_FALSE(H().Set(p, "DataString", Value(H().MakeString(c.bytes, c.encoding))).exception);
    EXPECT_EQ(Block(Get(p, "DataMemory")), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()))
        << c.bytes.size();
  }
}

// Replacing the data gives back the string the packet held; a string the script still holds
// stays alive with the script's reference.
TEST_F(PacketTest, ReplacingDataGivesTheOldStringBack) {
  Obj p = Make("MidiPacketVKT");
  host::Str kept = H().MakeString("\x90\x3C\x7F", kRawBytes);
  ASSERT_FALSE(H().Set(p, "DataString", Value(kept)).exception);
  const int64_t held = kept.RefCount();
  ASSERT_FALSE(H().Set(p, "DataMemory", MemoryBlock({0xFC})).exception);
  EXPECT_EQ(kept.RefCount(), held - 1);
  EXPECT_EQ(Text(Get(p, "DataString")), "\xFC");
}

TEST_F(PacketTest, NilDataMemoryRaisesAndKeepsTheData) {
  Obj p = Make("MidiPacketVKT");
  ASSERT_FALSE(H().Set(p, "DataMemory", MemoryBlock({0x90, 0x3C, 0x7F})).exception);
  for (bool debugging : {false, true}) {
    const std::vector<std::string> lines = trace::Capture(
        [&](bool on) {
          H().SetShared("MidiThruConnectionVKT", "Debugging", Value(on && debugging));
        },
        [&] {
          host::Result r = H().Set(p, "DataMemory", Value(nullptr));
          ASSERT_TRUE(r.exception) << debugging;
          EXPECT_EQ(r.exception->className, "NilObjectException");
          EXPECT_EQ(r.exception->message, "Memoryblock is nil");
          EXPECT_EQ(r.exception->errorNumber, 0);
          EXPECT_EQ(Text(Get(p, "DataString")), "\x90\x3C\x7F");
        });
    EXPECT_TRUE(trace::LinesMatch(lines, debugging ? std::vector<std::string>{"VKT Debug: m is nil"}
                                                   : std::vector<std::string>{}))
        << debugging;
  }
}

TEST_F(PacketTest, ClockFunctions) {
  uint64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    const uint64_t now = H().CallShared("MidiPacketVKT", "CurrentTime").value.u;
    EXPECT_GE(now, last);
    last = now;
  }
  EXPECT_GT(last, 0u);
  // The platform's own conversions, passed through: at 125/3 a tick is not a nanosecond, and a
  // value the platform cannot convert in 64 bits comes back as it gives it.
  const uint64_t values[] = {0, 1, 999, 1000000000ull, last, 1ull << 50, ~0ull};
  for (uint64_t v : values) {
    SCOPED_TRACE(v);
    const uint64_t ns =
        H().CallShared("MidiPacketVKT", "AbsoluteToNanoseconds", {Value::U64(v)}).value.u;
    EXPECT_EQ(ns, clock_test::Nanos(v));
    const uint64_t back =
        H().CallShared("MidiPacketVKT", "NanosecondsToAbsolute", {Value::U64(ns)}).value.u;
    EXPECT_EQ(back, clock_test::TicksOfNanos(ns));
    if (v != ~0ull) {
      EXPECT_EQ(back, v) << "a time stamp comes back through nanoseconds";
    }
  }
  // A second from now, as a script schedules it, is a second of the platform's clock.
  const uint64_t inASecond =
      H().CallShared("MidiPacketVKT", "NanosecondsToAbsolute", {Value::U64(1000000000)}).value.u;
  EXPECT_EQ(clock_test::Nanos(inASecond), 1000000000u);
}

// Memory blocks the host cannot make in full: the getters raise with the size they asked for.
host::Options OneByteShort() {
  return hosts::ShortBlocks(1);
}
using PacketShortBlockTest = UnderHost<PacketTest, OneByteShort>;

TEST_F(PacketShortBlockTest, GettersRaiseOutOfMemory) {
  Obj p = Make("MidiPacketVKT");
  ASSERT_FALSE(
      H().Set(p, "DataString", Value(H().MakeString("\x90\x3C\x7F", kRawBytes))).exception);
  struct Case {
    const char* property;
    const char* message;
  };
  const Case cases[] = {
      {"DataMemory", "Failed to allocate a memoryblock with 3 bytes in size."},
      {"TimeStamp", "Failed to allocate a memoryblock with 8 bytes in size."},
  };
  for (const Case& c : cases) {
    host::Result r = H().Get(p, c.property);
    EXPECT_TRUE(r.value.IsNil()) << c.property;
    ASSERT_TRUE(r.exception) << c.property;
    EXPECT_EQ(r.exception->className, "OutOfMemoryException") << c.property;
    EXPECT_EQ(r.exception->message, c.message) << c.property;
  }
}

}  // namespace
}  // namespace midi_test
