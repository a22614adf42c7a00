// The player's refill: what one pass of its worker costs per message, from the snapshot to the
// platform (stamps through the tempo map, the sounding-note bookkeeping, the packet list, the
// platform's MIDISend), against the floor of handing the same messages to MIDISend as lists laid
// out beforehand. A sequence of 4096 notes a millisecond apart, refilled in one go; what the
// platform scheduled is dropped again outside the timing.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "pf/clock.h"
#include "smf/model.h"
#include "smf/player_engine.h"
#include "support.h"

namespace {

constexpr size_t kMessages = 4096;

smf::File Notes() {
  smf::File f;
  f.format = 0;
  f.division = 480;
  f.tracks.resize(1);
  smf::Track& t = f.tracks[0];
  // 500,000 us a quarter at 480 ticks: a tick is about a millisecond.
  for (size_t i = 0; i < kMessages; ++i) {
    smf::Event e;
    e.tick = i;
    e.kind = smf::Kind::Channel;
    const bool on = i % 2 == 0;
    e.status = on ? 0x90 : 0x80;
    e.data = {static_cast<uint8_t>(0x30 + (i / 2) % 48), static_cast<uint8_t>(on ? 100 : 0)};
    t.events.push_back(e);
  }
  t.endTick = kMessages;
  return f;
}

void BM_PlayerRefill(benchmark::State& state) {
  pf::ResetMidi();
  MIDIClientRef client = 0;
  MIDIPortRef port = 0;
  MIDIClientCreate(CFSTR("bench"), nullptr, nullptr, &client);
  MIDIOutputPortCreate(client, CFSTR("out"), &port);
  const MIDIEndpointRef dest = pf::Default().externalDestination;
  std::shared_ptr<const smf::player::Sequence> seq = smf::player::Snapshot(Notes(), -1);
  if (!seq || seq->messages.size() != kMessages) {
    state.SkipWithError("no sequence");
    return;
  }
  // The floor's lists: the same messages, stamps and packets, laid out once.
  std::vector<std::vector<uint8_t>> lists;
  {
    std::vector<uint8_t> b(65536);
    auto* list = reinterpret_cast<MIDIPacketList*>(b.data());
    MIDIPacket* p = MIDIPacketListInit(list);
    const uint64_t base = mach_absolute_time() + smf::player::TicksOfNs(1'000'000'000);
    for (const smf::player::Message& m : seq->messages) {
      const uint64_t stamp = base + smf::player::TicksOfNs(m.ns);
      MIDIPacket* next =
          MIDIPacketListAdd(list, b.size(), p, stamp, m.length, seq->bytes.data() + m.offset);
      if (!next) {
        lists.push_back(b);
        p = MIDIPacketListInit(list);
        next = MIDIPacketListAdd(list, b.size(), p, stamp, m.length, seq->bytes.data() + m.offset);
      }
      p = next;
    }
    lists.push_back(b);
  }
  smf::player::Engine engine;
  smf::player::Engine::Setup setup;
  setup.sequence = seq;
  setup.port = port;
  setup.destination = dest;
  bool failed = false;
  std::vector<bench::Variant> variants;
  variants.push_back({"refill",
                      [&] {
                        if (engine.Refill(UINT64_MAX / 2) != 0) failed = true;
                      },
                      [&] {
                        MIDIFlushOutput(dest);
                        engine.Prime(setup, 0, false);
                      }});
  variants.push_back(
      {"send_floor",
       [&] {
         for (const auto& l : lists)
           if (MIDISend(port, dest, reinterpret_cast<const MIDIPacketList*>(l.data())) != 0)
             failed = true;
       },
       [&] { MIDIFlushOutput(dest); }});
  engine.Prime(setup, 0, false);
  bench::RunInTurn(state, variants, kMessages);
  engine.Silence();
  if (failed) state.SkipWithError("a send was refused");
  MIDIClientDispose(client);
}
BENCHMARK(BM_PlayerRefill)->UseManualTime();

}  // namespace
