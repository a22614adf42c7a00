// MIDI 2.0. The event-list receive half: the receive block the platform holds for a connection
// of an event port, called with a protocol 2 list as the platform calls it, against the floor
// that only allocates the hand-off record and copies the list's bytes (the same floor as the
// packet-list half: 2 allocations and no host call per list). And the translation of MIDI 1.0
// bytes to MIDI 2.0 messages, messages per second, against a plain loop that packs the same
// bytes into words without translating them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "midi_internal.h"  // the platform's own record of a port: its receive block
#include "pf/dispatch.h"
#include "support.h"
#include "ump/translate.h"

namespace {

constexpr size_t kBatch = 64;

MIDIObjectRef HandleOf(host::Host& h, const host::Obj& o) {
  return static_cast<MIDIObjectRef>(h.Get(o, "Handle").value.i);
}

// The receive block as the platform holds it for one connection of an event port.
struct InstalledBlock {
  std::shared_ptr<MIDIReceiveBlock> block;
  void* connRefCon = nullptr;
  void operator()(const MIDIEventList* list) const { (*block)(list, connRefCon); }
};

bool FindInstalledBlock(MIDIPortRef port, MIDIEndpointRef source, InstalledBlock* out) {
  auto& s = pf::midi::S();
  std::lock_guard<std::mutex> lock(s.mu);
  const pf::midi::Obj* o = pf::midi::Find(port);
  if (!o || !o->block) return false;
  for (const auto& c : o->connections) {
    if (c.first == source) {
      *out = {o->block, c.second};
      return true;
    }
  }
  return false;
}

// A protocol 2 event list of n packets, one MIDI 2.0 note-on each.
std::vector<uint8_t> NoteEvents(size_t n) {
  std::vector<uint8_t> b(8 + n * 20, 0);
  auto* list = reinterpret_cast<MIDIEventList*>(b.data());
  MIDIEventPacket* p = MIDIEventListInit(list, kMIDIProtocol_2_0);
  for (size_t i = 0; i < n; ++i) {
    const UInt32 words[2] = {0x40900000u | static_cast<UInt32>((0x30 + (i & 0x3F)) << 8),
                             0xC0000000u};
    p = MIDIEventListAdd(list, b.size(), p, 1000 + i, 2, words);
  }
  return b;
}

// The floor: the hand-off record and an exact copy of the list's bytes.
void** FloorRecord(const MIDIEventList* list, size_t size) {
  auto* record = static_cast<void**>(calloc(4, sizeof(void*)));
  void* copy = malloc(size);
  memcpy(copy, list, size);
  record[2] = copy;
  return record;
}

void BM_EventReceiveHalf(benchmark::State& state) {
  bench::PluginSession s;
  if (!s.loaded) return state.SkipWithError("plugin not loaded");
  host::Host& h = s.host;
  host::Obj client = h.New("MidiEventClientVKT");
  host::Obj name = h.WrapCF("CFStringVKT", CFSTR("bench events"));
  h.Call(client, "Init", {name});
  host::Obj port = h.New("MidiEventPortVKT");
  h.Call(client, "CreateInputPortWithProtocol", {name, host::Value(2), port});
  host::Obj source = h.Call(client, "CreateSourceWithProtocol", {name, host::Value(2)}).value.o;
  h.Call(port, "ConnectSource", {source});
  InstalledBlock read;
  if (!source || !FindInstalledBlock(HandleOf(h, port), HandleOf(h, source), &read)) {
    state.SkipWithError("no receive block installed for the connection");
    return;
  }
  const std::vector<uint8_t> bytes = NoteEvents(static_cast<size_t>(state.range(0)));
  const auto* list = reinterpret_cast<const MIDIEventList*>(bytes.data());
  std::vector<void**> made;
  size_t undelivered = 0;
  std::vector<bench::Variant> variants;
  variants.push_back({"ns_plugin",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) read(list);
                      },
                      [&] {
                        const size_t ran = h.RunPending();
                        if (ran < kBatch) undelivered += kBatch - ran;
                      },
                      bench::Side::Platform});
  variants.push_back({"ns_floor",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) {
                          void** r = FloorRecord(list, bytes.size());
                          benchmark::DoNotOptimize(r);
                          made.push_back(r);
                        }
                      },
                      [&] {
                        for (void** r : made) {
                          free(r[2]);
                          free(r);
                        }
                        made.clear();
                      },
                      bench::Side::Platform});
  made.reserve(kBatch);
  bench::RunInTurn(state, variants, kBatch);
  if (undelivered > 0) state.SkipWithError("lists given to the block did not reach the main queue");
  // Counted directly: what the main queue allocates for its own storage is counted apart.
  state.counters["allocs_per_list"] = state.counters["allocs_per_item"];
  h.Call(port, "Close");
  h.Call(source, "Close");
  h.Call(client, "Close");
  h.RunPending();
}
BENCHMARK(BM_EventReceiveHalf)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

// MIDI 1.0 bytes to MIDI 2.0 messages: the translation against a loop that only packs each
// three-byte message into a word.
void BM_Translation(benchmark::State& state) {
  std::vector<uint8_t> bytes;
  const uint8_t phrase[] = {0x90, 0x3C, 0x64, 0xB0, 0x4A, 0x40, 0xE0, 0x00, 0x60, 0x80, 0x3C, 0x40};
  while (bytes.size() < 3 * 1024) bytes.insert(bytes.end(), phrase, phrase + sizeof phrase);
  const size_t messages = bytes.size() / 3;
  std::vector<ump::Message> out;
  out.reserve(messages);
  std::vector<uint32_t> words;
  words.reserve(messages);
  std::vector<bench::Variant> variants;
  variants.push_back({"translate", [&] {
                        out.clear();
                        ump::FromMIDI1 t(0, 2);
                        for (uint8_t b : bytes) t.Feed(b, out);
                        t.Finish(out);
                        benchmark::DoNotOptimize(out.data());
                      }});
  variants.push_back({"loop", [&] {
                        words.clear();
                        for (size_t i = 0; i + 2 < bytes.size(); i += 3)
                          words.push_back(0x20000000u | uint32_t{bytes[i]} << 16 |
                                          uint32_t{bytes[i + 1]} << 8 | bytes[i + 2]);
                        benchmark::DoNotOptimize(words.data());
                      }});
  bench::RunInTurn(state, variants, messages);
  state.counters["translate_messages_per_s"] =
      state.counters["translate"] > 0 ? 1e9 / state.counters["translate"] : 0;
}
BENCHMARK(BM_Translation)->UseManualTime();

}  // namespace
