// The platform's thru-connection record and parameter sets, both ways, byte for byte: sets built
// as a script builds them are compared with records written byte by byte at the published
// offsets (read back from the platform), and such records, handed to the platform, are read
// back through the plugin field by field.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "thru_test.h"

namespace thru_test {
namespace {

class ThruRecordTest : public ThruTest {
 protected:
  void SetUp() override {
    ThruTest::SetUp();
    setup_ = pf::Default();
    uidLoopSrc_ = UniqueID(setup_.loopbackSource);
    uidExtSrc_ = UniqueID(setup_.externalSource);
    uidLoopDst_ = UniqueID(setup_.loopbackDestination);
    uidExtDst_ = UniqueID(setup_.externalDestination);
  }

  // A record with something in every field the parameter set represents, and the platform's
  // own codes where they mean something. As read back, the platform names the endpoint of an
  // entry given by unique ID only by its reference too.
  Record FullRecord(bool readBack = false) {
    Record r(3, 2);
    r.U32(rec::kNumSources, 3);
    r.Source(0, setup_.loopbackSource, uidLoopSrc_);
    r.Source(1, readBack ? setup_.externalSource : 0, uidExtSrc_);  // named by unique ID only
    r.Source(2, setup_.externalSource, uidExtSrc_);
    r.U32(rec::kNumDestinations, 2);
    r.Destination(0, setup_.externalDestination, uidExtDst_);
    r.Destination(1, setup_.loopbackDestination, uidLoopDst_);
    for (size_t i = 0; i < 16; ++i) r.U8(rec::kChannelMap + i, static_cast<uint8_t>(15 - i));
    r.U8(rec::kChannelMap + 2, 0xFF);
    r.U8(rec::kLowVelocity, 1);
    r.U8(rec::kHighVelocity, 200);
    r.U8(rec::kLowNote, 0x80);
    r.U8(rec::kHighNote, 0xFF);
    r.Transform(rec::kNoteNumber, kAdd, -1);
    // velocity: kind 0, param 0 is no transform
    r.Transform(rec::kKeyPressure, 0, 5);
    r.Transform(rec::kChannelPressure, kMapValue, 1);
    r.Transform(rec::kProgramChange, 0xFFFF, 32767);
    r.Transform(rec::kPitchBend, kMinValue, -32768);
    r.U8(rec::kFilterOutSysEx, 1);
    r.U8(rec::kFilterOutBeatClock, 1);
    r.U8(rec::kFilterOutTuneRequest, 0xFF);
    r.U8(rec::kFilterOutAllControls, 1);
    r.Control(0, k7Bit, k7Bit, 7, kFilterOut, 0);
    r.Control(1, k14Bit, 3, 0xFFFF, kMapControl, -2);
    r.Control(2, 5, 4, 300, kScale, 0x1000);
    for (size_t j = 0; j < 128; ++j) {
      r.U8(r.MapAt(3, 0) + j, static_cast<uint8_t>(j * 2));
      r.U8(r.MapAt(3, 1) + j, static_cast<uint8_t>(255 - j));
    }
    return r;
  }

  void ExpectEntry(const Value& entry, MIDIEndpointRef ref, int64_t uid) {
    ASSERT_TRUE(entry.o);
    EXPECT_EQ(IntOf(entry.o, "UniqueID"), uid);
    Value endpoint = Get(entry.o, "Endpoint");
    if (ref == 0) {
      EXPECT_TRUE(endpoint.IsNil());
      return;
    }
    ASSERT_TRUE(endpoint.o);
    EXPECT_TRUE(H().IsA(endpoint.o, "MidiEndpointVKT"));
    EXPECT_EQ(HandleOf(endpoint.o), ref);
    EXPECT_EQ(Lasterror(endpoint.o), 0);
    EXPECT_EQ(Byte(endpoint.o, midi_test::kOwnsEndpointOffset), 0);  // never disposed by us
  }
  void ExpectTransform(const Obj& p, const char* name, int64_t kind, int64_t param) {
    Value t = Get(p, name);
    ASSERT_TRUE(t.o) << name;
    EXPECT_EQ(IntOf(t.o, "Transform"), kind) << name;
    EXPECT_EQ(IntOf(t.o, "Parameter"), param) << name;
  }
  void ExpectControl(const Obj& p, int64_t i, std::vector<int64_t> fields) {
    Value c = At(p, "ControlTransform", i);
    ASSERT_TRUE(c.o) << i;
    const char* names[] = {"ControlType", "RemappedControlType", "ControlNumber", "Transform",
                           "Parameter"};
    for (size_t k = 0; k < 5; ++k) EXPECT_EQ(IntOf(c.o, names[k]), fields[k]) << i << names[k];
  }

  pf::DefaultSetup setup_{};
  SInt32 uidLoopSrc_ = 0, uidExtSrc_ = 0, uidLoopDst_ = 0, uidExtDst_ = 0;
};

TEST_F(ThruRecordTest, UntouchedSetEncodesAsZeroRecord) {
  Obj p = Params();
  EXPECT_EQ(Encoded(p), std::vector<uint8_t>(rec::kFixedSize, 0));
}

// Every field at once, each with a value that shows truncation, packing or order.
TEST_F(ThruRecordTest, FullSetEncodesByteForByte) {
  Obj p = Params();
  // Counts are never read: the record's counts are the numbers of non-nil entries.
  SetOk(p, "SourcesCount", Value(5));
  SetOk(p, "DestinationsCount", Value(-3));
  SetOk(p, "ControlTransformsCount", Value(99));
  SetOk(p, "MapsCount", Value(0));
  // Sources 0 and 2 with a gap, packed; an entry without Endpoint goes by its unique ID (and
  // reads back from the platform with the endpoint it found); only the low 32 bits of a UniqueID
  // are written.
  AssignOk(p, "Source", 0, Value(Entry(setup_.loopbackSource, uidLoopSrc_)));
  AssignOk(p, "Source", 2, Value(Entry(0, uidExtSrc_)));
  AssignOk(p, "Source", 7, Value(Entry(setup_.externalSource, uidExtSrc_ + (int64_t{1} << 32))));
  AssignOk(p, "Destination", 7, Value(Entry(setup_.loopbackDestination, uidLoopDst_)));
  for (int64_t i = 0; i < 16; ++i) AssignOk(p, "ChannelMap", i, Value((i + 1) % 16));
  AssignOk(p, "ChannelMap", 9, Value(255));
  SetOk(p, "LowNote", Value(300));  // 44
  SetOk(p, "HighNote", Value(100));
  SetOk(p, "LowVelocity", Value(-1));      // 255
  SetOk(p, "HighVelocity", Value(0x17F));  // 0x7F
  SetOk(p, "NoteNumber", Value(Transform(kAdd, -1)));
  // Velocity stays nil; a transform of kind 0 with parameter 0 is written as no transform.
  SetOk(p, "KeyPressure", Value(Transform(0, 0)));
  SetOk(p, "ChannelPressure", Value(Transform(kScale, 0x1000)));
  SetOk(p, "ProgramChange", Value(Transform(0x10008, 70000)));  // 8, 4464
  SetOk(p, "PitchBend", Value(Transform(kMaxValue, -32768)));
  SetOk(p, "FilterOutSysEx", Value(1));
  SetOk(p, "FilterOutMTC", Value(0x101));  // 1
  SetOk(p, "FilterOutTuneRequest", Value(2));
  SetOk(p, "FilterOutAllControls", Value(1));
  // Control transforms and maps wherever they sit: appended in index order.
  AssignOk(p, "ControlTransform", 15, Value(Control(0, 0, 1, kAdd, -1)));
  AssignOk(p, "ControlTransform", 3, Value(Control(k7Bit, k7Bit, 7, kFilterOut, 0)));
  AssignOk(p, "ControlTransform", 9, Value(Control(0x101, 0x102, 70000, kMapControl, 10)));
  AssignOk(p, "Map", 5, Value(ValueMap([](int64_t j) { return j; })));
  AssignOk(p, "Map", 0, Value(ValueMap([](int64_t j) { return 300 + j; })));

  Record r(3, 2);
  r.U32(rec::kNumSources, 3);
  r.Source(0, setup_.loopbackSource, uidLoopSrc_);
  r.Source(1, setup_.externalSource, uidExtSrc_);
  r.Source(2, setup_.externalSource, uidExtSrc_);
  r.U32(rec::kNumDestinations, 1);
  r.Destination(0, setup_.loopbackDestination, uidLoopDst_);
  for (size_t i = 0; i < 16; ++i) r.U8(rec::kChannelMap + i, static_cast<uint8_t>((i + 1) % 16));
  r.U8(rec::kChannelMap + 9, 255);
  r.U8(rec::kLowNote, 44);
  r.U8(rec::kHighNote, 100);
  r.U8(rec::kLowVelocity, 255);
  r.U8(rec::kHighVelocity, 0x7F);
  r.Transform(rec::kNoteNumber, kAdd, -1);
  r.Transform(rec::kChannelPressure, kScale, 0x1000);
  r.Transform(rec::kProgramChange, 8, 4464);
  r.Transform(rec::kPitchBend, kMaxValue, -32768);
  r.U8(rec::kFilterOutSysEx, 1);
  r.U8(rec::kFilterOutMTC, 1);
  r.U8(rec::kFilterOutTuneRequest, 2);
  r.U8(rec::kFilterOutAllControls, 1);
  r.Control(0, k7Bit, k7Bit, 7, kFilterOut, 0);
  r.Control(1, 1, 2, 4464, kMapControl, 10);
  r.Control(2, 0, 0, 1, kAdd, -1);
  for (size_t j = 0; j < 128; ++j) {
    r.U8(r.MapAt(3, 0) + j, static_cast<uint8_t>(300 + j));
    r.U8(r.MapAt(3, 1) + j, static_cast<uint8_t>(j));
  }
  EXPECT_EQ(Encoded(p), r.bytes);
}

TEST_F(ThruRecordTest, SizeFollowsTheEntriesThatAreSet) {
  struct Case {
    std::vector<int64_t> controls, maps;  // entry indexes that are set
  };
  const Case cases[] = {{{}, {5}}, {{0}, {}}, {{15, 0, 7}, {2, 14}}, {{}, {0, 1, 2, 3}}};
  for (const Case& c : cases) {
    Obj p = Params();
    Record r(c.controls.size(), c.maps.size());
    for (int64_t i : c.controls) AssignOk(p, "ControlTransform", i, Value(Control(0, 0, i, 0, 0)));
    for (int64_t i : c.maps) AssignOk(p, "Map", i, Value(ValueMap([i](int64_t) { return i; })));
    std::vector<int64_t> controls = c.controls, maps = c.maps;
    std::sort(controls.begin(), controls.end());
    std::sort(maps.begin(), maps.end());
    for (size_t k = 0; k < controls.size(); ++k)
      r.Control(k, 0, 0, static_cast<uint16_t>(controls[k]), 0, 0);
    for (size_t k = 0; k < maps.size(); ++k) {
      for (size_t j = 0; j < 128; ++j)
        r.U8(r.MapAt(controls.size(), k) + j, static_cast<uint8_t>(maps[k]));
    }
    EXPECT_EQ(Encoded(p), r.bytes) << c.controls.size() << " controls, " << maps.size();
  }
}

TEST_F(ThruRecordTest, FullRecordDecodesFieldByField) {
  Obj p = Decoded(FullRecord());
  ASSERT_TRUE(p);
  EXPECT_EQ(IntOf(p, "SourcesCount"), 3);
  ExpectEntry(At(p, "Source", 0), setup_.loopbackSource, uidLoopSrc_);
  ExpectEntry(At(p, "Source", 1), setup_.externalSource, uidExtSrc_);  // found by its unique ID
  ExpectEntry(At(p, "Source", 2), setup_.externalSource, uidExtSrc_);
  for (int64_t i = 3; i < 8; ++i) EXPECT_TRUE(At(p, "Source", i).IsNil()) << i;
  EXPECT_EQ(IntOf(p, "DestinationsCount"), 2);
  ExpectEntry(At(p, "Destination", 0), setup_.externalDestination, uidExtDst_);
  ExpectEntry(At(p, "Destination", 1), setup_.loopbackDestination, uidLoopDst_);
  for (int64_t i = 2; i < 8; ++i) EXPECT_TRUE(At(p, "Destination", i).IsNil()) << i;
  for (int64_t i = 0; i < 16; ++i) EXPECT_EQ(At(p, "ChannelMap", i).i, i == 2 ? 255 : 15 - i) << i;
  EXPECT_EQ(IntOf(p, "LowVelocity"), 1);
  EXPECT_EQ(IntOf(p, "HighVelocity"), 200);
  EXPECT_EQ(IntOf(p, "LowNote"), 0x80);
  EXPECT_EQ(IntOf(p, "HighNote"), 0xFF);
  ExpectTransform(p, "NoteNumber", kAdd, -1);
  EXPECT_TRUE(Get(p, "Velocity").IsNil());
  ExpectTransform(p, "KeyPressure", 0, 5);
  ExpectTransform(p, "ChannelPressure", kMapValue, 1);
  ExpectTransform(p, "ProgramChange", 0xFFFF, 32767);
  ExpectTransform(p, "PitchBend", kMinValue, -32768);
  EXPECT_EQ(IntOf(p, "FilterOutSysEx"), 1);
  EXPECT_EQ(IntOf(p, "FilterOutMTC"), 0);
  EXPECT_EQ(IntOf(p, "FilterOutBeatClock"), 1);
  EXPECT_EQ(IntOf(p, "FilterOutTuneRequest"), 0xFF);
  EXPECT_EQ(IntOf(p, "FilterOutAllControls"), 1);
  EXPECT_EQ(IntOf(p, "ControlTransformsCount"), 3);
  ExpectControl(p, 0, {k7Bit, k7Bit, 7, kFilterOut, 0});
  ExpectControl(p, 1, {k14Bit, 3, 0xFFFF, kMapControl, -2});
  ExpectControl(p, 2, {5, 4, 300, kScale, 0x1000});
  for (int64_t i = 3; i < 16; ++i) EXPECT_TRUE(At(p, "ControlTransform", i).IsNil()) << i;
  EXPECT_EQ(IntOf(p, "MapsCount"), 2);
  Obj m0 = At(p, "Map", 0).o, m1 = At(p, "Map", 1).o;
  ASSERT_TRUE(m0 && m1);
  for (int64_t j = 0; j < 128; ++j) {
    EXPECT_EQ(At(m0, "Value", j).i, (j * 2) & 0xFF) << j;
    EXPECT_EQ(At(m1, "Value", j).i, 255 - j) << j;
  }
  for (int64_t i = 2; i < 16; ++i) EXPECT_TRUE(At(p, "Map", i).IsNil()) << i;
  // The satellites are new objects held only by the set.
  EXPECT_EQ(m0.RefCount(), 2);
  p.reset();
  EXPECT_EQ(m0.RefCount(), 1);
}

// More control transforms than a set holds: the maps are still found after all of them.
TEST_F(ThruRecordTest, MapsFollowEveryControlTransformOfTheRecord) {
  Record r(20, 1);
  for (size_t k = 0; k < 20; ++k) r.Control(k, 0, 0, static_cast<uint16_t>(k + 1), kAdd, 0);
  for (size_t j = 0; j < 128; ++j) r.U8(r.MapAt(20, 0) + j, static_cast<uint8_t>(j ^ 0x55));
  Obj p = Decoded(r);
  ASSERT_TRUE(p);
  EXPECT_EQ(IntOf(p, "ControlTransformsCount"), 20);
  for (int64_t i = 0; i < 16; ++i) ExpectControl(p, i, {0, 0, i + 1, kAdd, 0});
  EXPECT_EQ(IntOf(p, "MapsCount"), 1);
  Obj m = At(p, "Map", 0).o;
  ASSERT_TRUE(m);
  for (int64_t j = 0; j < 128; ++j) EXPECT_EQ(At(m, "Value", j).i, j ^ 0x55) << j;
}

// Decoded and encoded again, a record comes back as the platform handed it out, apart from what
// the set does not represent (version, reserved bytes, entries beyond the counts: all zero
// anyway here).
TEST_F(ThruRecordTest, DecodedSetEncodesToTheSameRecord) {
  const Record r = FullRecord(true);
  Obj p = Decoded(r);
  ASSERT_TRUE(p);
  EXPECT_EQ(Encoded(p), r.bytes);
  // Through a connection's Parameter setter too.
  Obj c = Create(Params());
  ASSERT_FALSE(H().Set(c, "Parameter", Value(p)).exception);
  EXPECT_EQ(Lasterror(c), 0);
  EXPECT_EQ(PlatformRecord(HandleOf(c)), r.bytes);
  Call(c, "Close");
}

TEST_F(ThruRecordTest, EncodingAndDecodingTrace) {
  Obj p = Params();
  AssignOk(p, "Source", 0, Value(Entry(setup_.loopbackSource, uidLoopSrc_)));
  Obj c = Make("MidiThruConnectionVKT");
  // Each member and lines its trace holds in this order, among others.
  const std::string v = "VKT Debug: ";
  const trace::MemberLines cases[] = {
      {"Create",
       [&] {
         Call(c, "Create", {Value(nullptr), Value(p)});
       },
       {v + "MidiThruConnectionVKT.CreateConnection start", v + "CreateData", v + "size 204",
        v + "noteNumber 0", v + "pitchBend 0", v + "uniqueID " + std::to_string(uidLoopSrc_),
        v + "endpointRef " + std::to_string(setup_.loopbackSource), v + "numSources 1",
        v + "numDestinations 0", v + "numControlTransforms 0", v + "numMaps 0",
        v + "MidiThruConnectionVKT.CreateConnection end"}},
      {"Parameter",
       [&] { Get(c, "Parameter"); },
       {v + "MidiThruConnectionVKT.GetParams start", v + "sizeof MIDIThruConnectionParams 204",
        v + "MakeTransform", v + "MakeEndpoint", v + "MidiThruConnectionVKT.GetParams end"}},
  };
  for (const trace::MemberLines& k : cases) {
    EXPECT_TRUE(trace::LinesInOrder(trace::Traced(H(), k.run), k.lines)) << k.member;
  }
  Call(c, "Close");
}

}  // namespace
}  // namespace thru_test
