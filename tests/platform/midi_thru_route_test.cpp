// The thru router on its own: what each parameter does to the MIDI a connection routes, and MIDI
// parsed as it travels (running status, real-time bytes inside other messages, system-exclusive
// data spanning packets), with time stamps kept and the rest of a packet intact.
#include "../../platform/src/midi_thru_route.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "midi_fixture.h"
#include "thru_record.h"

using namespace midi_test;
using pf::midi::CheckThruRecord;
using pf::midi::RouteThruList;
using pf::midi::ThruParams;
using pf::midi::ThruStream;

namespace {

using Packet = std::pair<MIDITimeStamp, std::vector<UInt8>>;
using List = std::vector<Packet>;

// Packs the packets with the fixture's Packets builder and copies the finished list out as plain
// bytes. The length comes from Unpack, which reports how many bytes the list takes up, so the
// vector ends where the list ends and not at the builder's 65536-byte capacity. The copy is needed
// because pk is gone once this returns.
std::vector<UInt8> ListBytes(const List& in) {
  Packets pk(65536);
  for (const Packet& p : in) pk.Add(p.second, p.first);
  const auto* l = pk.List();
  const UInt8* b = reinterpret_cast<const UInt8*>(l);
  size_t size = 0;
  Unpack(l, &size);
  return std::vector<UInt8>(b, b + size);
}

// The packets of what a small list routes to: one list at most.
List UnpackBytes(const std::vector<std::vector<UInt8>>& out) {
  // This check does not stop the test, so when several lists come back the failure is recorded and
  // the first list is still compared. Output that may exceed one list has to be walked separately,
  // as ListsOutKeepToTheListLimit does.
  EXPECT_LE(out.size(), 1u);
  if (out.empty()) return {};
  return Unpack(reinterpret_cast<const MIDIPacketList*>(out[0].data()));
}

// Routes the lists one after the other through one stream, as one source's input.
std::vector<List> Route(const ThruRecord& r, const std::vector<List>& lists) {
  // The record passes through CheckThruRecord before any routing, which both proves it well formed
  // and fills params. RouteThruList works from those params and not from the raw record.
  ThruParams params;
  std::vector<UInt8> record = r.Bytes();
  EXPECT_EQ(CheckThruRecord(record.data(), record.size(), &params), 0);
  // One stream serves all the lists of a call, since running status, half-received messages and
  // open system-exclusive data live on from one list to the next. A stream made inside the loop
  // would break the cases that span lists. A new one per call keeps a case from inheriting what an
  // earlier case left unfinished.
  ThruStream stream;
  std::vector<List> out;
  for (const List& l : lists) {
    std::vector<UInt8> in = ListBytes(l);
    // One entry is pushed for each list in, even when nothing was routed, so result i belongs to
    // input list i and an empty entry shows that the list produced no output.
    out.push_back(UnpackBytes(RouteThruList(params, stream, in.data(), in.size())));
  }
  return out;
}

// One row of a routing table: set edits a default record, in is the data of a single packet, and
// want is the data expected back.
struct Case {
  const char* what;
  std::function<void(ThruRecord&)> set;
  std::vector<UInt8> in;
  std::vector<UInt8> want;  // empty: nothing goes out
};

// One packet in, at most one packet out, with the input's time stamp.
void RunTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    ThruRecord r;
    c.set(r);
    // The time stamp 42 is arbitrary but must not be lost: the expected packet below carries it
    // too, so a changed stamp fails the row just as changed data does.
    std::vector<List> got = Route(r, {{{42, c.in}}});
    ASSERT_EQ(got.size(), 1u);
    // Full filtering must yield no packets. A packet with no data in it would fail here, because
    // the list of packets would not be empty.
    if (c.want.empty()) {
      EXPECT_TRUE(got[0].empty()) << c.what;
      continue;
    }
    // Comparing whole lists also requires exactly one packet, so output split over two packets
    // fails even if the bytes are right.
    EXPECT_EQ(got[0], (List{{42, c.want}})) << c.what;
  }
}

auto Nothing = [](ThruRecord&) {};
auto Ident = [](int j) { return j; };

// Each filter is fed neighbours it must spare. The beat clock filter removes 0xF8, 0xFA, 0xFB and
// 0xFC but leaves 0xF6, 0xFE and the song position 0xF2. The time code filter removes 0xF1 with
// its data byte and the full frame starting 0xF0 0x7F, but not the sysex starting 0xF0 0x7E. In
// the sysex cut short, 0x90 ends the filtered data and is itself the start of a note that must
// survive.
TEST(ThruRouteTest, Filters) {
  RunTable({
      {"defaults change nothing",
       Nothing,
       {0x90, 60, 100, 0xB0, 7, 1, 0xF0, 1, 0xF7, 0xF8},
       {0x90, 60, 100, 0xB0, 7, 1, 0xF0, 1, 0xF7, 0xF8}},
      {"sysex",
       [](ThruRecord& r) { r.p.filterOutSysEx = 1; },
       {0x90, 60, 100, 0xF0, 1, 2, 0xF7, 0x80, 60, 0},
       {0x90, 60, 100, 0x80, 60, 0}},
      {"sysex cut short by a status byte",
       [](ThruRecord& r) { r.p.filterOutSysEx = 1; },
       {0xF0, 1, 2, 0x90, 60, 100},
       {0x90, 60, 100}},
      {"time code: quarter frames and full frames",
       [](ThruRecord& r) { r.p.filterOutMTC = 1; },
       {0xF1, 0x20, 0xF8, 0xF0, 0x7F, 0x7F, 0x01, 0x01, 0, 0, 0, 0, 0xF7, 0xF0, 0x7E, 0, 0xF7},
       {0xF8, 0xF0, 0x7E, 0, 0xF7}},
      {"beat clock",
       [](ThruRecord& r) { r.p.filterOutBeatClock = 1; },
       {0xF8, 0xFA, 0xFB, 0xFC, 0xF6, 0xFE, 0xF2, 1, 2},
       {0xF6, 0xFE, 0xF2, 1, 2}},
      {"tune request",
       [](ThruRecord& r) { r.p.filterOutTuneRequest = 1; },
       {0xF6, 0xF8, 0xF3, 4},
       {0xF8, 0xF3, 4}},
      {"all controls",
       [](ThruRecord& r) { r.p.filterOutAllControls = 1; },
       {0xB0, 7, 100, 0xC0, 5, 0xB1, 0x7B, 0},
       {0xC0, 5}},
      {"everything filtered: no packet",
       [](ThruRecord& r) { r.p.filterOutBeatClock = 1; },
       {0xF8, 0xF8},
       {}},
  });
}

// Both ends of a range are inclusive. A note-on with velocity 0 counts as a note-off, which is why
// note 6 passes a velocity range of 20 to 100 while note 1 at velocity 19 does not. The note
// range, unlike the velocity range, also applies to note-offs: 0x80 with note 65 is dropped when
// the high note is 64.
TEST(ThruRouteTest, NoteAndVelocityRanges) {
  RunTable({
      {"note range, notes and key pressure",
       [](ThruRecord& r) {
         r.p.lowNote = 60;
         r.p.highNote = 64;
       },
       {0x90, 59, 1, 0x90, 60, 1, 0x90, 64, 1, 0x90, 65, 1, 0xA0, 59, 9, 0xA0, 60, 9, 0x80, 65, 0},
       {0x90, 60, 1, 0x90, 64, 1, 0xA0, 60, 9}},
      {"inverted range drops what lies inside",
       [](ThruRecord& r) {
         // With low above high the test turns round: 60 to 64, both ends included, is dropped, and
         // 59 and 65 pass.
         r.p.lowNote = 64;
         r.p.highNote = 60;
       },
       {0x90, 59, 1, 0x90, 60, 1, 0x90, 64, 1, 0x90, 65, 1},
       {0x90, 59, 1, 0x90, 65, 1}},
      {"no note range under a value map on note numbers",
       [](ThruRecord& r) {
         // A range of 60 to 60 would drop note 10 if it were applied. The note goes out as 11, so
         // a value map on note numbers takes the place of the range.
         r.p.lowNote = r.p.highNote = 60;
         r.p.noteNumber = Tr(kMIDITransform_MapValue, 0);
         r.Map([](int j) { return j + 1; });
       },
       {0x90, 10, 1},
       {0x90, 11, 1}},
      {"velocity range; note-offs always pass",
       [](ThruRecord& r) {
         r.p.lowVelocity = 20;
         r.p.highVelocity = 100;
       },
       {0x90, 1, 19, 0x90, 2, 20, 0x90, 3, 100, 0x90, 4, 101, 0x80, 5, 127, 0x90, 6, 0},
       {0x90, 2, 20, 0x90, 3, 100, 0x80, 5, 127, 0x90, 6, 0}},
      {"high velocity 0: no upper limit",
       [](ThruRecord& r) { r.p.lowVelocity = 10; },
       {0x90, 1, 127, 0x90, 2, 9},
       {0x90, 1, 127}},
      {"ranges leave other messages alone",
       [](ThruRecord& r) {
         // The limits are as tight as they can be, so that a range wrongly applied to the data
         // bytes of a controller, program, pressure or bend message would drop it.
         r.p.lowNote = r.p.highNote = 1;
         r.p.lowVelocity = 127;
       },
       {0xB0, 60, 1, 0xC0, 60, 0xD0, 2, 0xE0, 0, 64},
       {0xB0, 60, 1, 0xC0, 60, 0xD0, 2, 0xE0, 0, 64}},
  });
}

TEST(ThruRouteTest, ChannelMap) {
  RunTable({
      {"channels move, 0xFF drops, system messages stay",
       [](ThruRecord& r) {
         r.p.channelMap[0] = 5;
         r.p.channelMap[1] = 0xFF;
         // Channel 3 goes to 0 while 0 goes to 5. The program change on channel 3 must leave as
         // 0xC0 and not 0xC5, which shows that the map is looked up once and not followed on.
         r.p.channelMap[3] = 0;
       },
       {0x90, 60, 1, 0x91, 60, 1, 0xC3, 7, 0xF8, 0xE2, 0, 64},
       {0x95, 60, 1, 0xC0, 7, 0xF8, 0xE2, 0, 64}},
      {"values above 15 other than 0xFF drop too",
       [](ThruRecord& r) { r.p.channelMap[0] = 16; },
       {0x90, 60, 1, 0xB0, 1, 1, 0xC1, 2},
       {0xC1, 2}},
  });
}

TEST(ThruRouteTest, Transforms) {
  // Builds the set function for one transform field, chosen by member pointer so the same helper
  // serves notes, velocity, pressure, program and bend. The inner lambda copies field, kind and
  // param because it runs later, inside RunTable, after this call has returned.
  auto set = [](MIDITransform MIDIThruConnectionParams::*field, int kind, int param) {
    return [=](ThruRecord& r) {
      r.p.*field = Tr(kind, param);
      // Both maps are added to the record whatever the kind, so a MapValue parameter of 0 or 1
      // picks one by its position. Parameter 7 picks none, and the value must then pass unchanged.
      r.Map([](int j) { return 127 - j; });           // map 0
      r.Map([](int j) { return j < 64 ? 0 : 200; });  // map 1: values past 127 clamp
    };
  };
  using P = MIDIThruConnectionParams;
  // Scale is fixed point with 0x1000 as one: 0x800 takes velocity 100 to 50, and 0x2000 takes it
  // to 200, clamped to 127. A note-on scaled to 0 goes out with velocity 1, since 0 would turn it
  // into a note-off. Bend is worked on as high byte times 128 plus low byte: 0x00 0x40 is 8192,
  // adding 0x100 gives 8448, which is 0x00 0x42. Only a value map treats bend otherwise, replacing
  // the high byte and keeping the low one.
  RunTable({
      {"note number: filter out",
       set(&P::noteNumber, kMIDITransform_FilterOut, 0),
       {0x90, 60, 1, 0x80, 60, 0, 0xA0, 60, 5, 0xC0, 1},
       {0xC0, 1}},
      {"note number: add, on and off alike",
       set(&P::noteNumber, kMIDITransform_Add, 12),
       {0x90, 60, 1, 0x80, 60, 0, 0xA0, 60, 5},
       {0x90, 72, 1, 0x80, 72, 0, 0xA0, 72, 5}},
      {"note number: add clamps",
       set(&P::noteNumber, kMIDITransform_Add, -100),
       {0x90, 60, 1},
       {0x90, 0, 1}},
      {"note number: map",
       set(&P::noteNumber, kMIDITransform_MapValue, 0),
       {0x90, 0, 1},
       {0x90, 127, 1}},
      {"velocity: filter out drops notes",
       set(&P::velocity, kMIDITransform_FilterOut, 0),
       {0x90, 60, 1, 0xB0, 1, 1},
       {0xB0, 1, 1}},
      {"velocity: scale by one half",
       set(&P::velocity, kMIDITransform_Scale, 0x800),
       {0x90, 60, 100, 0x80, 60, 100},
       {0x90, 60, 50, 0x80, 60, 100}},
      {"velocity: scale by two clamps",
       set(&P::velocity, kMIDITransform_Scale, 0x2000),
       {0x90, 60, 100},
       {0x90, 60, 127}},
      {"velocity: a note-on stays a note-on",
       set(&P::velocity, kMIDITransform_Scale, 0),
       {0x90, 60, 100},
       {0x90, 60, 1}},
      {"velocity: min",
       set(&P::velocity, kMIDITransform_MinValue, 50),
       {0x90, 1, 10, 0x90, 2, 90},
       {0x90, 1, 50, 0x90, 2, 90}},
      {"velocity: max",
       set(&P::velocity, kMIDITransform_MaxValue, 50),
       {0x90, 1, 10, 0x90, 2, 90},
       {0x90, 1, 10, 0x90, 2, 50}},
      {"velocity: map past 127 clamps",
       set(&P::velocity, kMIDITransform_MapValue, 1),
       {0x90, 1, 100},
       {0x90, 1, 127}},
      {"key pressure: add",
       set(&P::keyPressure, kMIDITransform_Add, -5),
       {0xA0, 60, 16},
       {0xA0, 60, 11}},
      {"key pressure: filter out",
       set(&P::keyPressure, kMIDITransform_FilterOut, 0),
       {0xA0, 60, 16, 0xD0, 3},
       {0xD0, 3}},
      {"channel pressure: map",
       set(&P::channelPressure, kMIDITransform_MapValue, 0),
       {0xD0, 0},
       {0xD0, 127}},
      {"channel pressure: filter out",
       set(&P::channelPressure, kMIDITransform_FilterOut, 0),
       {0xD0, 0, 0xA0, 1, 2},
       {0xA0, 1, 2}},
      {"program change: add", set(&P::programChange, kMIDITransform_Add, 1), {0xC5, 9}, {0xC5, 10}},
      {"program change: filter out",
       set(&P::programChange, kMIDITransform_FilterOut, 0),
       {0xC5, 9, 0xF8},
       {0xF8}},
      {"program change: a negative scale clamps to 0",
       set(&P::programChange, kMIDITransform_Scale, -0x1000),
       {0xC5, 9},
       {0xC5, 0}},
      {"pitch bend: add on the 14-bit value",
       set(&P::pitchBend, kMIDITransform_Add, 0x100),
       {0xE0, 0x00, 0x40},
       {0xE0, 0x00, 0x42}},
      {"pitch bend: max",
       set(&P::pitchBend, kMIDITransform_MaxValue, 8192),
       {0xE0, 0x7F, 0x7F},
       {0xE0, 0x00, 0x40}},
      {"pitch bend: min",
       set(&P::pitchBend, kMIDITransform_MinValue, 8192),
       {0xE0, 0x01, 0x00},
       {0xE0, 0x00, 0x40}},
      {"pitch bend: filter out",
       set(&P::pitchBend, kMIDITransform_FilterOut, 0),
       {0xE0, 0, 64, 0x90, 1, 1},
       {0x90, 1, 1}},
      {"pitch bend: map on the high 7 bits",
       set(&P::pitchBend, kMIDITransform_MapValue, 0),
       {0xE0, 0x05, 0x00},
       {0xE0, 0x05, 0x7F}},
      {"a map the record does not hold changes nothing",
       set(&P::programChange, kMIDITransform_MapValue, 7),
       {0xC0, 9},
       {0xC0, 9}},
      {"map control on a plain transform changes nothing",
       set(&P::programChange, kMIDITransform_MapControl, 3),
       {0xC0, 9},
       {0xC0, 9}},
  });
}

// Control transforms run in a fixed order: filters, then the remap, then value changes as listed.
// Filters and value changes are picked by the controller number that came in, not by the one it is
// remapped to.
TEST(ThruRouteTest, ControlTransformsOf7BitControllers) {
  auto with = [](std::vector<MIDIControlTransform> cs) {
    return [=](ThruRecord& r) {
      // The order of cs is kept in the record, and it matters: an add followed by a max gives a
      // different result from the reverse.
      for (const auto& c : cs) r.Control(c);
      r.Map([](int j) { return 127 - j; });
    };
  };
  const int k7 = kMIDIControlType_7Bit;
  // A 7-bit value is shifted up by 7, changed, clamped to 14 bits and shifted down again, dropping
  // the fraction. Value 100 becomes 12800; adding 127 gives 12927, which is still 100. Value 40
  // becomes 5120; a minimum of 5121 still gives 40, but a maximum of 5119 gives 39. In the ordered
  // case, controller 7 at 100 is renamed 1, raised to 110 and held to 15. It does not pick up the
  // 50 added to incoming controller 1. A 14-bit controller covers its number and that number plus
  // 32, so 7 takes in 39 but not 71.
  RunTable({
      {"filter out one controller",
       with({Ctl(k7, 7, kMIDITransform_FilterOut, 0)}),
       {0xB0, 7, 100, 0xB0, 10, 64},
       {0xB0, 10, 64}},
      {"map control renames it",
       with({Ctl(k7, 7, kMIDITransform_MapControl, 11)}),
       {0xB3, 7, 100, 0xB3, 8, 1},
       {0xB3, 11, 100, 0xB3, 8, 1}},
      // The parameters of add, min and max are on the 14-bit scale the values are worked on:
      // 10 << 7 adds 10 to a 7-bit value.
      {"add", with({Ctl(k7, 7, kMIDITransform_Add, 10 << 7)}), {0xB0, 7, 100}, {0xB0, 7, 110}},
      {"add a negative",
       with({Ctl(k7, 7, kMIDITransform_Add, -(10 << 7))}),
       {0xB0, 7, 100, 0xB0, 7, 5},
       {0xB0, 7, 90, 0xB0, 7, 0}},
      {"add less than one 7-bit step",
       with({Ctl(k7, 7, kMIDITransform_Add, 127)}),
       {0xB0, 7, 100},
       {0xB0, 7, 100}},
      {"add clamps",
       with({Ctl(k7, 7, kMIDITransform_Add, 100 << 7)}),
       {0xB0, 7, 100},
       {0xB0, 7, 127}},
      {"scale", with({Ctl(k7, 7, kMIDITransform_Scale, 0x2000)}), {0xB0, 7, 32}, {0xB0, 7, 64}},
      {"min",
       with({Ctl(k7, 7, kMIDITransform_MinValue, 40 << 7)}),
       {0xB0, 7, 1, 0xB0, 7, 90},
       {0xB0, 7, 40, 0xB0, 7, 90}},
      {"max",
       with({Ctl(k7, 7, kMIDITransform_MaxValue, 40 << 7)}),
       {0xB0, 7, 1, 0xB0, 7, 90},
       {0xB0, 7, 1, 0xB0, 7, 40}},
      {"min and max between two 7-bit steps",
       with({Ctl(k7, 7, kMIDITransform_MinValue, (40 << 7) + 1),
             Ctl(k7, 8, kMIDITransform_MaxValue, (40 << 7) - 1)}),
       {0xB0, 7, 40, 0xB0, 8, 40},
       {0xB0, 7, 40, 0xB0, 8, 39}},
      {"map value", with({Ctl(k7, 7, kMIDITransform_MapValue, 0)}), {0xB0, 7, 0}, {0xB0, 7, 127}},
      {"filter first, wherever it stands",
       with({Ctl(k7, 7, kMIDITransform_Add, 1), Ctl(k7, 7, kMIDITransform_FilterOut, 0)}),
       {0xB0, 7, 1},
       {}},
      {"remap, then the value changes of the incoming number in order",
       with({Ctl(k7, 7, kMIDITransform_Add, 10 << 7), Ctl(k7, 7, kMIDITransform_MapControl, 1),
             Ctl(k7, 7, kMIDITransform_MaxValue, 15 << 7),
             Ctl(k7, 1, kMIDITransform_Add, 50 << 7)}),
       {0xB0, 7, 0, 0xB0, 7, 100, 0xB0, 1, 0},
       {0xB0, 1, 10, 0xB0, 1, 15, 0xB0, 1, 50}},
      {"the filter looks at the incoming number, before any remap",
       with({Ctl(k7, 7, kMIDITransform_MapControl, 1), Ctl(k7, 1, kMIDITransform_FilterOut, 0)}),
       {0xB0, 7, 3, 0xB0, 1, 4},
       {0xB0, 1, 3}},
      {"a remap listed after a value change still comes first",
       with({Ctl(k7, 7, kMIDITransform_MaxValue, 20 << 7),
             Ctl(k7, 7, kMIDITransform_MapControl, 9)}),
       {0xB0, 7, 100},
       {0xB0, 9, 20}},
      {"a 14-bit controller filtered: both halves",
       with({Ctl(kMIDIControlType_14Bit, 7, kMIDITransform_FilterOut, 0)}),
       {0xB0, 7, 1, 0xB0, 39, 2, 0xB0, 71, 3, 0xB0, 8, 4},
       {0xB0, 71, 3, 0xB0, 8, 4}},
      {"a 14-bit controller remapped: halves kept apart",
       with({Ctl(kMIDIControlType_14Bit, 1, kMIDITransform_MapControl, 2, kMIDIControlType_14Bit)}),
       {0xB0, 1, 5, 0xB0, 33, 6},
       {0xB0, 2, 5, 0xB0, 34, 6}},
      {"a 14-bit remap out of range is ignored",
       with(
           {Ctl(kMIDIControlType_14Bit, 1, kMIDITransform_MapControl, 40, kMIDIControlType_14Bit)}),
       {0xB0, 1, 5},
       {0xB0, 1, 5}},
      {"other control types leave 7-bit controllers alone",
       with({Ctl(kMIDIControlType_7BitNRPN, 7, kMIDITransform_FilterOut, 0)}),
       {0xB0, 7, 1},
       {0xB0, 7, 1}},
      {"channel map and control transforms together",
       [&](ThruRecord& r) {
         // Both changes hit the same message: 0xB2 becomes 0xB9 through the channel map, and
         // controller 7 becomes 8 through the remap.
         r.p.channelMap[2] = 9;
         r.Control(Ctl(k7, 7, kMIDITransform_MapControl, 8));
       },
       {0xB2, 7, 3},
       {0xB9, 8, 3}},
  });
}

// A message is sent when its last data byte arrives, so 0xF8 and 0xFE found inside a note leave
// ahead of it. Real-time bytes leave running status as it was, while 0xF6 cancels it: the pair 62,
// 1 after it has no status to belong to and is lost. The same goes for data before the first
// status byte. The 0xF7 in the stray data case closes no sysex and is dropped as well.
TEST(ThruRouteTest, ParsedAsMidiTravels) {
  RunTable({
      {"running status goes out with full status bytes",
       [](ThruRecord& r) { r.p.channelMap[0] = 1; },
       {0x90, 60, 1, 62, 1, 64, 0},
       {0x91, 60, 1, 0x91, 62, 1, 0x91, 64, 0}},
      {"running status survives real time, not system common",
       Nothing,
       {0x90, 60, 1, 0xF8, 61, 1, 0xF6, 62, 1},
       {0x90, 60, 1, 0xF8, 0x90, 61, 1, 0xF6}},
      {"real time inside a message goes out first",
       Nothing,
       {0x90, 0xF8, 60, 0xFE, 1},
       {0xF8, 0xFE, 0x90, 60, 1}},
      {"real time inside sysex, filtered",
       [](ThruRecord& r) { r.p.filterOutBeatClock = 1; },
       {0xF0, 1, 0xF8, 2, 0xF7},
       {0xF0, 1, 2, 0xF7}},
      {"real time inside sysex, kept while sysex goes",
       [](ThruRecord& r) { r.p.filterOutSysEx = 1; },
       {0xF0, 1, 0xF8, 2, 0xF7},
       {0xF8}},
      {"stray data bytes are dropped", Nothing, {60, 1, 0x90, 60, 1, 0xF7, 5}, {0x90, 60, 1}},
      {"a message cut short by a status byte is dropped", Nothing, {0x90, 60, 0xC0, 5}, {0xC0, 5}},
  });
}

TEST(ThruRouteTest, MessagesSpanningPacketsCompleteWhereTheyEnd) {
  // Here in and want hold one entry per list, and each list may hold several packets, so a row can
  // split a message between packets of one list or between lists.
  struct Span {
    const char* what;
    std::function<void(ThruRecord&)> set;
    std::vector<List> in;
    std::vector<List> want;
  };
  auto sysexOff = [](ThruRecord& r) { r.p.filterOutSysEx = 1; };
  auto mtcOff = [](ThruRecord& r) { r.p.filterOutMTC = 1; };
  // A channel message takes the stamp of the packet that completes it: 0x90, 60 at time 1 and its
  // velocity at time 2 go out at 2. Without the time code filter, sysex passes piece by piece with
  // each packet's own stamp. With it, the start is held until the data shows whether this is a
  // full frame, so the first list yields nothing. Held bytes that turn out to be something else
  // leave together at the later stamp. When sysex is filtered, the packet at time 2, which held
  // nothing else, disappears.
  const std::vector<Span> spans = {
      {"sysex over three packets passes as it came",
       Nothing,
       {{{1, {0x90, 60, 1, 0xF0, 1}}, {2, {2, 3}}}, {{3, {4, 0xF7, 0x80, 60, 0}}}},
       {{{1, {0x90, 60, 1, 0xF0, 1}}, {2, {2, 3}}}, {{3, {4, 0xF7, 0x80, 60, 0}}}}},
      {"sysex over three packets filtered, the rest intact",
       sysexOff,
       {{{1, {0x90, 60, 1, 0xF0, 1}}, {2, {2, 3}}}, {{3, {4, 0xF7, 0x80, 60, 0}}}},
       {{{1, {0x90, 60, 1}}}, {{3, {0x80, 60, 0}}}}},
      {"a channel message split across lists",
       Nothing,
       {{{1, {0x90, 60}}}, {{2, {1, 62}}}, {{3, {1}}}},
       {{}, {{2, {0x90, 60, 1}}}, {{3, {0x90, 62, 1}}}}},
      {"a full time code frame split across lists",
       mtcOff,
       {{{1, {0xF0, 0x7F, 0x7F}}}, {{2, {0x01, 0x01, 0, 0, 0, 0, 0xF7, 0xF8}}}},
       {{}, {{2, {0xF8}}}}},
      {"other sysex held while undecided goes out once it is known",
       mtcOff,
       {{{1, {0xF0, 0x7E}}}, {{2, {0x00, 0x09, 0x01, 0xF7}}}},
       {{}, {{2, {0xF0, 0x7E, 0x00, 0x09, 0x01, 0xF7}}}}},
      {"a short sysex ends undecided and passes",
       mtcOff,
       {{{1, {0xF0, 0x7F}}}, {{2, {0xF7}}}},
       {{}, {{2, {0xF0, 0x7F, 0xF7}}}}},
  };
  for (const Span& s : spans) {
    ThruRecord r;
    s.set(r);
    // Route starts a fresh stream for each row, so sysex left open by one row cannot swallow the
    // start of the next.
    EXPECT_EQ(Route(r, s.in), s.want) << s.what;
  }
}

TEST(ThruRouteTest, BrokenListsAreRoutedAsFarAsTheyAreWhole) {
  ThruRecord r;
  std::vector<UInt8> record = r.Bytes();
  ThruParams params;
  ASSERT_EQ(CheckThruRecord(record.data(), record.size(), &params), 0);
  // Two packets, so that a cut can fall inside the second and leave the first whole. The bytes
  // stay the same for all cuts, and only the size passed to the router shrinks.
  std::vector<UInt8> list = ListBytes({{1, {0x90, 60, 1}}, {2, {0x90, 61, 1}}});
  struct Cut {
    size_t size;
    List want;
  };
  // The leading 4 is the packet count at the head of the list. The cuts fall one byte short of the
  // second packet's end, 5 bytes into the second packet's header, 5 bytes into the first's, inside
  // the count itself, and at nothing at all. A packet that is not whole is left out entirely, not
  // routed in part.
  const std::vector<Cut> cuts = {
      {list.size(), {{1, {0x90, 60, 1}}, {2, {0x90, 61, 1}}}},
      {list.size() - 1, {{1, {0x90, 60, 1}}}},
      {4 + PacketStride(3) + 5, {{1, {0x90, 60, 1}}}},
      {4 + 5, {}},
      {3, {}},
      {0, {}},
  };
  for (const Cut& c : cuts) {
    // A new stream per cut, so that no parsing state carries over into the next size.
    ThruStream stream;
    EXPECT_EQ(UnpackBytes(RouteThruList(params, stream, list.data(), c.size)), c.want) << c.size;
  }
  ThruStream stream;
  UInt32 many = 1000;
  // Overwrites the packet count, the first four bytes of the list, with 1000 while the data still
  // holds two packets. Routing must stop at the byte size and return those two. A null list must
  // give no output even with a size of 100.
  std::memcpy(list.data(), &many, 4);
  EXPECT_EQ(UnpackBytes(RouteThruList(params, stream, list.data(), list.size())).size(), 2u)
      << "a count past the bytes";
  EXPECT_TRUE(RouteThruList(params, stream, nullptr, 100).empty());
}

// Full status bytes make running-status notes half as long again: a list in near the limit goes
// out as several, each within it, the notes whole, in order, with their time stamps.
TEST(ThruRouteTest, ListsOutKeepToTheListLimit) {
  ThruRecord r;
  std::vector<UInt8> record = r.Bytes();
  ThruParams params;
  ASSERT_EQ(CheckThruRecord(record.data(), record.size(), &params), 0);
  List in;
  std::vector<UInt8> want;  // the notes of every packet, with full status bytes
  // Each packet holds one status byte and 8180 two-byte notes, 16361 bytes, so four come to about
  // 65,480 with headers, just inside the limit. With full status bytes the notes alone need 4 *
  // 8180 * 3 = 98,160 bytes, which cannot fit in one list.
  for (MIDITimeStamp t = 1; t <= 4; ++t) {
    std::vector<UInt8> data = {0x90};
    for (int i = 0; i < 8180; ++i) {
      // The note number moves on with both i and t, so notes that are lost, repeated or swapped
      // with a neighbour show up in the final comparison.
      const UInt8 note = static_cast<UInt8>((i + t) % 128);
      data.insert(data.end(), {note, 1});
      want.insert(want.end(), {0x90, note, 1});
    }
    in.push_back({t, data});
  }
  std::vector<UInt8> bytes = ListBytes(in);
  // Guards the premise of the test. If one of the four packets had not fitted, about 49,100 bytes
  // would remain, and the output might no longer be pushed past a single list.
  ASSERT_GT(bytes.size(), 65000u);
  ThruStream stream;
  const std::vector<std::vector<UInt8>> out =
      RouteThruList(params, stream, bytes.data(), bytes.size());
  EXPECT_GE(out.size(), 2u);
  std::vector<UInt8> got;
  MIDITimeStamp last = 0;
  for (const std::vector<UInt8>& l : out) {
    size_t size = 0;
    for (const Packet& p : Unpack(reinterpret_cast<const MIDIPacketList*>(l.data()), &size)) {
      // Equal stamps are allowed because the notes of one input packet may be divided between
      // several output packets.
      EXPECT_GE(p.first, last) << "time stamps in order";
      EXPECT_LE(p.first, 4u);
      last = p.first;
      // The stamp check below steps by three bytes and depends on this. It finds the input packet
      // from a note's position in the whole output: byte 24540 is note 8180, and 8180 / 8180 + 1
      // gives time stamp 2.
      EXPECT_EQ(p.second.size() % 3, 0u) << "whole notes in each packet";
      // Each note is stamped as the packet it came in.
      for (size_t i = 0; i < p.second.size(); i += 3)
        EXPECT_EQ(p.first, (got.size() + i) / 3 / 8180 + 1);
      // Has to come after the stamp check, which uses got.size() as the offset at which this
      // packet starts.
      got.insert(got.end(), p.second.begin(), p.second.end());
    }
    // The packets must account for all the bytes of the list, with nothing left over after the
    // last one.
    EXPECT_EQ(size, l.size());
    EXPECT_LE(l.size(), 65536u);
  }
  EXPECT_EQ(got, want);
}

TEST(ThruRouteTest, RecordsAreTakenApartWhereTheCountsSay) {
  ThruRecord r;
  r.Control(Ctl(kMIDIControlType_7Bit, 1, kMIDITransform_Add, 2))
      .Control(Ctl(kMIDIControlType_14Bit, 3, kMIDITransform_Scale, 4))
      .Map(Ident)
      .Map([](int j) { return 255 - j; });
  std::vector<UInt8> bytes = r.Bytes();
  // The sum is a 204-byte fixed part, two control transforms of 8 bytes and two value maps of 128
  // bytes. It pins the layout that the counts in the record are then used to split.
  ASSERT_EQ(bytes.size(), 204u + 16 + 256);
  ThruParams params;
  ASSERT_EQ(CheckThruRecord(bytes.data(), bytes.size(), &params), 0);
  // Stops the test on a wrong count, since the lines below index the second element.
  ASSERT_EQ(params.controls.size(), 2u);
  // Looking at the second control and the second map shows that the reader steps by the right size
  // and starts the maps after the last control.
  EXPECT_EQ(params.controls[1].controlNumber, 3);
  EXPECT_EQ(params.controls[1].param, 4);
  ASSERT_EQ(params.maps.size(), 2u);
  // Map entries are kept as raw bytes: 255 - 0 is 255 and 255 - 127 is 128. Values past 127 are
  // clamped when a message is routed, not when the record is read.
  EXPECT_EQ(params.maps[1].value[0], 255);
  EXPECT_EQ(params.maps[1].value[127], 128);
  EXPECT_EQ(params.record, bytes);
  EXPECT_EQ(CheckThruRecord(bytes.data(), bytes.size(), nullptr), 0) << "a check alone";
  // A null record of size 0 must be reported as an error through a non-zero result.
  EXPECT_NE(CheckThruRecord(nullptr, 0, &params), 0);
}

}  // namespace
