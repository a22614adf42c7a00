// MidiUMPMessageVKT through the host: the builders' words and the fields a script reads back,
// the arguments each builder refuses, the bit scaling against the scaling document's values, and
// the translation to and from MIDI 1.0 bytes in both protocols.
#include <cstdint>
#include <string>
#include <vector>

#include "ump/ump_fixture.h"

namespace midi_test {
namespace {

using MessageTest = UmpTest;

// One builder call and what it must give: the method is called with the arguments, the message
// must hold exactly these words, and each listed field must read back with its value. A row lists
// just the fields it wants checked, so a field left out is not compared. The later tests work the
// same way with row types of their own, and no row depends on an earlier one, so rows can be added
// or moved freely.
struct Built {
  const char* what;
  const char* method;
  std::vector<Value> args;
  // The size counts too: the message's WordCount must equal the number of words given here.
  Words words;
  // Fields as the script reads them: name, value.
  std::vector<std::pair<const char*, int64_t>> fields;
};

// Reads each message in two independent ways, as raw words and as named fields, so an error in
// packing can't be hidden by the same error in unpacking.
TEST_F(MessageTest, BuildersMakeTheWordsAndTheFieldsReadBack) {
  // In the first row 0x41923C03 is type 4, group 1, status 0x92, note 0x3C and attribute type 3;
  // 0xC0001234 is the 16-bit velocity, then the attribute data. A field the message doesn't have
  // reads as 0, such as Velocity of a poly pressure. The lowest bit of a program change's first
  // word is BankValid. The 14-bit values have their low seven bits first: 0x00, 0x40 is 0x40 << 7
  // = 0x2000, and 0x10, 0x20 is 0x1000 + 0x10 = 0x1010.
  const std::vector<Built> table = {
      {"MIDI 2.0 note-on",
       "NoteOn",
       {1, 2, 60, 0xC000, 3, 0x1234},
       {0x41923C03, 0xC0001234},
       {{"MessageType", 4},
        {"Group", 1},
        {"Status", 0x92},
        {"Channel", 2},
        {"Note", 60},
        {"Velocity", 0xC000},
        {"AttributeType", 3},
        {"AttributeData", 0x1234},
        {"Index", 0},
        {"Program", 0}}},
      {"MIDI 2.0 note-off",
       "NoteOff",
       {0, 0, 60, 0x8000, 0, 0},
       {0x40803C00, 0x80000000},
       {{"Status", 0x80}, {"Velocity", 0x8000}}},
      {"poly pressure",
       "PolyPressure",
       {0, 0, 60, U32(5)},
       {0x40A03C00, 5},
       {{"Note", 60}, {"Value", 5}, {"Velocity", 0}}},
      {"control change",
       "ControlChange",
       {0, 5, 74, U32(0x80000000)},
       {0x40B54A00, 0x80000000},
       {{"Status", 0xB5}, {"Index", 74}, {"Value", 0x80000000}, {"Note", 0}}},
      {"program change with a bank",
       "ProgramChange",
       {2, 0, 10, true, 1, 2},
       {0x42C00001, 0x0A000102},
       {{"Program", 10}, {"BankValid", 1}, {"BankMSB", 1}, {"BankLSB", 2}, {"Value", 0}}},
      {"program change without a bank",
       "ProgramChange",
       {0, 0, 10, false, 0, 0},
       {0x40C00000, 0x0A000000},
       {{"Program", 10}, {"BankValid", 0}}},
      {"channel pressure", "ChannelPressure", {0, 15, U32(9)}, {0x40DF0000, 9}, {{"Value", 9}}},
      {"pitch bend",
       "PitchBend",
       {0, 0, U32(0x80000000)},
       {0x40E00000, 0x80000000},
       {{"Value", 0x80000000}}},
      {"registered controller",
       "RegisteredController",
       {0, 1, 0, 6, U32(0x12345678)},
       {0x40210006, 0x12345678},
       {{"Bank", 0}, {"Index", 6}, {"Value", 0x12345678}}},
      {"assignable controller",
       "AssignableController",
       {0, 1, 3, 4, U32(7)},
       {0x40310304, 7},
       {{"Bank", 3}, {"Index", 4}, {"Value", 7}}},
      {"per-note pitch bend",
       "PerNotePitchBend",
       {0, 0, 64, U32(0x80000000)},
       {0x40604000, 0x80000000},
       {{"Note", 64}, {"Value", 0x80000000}}},
      {"MIDI 1.0 note-on",
       "MIDI1ChannelVoice",
       {3, 0x91, 60, 100},
       {0x23913C64},
       {{"MessageType", 2},
        {"Group", 3},
        {"Status", 0x91},
        {"Channel", 1},
        {"Note", 60},
        {"Velocity", 100}}},
      {"MIDI 1.0 pitch bend: 14 bits",
       "MIDI1ChannelVoice",
       {0, 0xE0, 0x00, 0x40},
       {0x20E00040},
       {{"Value", 0x2000}}},
      {"song position",
       "System",
       {0, 0xF2, 0x10, 0x20},
       {0x10F21020},
       {{"MessageType", 1}, {"Status", 0xF2}, {"Value", 0x1010}, {"Channel", 0}}},
      {"timing clock", "System", {7, 0xF8, 0, 0}, {0x17F80000}, {{"Group", 7}, {"Status", 0xF8}}},
  };
  for (const Built& b : table) {
    SCOPED_TRACE(b.what);
    Obj m = Shared(b.method, b.args).o;
    // Ends the whole test, not just this row, when nothing was built: the checks below need a
    // message.
    ASSERT_TRUE(m);
    EXPECT_EQ(WordsOf(m), b.words);
    EXPECT_EQ(Get(m, "WordCount").i, static_cast<int64_t>(b.words.size()));
    for (const auto& [name, value] : b.fields) {
      const Value v = Get(m, name);
      // A script value keeps its content in the member that fits its kind, so each kind is brought
      // to int64_t before comparing. BankValid becomes 1 or 0, and 0x80000000 stays positive,
      // which it would not in a signed 32-bit integer.
      const int64_t got = v.kind == Value::Kind::Boolean  ? (v.b ? 1 : 0)
                          : v.kind == Value::Kind::UInt64 ? static_cast<int64_t>(v.u)
                                                          : v.i;
      EXPECT_EQ(got, value) << name;
    }
  }
}

// The top four bits of the first word alone decide the length: 0x30160102 is of type 3 and takes
// two words, 0xB0000000 is of type 0xB and takes three.
TEST_F(MessageTest, FromWordsTakesAsManyWordsAsTheTypeHas) {
  const std::vector<std::pair<uint32_t, size_t>> table = {
      {0x00100000, 1}, {0x10F80000, 1}, {0x20903C40, 1}, {0x30160102, 2},
      {0x40903C00, 2}, {0x50000000, 4}, {0x60000000, 1}, {0x80000000, 2},
      {0xB0000000, 3}, {0xD0000000, 4}, {0xF0000000, 4}};
  for (const auto& [w0, count] : table) {
    // Four words are offered whatever the type needs, each filler different, so a word too many,
    // too few or out of order shows in the comparison.
    Obj m = FromWords({w0, 0x11111111, 0x22222222, 0x33333333});
    Words want = {w0, 0x11111111, 0x22222222, 0x33333333};
    // Cuts the tail off. No count in the table is above 4, so this never appends zeros.
    want.resize(count);
    EXPECT_EQ(WordsOf(m), want) << std::hex << w0;
  }
  // Past the end, and a message made with New, which is empty.
  Obj m = FromWords({0x20903C40});
  // Word counts from 0, so index 1 is the first one past the end of this one-word message. The
  // call goes through the host directly because the result carries the exception to look at.
  host::Result r = H().Call(m, "Word", {Value(1)});
  ASSERT_TRUE(r.exception);
  EXPECT_EQ(r.exception->className, "OutOfBoundsException");
  Obj empty = Make("MidiUMPMessageVKT");
  EXPECT_EQ(Get(empty, "WordCount").i, 0);
  EXPECT_EQ(Get(empty, "Status").i, 0);
  EXPECT_TRUE(H().Call(empty, "Word", {Value(0)}).exception);
  // Starts as false, so the check below holds only if the call reports nil itself.
  bool nil = false;
  MIDI1Bytes(empty, &nil);
  EXPECT_TRUE(nil);
}

// Every builder checks each argument against its field: an argument outside it raises, names
// the argument, and builds nothing.
TEST_F(MessageTest, ArgumentsOutsideTheirFieldRaiseAndBuildNothing) {
  // A call that must be refused, with the name of the offending parameter as the exception's
  // message spells it.
  struct Bad {
    const char* method;
    std::vector<Value> args;
    const char* param;
  };
  // Each row has a single wrong argument, so the name in the message is unambiguous. Many values
  // are the first ones past the field: 16 for four bits, 128 for seven, 256 for eight, 65536 for
  // sixteen. ScaleUp also refuses a value wider than fromBits (0x80 needs eight bits, not seven)
  // and a toBits below fromBits; ScaleDown refuses a toBits above fromBits. The FromMIDI1Bytes
  // rows pass a nil block and must still raise, so group and protocol are checked before the block
  // is found to be nil.
  const std::vector<Bad> table = {
      {"NoteOn", {16, 0, 60, 100, 0, 0}, "group"},
      {"NoteOn", {0, 16, 60, 100, 0, 0}, "channel"},
      {"NoteOn", {0, 0, 128, 100, 0, 0}, "note"},
      {"NoteOn", {0, 0, 60, 65536, 0, 0}, "velocity"},
      {"NoteOff", {0, 0, 60, -1, 0, 0}, "velocity"},
      {"NoteOff", {0, 0, 60, 0, 256, 0}, "attributeType"},
      {"NoteOff", {0, 0, 60, 0, 0, 65536}, "attributeData"},
      {"ControlChange", {0, 0, 128, U32(0)}, "index"},
      {"PolyPressure", {0, -1, 60, U32(0)}, "channel"},
      {"ProgramChange", {0, 0, 128, false, 0, 0}, "program"},
      {"ProgramChange", {0, 0, 0, true, 128, 0}, "bankMSB"},
      {"ProgramChange", {0, 0, 0, true, 0, 128}, "bankLSB"},
      {"RegisteredController", {0, 0, 128, 0, U32(0)}, "bank"},
      {"AssignableController", {0, 0, 0, 128, U32(0)}, "index"},
      {"PerNotePitchBend", {0, 0, 200, U32(0)}, "note"},
      {"ChannelPressure", {99, 0, U32(0)}, "group"},
      {"MIDI1ChannelVoice", {0, 0x7F, 0, 0}, "status"},
      {"MIDI1ChannelVoice", {0, 0xF0, 0, 0}, "status"},
      {"MIDI1ChannelVoice", {0, 0x90, 0, 128}, "data2"},
      {"System", {0, 0xF0, 0, 0}, "status"},
      {"System", {0, 0xF7, 0, 0}, "status"},
      {"System", {0, 0xF1, 128, 0}, "data1"},
      {"FromMIDI1Bytes", {0, Value(nullptr), 3}, "protocol"},
      {"FromMIDI1Bytes", {16, Value(nullptr), 1}, "group"},
      {"SysEx7", {0, Value(nullptr)}, "data"},  // replaced below by a block with a status byte
      {"ScaleUp", {U32(0x80), 7, 16}, "value"},
      {"ScaleUp", {U32(0), 8, 7}, "toBits"},
      {"ScaleUp", {U32(0), 0, 7}, "fromBits"},
      {"ScaleDown", {U32(0), 7, 8}, "toBits"},
      {"ScaleDown", {U32(0), 33, 8}, "fromBits"},
  };
  // Copied, not referenced: the table is const and the SysEx7 row gets its data replaced.
  for (Bad b : table) {
    // The 0x90 stands between data bytes of one message. SysEx7 must refuse it, whereas
    // FromMIDI1Bytes takes a status byte there as the end of the system-exclusive.
    if (std::string(b.method) == "SysEx7") b.args[1] = Block({0xF0, 0x01, 0x90, 0x02, 0xF7});
    SCOPED_TRACE(std::string(b.method) + " " + b.param);
    host::Result r = H().CallShared("MidiUMPMessageVKT", b.method, b.args);
    ASSERT_TRUE(r.exception);
    EXPECT_EQ(r.exception->className, "OutOfBoundsException");
    // Looks for the parameter and the method together, and leaves the rest of the text free to
    // change.
    EXPECT_NE(r.exception->message.find(std::string("The parameter ") + b.param + " to method " +
                                        b.method),
              std::string::npos)
        << r.exception->message;
    // The builders return an object or array, so a refused call gives nil; the two scaling methods
    // return a number, so theirs may be 0.
    EXPECT_TRUE(r.value.IsNil() || (r.value.kind == Value::Kind::UInt64 && r.value.u == 0));
  }
  // A nil block is no error: nothing to translate.
  EXPECT_TRUE(Shared("FromMIDI1Bytes", {0, Value(nullptr), 2}).IsNil());
  // The same nil block as above, now with nothing else wrong, gives nil without an exception.
  EXPECT_TRUE(Shared("SysEx7", {0, Value(nullptr)}).IsNil());
}

// The scaling document's rule and values: min-center-max up (0 stays 0, the center stays the
// center, the maximum becomes the maximum, the values above the center repeat their lower bits),
// a plain shift down.
TEST_F(MessageTest, ScalingGivesTheScalingDocumentsValues) {
  // from and to are widths in bits, and up is what ScaleUp must make of value. The same row also
  // serves the way back with the widths swapped.
  struct Case {
    uint32_t value;
    int from, to;
    uint32_t up;
  };
  // 0x41 from 7 to 16 bits: shifted left by 9 it is 0x8200, and since it is above the center 0x40
  // its lower six bits, 000001, fill the nine free bits as 000001000, giving 0x8208. 0x3F lies
  // below the center and is just shifted, to 0x7E00. From 14 to 32 bits, 0x3F80 becomes 0xFE000000
  // with its lower 13 bits repeated into the 18 free ones, 0xFE03F01F. Equal widths leave the
  // value as it is.
  const std::vector<Case> up = {
      {0x00, 7, 16, 0x0000},        {0x01, 7, 16, 0x0200},        {0x3F, 7, 16, 0x7E00},
      {0x40, 7, 16, 0x8000},        {0x41, 7, 16, 0x8208},        {0x7E, 7, 16, 0xFDF7},
      {0x7F, 7, 16, 0xFFFF},        {0x00, 7, 32, 0x00000000},    {0x40, 7, 32, 0x80000000},
      {0x7F, 7, 32, 0xFFFFFFFF},    {0x2000, 14, 32, 0x80000000}, {0x3FFF, 14, 32, 0xFFFFFFFF},
      {0x3F80, 14, 32, 0xFE03F01F}, {0x7F, 7, 14, 0x3FFF},        {0x40, 7, 7, 0x40},
  };
  for (const Case& c : up) {
    SCOPED_TRACE(std::to_string(c.value) + " " + std::to_string(c.from) + "->" +
                 std::to_string(c.to));
    // The result is read from u, as the scaling methods return an unsigned number.
    EXPECT_EQ(Shared("ScaleUp", {U32(c.value), c.from, c.to}).u, c.up);
    // Down undoes up.
    EXPECT_EQ(Shared("ScaleDown", {U32(c.up), c.to, c.from}).u, c.value);
  }
  EXPECT_EQ(Shared("ScaleDown", {U32(0xFFFF), 16, 7}).u, 0x7Fu);
  // 0x01FF is one below 0x0200, the scaled value of 1. It must give 0, which shows that scaling
  // down cuts the low bits off and doesn't round.
  EXPECT_EQ(Shared("ScaleDown", {U32(0x01FF), 16, 7}).u, 0x00u);
  EXPECT_EQ(Shared("ScaleDown", {U32(0xFFFFFFFF), 32, 14}).u, 0x3FFFu);
}

// One run of MIDI 1.0 bytes and the words expected from it in each protocol, those of all messages
// joined in order.
struct Translation {
  const char* what;
  Bytes bytes;
  Words midi1;  // for a port of protocol 1
  Words midi2;  // for a port of protocol 2
};

// Protocol 1 repacks each message and keeps its values. Protocol 2 also scales them, and folds
// bank selects and parameter selections into the message they belong to, so several input messages
// may give one.
TEST_F(MessageTest, FromMIDI1BytesTranslatesAsForAPortOfEachProtocol) {
  // For protocol 2, bank select 5 and 3 make no words of their own but return in 0x40C00001,
  // 0x07000503. Data entry 0x40 with LSB 0 is 0x40 << 7 = 0x2000, scaled to 0x80000000. An MSB
  // waits for its LSB, so it can come out after later messages. In 0x30160102 the digit 1 marks a
  // start and 6 counts the data bytes; 0 marks a complete message and 3 an end. Real time
  // overtakes the system-exclusive around it, as the packet there isn't finished yet.
  const std::vector<Translation> table = {
      {"note-on of velocity 0: kept in 1.0, a note-off of 0x8000 in 2.0",
       {0x90, 0x3C, 0x00},
       {0x20903C00},
       {0x40803C00, 0x80000000}},
      {"running status, velocities scaled up",
       {0x90, 0x3C, 0x7F, 0x3C, 0x40},
       {0x20903C7F, 0x20903C40},
       {0x40903C00, 0xFFFF0000, 0x40903C00, 0x80000000}},
      {"note-off velocity", {0x85, 0x30, 0x01}, {0x20853001}, {0x40853000, 0x02000000}},
      {"bank select into the program change",
       {0xB0, 0x00, 0x05, 0xB0, 0x20, 0x03, 0xC0, 0x07},
       {0x20B00005, 0x20B02003, 0x20C00700},
       {0x40C00001, 0x07000503}},
      {"a program change without a bank select",
       {0xC1, 0x07},
       {0x20C10700},
       {0x40C10000, 0x07000000}},
      {"RPN 0/0 (pitch bend sensitivity) is zero-extended",
       {0xB0, 0x65, 0x00, 0x64, 0x00, 0x06, 0x02, 0x26, 0x00},
       {0x20B06500, 0x20B06400, 0x20B00602, 0x20B02600},
       {0x40200000, 0x04000000}},
      {"RPN 0/1 (fine tuning) is scaled",
       {0xB0, 0x65, 0x00, 0x64, 0x01, 0x06, 0x40, 0x26, 0x00},
       {0x20B06500, 0x20B06401, 0x20B00640, 0x20B02600},
       {0x40200001, 0x80000000}},
      {"an NRPN MSB alone goes at the end with LSB 0",
       {0xB3, 0x63, 0x01, 0x62, 0x02, 0x06, 0x7F},
       {0x20B36301, 0x20B36202, 0x20B3067F},
       {0x40330102, 0xFE03F01F}},
      {"a second data entry MSB sends the first",
       {0xB0, 0x65, 0x00, 0x64, 0x01, 0x06, 0x40, 0x06, 0x7F, 0x26, 0x7F},
       {0x20B06500, 0x20B06401, 0x20B00640, 0x20B0067F, 0x20B0267F},
       {0x40200001, 0x80000000, 0x40200001, 0xFFFFFFFF}},
      {"data entry with no parameter selected is a control change",
       {0xB0, 0x06, 0x40},
       {0x20B00640},
       {0x40B00600, 0x80000000}},
      {"pitch bend scaled 14 to 32 bits",
       {0xE0, 0x00, 0x40, 0xE0, 0x7F, 0x7F},
       {0x20E00040, 0x20E07F7F},
       {0x40E00000, 0x80000000, 0x40E00000, 0xFFFFFFFF}},
      {"channel and poly pressure",
       {0xD2, 0x40, 0xA2, 0x3C, 0x7F},
       {0x20D24000, 0x20A23C7F},
       {0x40D20000, 0x80000000, 0x40A23C00, 0xFFFFFFFF}},
      {"system-exclusive in packets of six bytes",
       {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7},
       {0x30160102, 0x03040506, 0x30310700, 0x00000000},
       {0x30160102, 0x03040506, 0x30310700, 0x00000000}},
      {"system-exclusive of six bytes is one complete packet",
       {0xF0, 1, 2, 3, 4, 5, 6, 0xF7},
       {0x30060102, 0x03040506},
       {0x30060102, 0x03040506}},
      {"a status byte ends system-exclusive as F7 would",
       {0xF0, 0x01, 0x90, 0x3C, 0x40},
       {0x30010100, 0x00000000, 0x20903C40},
       {0x30010100, 0x00000000, 0x40903C00, 0x80000000}},
      {"real time inside system-exclusive goes out at once",
       {0xF0, 0x01, 0x02, 0xF8, 0x03, 0xF7},
       {0x10F80000, 0x30030102, 0x03000000},
       {0x10F80000, 0x30030102, 0x03000000}},
      {"a data entry MSB waiting at the end goes after what followed it",
       {0xB0, 0x65, 0x00, 0x64, 0x01, 0x06, 0x40, 0xF0, 0x01, 0xF7},
       {0x20B06500, 0x20B06401, 0x20B00640, 0x30010100, 0x00000000},
       {0x30010100, 0x00000000, 0x40200001, 0x80000000}},
      {"system-exclusive still open at the end goes as a start",
       {0xF0, 0x01, 0x02},
       {0x30120102, 0x00000000},
       {0x30120102, 0x00000000}},
      {"real time inside a message changes nothing",
       {0x90, 0xF8, 0x3C, 0xFE, 0x40},
       {0x10F80000, 0x10FE0000, 0x20903C40},
       {0x10F80000, 0x10FE0000, 0x40903C00, 0x80000000}},
      {"system common: MTC, song position, song select, tune request",
       {0xF1, 0x12, 0xF2, 0x10, 0x20, 0xF3, 0x05, 0xF6},
       {0x10F11200, 0x10F21020, 0x10F30500, 0x10F60000},
       {0x10F11200, 0x10F21020, 0x10F30500, 0x10F60000}},
      {"system common ends running status",
       {0x90, 0x3C, 0x40, 0xF6, 0x3C, 0x40},
       {0x20903C40, 0x10F60000},
       {0x40903C00, 0x80000000, 0x10F60000}},
      {"dropped: stray data, undefined statuses, a stray F7, an unfinished message",
       {0x3C, 0x40, 0xF4, 0xF5, 0xF9, 0xFD, 0xF7, 0x90, 0x3C},
       {},
       {}},
  };
  // Each call must start with no bank, parameter or running status left from an earlier one: the
  // row for data entry with no parameter selected uses channel 0, where rows before it selected
  // parameters.
  for (const Translation& t : table) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(Translate(t.bytes, 1), t.midi1);
    EXPECT_EQ(Translate(t.bytes, 2), t.midi2);
  }
  // The group goes into every message.
  EXPECT_EQ(Translate({0xC0, 0x10, 0xF8}, 1, 5), (Words{0x25C01000, 0x15F80000}));
}

// The way back, one message at a time. It loses precision, as 2.0 values are shifted down, and
// some messages have no MIDI 1.0 form and give nil.
TEST_F(MessageTest, ToMIDI1BytesGivesTheBytesAMIDI1ReaderGets) {
  struct Case {
    const char* what;
    Words words;
    // Kept apart from the bytes, so that nil isn't confused with an empty block.
    bool nil;
    Bytes bytes;
  };
  // Velocity 0x0100 shifted down by 9 is 0, and a MIDI 1.0 note-on of velocity 0 means note-off,
  // so 1 is sent instead; a message already in 1.0 form keeps its 0. For the registered controller
  // 0x12345678 >> 18 is 0x48D, sent as MSB 9 and LSB 0x0D. A system-exclusive start gives F0 but
  // no F7, so that the bytes of successive packets can be joined. A packet holds at most six data
  // bytes, so a count of seven gives nil.
  const std::vector<Case> table = {
      {"MIDI 1.0 note-on, velocity 0 kept", {0x20903C00}, false, {0x90, 0x3C, 0x00}},
      {"MIDI 1.0 program change: two bytes", {0x20C10700}, false, {0xC1, 0x07}},
      {"2.0 note-on shifted down", {0x40903C00, 0xFFFF0000}, false, {0x90, 0x3C, 0x7F}},
      {"2.0 note-on shifting to 0 stays a note-on",
       {0x40903C00, 0x01000000},
       false,
       {0x90, 0x3C, 0x01}},
      {"2.0 note-on of velocity 0", {0x40903C00, 0x00000000}, false, {0x90, 0x3C, 0x01}},
      {"2.0 note-off of 0x8000", {0x40803C00, 0x80000000}, false, {0x80, 0x3C, 0x40}},
      {"2.0 control change", {0x40B54A00, 0x80000000}, false, {0xB5, 0x4A, 0x40}},
      {"2.0 program change with its bank",
       {0x42C00001, 0x0A000102},
       false,
       {0xB0, 0x00, 0x01, 0xB0, 0x20, 0x02, 0xC0, 0x0A}},
      {"2.0 pitch bend", {0x40E00000, 0x80000000}, false, {0xE0, 0x00, 0x40}},
      {"registered controller: selection and data entry",
       {0x40210006, 0x12345678},
       false,
       {0xB1, 0x65, 0x00, 0xB1, 0x64, 0x06, 0xB1, 0x06, 0x09, 0xB1, 0x26, 0x0D}},
      {"assignable controller",
       {0x40310304, 0xFFFFFFFF},
       false,
       {0xB1, 0x63, 0x03, 0xB1, 0x62, 0x04, 0xB1, 0x06, 0x7F, 0xB1, 0x26, 0x7F}},
      {"system", {0x10F21020}, false, {0xF2, 0x10, 0x20}},
      {"sysex start", {0x30160102, 0x03040506}, false, {0xF0, 1, 2, 3, 4, 5, 6}},
      {"sysex complete", {0x30020102, 0x00000000}, false, {0xF0, 1, 2, 0xF7}},
      {"per-note pitch bend: no MIDI 1.0 form", {0x40604000, 0x80000000}, true, {}},
      {"per-note controller", {0x40003C01, 0x80000000}, true, {}},
      {"relative controller", {0x40400001, 0x00000001}, true, {}},
      {"utility no-op", {0x00000000}, true, {}},
      {"sysex of seven bytes is malformed", {0x30070102, 0x03040506}, true, {}},
      {"undefined system status", {0x10F40000}, true, {}},
      {"128-bit data", {0x50000000, 0, 0, 0}, true, {}},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    bool nil = false;
    const Bytes bytes = MIDI1Bytes(FromWords(c.words), &nil);
    EXPECT_EQ(nil, c.nil);
    EXPECT_EQ(bytes, c.bytes);
  }
}

// SysEx7 accepts the data with or without its F0 and F7, and the packets don't hold those two
// bytes.
TEST_F(MessageTest, SysEx7CutsOneMessageIntoPackets) {
  struct Case {
    Bytes data;
    Words words;
  };
  // Thirteen data bytes are two full packets of six and one left over, the shortest message that
  // needs a start, a continuation and an end.
  Bytes thirteen = {0xF0};
  for (uint8_t i = 1; i <= 13; ++i) thirteen.push_back(i);
  thirteen.push_back(0xF7);
  // The third digit group of the long message shows the sequence: 0x3016 starts, 0x3026 continues
  // and 0x3031 ends with one byte. No data at all still makes one complete packet with a count of
  // 0.
  const std::vector<Case> table = {
      {{}, {0x30000000, 0}},
      {{0xF0, 0xF7}, {0x30000000, 0}},
      {{0x7D, 0x01}, {0x30027D01, 0}},
      {{0xF0, 0x7D, 0x01, 0x02, 0x03, 0x04, 0x05, 0xF7}, {0x30067D01, 0x02030405}},
      {thirteen, {0x30160102, 0x03040506, 0x30260708, 0x090A0B0C, 0x30310D00, 0}},
  };
  for (const Case& c : table) EXPECT_EQ(WordsOfAll(Shared("SysEx7", {0, Block(c.data)})), c.words);
  // And back: the packets give the bytes again, with F0 and F7.
  Bytes joined;
  // The order of the array matters: F0 comes from the first packet and F7 from the last, so the
  // joined bytes match only if the packets are in sequence.
  for (const Obj& m : H().ArrayItems(Shared("SysEx7", {0, Block(thirteen)}).o)) {
    // Starts as true, so each packet must be reported as not nil by the call itself.
    bool nil = true;
    for (uint8_t b : MIDI1Bytes(m, &nil)) joined.push_back(b);
    EXPECT_FALSE(nil);
  }
  EXPECT_EQ(joined, thirteen);
}

}  // namespace
}  // namespace midi_test
