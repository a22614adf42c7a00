// The file model's reading rules, byte by byte: each leniency, each error with its offset, and
// the file left as it was on failure. The classes' tests drive the same code through the host.
#include "smf/model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smf/smf_bytes.h"

namespace {

using namespace smf_test;

// A file's events as text: "tick:kind:status:meta:hex bytes" per event, "|end=N" per track.
std::string Dump(const smf::File& f) {
  std::string s;
  // The widest event text is 29 characters, from a 20-digit tick, a one-digit kind, two two-digit
  // hex fields and four colons, so it fits in 32 with its terminator. A longer field added to the
  // format needs a larger buffer, or snprintf would cut the text.
  char buf[32];
  for (const smf::Track& t : f.tracks) {
    for (const smf::Event& e : t.events) {
      snprintf(buf, sizeof buf, "%llu:%d:%02X:%02X:", (unsigned long long)e.tick, int(e.kind),
               e.status, e.metaType);
      s += buf;
      for (uint8_t b : e.data) {
        snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
      }
      s += " ";
    }
    // The end tick is printed apart from the events because an end-of-track meta event shows up in
    // the expected dumps only as this number.
    snprintf(buf, sizeof buf, "|end=%llu ", (unsigned long long)t.endTick);
    s += buf;
  }
  return s;
}

// An input that must parse, with the exact Dump text it must give. The trailing space after each
// event and each end tick is part of the comparison.
struct GoodCase {
  const char* what;
  Bytes bytes;
  const char* dump;
};

TEST(SmfModel, ReadsAndIsLenientWhereItCanBeSure) {
  const Bytes h = Header(1, 1, 96);
  // In the dumps, kind 0 is a channel message, 1 sysex, 2 an escape and 3 a meta event. Deltas are
  // variable-length numbers of seven bits per byte: 0x81 0x00 is 1 * 128 + 0 = 128, and FF FF FF
  // 7F is 2^28 - 1 = 268435455, the largest that four bytes hold. A byte below 0x80 where a status
  // is due reuses the last channel status, even after a meta event.
  const GoodCase cases[] = {
      {"plain note with end",
       Cat({h, Track({0, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0})}),
       "0:0:90:00:3C64 96:0:80:00:3C00 |end=96 "},
      {"running status", Cat({h, Track({0, 0x90, 60, 100, 10, 60, 0, 0, 0xFF, 0x2F, 0})}),
       "0:0:90:00:3C64 10:0:90:00:3C00 |end=10 "},
      {"running status across a meta event",
       Cat({h, Track({0, 0x90, 60, 100, 0, 0xFF, 0x01, 1, 'x', 5, 61, 90, 0, 0xFF, 0x2F, 0})}),
       "0:0:90:00:3C64 0:3:FF:01:78 5:0:90:00:3D5A |end=5 "},
      {"program change has one data byte", Cat({h, Track({0, 0xC3, 5, 0, 0xD3, 9})}),
       "0:0:C3:00:05 0:0:D3:00:09 |end=0 "},
      {"no end-of-track", Cat({h, Track({0, 0x90, 60, 100, 7, 0x80, 60, 0})}),
       "0:0:90:00:3C64 7:0:80:00:3C00 |end=7 "},
      {"chunk length past the data after a complete event",
       Cat({h, Track({0, 0x90, 60, 100}, 1000)}), "0:0:90:00:3C64 |end=0 "},
      {"end-of-track later than the last event",
       Cat({h, Track({0, 0xC0, 1, 0x81, 0, 0xFF, 0x2F, 0})}), "0:0:C0:00:01 |end=128 "},
      {"bytes after end-of-track skipped", Cat({h, Track({0, 0xFF, 0x2F, 0, 0x12, 0x34})}),
       "|end=0 "},
      {"sysex and escape", Cat({h, Track({0, 0xF0, 3, 0x7E, 0x01, 0xF7, 2, 0xF7, 1, 0xF8})}),
       "0:1:F0:00:7E01F7 2:2:F7:00:F8 |end=2 "},
      {"unknown chunk kept, header count not trusted",
       Cat({Header(1, 5, 96), Chunk("XFIH", {1, 2}), Track({})}), "|end=0 "},
      {"short trailing bytes ignored", Cat({h, Track({}), Bytes{0, 0, 0}}), "|end=0 "},
      {"junk after the announced tracks ignored",
       Cat({h, Track({0, 0xC0, 1}), Bytes{0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF, 9}}),
       "0:0:C0:00:01 |end=0 "},
      {"longer header",
       Cat({Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0, 96, 9, 9},
            Track({0, 0xB0, 7, 100})}),
       "0:0:B0:00:0764 |end=0 "},
      {"four-byte delta", Cat({h, Track({0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 1})}),
       "268435455:0:C0:00:01 |end=268435455 "},
  };
  for (const GoodCase& c : cases) {
    smf::File f;
    std::string err;
    size_t off = 99;
    // A failed parse ends the test here, since the comparisons below need a filled file.
    ASSERT_TRUE(smf::Parse(c.bytes.data(), c.bytes.size(), &f, &err, &off))
        << c.what << ": " << err;
    EXPECT_EQ(Dump(f), c.dump) << c.what;
    // Written and read back: the same events.
    Bytes again = smf::Serialize(f);
    smf::File g;
    ASSERT_TRUE(smf::Parse(again.data(), again.size(), &g, &err, &off)) << c.what << ": " << err;
    EXPECT_EQ(Dump(g), Dump(f)) << c.what;
    // Dump prints tracks only, so a chunk lost in the round trip, such as the XFIH one, has to be
    // caught by this count.
    EXPECT_EQ(g.chunks.size(), f.chunks.size()) << c.what;
  }
}

// An input that must be refused, with the error code and the offset from the start of the data
// where reading stopped making sense.
struct BadCase {
  const char* what;
  Bytes bytes;
  smf::Error code;
  size_t offset;
};

TEST(SmfModel, RefusesWithTheOffsetAndLeavesTheFile) {
  const Bytes h = Header(1, 1, 96);  // 14 bytes; a track's first event byte is at 22
  // Offsets can be counted from the layout: format is at 8, division at 12, the next chunk at 14
  // and its length at 18. In the sysex case the body starts at 22, the sysex status is at 27, and
  // the bare 60 at 31 is refused because sysex, unlike a meta event, cancels running status. Where
  // data runs out, the offset is the end of what is there, as with 10 for the cut header, or the
  // start of the oversized data, as with 29 for the meta event.
  const BadCase cases[] = {
      {"empty", {}, smf::kNotMidiFile, 0},
      {"not a header", Cat({Chunk("RIFF", {0, 0, 0, 0, 0, 0})}), smf::kNotMidiFile, 0},
      {"short header", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1}, smf::kBadHeader, 4},
      {"header past data", Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, smf::kTruncated, 10},
      {"format 3", Header(3, 1, 96), smf::kBadHeader, 8},
      {"division 0", Header(0, 1, 0), smf::kBadHeader, 12},
      {"SMPTE 23 fps", Header(0, 1, 0xE901), smf::kBadHeader, 12},
      {"SMPTE 0 ticks per frame", Header(0, 1, 0xE700), smf::kBadHeader, 12},
      {"data byte first", Cat({h, Track({0, 60, 100})}), smf::kBadEvent, 23},
      {"running status after sysex", Cat({h, Track({0, 0x90, 1, 2, 0, 0xF0, 1, 0xF7, 0, 60, 1})}),
       smf::kBadEvent, 31},
      {"status byte as data", Cat({h, Track({0, 0x90, 60, 0x90})}), smf::kBadEvent, 25},
      {"system common in a file", Cat({h, Track({0, 0xF2, 1, 1})}), smf::kBadEvent, 23},
      {"five-byte delta", Cat({h, Track({0x81, 0x80, 0x80, 0x80, 0x00})}), smf::kBadLength, 22},
      {"event cut by the data", Cat({h, Track({0, 0x90, 60}, 10)}), smf::kTruncated, 25},
      {"event cut by its chunk", Cat({h, Track({0, 0x90, 60}), Track({})}), smf::kTruncated, 25},
      {"meta claims gigabytes", Cat({h, Track({0, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F, 'a'})}),
       smf::kTruncated, 29},
      {"sysex past its chunk", Cat({h, Track({0, 0xF0, 5, 1}), Track({})}), smf::kTruncated, 25},
      {"unknown chunk past the data", Cat({h, Chunk("ABCD", {1, 2}, 100000)}), smf::kTruncated, 18},
      {"second header", Cat({h, h}), smf::kBadHeader, 14},
  };
  // Format 0 differs from the format 1 in h, so a header stored before a later failure would show
  // in the format check below.
  const Bytes good = Cat({Header(0, 1, 480), Track({0, 0xC0, 7})});
  for (const BadCase& c : cases) {
    smf::File f;
    std::string err;
    size_t off = 0;
    ASSERT_TRUE(smf::Parse(good.data(), good.size(), &f, &err, &off));
    const std::string before = Dump(f);
    // Starting from kOk makes a failure that sets no code fail the comparison.
    smf::Error code = smf::kOk;
    EXPECT_FALSE(smf::Parse(c.bytes.data(), c.bytes.size(), &f, &err, &off, &code)) << c.what;
    EXPECT_EQ(code, c.code) << c.what << ": " << err;
    EXPECT_EQ(off, c.offset) << c.what << ": " << err;
    EXPECT_FALSE(err.empty()) << c.what;
    EXPECT_EQ(Dump(f), before) << c.what;
    // Dump leaves the format out, so it is checked by itself.
    EXPECT_EQ(f.format, 0) << c.what;
  }
}

TEST(SmfModel, TempoMapMergesTracksAndRoundsToTheNearestTick) {
  smf::File f;
  f.format = 1;
  f.division = 100;
  f.tracks.resize(2);
  // Track 1 holds the tempo changes: 1 s per quarter from tick 100, 0.25 s from tick 300.
  smf::Insert(&f.tracks[1], {100, smf::Kind::Meta, 0xFF, 0x51, {0x0F, 0x42, 0x40}});
  smf::Insert(&f.tracks[1], {300, smf::Kind::Meta, 0xFF, 0x51, {0x03, 0xD0, 0x90}});
  // Passing -1 merges all tracks; the tempo events sit in track 1 but must time the whole file.
  smf::TempoMap m = smf::TempoMap::Of(f, -1);
  struct {
    uint64_t tick;
    double seconds;
  } const points[] = {{0, 0}, {100, 0.5}, {150, 1.0}, {300, 2.5}, {700, 3.5}};
  for (const auto& p : points) {
    EXPECT_DOUBLE_EQ(m.TicksToSeconds(p.tick), p.seconds) << p.tick;
    EXPECT_EQ(m.SecondsToTicks(p.seconds), p.tick) << p.tick;
    // Adding 0.5 before the cast rounds to the nearest nanosecond, where the cast alone would
    // truncate.
    EXPECT_EQ(m.TicksToNanoseconds(p.tick), uint64_t(p.seconds * 1e9 + 0.5)) << p.tick;
    EXPECT_EQ(m.NanosecondsToTicks(uint64_t(p.seconds * 1e9 + 0.5)), p.tick) << p.tick;
  }
  EXPECT_EQ(m.SecondsToTicks(1.004), 150u);  // 150.4 -> 150
  EXPECT_EQ(m.SecondsToTicks(1.006), 151u);  // 150.6 -> 151
  EXPECT_EQ(m.SecondsToTicks(-1), 0u);
  // Format 2: each track its own sequence; track 0 has no tempo events.
  EXPECT_DOUBLE_EQ(smf::TempoMap::Of(f, 0).TicksToSeconds(300), 1.5);
  EXPECT_DOUBLE_EQ(smf::TempoMap::Of(f, 1).TicksToSeconds(300), 2.5);
  // SMPTE 29.97 fps x 10 ticks per frame.
  f.division = 0xE30A;
  // The high byte 0xE3 is -29 as a signed byte and the low byte is 10 ticks per frame. At
  // 30000/1001 frames per second, 300000 ticks last exactly 1001 s. The tempo events still in
  // track 1 must have no effect here.
  smf::TempoMap s = smf::TempoMap::Of(f, -1);
  EXPECT_DOUBLE_EQ(s.TicksToSeconds(300000), 1001.0);
  EXPECT_EQ(s.SecondsToTicks(1001.0), 300000u);
}

TEST(SmfModel, MergedPlayOrderAndMessageBytes) {
  smf::File f;
  f.tracks.resize(2);
  // Insertion order is deliberately unlike play order. Merged must sort by tick, then put track 0
  // before track 1 at tick 5, and keep the note ahead of the sysex as they were inserted within
  // track 0.
  smf::Insert(&f.tracks[1], {5, smf::Kind::Channel, 0x91, 0, {1, 1}});
  smf::Insert(&f.tracks[0], {5, smf::Kind::Channel, 0x90, 0, {2, 2}});
  smf::Insert(&f.tracks[0], {5, smf::Kind::SysEx, 0xF0, 0, {0x7D, 0xF7}});
  smf::Insert(&f.tracks[1], {0, smf::Kind::Escape, 0xF7, 0, {0xFA}});
  std::vector<const smf::Event*> m = smf::Merged(f, -1);
  ASSERT_EQ(m.size(), 4u);
  // An escape sends its data without the F7 status, while sysex sends F0 and then its data.
  const Bytes expected[] = {{0xFA}, {0x90, 2, 2}, {0xF0, 0x7D, 0xF7}, {0x91, 1, 1}};
  Bytes out;
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(smf::MessageBytes(*m[i], &out));
    EXPECT_EQ(out, expected[i]) << i;
  }
  // A meta event has no bytes to send. The buffer still holds the last message from the loop, so
  // the empty check proves that a refusal clears it.
  smf::Event meta{0, smf::Kind::Meta, 0xFF, 0x01, {'a'}};
  EXPECT_FALSE(smf::MessageBytes(meta, &out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
