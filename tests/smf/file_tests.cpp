// The file classes through the host, as a script uses them: reading and writing, what bad bytes
// leave behind, tracks that outlive their file object, events as values, the builders, the time
// functions, recording packet lists, and files on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "midi/midi_test.h"
#include "smf/smf_bytes.h"
#include "support/clock.h"

namespace {

using host::Obj;
using host::Value;
using namespace smf_test;

class FileTest : public midi_test::MidiTest {
 protected:
  Obj Block(const Bytes& b) { return H().MakeMemoryBlock(b); }
  Bytes BytesOf(const Value& v) { return v.o ? H().MemoryBlockBytes(v.o) : Bytes(); }

  Obj FileOf(const Bytes& b) {
    Obj f = Make("MidiFileVKT");
    EXPECT_TRUE(Call(f, "Read", {Value(Block(b))}).b) << Text(Get(f, "ErrorMessage"));
    return f;
  }
  Obj TrackOf(const Obj& f, int i) { return Call(f, "Track", {Value(i)}).o; }
  Obj Event(const Obj& track, int i) { return Call(track, "Event", {Value(i)}).o; }
  Obj Shared(const char* builder, std::vector<Value> args) {
    host::Result r = H().CallShared("MidiFileEventVKT", builder, std::move(args));
    EXPECT_FALSE(r.exception) << builder;
    return r.value.o;
  }

  // One event as "tick kind status meta hex", through its properties.
  std::string Describe(const Obj& e) {
    char buf[64];
    snprintf(buf, sizeof buf, "%llu %lld %02llX %02llX ",
             static_cast<unsigned long long>(Get(e, "Tick").u),
             static_cast<long long>(Get(e, "Kind").i),
             static_cast<unsigned long long>(Get(e, "Status").i),
             static_cast<unsigned long long>(Get(e, "MetaType").i));
    std::string s = buf;
    for (uint8_t b : BytesOf(Get(e, "Data"))) {
      snprintf(buf, sizeof buf, "%02X", b);
      s += buf;
    }
    return s;
  }
  // Every event of every track, "|" between tracks, with each track's EndTick.
  std::string Dump(const Obj& f) {
    std::string s;
    const int64_t n = Get(f, "TrackCount").i;
    for (int64_t t = 0; t < n; ++t) {
      Obj track = TrackOf(f, static_cast<int>(t));
      const int64_t count = Get(track, "EventCount").i;
      for (int64_t i = 0; i < count; ++i) s += Describe(Event(track, static_cast<int>(i))) + "; ";
      s += "end " + std::to_string(Get(track, "EndTick").u) + " | ";
    }
    return s;
  }
};

const Bytes kTwoTracks = Cat(
    {Header(1, 2, 96),
     Track({0, 0xFF, 0x03, 2, 'P', 'n', 0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0x60, 0xFF, 0x2F, 0}),
     Chunk("XYZW", {1, 2, 3}),
     Track({0, 0xC0, 5, 0, 0x90, 60, 100, 0x30, 60, 0, 0, 0xF0, 2, 0x7D, 0xF7, 0, 0xFF, 0x2F, 0})});

TEST_F(FileTest, ReadGivesTheEventsAndWriteGivesTheSameBytesBack) {
  Obj f = FileOf(kTwoTracks);
  EXPECT_EQ(Get(f, "Format").i, 1);
  EXPECT_EQ(Get(f, "TicksPerQuarter").i, 96);
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(Dump(f),
            "0 3 FF 03 506E; 0 3 FF 51 07A120; end 96 | "
            "0 0 C0 00 05; 0 0 90 00 3C64; 48 0 90 00 3C00; 48 1 F0 00 7DF7; end 48 | ");
  EXPECT_EQ(Text(Get(TrackOf(f, 0), "Name")), "Pn");
  // Canonical bytes (running status between channel events, the unknown chunk in place) come
  // back byte for byte.
  EXPECT_EQ(BytesOf(Call(f, "Write")), kTwoTracks);
  EXPECT_EQ(Lasterror(f), 0);
}

TEST_F(FileTest, ReadOfBadBytesLeavesTheFileAsItWas) {
  struct Case {
    const char* what;
    Bytes bytes;
    int64_t lasterror;
    const char* message;
  } const cases[] = {
      {"not a file",
       {'R', 'I', 'F', 'F', 0, 0, 0, 0},
       1,
       "no header chunk \"MThd\" at the start at byte 0"},
      {"empty", {}, 1, "no header chunk \"MThd\" at the start at byte 0"},
      {"format 7", Header(7, 1, 96), 2, "a format other than 0, 1 or 2 at byte 8"},
      {"cut inside a note", Cat({Header(0, 1, 96), Track({0, 0x90, 60}, 9)}), 3,
       "the data ends inside a channel event at byte 25"},
      {"a data byte first", Cat({Header(0, 1, 96), Track({0, 60, 1})}), 4,
       "a data byte without running status at byte 23"},
      {"a five-byte length", Cat({Header(0, 1, 96), Track({0, 0xF0, 0x80, 0x80, 0x80, 0x80, 1})}),
       5, "a sysex length longer than 4 bytes at byte 24"},
      {"a length of gigabytes",
       Cat({Header(0, 1, 96), Track({0, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'x'})}), 3,
       "a meta event longer than the data left at byte 29"},
  };
  Obj f = FileOf(kTwoTracks);
  const std::string before = Dump(f);
  Obj kept = TrackOf(f, 1);
  for (const Case& c : cases) {
    EXPECT_FALSE(Call(f, "Read", {Value(Block(c.bytes))}).b) << c.what;
    EXPECT_EQ(Lasterror(f), c.lasterror) << c.what;
    EXPECT_EQ(Text(Get(f, "ErrorMessage")), c.message) << c.what;
    EXPECT_EQ(Dump(f), before) << c.what;
    EXPECT_EQ(Get(kept, "EventCount").i, 4) << c.what << ": a track object still finds its track";
  }
  EXPECT_FALSE(Call(f, "Read", {Value(nullptr)}).b);
  EXPECT_EQ(Lasterror(f), -1);
  EXPECT_EQ(BytesOf(Call(f, "Write")), kTwoTracks);
  EXPECT_EQ(Text(Get(f, "ErrorMessage")), "");
}

// A track object holds its file object: the script may drop the file and keep the track. Once
// the track is gone from the file (removed, or the file read anew) the object does nothing.
TEST_F(FileTest, TrackObjectsKeepTheirFileAndLetGoOfTracksThatAreGone) {
  Obj f = FileOf(kTwoTracks);
  Obj first = TrackOf(f, 0);
  Obj second = TrackOf(f, 1);
  const int64_t fileRefs = f.RefCount();
  f.reset();
  EXPECT_EQ(Get(second, "EventCount").i, 4);
  Call(second, "Add",
       {Value(Shared("Channel", {Value::U64(96), Value(0xB0), Value(7), Value(100)}))});
  EXPECT_EQ(Get(second, "EventCount").i, 5);
  EXPECT_GE(fileRefs, 3);

  // Reach the file again through a new track object: a removal is seen by every object.
  Obj again = Make("MidiFileVKT");
  ASSERT_TRUE(Call(again, "Read", {Value(Block(kTwoTracks))}).b);
  Obj a0 = TrackOf(again, 0), a1 = TrackOf(again, 1);
  Call(again, "RemoveTrack", {Value(0)});
  EXPECT_EQ(Get(again, "TrackCount").i, 1);
  EXPECT_EQ(Get(a0, "EventCount").i, 0);
  EXPECT_TRUE(Call(a0, "Event", {Value(0)}).IsNil());
  Call(a0, "Add", {Value(Shared("Tempo", {Value::U64(0), Value(1000)}))});
  EXPECT_EQ(Text(Get(a0, "Name")), "");
  EXPECT_EQ(Get(a1, "EventCount").i, 4);  // now track 0
  // The unknown chunk stood before the second track: it still does.
  Bytes written = BytesOf(Call(again, "Write"));
  EXPECT_EQ(Bytes(written.begin() + 14, written.begin() + 25),
            Bytes({'X', 'Y', 'Z', 'W', 0, 0, 0, 3, 1, 2, 3}));
  // Read replaces the contents: the old track objects are of the old contents.
  ASSERT_TRUE(Call(again, "Read", {Value(Block(kTwoTracks))}).b);
  EXPECT_EQ(Get(a1, "EventCount").i, 0);
  EXPECT_EQ(Get(TrackOf(again, 1), "EventCount").i, 4);
  // Out of range: nil and nothing done, without exceptions.
  EXPECT_TRUE(Call(again, "Track", {Value(2)}).IsNil());
  EXPECT_TRUE(Call(again, "Track", {Value(-1)}).IsNil());
  Call(again, "RemoveTrack", {Value(5)});
  EXPECT_EQ(Get(again, "TrackCount").i, 2);
  // A track made with New belongs to no file.
  Obj loose = Make("MidiFileTrackVKT");
  Call(loose, "Add", {Value(Shared("Tempo", {Value::U64(0), Value(1000)}))});
  EXPECT_EQ(Get(loose, "EventCount").i, 0);
}

TEST_F(FileTest, EventsKeepTickOrderAndTheOrderAddedAndAreCopies) {
  Obj f = Make("MidiFileVKT");
  Obj t = Call(f, "AddTrack").o;
  auto note = [&](uint64_t tick, int key) {
    return Shared("Channel", {Value::U64(tick), Value(0x91), Value(key), Value(64)});
  };
  Obj e10 = note(10, 1);
  for (const Obj& e : {e10, note(5, 2), note(10, 3), note(0, 4), note(10, 5)})
    Call(t, "Add", {Value(e)});
  auto keys = [&] {
    std::string s;
    for (int64_t i = 0; i < Get(t, "EventCount").i; ++i)
      s += std::to_string(Get(Event(t, static_cast<int>(i)), "Data1").i) + " ";
    return s;
  };
  EXPECT_EQ(keys(), "4 2 1 3 5 ");
  // What Event gives is a copy; the event added stays the script's own.
  EXPECT_NE(Event(t, 2), e10);
  Call(t, "Remove", {Value(1)});
  Call(t, "Remove", {Value(9)});
  Call(t, "Add", {Value(nullptr)});
  EXPECT_EQ(keys(), "4 1 3 5 ");
  // An end-of-track is the track's end, not an event.
  Call(t, "Add", {Value(Shared("Meta", {Value::U64(700), Value(0x2F), Value(nullptr)}))});
  EXPECT_EQ(Get(t, "EventCount").i, 4);
  EXPECT_EQ(Get(t, "EndTick").u, 700u);
  Call(t, "Clear");
  EXPECT_EQ(Get(t, "EventCount").i, 0);
  EXPECT_EQ(Get(t, "EndTick").u, 700u);
  // Write puts the end at the later of EndTick and the last event.
  H().Set(t, "EndTick", Value::U64(3));
  Call(t, "Add", {Value(note(9, 60))});
  EXPECT_EQ(BytesOf(Call(f, "Write")),
            Cat({Header(1, 1, 480), Track({9, 0x91, 60, 64, 0, 0xFF, 0x2F, 0})}));
}

TEST_F(FileTest, BuildersRefuseWhatAFileCannotHoldAndPropertiesReadEachKind) {
  struct Case {
    const char* builder;
    std::vector<Value> args;
    const char* described;  // "" for nil
  };
  const Bytes sysex = {0xF0, 0x7E, 0x7F, 0xF7};
  const Case cases[] = {
      {"Channel", {Value::U64(7), Value(0xE3), Value(0), Value(64)}, "7 0 E3 00 0040"},
      {"Channel", {Value::U64(0), Value(0xC2), Value(5), Value(999)}, "0 0 C2 00 05"},
      {"Channel", {Value::U64(0), Value(0x7F), Value(0), Value(0)}, ""},
      {"Channel", {Value::U64(0), Value(0xF0), Value(0), Value(0)}, ""},
      {"Channel", {Value::U64(0), Value(0x90), Value(128), Value(0)}, ""},
      {"Channel", {Value::U64(0), Value(0x90), Value(1), Value(-1)}, ""},
      {"SysEx", {Value::U64(3), Value(Block(sysex))}, "3 1 F0 00 7E7FF7"},
      {"SysEx", {Value::U64(3), Value(Block({0x7E, 0xF7}))}, "3 1 F0 00 7EF7"},
      {"SysEx", {Value::U64(3), Value(Block({0xF0}))}, ""},
      {"SysEx", {Value::U64(3), Value(nullptr)}, ""},
      {"Meta", {Value::U64(1), Value(0x7F), Value(Block({1, 2}))}, "1 3 FF 7F 0102"},
      {"Meta", {Value::U64(1), Value(6), Value(nullptr)}, "1 3 FF 06 "},
      {"Meta", {Value::U64(1), Value(128), Value(nullptr)}, ""},
      {"Tempo", {Value::U64(2), Value(0xFFFFFF)}, "2 3 FF 51 FFFFFF"},
      {"Tempo", {Value::U64(2), Value(0)}, ""},
      {"Tempo", {Value::U64(2), Value(0x1000000)}, ""},
  };
  for (const Case& c : cases) {
    Obj e = Shared(c.builder, c.args);
    EXPECT_EQ(e ? Describe(e) : std::string(), c.described) << c.builder;
  }
  Obj bend = Shared("Channel", {Value::U64(7), Value(0xE3), Value(0), Value(64)});
  EXPECT_EQ(Get(bend, "Channel").i, 3);
  EXPECT_EQ(Get(bend, "Data2").i, 64);
  Obj tempo = Shared("Tempo", {Value::U64(2), Value(432100)});
  EXPECT_EQ(Get(tempo, "Tempo").i, 432100);
  EXPECT_EQ(Get(tempo, "Channel").i, 0);
  EXPECT_EQ(Get(tempo, "Data1").i, 0);
  // Time and key signatures, and text read as UTF-8 when valid, else ISO Latin 1.
  Obj sig = Shared("Meta", {Value::U64(0), Value(0x58), Value(Block({6, 3, 24, 8}))});
  EXPECT_EQ(Get(sig, "Numerator").i, 6);
  EXPECT_EQ(Get(sig, "Denominator").i, 8);
  Obj key = Shared("Meta", {Value::U64(0), Value(0x59), Value(Block({0xFB, 1}))});
  EXPECT_EQ(Get(key, "Key").i, -5);
  EXPECT_TRUE(Get(key, "Minor").b);
  EXPECT_EQ(Get(sig, "Key").i, 0);
  Obj latin = Shared("Meta", {Value::U64(0), Value(0x05), Value(Block({'C', 0xE9}))});
  EXPECT_EQ(Text(Get(latin, "Text")), "C\xC3\xA9");
  Obj utf8 = Shared("Meta", {Value::U64(0), Value(0x01), Value(Block({'C', 0xC3, 0xA9}))});
  EXPECT_EQ(Text(Get(utf8, "Text")), "C\xC3\xA9");
  EXPECT_EQ(Text(Get(sig, "Text")), "");
  // An event made with New reads as nothing.
  Obj empty = Make("MidiFileEventVKT");
  EXPECT_EQ(Describe(empty), "0 0 00 00 ");
}

TEST_F(FileTest, TrackNameIsTheFirstNameEvent) {
  Obj f = Make("MidiFileVKT");
  Obj t = Call(f, "AddTrack").o;
  Call(t, "Add", {Value(Shared("Tempo", {Value::U64(0), Value(500000)}))});
  H().Set(t, "Name", Value(H().MakeString("Lead")));
  EXPECT_EQ(Describe(Event(t, 0)), "0 3 FF 03 4C656164");
  H().Set(t, "Name", Value(H().MakeString("Bass")));
  EXPECT_EQ(Get(t, "EventCount").i, 2);
  EXPECT_EQ(Text(Get(t, "Name")), "Bass");
  H().Set(t, "Name", Value(H().MakeString("")));
  EXPECT_EQ(Get(t, "EventCount").i, 1);
  EXPECT_EQ(Text(Get(t, "Name")), "");
}

TEST_F(FileTest, TimeFollowsTheTempoMapOfTheSequence) {
  // Format 1: tempo events in the second track count for the first. 100 ticks per quarter;
  // 0.5 s per quarter to tick 100, then 1 s per quarter.
  const Bytes tracks = Cat({Track({0x81, 0x48, 0x90, 60, 1}),  // a note at tick 200
                            Track({0x64, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40})});
  Obj f = FileOf(Cat({Header(1, 2, 100), tracks}));
  struct {
    uint64_t tick;
    double seconds;
  } const points[] = {{0, 0.0}, {50, 0.25}, {100, 0.5}, {200, 1.5}, {1100, 10.5}};
  for (const auto& p : points) {
    EXPECT_DOUBLE_EQ(Call(f, "TicksToSeconds", {Value::U64(p.tick)}).d, p.seconds) << p.tick;
    EXPECT_EQ(Call(f, "SecondsToTicks", {Value(p.seconds)}).u, p.tick) << p.tick;
  }
  EXPECT_EQ(Call(f, "SecondsToTicks", {Value(1.504)}).u, 200u);
  EXPECT_EQ(Call(f, "SecondsToTicks", {Value(1.506)}).u, 201u);
  EXPECT_EQ(Call(f, "SecondsToTicks", {Value(-3.0)}).u, 0u);
  EXPECT_DOUBLE_EQ(Get(f, "Duration").d, 1.5);
  // Format 2: the file's time is track 0's, which has no tempo event.
  H().Set(f, "Format", Value(2));
  EXPECT_DOUBLE_EQ(Call(f, "TicksToSeconds", {Value::U64(200)}).d, 1.0);
  EXPECT_DOUBLE_EQ(Get(f, "Duration").d, 1.0);
  // Time code: 25 frames of 40 ticks, a millisecond a tick, whatever the tempo.
  H().Set(f, "SMPTEFormat", Value(25));
  EXPECT_EQ(Get(f, "TicksPerQuarter").i, 0);
  EXPECT_EQ(Get(f, "TicksPerFrame").i, 40);
  EXPECT_DOUBLE_EQ(Call(f, "TicksToSeconds", {Value::U64(1100)}).d, 1.1);
  Bytes written = BytesOf(Call(f, "Write"));
  EXPECT_EQ(Bytes(written.begin() + 12, written.begin() + 14), Bytes({0xE7, 40}));
}

TEST_F(FileTest, HeaderAssignmentsTakeOnlyValuesAFileCanHold) {
  struct Case {
    const char* property;
    int64_t value;
    const char* format;  // Format TicksPerQuarter SMPTEFormat TicksPerFrame afterwards
  } const cases[] = {
      {"Format", 0, "0 480 0 0"},          {"Format", 3, "1 480 0 0"},
      {"Format", -1, "1 480 0 0"},         {"TicksPerQuarter", 32767, "1 32767 0 0"},
      {"TicksPerQuarter", 0, "1 480 0 0"}, {"TicksPerQuarter", 32768, "1 480 0 0"},
      {"SMPTEFormat", 29, "1 0 29 40"},    {"SMPTEFormat", 23, "1 480 0 0"},
      {"TicksPerFrame", 10, "1 480 0 0"},
  };
  auto state = [&](const Obj& f) {
    return std::to_string(Get(f, "Format").i) + " " + std::to_string(Get(f, "TicksPerQuarter").i) +
           " " + std::to_string(Get(f, "SMPTEFormat").i) + " " +
           std::to_string(Get(f, "TicksPerFrame").i);
  };
  for (const Case& c : cases) {
    Obj f = Make("MidiFileVKT");
    H().Set(f, c.property, Value(c.value));
    EXPECT_EQ(state(f), c.format) << c.property << " = " << c.value;
  }
  Obj f = Make("MidiFileVKT");
  H().Set(f, "SMPTEFormat", Value(30));
  H().Set(f, "TicksPerFrame", Value(255));
  H().Set(f, "TicksPerFrame", Value(256));
  EXPECT_EQ(state(f), "1 0 30 255");
}

// Recording: each message at the nearest tick to its time stamp, through the tempo map; sysex
// pieces joined across packets and lists; nothing received dropped.
TEST_F(FileTest, AddPacketListRecordsEveryMessageAtItsTick) {
  Obj f = Make("MidiFileVKT");
  H().Set(f, "TicksPerQuarter", Value(1000));  // 500 us a tick at the default tempo
  Obj t = Call(f, "AddTrack").o;
  const uint64_t start = 1000000;
  auto at = [&](uint64_t us) { return start + clock_test::TicksOfNanos(us * 1000); };
  auto list = [&](std::vector<std::pair<uint64_t, Bytes>> packets) {
    std::vector<Obj> objs;
    for (auto& [stamp, bytes] : packets) {
      Obj p = Make("MidiPacketVKT");
      H().Set(p, "TimeStampValue", Value::U64(stamp));
      H().Set(p, "DataMemory", Value(Block(bytes)));
      objs.push_back(p);
    }
    Obj l = Make("MidiPacketListVKT");
    Call(l, "FillList", {Value(H().MakeObjectArray(objs))});
    return l;
  };
  Call(t, "AddPacketList",
       {Value(list({{at(0), {0x90, 60, 100, 0xB0, 7, 90}},
                    {at(1249), {0x80, 60, 0, 61, 0}},   // 2.498 ticks; running status
                    {at(1251), {0xF0, 0x7D, 0x01}},     // 2.502 ticks: a sysex begins
                    {at(2000), {0x02, 0xF8, 0x03}}})),  // a clock inside it
        Value::U64(start)});
  Call(t, "AddPacketList",
       {Value(list({{at(3000), {0x04, 0xF7, 0xF6, 0xC1}},  // its end; tune request; a stray
                    {start - 5, {0xFE}}})),                // before the start: tick 0
        Value::U64(start)});
  const std::string events[] = {
      "0 0 90 00 3C64", "0 0 B0 00 075A", "0 2 F7 00 FE",
      "2 0 80 00 3C00", "2 0 80 00 3D00", "3 1 F0 00 7D01020304F7",
      "4 2 F7 00 F8",   "6 2 F7 00 F6",   "6 2 F7 00 C1",
  };
  ASSERT_EQ(Get(t, "EventCount").i, static_cast<int64_t>(std::size(events)));
  for (size_t i = 0; i < std::size(events); ++i)
    EXPECT_EQ(Describe(Event(t, static_cast<int>(i))), events[i]) << i;
  // Through a faster tempo, later stamps land on later ticks: 250 us a tick from tick 4.
  Call(t, "Add", {Value(Shared("Tempo", {Value::U64(4), Value(250000)}))});
  Call(t, "AddPacketList", {Value(list({{at(3000), {0xF8}}})), Value::U64(start)});
  EXPECT_EQ(Get(Event(t, static_cast<int>(std::size(events)) + 1), "Tick").u, 8u);
  Call(t, "AddPacketList", {Value(nullptr), Value::U64(start)});

  // A change to the track in between ends a sysex being recorded: its rest is kept as it came.
  Call(t, "Clear");
  Call(t, "AddPacketList", {Value(list({{at(0), {0xF0, 0x01}}})), Value::U64(start)});
  Call(t, "Add", {Value(Shared("Tempo", {Value::U64(0), Value(500000)}))});
  Call(t, "AddPacketList", {Value(list({{at(500), {0x02, 0xF7}}})), Value::U64(start)});
  ASSERT_EQ(Get(t, "EventCount").i, 3);
  EXPECT_EQ(Describe(Event(t, 0)), "0 1 F0 00 01");
  EXPECT_EQ(Describe(Event(t, 2)), "1 2 F7 00 02F7");

  // Format 2: a track is timed by its own tempo events alone. Track 0's tempo does not count.
  Obj g = Make("MidiFileVKT");
  H().Set(g, "Format", Value(2));
  H().Set(g, "TicksPerQuarter", Value(1000));
  Obj g0 = Call(g, "AddTrack").o, g1 = Call(g, "AddTrack").o;
  Call(g0, "Add", {Value(Shared("Tempo", {Value::U64(0), Value(100000)}))});
  Call(g1, "AddPacketList", {Value(list({{at(1000), {0xF8}}})), Value::U64(start)});
  Call(g0, "AddPacketList", {Value(list({{at(1000), {0xF8}}})), Value::U64(start)});
  EXPECT_EQ(Get(Event(g1, 0), "Tick").u, 2u);   // 500 us a tick
  EXPECT_EQ(Get(Event(g0, 1), "Tick").u, 10u);  // 100 us a tick
}

class FileOnDiskTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    char folder[] = "/tmp/smf-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    FileTest::TearDown();
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool Save(const Obj& f, const std::string& path) {
    return Call(f, "Save", {Value(H().MakeString(path))}).b;
  }
  bool Load(const Obj& f, const std::string& path) {
    return Call(f, "Load", {Value(H().MakeString(path))}).b;
  }
  std::string dir_;
};

TEST_F(FileOnDiskTest, SaveReplacesInOneStepAndLoadReadsItBack) {
  const std::string path = dir_ + "/song é.mid";
  Obj f = FileOf(kTwoTracks);
  ASSERT_TRUE(Save(f, path)) << Text(Get(f, "ErrorMessage"));
  EXPECT_EQ(Lasterror(f), 0);
  EXPECT_EQ(Entries(), std::vector<std::string>{"song é.mid"});
  chmod(path.c_str(), 0640);
  Obj g = Make("MidiFileVKT");
  ASSERT_TRUE(Load(g, path));
  EXPECT_EQ(Dump(g), Dump(f));
  // Saving again keeps the file's permissions and leaves nothing beside it.
  Call(TrackOf(g, 0), "Clear");
  ASSERT_TRUE(Save(g, path));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"song é.mid"});
  ASSERT_TRUE(Load(f, path));
  EXPECT_EQ(Get(TrackOf(f, 0), "EventCount").i, 0);
}

TEST_F(FileOnDiskTest, FailuresSayWhyAndDestroyNothing) {
  const std::string good = dir_ + "/good.mid";
  Obj f = FileOf(kTwoTracks);
  ASSERT_TRUE(Save(f, good));
  const std::string text = dir_ + "/notes.txt";
  std::ofstream(text) << "not a MIDI file";
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::string path;
    int64_t lasterror;
    std::string message;
  } const loads[] = {
      {"missing", dir_ + "/none.mid", 7,
       "cannot open " + dir_ + "/none.mid: No such file or directory"},
      {"a folder", dir_, 7, "cannot read " + dir_ + ": not a regular file"},
      {"a FIFO, without waiting for a writer", fifo, 7,
       "cannot read " + fifo + ": not a regular file"},
      {"not MIDI", text, 1, text + ": no header chunk \"MThd\" at the start at byte 0"},
  };
  for (const Case& c : loads) {
    EXPECT_FALSE(Load(f, c.path)) << c.what;
    EXPECT_EQ(Lasterror(f), c.lasterror) << c.what;
    EXPECT_EQ(Text(Get(f, "ErrorMessage")), c.message) << c.what;
    EXPECT_EQ(Get(f, "TrackCount").i, 2) << c.what;
  }
  // A save that cannot finish leaves the old file and no temporary one.
  const std::string inFolder = dir_ + "/good.mid/x.mid";
  EXPECT_FALSE(Save(f, inFolder));
  EXPECT_EQ(Lasterror(f), 7);
  EXPECT_EQ(Text(Get(f, "ErrorMessage")), "cannot write " + inFolder + ": Not a directory");
  EXPECT_FALSE(Save(f, dir_));  // a folder is not replaced
  EXPECT_EQ(Lasterror(f), 7);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"fifo", "good.mid", "notes.txt"}));
  Obj g = Make("MidiFileVKT");
  ASSERT_TRUE(Load(g, good));
  EXPECT_EQ(Dump(g), Dump(f));
  EXPECT_FALSE(Call(f, "Save", {Value(nullptr)}).b);
  EXPECT_EQ(Lasterror(f), -1);
}

}  // namespace
