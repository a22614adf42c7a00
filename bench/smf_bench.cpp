// MidiFileVKT.Read and Write through the host, in MB/s of file bytes, against plain loops over the
// same bytes: one that reads every byte (summing them), one that writes every byte (appending it
// to a buffer). A file of 16 tracks of notes, controllers and some meta and sysex events.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "smf/model.h"
#include "support.h"

namespace {

// Gives the same bytes on every run, as each value comes from the track index t or the event index
// i. Ticks advance by 0, 40 and 80 in turn, so events 0 to 3 fall on ticks 0, 40, 120 and 120.
std::vector<uint8_t> BigFile(size_t eventsPerTrack) {
  smf::File f;
  f.format = 1;
  f.division = 480;
  f.tracks.resize(16);
  for (size_t t = 0; t < f.tracks.size(); ++t) {
    smf::Track& track = f.tracks[t];
    track.events.push_back({0, smf::Kind::Meta, 0xFF, 0x03, {'T', uint8_t('A' + t)}});
    uint64_t tick = 0;
    for (size_t i = 0; i < eventsPerTrack; ++i) {
      tick += (i % 3) * 40;
      // With 16 tracks, t fits the low four bits of the status byte, so each track gets its own
      // channel.
      const uint8_t ch = static_cast<uint8_t>(t);
      // 97 is tested before 11, so i = 1067, a multiple of both, becomes a sysex event. The 0x7F
      // mask keeps data bytes below 0x80, apart from status bytes.
      if (i % 97 == 0)
        track.events.push_back({tick, smf::Kind::SysEx, 0xF0, 0, {0x7D, uint8_t(i & 0x7F), 0xF7}});
      else if (i % 11 == 0)
        track.events.push_back(
            {tick, smf::Kind::Channel, uint8_t(0xB0 | ch), 0, {7, uint8_t(i & 0x7F)}});
      else
        track.events.push_back({tick,
                                smf::Kind::Channel,
                                uint8_t(0x90 | ch),
                                0,
                                {uint8_t(36 + i % 48), uint8_t(i % 2 ? 0 : 100)}});
    }
    track.endTick = tick;
  }
  return smf::Serialize(f);
}

// host is declared before the objects obtained from it and so is destroyed after them. When
// loading fails those objects stay unset, so callers test loaded first.
struct FileSession {
  FileSession() {
    pf::ResetMidi();
    loaded = host.Load();
    bytes = BigFile(8192);
    if (!loaded) return;
    block = host.MakeMemoryBlock(bytes);
    file = host.New("MidiFileVKT");
    written = host.New("MidiFileVKT");
    host.Call(written, "Read", {host::Value(block)});
  }
  host::Host host;
  bool loaded = false;
  std::vector<uint8_t> bytes;
  host::Obj block, file, written;
};

// Reads the ns-per-byte counter that RunInTurn stores, so it must run after it: 2 ns per byte
// gives 1000 / 2 = 500. A missing or zero counter adds no figure, which avoids dividing by zero.
void Report(benchmark::State& state, const char* variant, const char* counter) {
  auto it = state.counters.find(variant);
  if (it != state.counters.end() && it->second.value > 0)
    state.counters[counter] = 1000.0 / it->second.value;  // ns per byte -> MB/s
}

void BM_FileRead(benchmark::State& state) {
  FileSession s;
  if (!s.loaded) return state.SkipWithError("plugin not loaded");
  const std::vector<uint8_t>& bytes = s.bytes;
  std::vector<bench::Variant> variants;
  variants.push_back({"read", [&] {
                        host::Result r = s.host.Call(s.file, "Read", {host::Value(s.block)});
                        benchmark::DoNotOptimize(r.value.b);
                      }});
  variants.push_back({"loop", [&] {
                        uint64_t sum = 0;
                        for (uint8_t b : bytes) sum += b;
                        benchmark::DoNotOptimize(sum);
                      }});
  // Passing the byte count as the items per batch makes the counters ns per byte, as Report
  // expects.
  bench::RunInTurn(state, variants, bytes.size());
  Report(state, "read", "read_MBps");
  Report(state, "loop", "loop_MBps");
}
// Manual time is needed because RunInTurn reports each round through SetIterationTime.
BENCHMARK(BM_FileRead)->UseManualTime();

void BM_FileWrite(benchmark::State& state) {
  FileSession s;
  if (!s.loaded) return state.SkipWithError("plugin not loaded");
  const std::vector<uint8_t>& bytes = s.bytes;
  std::vector<bench::Variant> variants;
  variants.push_back({"write", [&] {
                        host::Result r = s.host.Call(s.written, "Write");
                        benchmark::DoNotOptimize(r.value.o.get());
                      }});
  variants.push_back({"loop", [&] {
                        // Nothing is reserved, so the buffer's regrowth and release are part of
                        // the timed loop.
                        std::vector<uint8_t> out;
                        for (uint8_t b : bytes) out.push_back(b);
                        benchmark::DoNotOptimize(out.data());
                      }});
  bench::RunInTurn(state, variants, bytes.size());
  Report(state, "write", "write_MBps");
  Report(state, "loop", "loop_MBps");
}
BENCHMARK(BM_FileWrite)->UseManualTime();

}  // namespace
