// MidiFilePlayerVKT through the simulated host: files read from hand-made bytes, played through
// an output port into a virtual destination of the same client. Every message must arrive with
// the time stamp its tick has through the tempo map (to the nearest host tick, under whichever
// clock the build stands in for), with tempo changes, a tempo scale, a seek and a loop; Stop and
// Pause must leave no note sounding. The checks are on time stamps, which are exact, never on
// how fast anything ran.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "io/ports_fixture.h"
#include "smf/smf_bytes.h"
#include "support/clock.h"

namespace midi_test {
namespace {

// ---- a Standard MIDI File written by hand

struct Ev {
  uint64_t tick;
  std::vector<uint8_t> bytes;  // a channel message, or FF type length data for a meta event
};
struct Trk {
  std::vector<Ev> events;
  uint64_t end;
};

void Vlq(std::vector<uint8_t>& out, uint64_t v) {
  uint8_t tmp[10];
  int n = 0;
  tmp[n++] = v & 0x7F;
  while (v >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n) out.push_back(tmp[--n]);
}

std::vector<uint8_t> Smf(int format, int tpq, const std::vector<Trk>& tracks) {
  std::vector<uint8_t> out =
      smf_test::Header(uint16_t(format), uint16_t(tracks.size()), uint16_t(tpq));
  for (const Trk& t : tracks) {
    std::vector<uint8_t> body;
    uint64_t at = 0;
    for (const Ev& e : t.events) {
      Vlq(body, e.tick - at);
      at = e.tick;
      body.insert(body.end(), e.bytes.begin(), e.bytes.end());
    }
    Vlq(body, t.end - at);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    const std::vector<uint8_t> chunk = smf_test::Track(body);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

Ev Tempo(uint64_t tick, uint32_t us) {
  return {tick, {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)}};
}

// Nanoseconds of a tick under tempo changes (tick, microseconds per quarter), as a reader of the
// file format computes it, independently of the plugin.
uint64_t NsAt(uint64_t tick, int tpq, const std::vector<std::pair<uint64_t, uint32_t>>& tempos) {
  long double ns = 0;
  uint64_t at = 0;
  uint32_t us = 500000;
  for (const auto& [t, v] : tempos) {
    if (t >= tick) break;
    ns += static_cast<long double>(t - at) * us * 1000 / tpq;
    at = t;
    us = v;
  }
  ns += static_cast<long double>(tick - at) * us * 1000 / tpq;
  return static_cast<uint64_t>(std::llround(ns));
}

// One message as it arrived: its packet's time stamp and its bytes.
struct Msg {
  uint64_t stamp;
  std::string bytes;
};

// The messages of the packets, in order (a packet may hold several).
std::vector<Msg> Split(const std::vector<Pkt>& packets) {
  std::vector<Msg> out;
  for (const Pkt& p : packets) {
    const std::string& b = p.bytes;
    for (size_t i = 0; i < b.size();) {
      const uint8_t s = static_cast<uint8_t>(b[i]);
      size_t n = 1;
      if (s == 0xF0 || s < 0x80) {
        while (i + n < b.size() && static_cast<uint8_t>(b[i + n - 1]) != 0xF7) ++n;
      } else if (s < 0xF0) {
        n = (s & 0xF0) == 0xC0 || (s & 0xF0) == 0xD0 ? 2 : 3;
      }
      out.push_back({p.timeStamp, b.substr(i, n)});
      i += n;
    }
  }
  return out;
}

std::string Hex(const std::string& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : b) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Keys and pedals still down at a receiver after these messages (a note-on of velocity 0 is a
// note-off, as a platform translating to MIDI 2.0 may deliver it either way).
std::vector<std::string> Sounding(const std::vector<Msg>& msgs) {
  std::map<std::pair<int, int>, int> on;
  std::map<int, int> pedal;
  for (const Msg& m : msgs) {
    if (m.bytes.size() < 3) continue;
    const uint8_t s = static_cast<uint8_t>(m.bytes[0]);
    const int ch = s & 15, a = static_cast<uint8_t>(m.bytes[1]),
              v = static_cast<uint8_t>(m.bytes[2]);
    if ((s & 0xF0) == 0x90 && v > 0) on[{ch, a}] = 1;
    if ((s & 0xF0) == 0x80 || ((s & 0xF0) == 0x90 && v == 0)) on[{ch, a}] = 0;
    if ((s & 0xF0) == 0xB0 && a == 64) pedal[ch] = v;
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : on)
    if (v)
      out.push_back("key " + std::to_string(k.second) + " on channel " + std::to_string(k.first));
  for (const auto& [ch, v] : pedal)
    if (v >= 64) out.push_back("sustain on channel " + std::to_string(ch));
  return out;
}

class PlayerTest : public PortsTest {
 protected:
  void SetUp() override {
    PortsTest::SetUp();
    client_ = Client();
    port_ = OutputPort(client_);
    dest_ = Make("MidiEndpointVKT");
    Call(client_, "CreateDestination", {Value(Str("player in")), Value(dest_)});
    ASSERT_EQ(Lasterror(client_), 0);
    ListenRead(dest_);
  }
  void TearDown() override {
    player_ = Obj();
    file_ = Obj();
    dest_ = port_ = client_ = Obj();
    PortsTest::TearDown();
  }

  // A player of these bytes, with its port and destination set and counting its events.
  Obj Player(const std::vector<uint8_t>& bytes) {
    file_ = Make("MidiFileVKT");
    EXPECT_TRUE(Call(file_, "Read", {Value(H().MakeMemoryBlock(bytes))}).b);
    Obj p = Make("MidiFilePlayerVKT");
    H().Set(p, "File", Value(file_));
    H().Set(p, "Port", Value(port_));
    H().Set(p, "Destination", Value(dest_));
    H().SetHandler(p, "Finished", [this](const Obj&, const std::vector<Value>&) { ++finished_; });
    H().SetHandler(p, "Looped", [this](const Obj&, const std::vector<Value>&) { ++looped_; });
    player_ = p;
    return p;
  }
  void Set(const Obj& o, const char* property, Value v) {
    EXPECT_FALSE(H().Set(o, property, std::move(v)).exception) << property;
  }
  bool WaitFor(const std::function<bool()>& done) {
    return H().RunUntil(done, std::chrono::seconds(20));
  }
  // Everything that arrived so far, message by message.
  std::vector<Msg> Arrived() {
    std::vector<Msg> out;
    for (const ReadEvent& r : reads_) {
      std::vector<Msg> m = Split(r.packets);
      out.insert(out.end(), m.begin(), m.end());
    }
    return out;
  }
  void Settle() {
    Deliver();
    Pump();
  }

  Obj client_, port_, dest_, file_, player_;
  int finished_ = 0, looped_ = 0;
};

// What a run must deliver: bytes and the song time (ns) of each message, stamped from the anchor.
struct Expect {
  uint64_t ns;
  std::string bytes;
};

// Every message arrived as expected: the same bytes in order, each stamped anchor + the time
// from the run's start through the tempo scale, within one host tick. The anchor is the first
// message's stamp (every run here begins with a message at its start).
void ExpectStamps(const std::vector<Msg>& got, const std::vector<Expect>& want, uint64_t startNs,
                  double scale) {
  ASSERT_EQ(got.size(), want.size()) << [&] {
    std::string s;
    for (const Msg& m : got) s += "\n  " + std::to_string(m.stamp) + " " + Hex(m.bytes);
    return s;
  }();
  const uint64_t anchor = got[0].stamp;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(Hex(got[i].bytes), Hex(want[i].bytes)) << i;
    const double scaled = std::nearbyint(static_cast<double>(want[i].ns - startNs) / scale);
    const uint64_t due = anchor + clock_test::TicksOfNanos(static_cast<uint64_t>(scaled));
    const int64_t diff = static_cast<int64_t>(got[i].stamp - due);
    EXPECT_LE(std::llabs(diff), 1)
        << i << " " << Hex(want[i].bytes) << ": stamp " << got[i].stamp << ", due " << due;
  }
}

// A format 1 file: a tempo track with three tempos, a second track of notes, a controller, pitch
// bend and a sysex message. 96 ticks per quarter.
constexpr int kTpq = 96;
const std::vector<std::pair<uint64_t, uint32_t>> kTempos = {
    {0, 100000}, {96, 50000}, {144, 200000}};
constexpr uint64_t kEnd = 192;

std::vector<Ev> Notes() {
  return {{0, {0xC0, 0x05}},
          {0, {0x90, 60, 100}},
          {48, {0x80, 60, 0}},
          {60, {0xB0, 7, 90}},
          {96, {0x91, 64, 80}},
          {120, {0x81, 64, 64}},
          {130, {0xF0, 0x03, 0x7D, 0x01, 0xF7}},
          {144, {0x90, 67, 70}},
          {150, {0xE0, 0x00, 0x50}},
          {180, {0x80, 67, 0}}};
}

std::vector<uint8_t> TempoFile() {
  Trk tempo{{Tempo(0, 100000), Tempo(96, 50000), Tempo(144, 200000)}, kEnd};
  Trk notes{Notes(), kEnd};
  return Smf(1, kTpq, {tempo, notes});
}

std::string Raw(const std::vector<uint8_t>& b) {
  return std::string(b.begin(), b.end());
}

// The messages of Notes() at or after `from` ticks, in play order (a sysex event sends F0 + its
// data).
std::vector<Expect> ExpectedFrom(uint64_t from) {
  std::vector<Expect> out;
  for (const Ev& e : Notes()) {
    if (e.tick < from) continue;
    std::vector<uint8_t> b = e.bytes;
    if (b[0] == 0xF0) b = {0xF0, 0x7D, 0x01, 0xF7};  // length byte 3 then the data
    out.push_back({NsAt(e.tick, kTpq, kTempos), Raw(b)});
  }
  return out;
}

// Tempo changes under several tempo scales: every stamp is the tempo map's time, scaled.
TEST_F(PlayerTest, StampsFollowTheTempoMapUnderATempoScale) {
  for (double scale : {1.0, 2.0, 0.75}) {
    SCOPED_TRACE(scale);
    reads_.clear();
    finished_ = 0;
    Obj p = Player(TempoFile());
    Set(p, "TempoScale", Value(scale));
    Call(p, "Play");
    ASSERT_EQ(Lasterror(p), 0);
    EXPECT_TRUE(Get(p, "IsPlaying").b);
    ASSERT_TRUE(WaitFor([&] { return finished_ == 1; }));
    Settle();
    EXPECT_FALSE(Get(p, "IsPlaying").b);
    EXPECT_EQ(Lasterror(p), 0);
    // It stays at the end.
    EXPECT_DOUBLE_EQ(Get(p, "Position").d, NsAt(kEnd, kTpq, kTempos) / 1e9);
    EXPECT_EQ(Get(p, "Tick").u, kEnd);
    ExpectStamps(Arrived(), ExpectedFrom(0), 0, scale);
    EXPECT_EQ(finished_, 1);
  }
}

// A seek before Play: the chase (bank, program, controllers in their order, pitch bend, per
// channel) first, at the start, then the file from there, stamped from the new start.
TEST_F(PlayerTest, SeekChasesThenPlaysFromThere) {
  Trk tempo{{Tempo(0, 100000), Tempo(96, 50000), Tempo(144, 200000)}, kEnd};
  Trk setup{{{0, {0xB1, 0, 1}},
             {0, {0xB1, 32, 2}},
             {0, {0xC1, 9}},
             {2, {0xB1, 101, 0}},
             {2, {0xB1, 100, 0}},
             {2, {0xB1, 6, 12}},
             {3, {0xE1, 0x10, 0x40}},
             {4, {0xB1, 7, 30}},
             {5, {0xB1, 121, 0}},  // a mode message: not chased
             {6, {0xB1, 7, 31}}},
            kEnd};
  Obj p = Player(Smf(1, kTpq, {tempo, Trk{Notes(), kEnd}, setup}));
  const uint64_t from = 100;  // between two messages, past the first tempo change
  const uint64_t fromNs = NsAt(from, kTpq, kTempos);
  Set(p, "Tick", Value::U64(from));
  EXPECT_NEAR(Get(p, "Position").d, fromNs / 1e9, 1e-9);
  Call(p, "Play");
  ASSERT_EQ(Lasterror(p), 0);
  ASSERT_TRUE(WaitFor([&] { return finished_ == 1; }));
  Settle();
  // Channel 0: program 5 and volume 90 (the note at 0 is over). Channel 1: bank 1/2, program 9,
  // then RPN 0/0 with its data entry, volume 31, in the order they last changed; pitch bend.
  std::vector<Expect> want = {{fromNs, Raw({0xC0, 0x05})},   {fromNs, Raw({0xB0, 7, 90})},
                              {fromNs, Raw({0xB1, 0, 1})},   {fromNs, Raw({0xB1, 32, 2})},
                              {fromNs, Raw({0xC1, 9})},      {fromNs, Raw({0xB1, 101, 0})},
                              {fromNs, Raw({0xB1, 100, 0})}, {fromNs, Raw({0xB1, 6, 12})},
                              {fromNs, Raw({0xB1, 7, 31})},  {fromNs, Raw({0xE1, 0x10, 0x40})}};
  for (const Expect& e : ExpectedFrom(from)) want.push_back(e);
  ExpectStamps(Arrived(), want, fromNs, 1.0);
}

// Loop: each pass is stamped one length after the one before, from the same anchor; Looped is
// raised per pass; Stop in the third pass leaves nothing sounding.
TEST_F(PlayerTest, LoopRepeatsWithStampsFromTheSameAnchor) {
  Obj p = Player(TempoFile());
  Set(p, "Loop", Value(true));
  Set(p, "TempoScale", Value(2.0));
  Call(p, "Play");
  ASSERT_EQ(Lasterror(p), 0);
  ASSERT_TRUE(WaitFor([&] { return looped_ >= 2; }));
  Call(p, "Stop");
  Settle();
  EXPECT_EQ(finished_, 0);
  EXPECT_FALSE(Get(p, "IsPlaying").b);
  EXPECT_EQ(Get(p, "Position").d, 0.0);
  const std::vector<Msg> got = Arrived();
  EXPECT_TRUE(Sounding(got).empty()) << JoinLines(Sounding(got));
  // The first two passes, whole, with the note-offs Stop sent after them left out.
  const uint64_t length = NsAt(kEnd, kTpq, kTempos);
  std::vector<Expect> want;
  for (uint64_t pass = 0; pass < 2; ++pass)
    for (const Expect& e : ExpectedFrom(0)) want.push_back({e.ns + pass * length, e.bytes});
  ASSERT_GE(got.size(), want.size());
  ExpectStamps(std::vector<Msg>(got.begin(), got.begin() + want.size()), want, 0, 2.0);
}

// TempoScale and Loop changed while playing: what the platform holds keeps its stamps, what comes
// after goes at the new scale from where the schedule had got to; Position keeps moving on.
TEST_F(PlayerTest, TempoScaleAndLoopChangedWhilePlaying) {
  // 60 controller messages 10 ms apart (96 ticks a quarter at 96,000 us a quarter).
  std::vector<Ev> notes = {Tempo(0, 96000)};
  for (int i = 0; i < 60; ++i) notes.push_back({10u * i, {0xB0, uint8_t(i), 1}});
  Obj p = Player(Smf(0, kTpq, {Trk{notes, 600}}));
  Set(p, "Loop", Value(true));
  Call(p, "Play");
  ASSERT_EQ(Lasterror(p), 0);
  ASSERT_TRUE(WaitFor([&] { return Arrived().size() >= 5; }));
  const double before = Get(p, "Position").d;
  EXPECT_GT(before, 0.0);
  EXPECT_LT(before, 0.6);
  Set(p, "TempoScale", Value(2.0));
  EXPECT_EQ(Lasterror(p), 0);
  EXPECT_TRUE(Get(p, "IsPlaying").b);
  // In the second pass, looping is turned off: the run ends with that pass.
  ASSERT_TRUE(WaitFor([&] { return looped_ == 1; }));
  Set(p, "Loop", Value(false));
  ASSERT_TRUE(WaitFor([&] { return finished_ == 1; }));
  Settle();
  EXPECT_EQ(looped_, 1);
  EXPECT_EQ(Lasterror(p), 0);
  EXPECT_DOUBLE_EQ(Get(p, "Position").d, 0.6);
  const std::vector<Msg> got = Arrived();
  ASSERT_EQ(got.size(), 120u) << [&] {
    std::string t;
    for (const Msg& m : got) t += "\n  " + std::to_string(m.stamp) + " " + Hex(m.bytes);
    return t;
  }();
  // Every step is 10 ms at the old scale until the change, 5 ms after it; one step may straddle.
  const uint64_t full = clock_test::TicksOfNanos(10'000'000),
                 half = clock_test::TicksOfNanos(5'000'000);
  size_t fulls = 0, straddles = 0;
  bool changed = false;
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(static_cast<uint8_t>(got[i].bytes[1]), i % 60) << i;
    const uint64_t step = got[i].stamp - got[i - 1].stamp;
    if (!changed && step + 1 >= full && step <= full + 1) {
      ++fulls;
      continue;
    }
    if (!changed && step > half + 1) {
      ++straddles;  // part at each scale
      changed = true;
      continue;
    }
    changed = true;
    EXPECT_LE(std::llabs(static_cast<int64_t>(step - half)), 1) << i;
  }
  EXPECT_GE(fulls, 4u);
  EXPECT_LE(straddles, 1u);
}

// Stop and Pause in the middle of held notes and a held pedal: nothing is left sounding; Pause
// keeps the position and Play goes on from there without repeating what had sounded.
TEST_F(PlayerTest, StopAndPauseLeaveNothingSounding) {
  Trk t{{{0, {0xB0, 64, 127}},
         {0, {0x90, 60, 100}},
         {0, {0x91, 62, 100}},
         {96, {0x90, 64, 100}},
         {2000, {0x80, 60, 0}},
         {2000, {0x81, 62, 0}},
         {2000, {0x80, 64, 0}},
         {2000, {0xB0, 64, 0}}},
        2000};
  for (const char* how : {"Stop", "Pause"}) {
    SCOPED_TRACE(how);
    reads_.clear();
    Obj p = Player(Smf(0, kTpq, {t}));  // 500 ms a quarter: about ten seconds long
    Call(p, "Play");
    ASSERT_EQ(Lasterror(p), 0);
    ASSERT_TRUE(WaitFor([&] { return Arrived().size() >= 3; }));
    Call(p, how);
    EXPECT_EQ(Lasterror(p), 0);
    EXPECT_FALSE(Get(p, "IsPlaying").b);
    Settle();
    std::vector<Msg> got = Arrived();
    EXPECT_TRUE(Sounding(got).empty()) << JoinLines(Sounding(got));
    const double at = Get(p, "Position").d;
    if (std::string(how) == "Stop") {
      EXPECT_EQ(at, 0.0);
      continue;
    }
    EXPECT_GT(at, 0.0);
    EXPECT_LT(at, 1.0);
    // Resumed: the chase restores the pedal, then the rest of the file; nothing of before again.
    const size_t before = got.size();
    Set(p, "TempoScale", Value(100.0));
    Call(p, "Play");
    ASSERT_EQ(Lasterror(p), 0);
    ASSERT_TRUE(WaitFor([&] { return finished_ >= 1; }));
    Settle();
    got = Arrived();
    std::vector<std::string> after;
    for (size_t i = before; i < got.size(); ++i) after.push_back(Hex(got[i].bytes));
    const bool third = at >= 0.5;  // the note at tick 96 had sounded before the pause
    std::vector<std::string> want = {"B0 40 7F"};
    if (!third) want.push_back("90 40 64");
    for (const char* m : {"80 3C 00", "81 3E 00", "80 40 00", "B0 40 00"}) want.push_back(m);
    EXPECT_EQ(after, want);
    EXPECT_TRUE(Sounding(got).empty()) << JoinLines(Sounding(got));
  }
}

// Format 2: TrackIndex picks the sequence, with its own tempo; a track that is not there is
// refused.
TEST_F(PlayerTest, Format2PlaysTheTrackTrackIndexNames) {
  Trk first{{Tempo(0, 100000), {0, {0x90, 60, 1}}, {96, {0x80, 60, 0}}}, 96};
  Trk second{{Tempo(0, 50000), {0, {0x90, 61, 1}}, {48, {0xB0, 1, 2}}, {96, {0x80, 61, 0}}}, 96};
  Obj p = Player(Smf(2, kTpq, {first, second}));
  Set(p, "TrackIndex", Value(2));
  Call(p, "Play");
  EXPECT_EQ(Lasterror(p), -50);
  EXPECT_FALSE(Get(p, "IsPlaying").b);
  Set(p, "TrackIndex", Value(1));
  Call(p, "Play");
  ASSERT_EQ(Lasterror(p), 0);
  ASSERT_TRUE(WaitFor([&] { return finished_ == 1; }));
  Settle();
  const std::vector<std::pair<uint64_t, uint32_t>> tempo = {{0, 50000}};
  ExpectStamps(Arrived(),
               {{NsAt(0, kTpq, tempo), Raw({0x90, 61, 1})},
                {NsAt(48, kTpq, tempo), Raw({0xB0, 1, 2})},
                {NsAt(96, kTpq, tempo), Raw({0x80, 61, 0})}},
               0, 1.0);
}

// A long system-exclusive event goes whole, in order, in pieces of at most 1,024 bytes, each
// piece stamped with the event's time; the messages around it keep their places.
TEST_F(PlayerTest, LongSysexGoesWholeInPieces) {
  std::vector<uint8_t> sysex = {0xF0};
  Vlq(sysex, 3000);
  for (int i = 0; i < 2999; ++i) sysex.push_back(static_cast<uint8_t>(i % 128));
  sysex.push_back(0xF7);
  Obj p = Player(Smf(0, kTpq, {Trk{{{0, {0x90, 60, 1}}, {10, sysex}, {20, {0x80, 60, 0}}}, 20}}));
  Call(p, "Play");
  ASSERT_EQ(Lasterror(p), 0);
  ASSERT_TRUE(WaitFor([&] { return finished_ == 1; }));
  Settle();
  std::string whole;
  uint64_t stamp = 0;
  size_t pieces = 0, longest = 0;
  std::vector<std::string> others;
  for (const ReadEvent& r : reads_)
    for (const Pkt& k : r.packets) {
      const uint8_t first = static_cast<uint8_t>(k.bytes[0]);
      if (first == 0xF0 || first < 0x80) {
        if (pieces++ == 0) stamp = k.timeStamp;
        EXPECT_EQ(k.timeStamp, stamp);
        longest = std::max(longest, k.bytes.size());
        whole += k.bytes;
      } else {
        others.push_back(Hex(k.bytes));
      }
    }
  std::string want(1, '\xF0');
  for (int i = 0; i < 2999; ++i) want += static_cast<char>(i % 128);
  want += '\xF7';
  EXPECT_EQ(whole, want);
  EXPECT_EQ(pieces, 3u);
  EXPECT_LE(longest, 1024u);
  EXPECT_EQ(others, (std::vector<std::string>{"90 3C 01", "80 3C 00"}));
}

// The Finished handler may play again (from 0, as the end was reached) and may let go of the
// last reference to the player; nothing is touched after.
TEST_F(PlayerTest, FinishedHandlerMayPlayAgainAndDropThePlayer) {
  Trk t{{{0, {0x90, 60, 1}}, {10, {0x80, 60, 0}}}, 10};
  Obj p = Player(Smf(0, kTpq, {t}));
  int runs = 0;
  H().SetHandler(p, "Finished", [&](const Obj& self, const std::vector<Value>&) {
    if (++runs == 1) {
      EXPECT_EQ(Get(self, "Tick").u, 10u);
      Call(self, "Play");
      EXPECT_EQ(Lasterror(self), 0);
      EXPECT_TRUE(Get(self, "IsPlaying").b);
    } else {
      player_ = Obj();
      p = Obj();
    }
  });
  Call(p, "Play");
  ASSERT_TRUE(WaitFor([&] { return runs == 2; }));
  Settle();
  EXPECT_FALSE(p);
  // Both runs arrived whole.
  std::vector<std::string> got;
  for (const Msg& m : Arrived()) got.push_back(Hex(m.bytes));
  EXPECT_EQ(got, (std::vector<std::string>{"90 3C 01", "80 3C 00", "90 3C 01", "80 3C 00"}));
}

// The destination goes away while playing: the platform refuses the next send, playing ends
// with that status in Lasterror and Finished is raised; nothing else is raised after.
TEST_F(PlayerTest, DestinationGoneEndsPlayingWithItsStatus) {
  Obj p = Player(TempoFile());
  Set(p, "Loop", Value(true));
  Call(p, "Play");
  ASSERT_EQ(Lasterror(p), 0);
  ASSERT_TRUE(WaitFor([&] { return Arrived().size() >= 2; }));
  Call(dest_, "Close");
  ASSERT_TRUE(WaitFor([&] { return finished_ == 1; }));
  Settle();
  EXPECT_EQ(Lasterror(p), kMIDIUnknownEndpoint);
  EXPECT_FALSE(Get(p, "IsPlaying").b);
  const double at = Get(p, "Position").d;
  EXPECT_GT(at, 0.0);
  EXPECT_LE(at, 0.225);
  // The closed endpoint object has no platform endpoint any more: Play finds nothing to play to.
  Call(p, "Play");
  EXPECT_EQ(Lasterror(p), -1);
  EXPECT_EQ(finished_, 1);
}

// What Play needs, and what it reports when the platform refuses.
TEST_F(PlayerTest, PlayStatuses) {
  Obj p = Player(TempoFile());
  struct Case {
    const char* what;
    const char* field;
    int64_t lasterror;
  };
  const Case cases[] = {
      {"no file", "File", -1}, {"no port", "Port", -1}, {"no destination", "Destination", -1}};
  for (const Case& k : cases) {
    Obj p2 = Make("MidiFilePlayerVKT");
    if (std::string(k.field) != "File") Set(p2, "File", Value(file_));
    if (std::string(k.field) != "Port") Set(p2, "Port", Value(port_));
    if (std::string(k.field) != "Destination") Set(p2, "Destination", Value(dest_));
    Call(p2, "Play");
    EXPECT_EQ(Lasterror(p2), k.lasterror) << k.what;
    EXPECT_FALSE(Get(p2, "IsPlaying").b) << k.what;
  }
  // A port object without a platform port; one naming a port that is gone: the first send is
  // refused with the platform's status, and nothing plays.
  Obj broken = Player(TempoFile());
  Set(broken, "Port", Value(Make("MidiPortVKT")));
  Call(broken, "Play");
  EXPECT_EQ(Lasterror(broken), -1);
  Obj gone = OutputPort(client_, "gone");
  const MIDIPortRef goneRef = HandleOf(gone);
  Call(gone, "Close");
  Set(broken, "Port", Value(Wrap("MidiPortVKT", goneRef)));
  Call(broken, "Play");
  EXPECT_EQ(Lasterror(broken), kMIDIInvalidPort);
  EXPECT_FALSE(Get(broken, "IsPlaying").b);
  // Values the player cannot use are refused and leave what was set.
  for (double bad : {0.0, -1.0, 1000.0, std::nan("")}) {
    Set(p, "TempoScale", Value(bad));
    EXPECT_EQ(Lasterror(p), -50) << bad;
    EXPECT_EQ(Get(p, "TempoScale").d, 1.0) << bad;
  }
  Set(p, "Position", Value(-1.0));
  EXPECT_EQ(Lasterror(p), -50);
  EXPECT_EQ(Get(p, "Position").d, 0.0);
}

// Close while playing, and a player let go of while playing: the worker is stopped, nothing is
// left sounding, no event is raised after, and nothing is left behind.
TEST_F(PlayerTest, CloseAndReleaseWhilePlaying) {
  for (bool release : {false, true}) {
    SCOPED_TRACE(release);
    reads_.clear();
    finished_ = looped_ = 0;
    Obj p = Player(TempoFile());
    Set(p, "Loop", Value(true));
    Call(p, "Play");
    ASSERT_EQ(Lasterror(p), 0);
    ASSERT_TRUE(WaitFor([&] { return Arrived().size() >= 2; }));
    if (release) {
      H().ClearHandler(p, "Finished");
      player_ = Obj();
      p = Obj();
    } else {
      Call(p, "Close");
      EXPECT_FALSE(Get(p, "IsPlaying").b);
      EXPECT_FALSE(Get(p, "File").o);
      EXPECT_FALSE(Get(p, "Port").o);
    }
    Settle();
    const size_t n = Arrived().size();
    EXPECT_TRUE(Sounding(Arrived()).empty()) << JoinLines(Sounding(Arrived()));
    // Well past another pass: nothing more.
    H().RunUntil([] { return false; }, std::chrono::milliseconds(300));
    Settle();
    EXPECT_EQ(Arrived().size(), n);
    EXPECT_EQ(finished_, 0);
  }
}

}  // namespace
}  // namespace midi_test
