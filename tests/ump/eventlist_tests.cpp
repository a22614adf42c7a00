// MidiEventListVKT and MidiEventPacketVKT through the host: Add keeps the platform's list rules
// (a packet per time stamp while it fits, data messages alone, ascending time stamps, the
// protocol's own messages, 65,536 bytes), the packets and messages read back, the protocol rule.
#include <cstdint>
#include <vector>

#include "ump/ump_fixture.h"

namespace midi_test {
namespace {

using EventListTest = UmpTest;

// The top hex digit of the first word is the message type and fixes the length: types 3 and 4 take
// two words here, types 0, 1 and 2 one. The word and byte counts in the tests below rest on these
// lengths.
const Words kNote2 = {0x40903C00, 0xC0000000};  // MIDI 2.0 note-on
const Words kCC2 = {0x40B04A00, 0x80000000};    // MIDI 2.0 control change
const Words kNote1 = {0x20903C40};              // MIDI 1.0 note-on
const Words kClock = {0x10F80000};              // system: either protocol
const Words kSysEx = {0x30027D01, 0x00000000};  // system-exclusive, complete
const Words kNoop = {0x00000000};               // utility

Words Join(std::initializer_list<Words> parts) {
  Words out;
  for (const Words& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(EventListTest, AddGathersMessagesOfOneTimeStampAndKeepsTheListRules) {
  struct Step {
    const char* what;
    uint64_t stamp;
    Words message;
    bool added;
  };
  // The steps run in order on one list, so each result depends on what was accepted before. A
  // refused message must leave no trace: the clock still joins the packet at 100 after the MIDI
  // 1.0 note was turned down.
  const std::vector<Step> steps = {
      {"first", 100, kNote2, true},
      {"same time stamp joins the packet", 100, kCC2, true},
      {"a MIDI 1.0 channel voice message has no place in a 2.0 list", 100, kNote1, false},
      {"system joins", 100, kClock, true},
      {"a system-exclusive message starts a packet of its own", 100, kSysEx, true},
      {"nothing joins a system-exclusive packet", 100, kNoop, true},
      {"a later time stamp starts a packet", 200, kNote2, true},
      {"an earlier one is refused", 150, kNote2, false},
  };
  Obj list = Make("MidiEventListVKT");
  EXPECT_EQ(Get(list, "Protocol").i, 2) << "2 by default";
  for (const Step& s : steps)
    EXPECT_EQ(Call(list, "Add", {Value::U64(s.stamp), Value(FromWords(s.message))}).b, s.added)
        << s.what;
  using P = std::vector<std::pair<uint64_t, Words>>;
  // Six of the eight steps were accepted, in four packets. Three of these share time stamp 100, so
  // a time stamp alone does not identify a packet.
  EXPECT_EQ(PacketsOf(list),
            (P{{100, Join({kNote2, kCC2, kClock})}, {100, kSysEx}, {100, kNoop}, {200, kNote2}}));
  EXPECT_EQ(Get(list, "PacketCount").i, 4);
  EXPECT_EQ(Get(list, "MessageCount").i, 6);
  EXPECT_EQ(MessagesOf(list), Join({kNote2, kCC2, kClock, kSysEx, kNoop, kNote2}));
  // Backwards and out of order too, and past the end.
  EXPECT_EQ(WordsOf(Call(list, "Message", {5}).o), kNote2);
  // The index counts messages across packets, not words: 0 to 2 lie in the first packet, 3 is the
  // system-exclusive message, 4 the utility one and 5 the last note.
  EXPECT_EQ(WordsOf(Call(list, "Message", {1}).o), kCC2);
  EXPECT_EQ(WordsOf(Call(list, "Message", {3}).o), kSysEx);
  for (int64_t bad : {int64_t{6}, int64_t{-1}}) {
    host::Result r = H().Call(list, "Message", {Value(bad)});
    ASSERT_TRUE(r.exception);
    EXPECT_EQ(r.exception->className, "OutOfBoundsException");
    // Turns 6 and -1 into 4 and -3: with four packets, 4 is the first index past the end.
    EXPECT_TRUE(H().Call(list, "Packet", {Value(bad - 2)}).exception);
  }
  // A packet reads its own messages.
  Obj first = Call(list, "Packet", {0}).o;
  EXPECT_EQ(Get(first, "MessageCount").i, 3);
  EXPECT_EQ(WordsOf(Call(first, "Message", {2}).o), kClock);
  // Index 3 is valid in the list but not in this packet, which has three messages.
  EXPECT_TRUE(H().Call(first, "Message", {Value(3)}).exception);
  // Two two-word messages and a one-word one make 2 + 2 + 1 = 5 words, so 4 is the last valid
  // index.
  EXPECT_TRUE(H().Call(first, "Word", {Value(5)}).exception);
  // Nil and empty messages are refused, not raised.
  EXPECT_FALSE(Call(list, "Add", {Value::U64(300), Value(nullptr)}).b);
  // A new message object has no words. Time stamp 300 is later than 200, so the order of time
  // stamps cannot be the cause of the refusal.
  EXPECT_FALSE(Call(list, "Add", {Value::U64(300), Value(Make("MidiUMPMessageVKT"))}).b);
  Call(list, "Clear");
  EXPECT_EQ(Get(list, "PacketCount").i, 0);
  EXPECT_EQ(Get(list, "MessageCount").i, 0);
  // Time stamp 1 is earlier than the 200 added before, so Clear must also forget the last time
  // stamp.
  EXPECT_TRUE(Call(list, "Add", {Value::U64(1), Value(FromWords(kNote2))}).b) << "after Clear";
}

TEST_F(EventListTest, AMIDI1ListTakesMIDI1MessagesOnly) {
  Obj list = EventList(1, {{0, kNote1}, {0, kClock}, {0, kNoop}});
  EXPECT_FALSE(Call(list, "Add", {Value::U64(0), Value(FromWords(kNote2))}).b);
  EXPECT_EQ(PacketsOf(list),
            (std::vector<std::pair<uint64_t, Words>>{{0, Join({kNote1, kClock, kNoop})}}));
}

TEST_F(EventListTest, APacketHoldsAtMost64Words) {
  Obj list = Make("MidiEventListVKT");
  // 32 messages of two words fill the 64; the 33rd has to open a second packet, though its time
  // stamp is the same.
  for (int i = 0; i < 33; ++i)
    ASSERT_TRUE(Call(list, "Add", {Value::U64(7), Value(FromWords(kCC2))}).b) << i;
  const auto packets = PacketsOf(list);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].second.size(), 64u);
  EXPECT_EQ(packets[1].second, kCC2);
  EXPECT_EQ(packets[1].first, 7u);
}

TEST_F(EventListTest, AListIsFullAt65536Bytes) {
  // Each one-word message at its own time stamp takes 16 bytes: (65536 - 8) / 16 = 4095 fit.
  Obj list = Make("MidiEventListVKT");
  int added = 0;
  // The counter doubles as the time stamp, so each message opens a packet and the last accepted
  // stamp is 4094. The bound of 5000 ends the loop if the list never fills.
  while (Call(list, "Add", {Value::U64(added), Value(FromWords(kClock))}).b && added < 5000)
    ++added;
  EXPECT_EQ(added, 4095);
  // 65,528 bytes so far: room for two more words in the last packet, not three.
  EXPECT_TRUE(Call(list, "Add", {Value::U64(4094), Value(FromWords(kClock))}).b);
  // The first extra word brings the list to 65,532 bytes, this one to exactly 65,536, which is
  // still allowed.
  EXPECT_TRUE(Call(list, "Add", {Value::U64(4094), Value(FromWords(kClock))}).b);
  EXPECT_FALSE(Call(list, "Add", {Value::U64(4094), Value(FromWords(kClock))}).b);
  EXPECT_FALSE(Call(list, "Add", {Value::U64(4094), Value(FromWords(kSysEx))}).b);
  // 4095 from the loop plus the two that joined the last packet; refused messages do not count.
  EXPECT_EQ(Get(list, "MessageCount").i, 4097);
}

TEST_F(EventListTest, TheProtocolChangesOnlyWhileTheListIsEmpty) {
  Obj list = Make("MidiEventListVKT");
  for (int bad : {0, 3, -1}) {
    host::Result r = H().Set(list, "Protocol", Value(bad));
    ASSERT_TRUE(r.exception) << bad;
    EXPECT_EQ(r.exception->className, "OutOfBoundsException");
  }
  EXPECT_EQ(Get(list, "Protocol").i, 2);
  ASSERT_FALSE(H().Set(list, "Protocol", Value(1)).exception);
  EXPECT_TRUE(Call(list, "Add", {Value::U64(0), Value(FromWords(kNote1))}).b);
  EXPECT_FALSE(H().Set(list, "Protocol", Value(1)).exception) << "the same protocol again";
  host::Result r = H().Set(list, "Protocol", Value(2));
  ASSERT_TRUE(r.exception);
  // A valid protocol at the wrong time raises a different exception from a value out of range.
  EXPECT_EQ(r.exception->className, "RuntimeException");
  EXPECT_EQ(Get(list, "Protocol").i, 1);
  Call(list, "Clear");
  EXPECT_FALSE(H().Set(list, "Protocol", Value(2)).exception);
  EXPECT_EQ(Get(list, "Protocol").i, 2);
}

}  // namespace
}  // namespace midi_test
