// Packet list objects to the platform's packed list for output (MakeMIDIPacketList), against a
// plain packing loop that lays out the same bytes into a block of the same size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "io/output.h"
#include "io/packet_rule.h"
#include "io/packetlist.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "support.h"

namespace {

constexpr uint32_t kRawBytes = 0xFFFF;

// The statically linked plugin (its inner functions are reachable) with a list of n packet
// objects of three bytes each, and the same packets as plain bytes.
struct ListSession {
  explicit ListSession(size_t n) {
    pf::ResetMidi();
    loaded = host.LoadLinked(&REALPluginMain);
    if (!loaded) return;
    std::vector<host::Obj> packets;
    for (size_t i = 0; i < n; ++i) {
      std::string bytes = {'\x90', static_cast<char>(0x30 + (i & 0x3F)), '\x7F'};
      host::Obj p = host.New("MidiPacketVKT");
      host.Set(p, "TimeStampValue", host::Value::U64(1000 + i));
      host.Set(p, "DataString", host::Value(host.MakeString(bytes, kRawBytes)));
      packets.push_back(p);
      plain.push_back({1000 + i, bytes});
    }
    list = host.New("MidiPacketListVKT");
    host.Call(list, "FillList", {host::Value(host.MakeObjectArray(packets))});
  }
  ~ListSession() {
    list.reset();
    host.RunPending();
  }
  struct Plain {
    uint64_t timeStamp;
    std::string bytes;
  };
  host::Host host;
  bool loaded = false;
  host::Obj list;
  std::vector<Plain> plain;
};

// The conversion, a plain packing loop over the same bytes into a block of the same size, and the
// loop again with each packet's bytes taken through the host (the byte view of its string) as
// the plugin must take them; in turn, so each meets the same machine.
void BM_MakeMIDIPacketList(benchmark::State& state) {
  ListSession s(static_cast<size_t>(state.range(0)));
  if (!s.loaded) {
    state.SkipWithError("plugin not loaded");
    return;
  }
  constexpr size_t kCalls = 16;  // per batch
  auto list = static_cast<REALobject>(s.list.get());
  const std::vector<ListSession::Plain>& plain = s.plain;
  const MidiPacketListData* d = PacketListData(list);
  const size_t entries = ListEntries(d);
  struct View {
    const uint8_t* bytes;
    uint16_t length;
    uint64_t timeStamp;
  };
  std::vector<View> views(entries);

  std::vector<bench::Variant> variants;
  variants.push_back({"make", [&] {
                        for (size_t k = 0; k < kCalls; ++k) {
                          MIDIPacketList* out = MakeMIDIPacketList(list).first;
                          benchmark::DoNotOptimize(out);
                          free(out);
                        }
                      }});
  // The floor: the same sizing and layout over bytes already at hand, with no host in between.
  variants.push_back({"loop", [&] {
                        for (size_t k = 0; k < kCalls; ++k) {
                          size_t size = 280;
                          for (const auto& p : plain)
                            size += packet_rule::Align(p.bytes.size() + 16);
                          auto* block = static_cast<uint8_t*>(calloc(size, 1));
                          uint8_t* at = block + 4;
                          UInt32 n = 0;
                          for (const auto& p : plain) {
                            const auto length = static_cast<uint16_t>(p.bytes.size());
                            memcpy(at, &p.timeStamp, 8);
                            memcpy(at + 8, &length, 2);
                            memcpy(at + 10, p.bytes.data(), length);
                            at = packet_rule::NextPacket(at, length);
                            ++n;
                          }
                          memcpy(block, &n, 4);
                          benchmark::DoNotOptimize(block);
                          free(block);
                        }
                      }});
  variants.push_back(
      {"loop_views", [&] {
         for (size_t k = 0; k < kCalls; ++k) {
           // One byte view per packet; the packet's own lock keeps the bytes.
           size_t size = 280;
           for (size_t i = 0; i < entries; ++i) {
             const MidiPacketData* p = PacketData(d->items[i]);
             rbData data(p->data);
             views[i] = {data.bytes, static_cast<uint16_t>(data.length), p->timeStamp};
             size += packet_rule::Align(static_cast<size_t>(data.length) + 16);
           }
           auto* block = static_cast<uint8_t*>(calloc(size, 1));
           uint8_t* at = block + 4;
           UInt32 n = 0;
           for (const View& v : views) {
             memcpy(at, &v.timeStamp, 8);
             memcpy(at + 8, &v.length, 2);
             memcpy(at + 10, v.bytes, v.length);
             at = packet_rule::NextPacket(at, v.length);
             ++n;
           }
           memcpy(block, &n, 4);
           benchmark::DoNotOptimize(block);
           free(block);
         }
       }});
  bench::RunInTurn(state, variants, kCalls);
}
BENCHMARK(BM_MakeMIDIPacketList)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

}  // namespace
