// The player's engine driven directly, for what a script cannot arrange: a refill that comes
// late. Its messages, due by then, must go out with the stamps the tempo map gives them, and the
// later ones keep theirs too: a late refill never shifts anything. (The test waits to be late;
// what it checks are time stamps, which do not depend on how long it waited.)
#include "smf/player_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "pf/clock.h"
#include "pf/coremidi.h"
#include "pf/midi_control.h"
#include "smf/model.h"
#include "support/clock.h"

namespace {

struct Stamps {
  std::mutex mu;
  std::vector<std::pair<uint64_t, uint8_t>> got;  // time stamp, first byte's data (the key)
  static void Read(const MIDIPacketList* list, void* refCon, void*) {
    auto* self = static_cast<Stamps*>(refCon);
    std::lock_guard<std::mutex> lock(self->mu);
    const MIDIPacket* p = &list->packet[0];
    for (UInt32 i = 0; i < list->numPackets; ++i) {
      const auto* at = reinterpret_cast<const uint8_t*>(p);
      uint64_t stamp;
      uint16_t length;
      std::memcpy(&stamp, at + offsetof(MIDIPacket, timeStamp), sizeof stamp);
      std::memcpy(&length, at + offsetof(MIDIPacket, length), sizeof length);
      const uint8_t* data = at + offsetof(MIDIPacket, data);
      for (uint16_t k = 0; k + 2 < length; k += 3) self->got.push_back({stamp, data[k + 1]});
      p = MIDIPacketNext(p);
    }
  }
};

TEST(PlayerEngine, ALateRefillKeepsEveryStamp) {
  pf::ResetMidi();
  MIDIClientRef client = 0;
  MIDIPortRef port = 0;
  MIDIEndpointRef dest = 0;
  Stamps stamps;
  ASSERT_EQ(MIDIClientCreate(CFSTR("engine"), nullptr, nullptr, &client), 0);
  ASSERT_EQ(MIDIOutputPortCreate(client, CFSTR("out"), &port), 0);
  ASSERT_EQ(MIDIDestinationCreate(client, CFSTR("in"), &Stamps::Read, &stamps, &dest), 0);

  // Notes 10 ticks apart at 96 ticks a quarter and 96,000 us a quarter: 10 ms apart.
  smf::File f;
  f.format = 0;
  f.division = 96;
  f.tracks.resize(1);
  smf::Event tempo;
  tempo.kind = smf::Kind::Meta;
  tempo.status = 0xFF;
  tempo.metaType = 0x51;
  tempo.data = {0x01, 0x77, 0x00};  // 96,000
  f.tracks[0].events.push_back(tempo);
  for (uint8_t i = 0; i < 40; ++i) {
    smf::Event e;
    e.tick = 10u * i;
    e.status = 0x90;
    e.data = {i, 1};
    f.tracks[0].events.push_back(e);
  }
  f.tracks[0].endTick = 400;
  auto seq = smf::player::Snapshot(f, -1);
  ASSERT_TRUE(seq);

  smf::player::Engine engine;
  smf::player::Engine::Setup setup;
  setup.sequence = seq;
  setup.port = port;
  setup.destination = dest;
  setup.scale = 1.0;
  ASSERT_EQ(engine.Prime(setup, 0, false), 0);
  // Late: the first 150 ms of the run have passed before the first refill.
  const uint64_t primed = mach_absolute_time();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const uint64_t late = mach_absolute_time();
  ASSERT_EQ(engine.Refill(late + clock_test::TicksOfNanos(100'000'000)), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  std::vector<std::pair<uint64_t, uint8_t>> got;
  {
    std::lock_guard<std::mutex> lock(stamps.mu);
    got = stamps.got;
  }
  ASSERT_GE(got.size(), 20u);  // 200 ms late plus a window of 100 ms: at least 20 notes due
  const uint64_t anchor = got[0].first;
  EXPECT_GT(anchor, primed);
  size_t past = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].second, i);
    EXPECT_EQ(got[i].first, anchor + clock_test::TicksOfNanos(10'000'000 * i)) << i;
    if (got[i].first < late) ++past;
  }
  EXPECT_GE(past, 10u) << "the refill was not late";
  engine.Silence();
  ASSERT_TRUE(pf::WaitMidiIdle());
  MIDIClientDispose(client);
  EXPECT_EQ(pf::LiveClientObjects(), 0u);
}

}  // namespace
