// MidiPacketListVKT through the host: FillList from script arrays (straight out of the array's
// storage and through the host's per-element read function), Item, the locks the list holds, and a
// script-written Count that must never make the list read past its items.
#include <cstdint>
#include <string>
#include <vector>

#include "io/ports_fixture.h"
#include "support/host_options.h"

namespace midi_test {
namespace {

using Layout = host::Options::ArrayLayout;

class PacketListTest : public PortsTest {
 protected:
  // The packets of a list, by object identity, as Item hands them out.
  std::vector<Obj> Items(const Obj& list) {
    std::vector<Obj> out;
    const int64_t count = Get(list, "Count").i;
    for (int64_t i = 0; i < count; ++i) out.push_back(Call(list, "Item", {Value(i)}).o);
    return out;
  }
  bool Fill(const Obj& list, const std::vector<Obj>& packets) {
    return Call(list, "FillList", {Value(H().MakeObjectArray(packets))}).b;
  }
};

TEST_F(PacketListTest, ItemOutsideTheListIsNilWithoutException) {
  Obj empty = Make("MidiPacketListVKT");
  Obj two = List({{1, "\xF8"}, {2, "\xFA"}});
  struct Case {
    const Obj& list;
    int64_t index;
  };
  const Case cases[] = {
      {empty, 0}, {empty, -1}, {two, -1}, {two, 2}, {two, 3}, {two, INT64_MAX}, {two, INT64_MIN},
  };
  for (const Case& c : cases) {
    host::Result r = H().Call(c.list, "Item", {Value(c.index)});
    EXPECT_FALSE(r.exception) << c.index;
    EXPECT_TRUE(r.value.IsNil()) << c.index;
  }
  EXPECT_EQ(Get(empty, "Count").i, 0);
}

// Item hands the caller a reference of its own; the list keeps its lock.
TEST_F(PacketListTest, ItemHandsOutAReferenceAndKeepsItsOwn) {
  Obj p = Packet(5, "\x90\x3C\x7F");
  Obj list = Make("MidiPacketListVKT");
  ASSERT_TRUE(Fill(list, {p}));
  EXPECT_EQ(p.RefCount(), 2);  // ours and the list's
  {
    Obj item = Call(list, "Item", {Value(0)}).o;
    EXPECT_EQ(item, p);
    EXPECT_EQ(p.RefCount(), 3);
  }
  EXPECT_EQ(p.RefCount(), 2);
  list.reset();
  EXPECT_EQ(p.RefCount(), 1);
}

// Filling again gives back what the list held; a packet only the list referred to goes then.
TEST_F(PacketListTest, RefillReleasesThePreviousPackets) {
  Obj list = Make("MidiPacketListVKT");
  Obj kept = Packet(1, "\xF8");
  ASSERT_TRUE(Fill(list, {kept, Packet(2, "\xFA")}));
  Obj third = Packet(3, "\xFC");
  const int64_t live = H().LiveObjects();
  EXPECT_EQ(kept.RefCount(), 2);
  ASSERT_TRUE(Fill(list, {third}));
  EXPECT_EQ(kept.RefCount(), 1);
  EXPECT_EQ(H().LiveObjects(), live - 1);  // the second packet went
  EXPECT_EQ(Packets(list), (std::vector<Pkt>{{3, "\xFC"}}));
}

// A script may write Count, as the property is field-backed: Count then reads back as written,
// but Item, Send and the destructor keep to the items the list really holds.
TEST_F(PacketListTest, WrittenCountNeverReachesPastTheItems) {
  auto [s, c, out, dst] = ToDevice();
  Obj a = Packet(1, "\x90\x3C\x7F");
  Obj b = Packet(2, "\x80\x3C\x40");
  const std::vector<std::string> both = {"\x90\x3C\x7F", "\x80\x3C\x40"};
  struct Case {
    int64_t count;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {INT64_MAX, both}, {1ll << 40, both}, {4, both}, {3, both},       {2, both},
      {1, {both[0]}},    {0, {}},           {-1, {}},  {INT64_MIN, {}},
  };
  for (bool filled : {true, false}) {
    Obj list = Make("MidiPacketListVKT");
    // Three slots: the nil element leaves the last one empty.
    if (filled) {
      ASSERT_TRUE(Fill(list, {a, Obj(), b}));
    }
    for (const Case& k : cases) {
      SCOPED_TRACE(::testing::Message() << "Count " << k.count << (filled ? "" : " unfilled"));
      ASSERT_FALSE(H().Set(list, "Count", Value(k.count)).exception);
      EXPECT_EQ(Get(list, "Count").i, k.count);
      const int64_t below = k.count == INT64_MIN ? k.count : k.count - 1;
      const int64_t probes[] = {0, 1, 2, 3, 4, below, k.count, 1000};
      for (int64_t i : probes) {
        host::Result r = H().Call(list, "Item", {Value(i)});
        EXPECT_FALSE(r.exception);
        const bool real = filled && i >= 0 && i < 2 && i < k.count;
        EXPECT_EQ(r.value.o, real ? (i == 0 ? a : b) : Obj()) << i;
      }
      Call(c, "Send", {Value(out), Value(dst), Value(list)});
      EXPECT_EQ(Lasterror(c), 0);
      ASSERT_TRUE(pf::WaitMidiIdle());
      std::vector<std::string> sent;
      for (const pf::SentPacket& p : pf::TakeOutput(s.externalDestination))
        sent.emplace_back(p.bytes.begin(), p.bytes.end());
      EXPECT_EQ(sent, filled ? k.sent : std::vector<std::string>{});
    }
    // With Count lowered, the list still gives back every packet it holds.
    ASSERT_FALSE(H().Set(list, "Count", Value(0)).exception);
    list.reset();
    EXPECT_EQ(a.RefCount(), 1);
    EXPECT_EQ(b.RefCount(), 1);
  }
}

TEST_F(PacketListTest, FillListAfterALoweredCountReleasesEveryPacket) {
  Obj a = Packet(1, "\xF8");
  Obj b = Packet(2, "\xFA");
  Obj list = Make("MidiPacketListVKT");
  ASSERT_TRUE(Fill(list, {a, b}));
  ASSERT_FALSE(H().Set(list, "Count", Value(1)).exception);
  EXPECT_FALSE(Fill(list, {}));
  EXPECT_EQ(a.RefCount(), 1);
  EXPECT_EQ(b.RefCount(), 1);
  EXPECT_EQ(Get(list, "Count").i, 0);
}

// FillList gives the same list whichever way the host's arrays are read: straight out of their
// storage when the host's layout passes the check, through the host's read function otherwise.
struct LayoutCase {
  const char* name;
  Layout layout;
  std::optional<double> version;
  bool direct;
};

const LayoutCase kLayouts[] = {
    {"Documented", Layout::Documented, 2021.0, true},
    {"WrongRefCount", Layout::WrongRefCount, 2021.0, false},
    {"WrongDimensions", Layout::WrongDimensions, 2021.0, false},
    {"DocumentedOldHost", Layout::Documented, 2019.0, true},
    {"WrongDimensionsOldHost", Layout::WrongDimensions, 2019.0, false},
};

void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

host::Options HostOf(const LayoutCase& c) {
  host::Options o = hosts::Version(c.version);
  o.arrayLayout = c.layout;
  return o;
}
using FillListTest = UnderHostParam<PacketListTest, LayoutCase>;

TEST_P(FillListTest, KeepsTheNonNilElementsInOrder) {
  Obj a = Packet(1, "\x90\x3C\x7F");
  Obj b = Packet(2, "\xF8");
  Obj c = Packet(3, "\xFC");
  const Obj nil;
  std::vector<Obj> many, manyKept;
  for (int i = 0; i < 200; ++i) {
    const Obj& p = i % 3 == 0 ? a : i % 3 == 1 ? b : c;
    many.push_back(i % 5 == 4 ? nil : p);
    if (i % 5 != 4) manyKept.push_back(p);
  }
  struct Case {
    const char* what;
    bool nilArray;
    std::vector<Obj> elements;
    bool result;
    std::vector<Obj> items;
  };
  const Case cases[] = {
      {"middle nil", false, {a, nil, c}, true, {a, c}},
      {"one", false, {b}, true, {b}},
      {"the same packet twice", false, {a, a, b}, true, {a, a, b}},
      {"nils only", false, {nil, nil}, true, {}},
      {"nil first and last", false, {nil, b, c, nil}, true, {b, c}},
      {"many, every fifth nil", false, many, true, manyKept},
      {"empty array", false, {}, false, {}},
      {"nil array", true, {}, false, {}},
  };
  // References the test itself holds, in its variables and the table.
  const int64_t held[] = {a.RefCount(), b.RefCount(), c.RefCount()};
  Obj list = Make("MidiPacketListVKT");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(Fill(list, {c, b}));  // whatever was there goes first
    Value array = k.nilArray ? Value(nullptr) : Value(H().MakeObjectArray(k.elements));
    EXPECT_EQ(Call(list, "FillList", {array}).b, k.result);
    array = Value();  // the array's own locks on the elements go with it
    EXPECT_EQ(Get(list, "Count").i, static_cast<int64_t>(k.items.size()));
    EXPECT_EQ(Items(list), k.items);
    // One lock per entry, none left from the previous contents or the host's reads.
    const Obj* packets[] = {&a, &b, &c};
    for (size_t i = 0; i < std::size(packets); ++i) {
      int64_t entries = 0;
      for (const Obj& item : k.items) entries += item == *packets[i];
      EXPECT_EQ(packets[i]->RefCount(), held[i] + entries) << i;
    }
  }
  EXPECT_EQ(H().LookupCount("RuntimeDirectReadObjectArray") == 0, GetParam().direct);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FillListTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace midi_test
