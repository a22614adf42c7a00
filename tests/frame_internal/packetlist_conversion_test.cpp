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

#include "io/input.h"
#include "io/output.h"
#include "io/packet_rule.h"
#include "io/packetlist.h"
#include "linked_fixture.h"
#include "pf/control.h"
#include "support/host_options.h"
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

// Reads a platform list by the platform's own next-packet rule (the stand-in's MIDIPacketNext).
std::vector<Pkt> Packets(const MIDIPacketList* list, size_t* end = nullptr) {
  std::vector<Pkt> out;
  const auto* base = reinterpret_cast<const uint8_t*>(list);
  const MIDIPacket* packet = &list->packet[0];
  const uint8_t* last = base + 4;
  for (UInt32 i = 0; i < list->numPackets; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(packet);
    const uint16_t n = U16(p + 8);
    out.push_back({U64(p), std::string(reinterpret_cast<const char*>(p + 10), n)});
    last = p + 10 + n;
    packet = MIDIPacketNext(packet);
  }
  if (end) *end = static_cast<size_t>(last - base);
  return out;
}

// A platform list laid out by hand, each packet where the platform's MIDIPacketNext puts it.
std::vector<uint8_t> PlatformList(const std::vector<Pkt>& packets) {
  size_t room = 4;
  for (const Pkt& p : packets) room += 16 + p.bytes.size();
  std::vector<uint8_t> b(room, 0);
  auto* list = reinterpret_cast<MIDIPacketList*>(b.data());
  list->numPackets = static_cast<UInt32>(packets.size());
  MIDIPacket* at = &list->packet[0];
  for (const Pkt& p : packets) {
    auto* raw = reinterpret_cast<uint8_t*>(at);
    memcpy(raw, &p.timeStamp, 8);
    const auto len = static_cast<uint16_t>(p.bytes.size());
    memcpy(raw + 8, &len, 2);
    memcpy(raw + 10, p.bytes.data(), p.bytes.size());
    at = MIDIPacketNext(at);
  }
  size_t end = 0;
  Packets(list, &end);
  b.resize(end);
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

// Three packets of 3, 1 and 2 bytes. On Intel each follows the data before it: list bytes 4, 17
// and 28, the list ends at 40. On arm64 each starts at a multiple of 4: 4, 20 and 32, ending at 44.
TEST_F(PacketListConversionTest, OutputListLayout) {
  const std::string a = "\x90\x3C\x7F", b = "\xF8", c = "\xB0\x07";
  const bool aligned = packet_rule::kAlignment == 4;
  const size_t at[3] = {4, aligned ? 20u : 17u, aligned ? 32u : 28u};
  const size_t listEnd = aligned ? 44 : 40;
  const OutputLists lists = MakeMIDIPacketList(R(ListOf({{100, a}, {200, b}, {300, c}})));
  Block out(lists.first);
  ASSERT_TRUE(out);
  EXPECT_EQ(lists.count, 1u);
  const auto* raw = reinterpret_cast<const uint8_t*>(out.get());
  EXPECT_EQ(out->numPackets, 3u);
  EXPECT_EQ(U64(raw + at[0]), 100u);
  EXPECT_EQ(U16(raw + at[0] + 8), 3u);
  EXPECT_EQ(memcmp(raw + at[0] + 10, a.data(), 3), 0);
  EXPECT_EQ(U64(raw + at[1]), 200u);
  EXPECT_EQ(U16(raw + at[1] + 8), 1u);
  EXPECT_EQ(raw[at[1] + 10], 0xF8);
  EXPECT_EQ(U64(raw + at[2]), 300u);
  EXPECT_EQ(U16(raw + at[2] + 8), 2u);
  EXPECT_EQ(memcmp(raw + at[2] + 10, c.data(), 2), 0);
  size_t end = 0;
  Packets(out.get(), &end);
  EXPECT_EQ(end, listEnd);
  EXPECT_EQ(PacketListBytes(out.get()), listEnd);
}

// Two packets of odd length written by the platform's own rule (its MIDIPacketListAdd) are read
// back whole by the copy and the conversion to objects, and the plugin's output list is walked
// to the same packets by the platform's MIDIPacketNext: a reader or writer following the other
// processor's rule would take the second packet from the wrong bytes.
TEST_F(PacketListConversionTest, TwoPacketsOfOddLengthUnderThisProcessorsRule) {
  const std::vector<Pkt> packets = {{5, "\x90\x3C\x7F"}, {6, "\xC0\x05\xF8\xF8\xF8"}};
  std::vector<uint8_t> buffer(64, 0);
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
  MIDIPacket* at = MIDIPacketListInit(list);
  for (const Pkt& p : packets)
    at = MIDIPacketListAdd(list, buffer.size(), at, p.timeStamp, p.bytes.size(),
                           reinterpret_cast<const Byte*>(p.bytes.data()));
  ASSERT_TRUE(at);
  ASSERT_EQ(list->numPackets, 2u);
  const size_t second = reinterpret_cast<uint8_t*>(at) - buffer.data();
  EXPECT_EQ(second, packet_rule::kAlignment == 4 ? 20u : 17u);
  EXPECT_EQ(PacketListBytes(list), second + 10 + 5);

  Block copy(CopyPacketList(list));
  ASSERT_TRUE(copy);
  Obj back = Obj::Adopt(MakeMyPacketList(copy.get()));
  EXPECT_EQ(Objects(back), packets);

  Block out(MakeMIDIPacketList(R(ListOf(packets))).first);
  ASSERT_TRUE(out);
  EXPECT_EQ(Packets(out.get()), packets);
  EXPECT_EQ(memcmp(out.get(), buffer.data(), second + 10 + 5), 0)
      << "laid out as the platform does";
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
    Block out(MakeMIDIPacketList(R(list)).first);
    ASSERT_TRUE(out) << c.name;
    EXPECT_EQ(Packets(out.get()), c.expected) << c.name;
  }
  const OutputLists nil = MakeMIDIPacketList(nullptr);
  EXPECT_EQ(nil.first, nullptr);
  EXPECT_FALSE(nil.refused);
  Obj fresh = H().New("MidiPacketListVKT");
  const OutputLists lists = MakeMIDIPacketList(R(fresh));
  Block none(lists.first);
  ASSERT_TRUE(none);
  EXPECT_EQ(lists.count, 1u);
  EXPECT_EQ(none->numPackets, 0u);
}

// The lists of an output block, each as its packets and its size in bytes.
struct OutputList {
  std::vector<Pkt> packets;
  size_t bytes;
};
std::vector<OutputList> Walk(const OutputLists& lists) {
  std::vector<OutputList> out;
  const MIDIPacketList* list = lists.first;
  for (size_t i = 0; i < lists.count; ++i, list = NextOutputList(list)) {
    OutputList l;
    l.packets = Packets(list, &l.bytes);
    out.push_back(l);
  }
  return out;
}

std::string Sysex(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0x7F);
  s.front() = '\xF0';
  s.back() = '\xF7';
  return s;
}

// Data that fits no list of 65536 bytes go out as several lists in one block, each filled as far
// as a packet of the data can go (65522 data bytes, alone in a list); the rest follow in order.
TEST_F(PacketListConversionTest, OverLimitDataGoOutAsSeveralListsInOneBlock) {
  const size_t kWhole = 65536 - 4 - 10;
  struct Case {
    size_t length;
    std::vector<std::vector<size_t>> lists;  // packet lengths per list, the real-time byte after
  };
  const Case cases[] = {
      {kWhole - 1, {{kWhole - 1}, {1}}},  // no room left for the next packet
      {kWhole, {{kWhole}, {1}}},
      {kWhole + 1, {{kWhole}, {1, 1}}},
      {65535, {{kWhole}, {65535 - kWhole, 1}}},
      {200000, {{kWhole}, {kWhole}, {kWhole}, {200000 - 3 * kWhole, 1}}},
  };
  for (const Case& c : cases) {
    const std::string big = Sysex(c.length);
    const OutputLists lists = MakeMIDIPacketList(R(ListOf({{42, big}, {43, "\xFE"}})));
    Block block(lists.first);
    ASSERT_TRUE(block) << c.length;
    const std::vector<OutputList> got = Walk(lists);
    ASSERT_EQ(got.size(), c.lists.size()) << c.length;
    std::string joined;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_LE(got[i].bytes, 65536u) << c.length << " list " << i;
      ASSERT_EQ(got[i].packets.size(), c.lists[i].size()) << c.length << " list " << i;
      for (size_t k = 0; k < got[i].packets.size(); ++k) {
        EXPECT_EQ(got[i].packets[k].bytes.size(), c.lists[i][k]) << c.length << " " << i << k;
        if (got[i].packets[k].timeStamp == 42) joined += got[i].packets[k].bytes;
      }
    }
    EXPECT_TRUE(joined == big) << c.length;
    EXPECT_EQ(got.back().packets.back(), (Pkt{43, "\xFE"})) << c.length;
  }
  // Refused: nothing to send, no block.
  const OutputLists refused =
      MakeMIDIPacketList(R(ListOf({{1, "\x90\x3C\x7F"}, {2, std::string(70000, '\x3C')}})));
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(refused.first, nullptr);
  EXPECT_EQ(refused.count, 0u);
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
    Block out(MakeMIDIPacketList(R(list)).first);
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
  MIDIPacketList* copy = nullptr;
  // The trace lines go to the log from the receive thread, not to the host.
  EXPECT_FALSE(Traced([&] {
                 std::thread receive([&] { copy = CopyPacketList(AsList(source)); });
                 receive.join();
               }).empty());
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
  Block out(MakeMIDIPacketList(R(ListOf(packets))).first);
  Block copy(CopyPacketList(out.get()));
  Obj back = Obj::Adopt(MakeMyPacketList(copy.get()));
  EXPECT_EQ(Objects(back), packets);
}

TEST_F(PacketListConversionTest, TraceLinesChangeNothing) {
  const std::vector<Pkt> packets = {{3, "\xB0\x07\x64"}, {4, Sysex(70000)}};
  Obj list = ListOf(packets);
  const OutputLists quiet = MakeMIDIPacketList(R(list));
  Block quietBlock(quiet.first);
  OutputLists traced{};
  Block tracedBlock, copy;
  Obj back;
  const std::vector<std::string> log = Traced([&] {
    traced = MakeMIDIPacketList(R(list));
    tracedBlock.reset(traced.first);
    copy.reset(CopyPacketList(NextOutputList(traced.first)));
    back = Obj::Adopt(MakeMyPacketList(copy.get()));
  });
  EXPECT_NE(std::find(log.begin(), log.end(), "VKT Debug: MakeMIDIPacketList"), log.end());
  ASSERT_EQ(quiet.count, 2u);
  ASSERT_EQ(traced.count, 2u);
  const size_t bytes = reinterpret_cast<const uint8_t*>(NextOutputList(quiet.first)) -
                       reinterpret_cast<const uint8_t*>(quiet.first) +
                       PacketListBytes(NextOutputList(quiet.first));
  EXPECT_EQ(memcmp(quiet.first, traced.first, bytes), 0);
  // The first list holds the control change and as much of the sysex as fits; the second the
  // rest.
  const size_t head = 65536 - (packet_rule::Align(4 + 10 + 3) + 10);
  EXPECT_EQ(Objects(back), (std::vector<Pkt>{{4, packets[1].bytes.substr(head)}}));
}

// A packet object the host cannot make is left out; a list object it cannot make gives nil and
// gives back the packets already made (the audits would see them otherwise).
struct RefusedClass {
  const char* name;
};
host::Options HostOf(const RefusedClass& c) {
  return hosts::FailingNew({c.name});
}
void PrintTo(const RefusedClass& c, std::ostream* os) {
  *os << c.name;
}
using RefusedObjectTest = UnderHostParam<PacketListConversionTest, RefusedClass>;

TEST_P(RefusedObjectTest, NothingLeftBehind) {
  const std::vector<uint8_t> source = PlatformList({{1, "\x90\x3C\x7F"}, {2, "\xF8"}});
  Obj list = Obj::Adopt(MakeMyPacketList(AsList(source)));
  if (std::string(GetParam().name) == "MidiPacketVKT") {
    ASSERT_TRUE(list);
    EXPECT_EQ(H().Get(list, "Count").value.i, 0);
    EXPECT_FALSE(H().Call(list, "Item", {Value(0)}).value.o);
  } else {
    EXPECT_FALSE(list);
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, RefusedObjectTest,
                         ::testing::Values(RefusedClass{"MidiPacketVKT"},
                                           RefusedClass{"MidiPacketListVKT"}));

}  // namespace
