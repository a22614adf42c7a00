// Event lists as the header lays them out and fills them, the protocol property, and a system
// before macOS 11.
#include <cstring>

#include "midi_fixture.h"
#include "pf/ump_translate.h"

namespace midi_test {
namespace {

// Builds event lists through the platform calls and compares them with offsets, packet counts and
// word counts worked out by hand. Events carries the buffer and the current packet from one add to
// the next, and Packets reads the finished list back. The later tests switch the simulated system
// to an older version. That switch outlasts a single call, so the property test resets it, and the
// death tests set it only inside the process that dies.
static_assert(offsetof(MIDIEventList, protocol) == 0 && offsetof(MIDIEventList, numPackets) == 4 &&
                  offsetof(MIDIEventList, packet) == 8,
              "event list fields");
// The packet starts at 8, so its fields fall at 8 + 0, 8 + 8 and 8 + 12.
static_assert(offsetof(MIDIEventList, packet) + offsetof(MIDIEventPacket, timeStamp) == 8 &&
                  offsetof(MIDIEventList, packet) + offsetof(MIDIEventPacket, wordCount) == 16 &&
                  offsetof(MIDIEventList, packet) + offsetof(MIDIEventPacket, words) == 20,
              "the first packet's fields within the list");
// 8 bytes of time, 4 of count and 64 words of 4 bytes make 268. Alignment to 8 would round this up
// to 272.
static_assert(sizeof(MIDIEventPacket) == 268, "packed to 4: no padding after the time stamp");

// A list buffer the tests fill through the platform's calls.
class Events {
 public:
  // The buffer is rounded up to whole words, so it can be larger than size: 24 bytes give 7 words,
  // or 28 bytes. size_ keeps the exact figure, and that is the limit Add passes on.
  explicit Events(size_t size = 1024, MIDIProtocolID protocol = kMIDIProtocol_2_0)
      : buf_(size / 4 + 1), size_(size) {
    cur_ = MIDIEventListInit(List(), protocol);
  }
  // The packet Add returned, or null.
  MIDIEventPacket* Add(MIDITimeStamp t, std::vector<UInt32> words) {
    MIDIEventPacket* p = MIDIEventListAdd(List(), size_, cur_, t, words.size(), words.data());
    // A refused add leaves cur_ at the last good packet, so a later add continues from there.
    if (p) cur_ = p;
    return p;
  }
  MIDIEventList* List() { return reinterpret_cast<MIDIEventList*>(buf_.data()); }
  // (time, words) of each packet, walked by MIDIEventPacketNext.
  std::vector<std::pair<MIDITimeStamp, std::vector<UInt32>>> Packets() {
    std::vector<std::pair<MIDITimeStamp, std::vector<UInt32>>> out;
    const MIDIEventPacket* p = &List()->packet[0];
    for (UInt32 i = 0; i < List()->numPackets; ++i) {
      const MIDITimeStamp t = p->timeStamp;  // a packed field: read, never bound to a reference
      out.emplace_back(t, std::vector<UInt32>(p->words, p->words + p->wordCount));
      // Packets vary in length, so the next one can only be found from this one's wordCount;
      // indexing packet[i] would land in the wrong place.
      p = MIDIEventPacketNext(p);
    }
    return out;
  }

 private:
  std::vector<UInt32> buf_;
  size_t size_;
  // Points into buf_, which is not resized after construction.
  MIDIEventPacket* cur_;
};

using EventListTest = MidiTest;

TEST_F(EventListTest, NextPacketStartsRightAfterTheLastWord) {
  Events e;
  ASSERT_NE(e.Add(5, {0x40903C00, 0xFFFF0000}), nullptr);
  ASSERT_NE(e.Add(5, {0x10F80000}), nullptr);  // joins: same time
  ASSERT_NE(e.Add(9, {0x10F80000}), nullptr);
  const UInt8* base = reinterpret_cast<const UInt8*>(e.List());
  const MIDIEventPacket* first = &e.List()->packet[0];
  const MIDIEventPacket* second = MIDIEventPacketNext(first);
  // 8 (list) + 12 (time, count) + 3 words: no rounding.
  EXPECT_EQ(reinterpret_cast<const UInt8*>(second) - base, 8 + 12 + 12);
  EXPECT_EQ(first->wordCount, 3u);
  // The braces make a copy, because EXPECT_EQ takes its arguments by reference and a packed field
  // cannot be bound to one.
  EXPECT_EQ(MIDITimeStamp{second->timeStamp}, 9u);
  EXPECT_EQ(e.List()->protocol, kMIDIProtocol_2_0);
  EXPECT_EQ(e.List()->numPackets, 2u);
}

TEST_F(EventListTest, AddKeepsThePacketRules) {
  // A MIDI 2.0 voice message takes two words. The "cut short" row sends only the first of them.
  const UInt32 cv2[2] = {0x40903C00, 0x80000000};
  const UInt32 sysex[2] = {0x30060102, 0x03040506};  // one complete 6-byte message
  struct Row {
    const char* what;
    MIDIProtocolID protocol;
    std::vector<std::pair<MIDITimeStamp, std::vector<UInt32>>> adds;
    // One entry for each add, in the same order.
    std::vector<bool> accepted;
    std::vector<size_t> packetWords;  // the list after the adds
  };
  // In "sysex stays alone" the three adds share time 1 yet give packets of 1, 2 and 1 words: the
  // sysex does not join the packet before it, and the next message does not join the sysex. Where
  // the only add is refused, the list stays empty.
  const std::vector<Row> rows = {
      {"same time joins",
       kMIDIProtocol_2_0,
       {{1, {cv2[0], cv2[1]}}, {1, {0x10F80000}}},
       {true, true},
       {3}},
      {"a later time starts a packet",
       kMIDIProtocol_2_0,
       {{1, {0x10F80000}}, {2, {0x10F80000}}},
       {true, true},
       {1, 1}},
      {"an earlier time is refused",
       kMIDIProtocol_2_0,
       {{2, {0x10F80000}}, {1, {0x10F80000}}},
       {true, false},
       {1}},
      {"sysex stays alone",
       kMIDIProtocol_2_0,
       {{1, {0x10F80000}}, {1, {sysex[0], sysex[1]}}, {1, {0x10F80000}}},
       {true, true, true},
       {1, 2, 1}},
      {"sysex with another message in one call",
       kMIDIProtocol_1_0,
       {{1, {sysex[0], sysex[1], 0x10F80000}}},
       {false},
       {}},
      {"MIDI 2.0 voice in a 1.0 list", kMIDIProtocol_1_0, {{1, {cv2[0], cv2[1]}}}, {false}, {}},
      {"MIDI 1.0 voice in a 2.0 list", kMIDIProtocol_2_0, {{1, {0x20903C40}}}, {false}, {}},
      {"MIDI 1.0 voice in a 1.0 list", kMIDIProtocol_1_0, {{1, {0x20903C40}}}, {true}, {1}},
      {"a message cut short", kMIDIProtocol_2_0, {{1, {cv2[0]}}}, {false}, {}},
      {"no words", kMIDIProtocol_2_0, {{1, {}}}, {false}, {}},
  };
  for (const Row& r : rows) {
    Events e(1024, r.protocol);
    for (size_t i = 0; i < r.adds.size(); ++i)
      EXPECT_EQ(e.Add(r.adds[i].first, r.adds[i].second) != nullptr, r.accepted[i])
          << r.what << ", add " << i;
    std::vector<size_t> words;
    for (auto& p : e.Packets()) words.push_back(p.second.size());
    EXPECT_EQ(words, r.packetWords) << r.what;
    // Checked after refused adds as well, so a refusal must also leave a well-formed list behind.
    EXPECT_EQ(pf::ump::CheckEventList(e.List(), 1024), nullptr) << r.what;
  }
}

TEST_F(EventListTest, PacketsGrowToSixtyFourWordsAndListsToTheirSize) {
  Events e(4096);
  // All 65 messages have the same time and would share a packet, but a packet holds 64 words, so
  // the last one opens a second packet.
  for (int i = 0; i < 65; ++i) ASSERT_NE(e.Add(7, {0x10F80000}), nullptr) << i;
  auto packets = e.Packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].second.size(), 64u);
  EXPECT_EQ(packets[1].second.size(), 1u);

  // The list's own size: a packet that would run past it is refused and the list is unchanged.
  const size_t room = 8 + 12 + 4;
  // The 24 bytes are used up by the list header, one packet header and one word. A new packet
  // would need 16 more bytes, and joining the existing one would need 4 more, so both later adds
  // fail.
  Events small(room);
  ASSERT_NE(small.Add(1, {0x10F80000}), nullptr);
  EXPECT_EQ(small.Add(2, {0x10F80000}), nullptr);
  EXPECT_EQ(small.Add(1, {0x10F80000}), nullptr);
  auto kept = small.Packets();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].second.size(), 1u);
}

TEST_F(EventListTest, AListStopsAtSixtyFiveThousandFiveHundredThirtySixBytes) {
  // A bigger buffer does not make a bigger list.
  Events e(200000);
  size_t added = 0;
  // Each time is later than the last, so every accepted add makes a new packet. The loop ends at
  // the first refusal.
  for (MIDITimeStamp t = 1; e.Add(t, {0x10F80000}); ++t) ++added;
  const size_t bytes = 8 + added * 16;  // each packet: 12 bytes of header and one word
  EXPECT_LE(bytes, 65536u);
  // One more packet must not have fitted: 4095 packets take 65528 bytes, and 4096 would take
  // 65544.
  EXPECT_GT(bytes + 16, 65536u);
  EXPECT_EQ(pf::ump::CheckEventList(e.List(), 200000), nullptr);
}

TEST_F(EventListTest, InitRefusesAnUnknownProtocol) {
  // The fill pattern shows whether a refused call wrote to the list: the first word, where the
  // protocol goes, has to keep it.
  std::vector<UInt32> buf(sizeof(MIDIEventList) / 4, 0xAAAAAAAA);
  auto* list = reinterpret_cast<MIDIEventList*>(buf.data());
  EXPECT_EQ(MIDIEventListInit(list, static_cast<MIDIProtocolID>(3)), nullptr);
  EXPECT_EQ(buf[0], 0xAAAAAAAAu);
  MIDIEventPacket* first = MIDIEventListInit(list, kMIDIProtocol_1_0);
  EXPECT_EQ(reinterpret_cast<UInt8*>(first) - reinterpret_cast<UInt8*>(list), 8);
  EXPECT_EQ(list->numPackets, 0u);
}

SInt32 Protocol(MIDIObjectRef obj, OSStatus* st) {
  // Stays -1 if the call writes nothing, which matches no protocol.
  SInt32 v = -1;
  *st = MIDIObjectGetIntegerProperty(obj, kMIDIPropertyProtocolID, &v);
  return v;
}

TEST_F(EventListTest, EndpointsSpeakMIDI1UnlessTheSystemIsOlder) {
  Recorder rec;
  MIDIEndpointRef v = 0;
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("Old style"), &v), 0);
  EXPECT_TRUE(PFMIDIProtocolsPresent());
  for (MIDIObjectRef ep : {setup.loopbackSource, setup.externalDestination, v}) {
    OSStatus st = 0;
    EXPECT_EQ(Protocol(ep, &st), kMIDIProtocol_1_0);
    EXPECT_EQ(st, 0);
  }
  pf::SetSystemBefore11(true);
  EXPECT_FALSE(PFMIDIProtocolsPresent());
  for (MIDIObjectRef ep : {setup.loopbackSource, v}) {
    OSStatus st = 0;
    // The value is ignored; on an older system only the unknown-property status counts.
    Protocol(ep, &st);
    EXPECT_EQ(st, kMIDIUnknownProperty);
  }
  rec.Dispose();
  pf::ResetMidi();  // and the system is new again
  EXPECT_TRUE(PFMIDIProtocolsPresent());
  OSStatus st = 0;
  // The source is asked for afresh, since the reset came after setup was filled.
  EXPECT_EQ(Protocol(pf::Default().loopbackSource, &st), kMIDIProtocol_1_0);
}

using EventListDeathTest = MidiTest;

TEST_F(EventListDeathTest, AProtocolFunctionOnAnOlderSystemStopsTheProcess) {
  // In this style the child process runs the test binary again from the start instead of
  // continuing from a fork in a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<UInt32> buf(sizeof(MIDIEventList) / 4);
  auto* list = reinterpret_cast<MIDIEventList*>(buf.data());
  // The statement runs in the child, so the version switch does not reach this process, and each
  // block has to set it for itself.
  EXPECT_DEATH(
      {
        pf::SetSystemBefore11(true);
        MIDIEventListInit(list, kMIDIProtocol_2_0);
      },
      "MIDIEventListInit called on a system before macOS 11");
  // The client is 0 and the name null, yet the version message is expected, so the version has to
  // be checked before the arguments.
  EXPECT_DEATH(
      {
        pf::SetSystemBefore11(true);
        MIDIPortRef port = 0;
        MIDIInputPortCreateWithProtocol(0, nullptr, kMIDIProtocol_1_0, &port,
                                        [](const MIDIEventList*, void*) {});
      },
      "MIDIInputPortCreateWithProtocol called on a system before macOS 11");
}

}  // namespace
}  // namespace midi_test
