// The packed platform packet list as the conversion writes and reads it, byte for byte: packet
// list objects to the output list, the receive-thread copy, and the copy back to objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "io/packetlist.h"
#include "linked_fixture.h"
#include "pf/control.h"
#include "support/script_packet.h"

namespace {

using host::Obj;
using host::Value;
using midi_test::kRawBytes;
using midi_test::Pkt;

uint16_t U16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
uint64_t U64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

// Reads a platform list the way the platform lays it out (no gap between packets).
std::vector<Pkt> Packets(const MIDIPacketList* list, size_t* end = nullptr) {
  std::vector<Pkt> out;
  const auto* base = reinterpret_cast<const uint8_t*>(list);
  const uint8_t* p = base + 4;
  for (UInt32 i = 0; i < list->numPackets; ++i) {
    const uint16_t n = U16(p + 8);
    out.push_back({U64(p), std::string(reinterpret_cast<const char*>(p + 10), n)});
    p += 10 + n;
  }
  if (end) *end = static_cast<size_t>(p - base);
  return out;
}

// A platform list laid out by hand.
std::vector<uint8_t> PlatformList(const std::vector<Pkt>& packets) {
  std::vector<uint8_t> b(4, 0);
  const auto n = static_cast<UInt32>(packets.size());
  memcpy(b.data(), &n, 4);
  for (const Pkt& p : packets) {
    const size_t at = b.size();
    b.resize(at + 10 + p.bytes.size());
    memcpy(&b[at], &p.timeStamp, 8);
    const auto len = static_cast<uint16_t>(p.bytes.size());
    memcpy(&b[at + 8], &len, 2);
    memcpy(&b[at + 10], p.bytes.data(), p.bytes.size());
  }
  return b;
}

REALobject R(const Obj& o) {
  return static_cast<REALobject>(o.get());
}

const MIDIPacketList* AsList(const std::vector<uint8_t>& b) {
  return reinterpret_cast<const MIDIPacketList*>(b.data());
}

struct Freed {
  void operator()(void* p) const { free(p); }
};
using Block = std::unique_ptr<MIDIPacketList, Freed>;

class PacketListConversionTest : public LinkedTest {
 protected:
  // A packet object; a null bytes pointer leaves DataString nil.
  Obj Packet(uint64_t timeStamp, const std::string* bytes) {
    Obj p = H().New("MidiPacketVKT");
    EXPECT_TRUE(p);
    EXPECT_FALSE(H().Set(p, "TimeStampValue", Value::U64(timeStamp)).exception);
    if (bytes) {
      EXPECT_FALSE(H().Set(p, "DataString", Value(H().MakeString(*bytes, kRawBytes))).exception);
    }
    return p;
  }
  Obj List(const std::vector<Obj>& packets) {
    Obj list = H().New("MidiPacketListVKT");
    EXPECT_TRUE(list);
    host::Result r = H().Call(list, "FillList", {Value(H().MakeObjectArray(packets))});
    EXPECT_FALSE(r.exception);
    return list;
  }
  Obj ListOf(const std::vector<Pkt>& packets) {
    std::vector<Obj> objs;
    for (const Pkt& p : packets) objs.push_back(Packet(p.timeStamp, &p.bytes));
    return List(objs);
  }
  std::vector<Pkt> Objects(const Obj& list) {
    std::vector<Pkt> out;
    const int64_t count = H().Get(list, "Count").value.i;
    for (int64_t i = 0; i < count; ++i) {
      Obj p = H().Call(list, "Item", {Value(i)}).value.o;
      EXPECT_TRUE(p) << i;
      if (!p) continue;
      Value data = H().Get(p, "DataString").value;
      out.push_back({H().Get(p, "TimeStampValue").value.u, data.s ? data.s.Bytes() : ""});
    }
    return out;
  }
  void TearDown() override {
    setDebugging(0);
    LinkedTest::TearDown();
  }
};

std::string Bytes(size_t n, uint8_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
  return s;
}

TEST_F(PacketListConversionTest, OutputListLayout) {
  const std::string a = "\x90\x3C\x7F", b = "\xF8", c = "\xB0\x07";
  Block out(MakeMIDIPacketList(R(ListOf({{100, a}, {200, b}, {300, c}}))));
  ASSERT_TRUE(out);
  const auto* raw = reinterpret_cast<const uint8_t*>(out.get());
  EXPECT_EQ(out->numPackets, 3u);
  // Packets at list bytes 4, 17 and 28; the list ends at byte 40.
  EXPECT_EQ(U64(raw + 4), 100u);
  EXPECT_EQ(U16(raw + 12), 3u);
  EXPECT_EQ(memcmp(raw + 14, a.data(), 3), 0);
  EXPECT_EQ(U64(raw + 17), 200u);
  EXPECT_EQ(U16(raw + 25), 1u);
  EXPECT_EQ(raw[27], 0xF8);
  EXPECT_EQ(U64(raw + 28), 300u);
  EXPECT_EQ(U16(raw + 36), 2u);
  EXPECT_EQ(memcmp(raw + 38, c.data(), 2), 0);
  size_t end = 0;
  Packets(out.get(), &end);
  EXPECT_EQ(end, 40u);
  EXPECT_EQ(PacketListBytes(out.get()), 40u);
}

TEST_F(PacketListConversionTest, OutputLeavesOutPacketsWithoutDataAndMergesNothing) {
  const std::string one = "\x90\x40\x7F", two = "\x80\x40\x00", empty;
  struct Case {
    const char* name;
    std::vector<const std::string*> data;  // null: DataString nil
    std::vector<uint64_t> stamps;
    std::vector<Pkt> expected;
  };
  const Case cases[] = {
      {"no packets", {}, {}, {}},
      {"only nil and empty data", {nullptr, &empty}, {1, 2}, {}},
      {"empty in the middle", {&one, &empty, &two}, {5, 6, 7}, {{5, one}, {7, two}}},
      {"nil in the middle", {&one, nullptr, &two}, {5, 6, 7}, {{5, one}, {7, two}}},
      {"equal time stamps", {&one, &two}, {9, 9}, {{9, one}, {9, two}}},
      {"time stamps kept out of order", {&two, &one}, {9, 3}, {{9, two}, {3, one}}},
  };
  for (const Case& c : cases) {
    std::vector<Obj> objs;
    for (size_t i = 0; i < c.data.size(); ++i) objs.push_back(Packet(c.stamps[i], c.data[i]));
    Obj list = List(objs);
    Block out(MakeMIDIPacketList(R(list)));
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(Packets(out.get()), c.expected) << c.name;
  }
  EXPECT_EQ(MakeMIDIPacketList(nullptr), nullptr);
  Obj fresh = H().New("MidiPacketListVKT");
  Block none(MakeMIDIPacketList(R(fresh)));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->numPackets, 0u);
}

TEST_F(PacketListConversionTest, OverlongPacketGoesOutWholeInPieces) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {65535, {65535}},
      {65536, {65535, 1}},
      {70000, {65535, 4465}},
      {131070, {65535, 65535}},
      {200000, {65535, 65535, 65535, 3395}},
  };
  for (const Case& c : cases) {
    const std::string big = Bytes(c.length, 3);
    Obj list = ListOf({{11, "\xF8"}, {42, big}, {77, "\xFE"}});
    Block out(MakeMIDIPacketList(R(list)));
    ASSERT_TRUE(out) << c.length;
    std::vector<Pkt> expected = {{11, "\xF8"}};
    size_t at = 0;
    for (size_t n : c.pieces) {
      expected.push_back({42, big.substr(at, n)});
      at += n;
    }
    expected.push_back({77, "\xFE"});
    EXPECT_EQ(Packets(out.get()), expected) << c.length;
  }
}

TEST_F(PacketListConversionTest, WrittenCountNeverReachesPastTheItems) {
  Obj list = ListOf({{1, "\x90\x3C\x7F"}, {2, "\x80\x3C\x00"}});
  const std::vector<Pkt> both = {{1, "\x90\x3C\x7F"}, {2, "\x80\x3C\x00"}};
  struct Case {
    int64_t count;
    std::vector<Pkt> expected;
  };
  const Case cases[] = {
      {1000000, both}, {3, both}, {1, {both[0]}}, {0, {}}, {-5, {}}, {2, both},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(H().Set(list, "Count", Value(c.count)).exception);
    Block out(MakeMIDIPacketList(R(list)));
    ASSERT_TRUE(out) << c.count;
    EXPECT_EQ(Packets(out.get()), c.expected) << c.count;
  }
}

TEST_F(PacketListConversionTest, CopyHoldsTheSameBytesInOneBlock) {
  const std::vector<std::vector<Pkt>> cases = {
      {},
      {{0, ""}},
      {{1, "\x90\x3C\x7F"}},
      {{1, "\x90\x3C\x7F"}, {1, ""}, {0xFFFFFFFFFFFFFFFFull, "\xF0\x7E\x00\xF7"}},
      {{5, Bytes(65535, 1)}, {6, Bytes(300, 9)}},
  };
  for (const auto& packets : cases) {
    const std::vector<uint8_t> source = PlatformList(packets);
    Block copy(CopyPacketList(AsList(source)));
    ASSERT_TRUE(copy) << packets.size();
    EXPECT_NE(static_cast<const void*>(copy.get()), static_cast<const void*>(source.data()));
    ASSERT_EQ(PacketListBytes(copy.get()), source.size());
    EXPECT_EQ(memcmp(copy.get(), source.data(), source.size()), 0) << packets.size();
  }
  EXPECT_EQ(CopyPacketList(nullptr), nullptr);
}

TEST_F(PacketListConversionTest, CopyCallsNoHostFunction) {
  const std::vector<uint8_t> source = PlatformList({{7, "\x90\x3C\x7F"}, {8, "\xF8"}});
  setDebugging(1);  // the trace lines go to the log from the receive thread, not to the host
  pf::CaptureLog(true);
  MIDIPacketList* copy = nullptr;
  std::thread receive([&] { copy = CopyPacketList(AsList(source)); });
  receive.join();
  setDebugging(0);
  pf::CaptureLog(false);
  EXPECT_FALSE(pf::TakeLog().empty());
  EXPECT_TRUE(H().Violations().empty()) << ::testing::PrintToString(H().Violations());
  ASSERT_TRUE(copy);
  EXPECT_EQ(memcmp(copy, source.data(), source.size()), 0);
  free(copy);
}

TEST_F(PacketListConversionTest, ObjectsFromAPlatformList) {
  const std::vector<Pkt> packets = {{10, "\x90\x3C\x7F"},
                                    {10, "\x90\x3C\x7F"},
                                    {0, ""},
                                    {99, "\xFF\x80\x00\xC3"},
                                    {1, Bytes(65535, 2)}};
  const std::vector<uint8_t> source = PlatformList(packets);
  Block copy(CopyPacketList(AsList(source)));
  Obj list = Obj::Adopt(MakeMyPacketList(copy.get()));
  ASSERT_TRUE(list);
  EXPECT_EQ(list.ClassName(), "MidiPacketListVKT");
  EXPECT_EQ(list.RefCount(), 1);
  EXPECT_EQ(Objects(list), packets);
  // A packet of no bytes has no DataString.
  Obj empty = H().Call(list, "Item", {Value(2)}).value.o;
  EXPECT_TRUE(H().Get(empty, "DataString").value.IsNil());
  EXPECT_EQ(empty.RefCount(), 2);  // the list's lock and ours
}

TEST_F(PacketListConversionTest, NoObjectsForNullOrEmptyLists) {
  EXPECT_EQ(MakeMyPacketList(nullptr), nullptr);
  const std::vector<uint8_t> none = PlatformList({});
  EXPECT_EQ(MakeMyPacketList(AsList(none)), nullptr);
  Block copy(CopyPacketList(AsList(none)));
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->numPackets, 0u);
}

TEST_F(PacketListConversionTest, OutputThenCopyThenObjectsRoundTrips) {
  const std::vector<Pkt> packets = {{3, "\xB0\x07\x64"}, {3, "\xC0\x05"}, {4, Bytes(1000, 5)}};
  Block out(MakeMIDIPacketList(R(ListOf(packets))));
  Block copy(CopyPacketList(out.get()));
  Obj back = Obj::Adopt(MakeMyPacketList(copy.get()));
  EXPECT_EQ(Objects(back), packets);
}

TEST_F(PacketListConversionTest, TraceLinesChangeNothing) {
  const std::vector<Pkt> packets = {{3, "\xB0\x07\x64"}, {4, Bytes(70000, 5)}};
  Obj list = ListOf(packets);
  Block quiet(MakeMIDIPacketList(R(list)));
  setDebugging(1);
  pf::CaptureLog(true);
  Block traced(MakeMIDIPacketList(R(list)));
  Block copy(CopyPacketList(traced.get()));
  Obj back = Obj::Adopt(MakeMyPacketList(copy.get()));
  setDebugging(0);
  pf::CaptureLog(false);
  const std::vector<std::string> log = pf::TakeLog();
  EXPECT_NE(std::find(log.begin(), log.end(), "VKT Debug: MakeMIDIPacketList"), log.end());
  ASSERT_EQ(PacketListBytes(quiet.get()), PacketListBytes(traced.get()));
  EXPECT_EQ(memcmp(quiet.get(), traced.get(), PacketListBytes(quiet.get())), 0);
  std::vector<Pkt> expected = {
      packets[0], {4, packets[1].bytes.substr(0, 65535)}, {4, packets[1].bytes.substr(65535)}};
  EXPECT_EQ(Objects(back), expected);
}

// A packet object the host cannot make is left out; a list object it cannot make gives nil and
// gives back the packets already made (the audits would see them otherwise).
class RefusedObjectTest : public PacketListConversionTest,
                          public ::testing::WithParamInterface<const char*> {
 protected:
  host::Options HostOptions() override {
    host::Options o;
    o.failNew = {GetParam()};
    return o;
  }
};

TEST_P(RefusedObjectTest, NothingLeftBehind) {
  const std::vector<uint8_t> source = PlatformList({{1, "\x90\x3C\x7F"}, {2, "\xF8"}});
  Obj list = Obj::Adopt(MakeMyPacketList(AsList(source)));
  if (std::string(GetParam()) == "MidiPacketVKT") {
    ASSERT_TRUE(list);
    EXPECT_EQ(H().Get(list, "Count").value.i, 0);
    EXPECT_FALSE(H().Call(list, "Item", {Value(0)}).value.o);
  } else {
    EXPECT_FALSE(list);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, RefusedObjectTest,
                         ::testing::Values("MidiPacketVKT", "MidiPacketListVKT"));

}  // namespace
