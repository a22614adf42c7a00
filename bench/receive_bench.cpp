// The receive path. The receive-thread half: the read procedure the platform holds for a connected
// input port, called with the arguments the platform passes, against floors that only allocate
// the hand-off record and copy the list bytes. Its cost with one and with 64 sources on the port.
// And the latency from a virtual source to the script's Read handler, against the same platform
// path ending in a bare read procedure and a bare main-queue function.
//
// Variants that are compared run in the same benchmark, batch by batch in turn, so that a change
// of clock speed or cache state meets all of them alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "io/input.h"
#include "io/packet_rule.h"
#include "midi_internal.h"  // the platform's own record of a port: its read procedure
#include "pf/dispatch.h"
#include "plugin/frame.h"
#include "support.h"

namespace {

constexpr size_t kBatch = 64;  // lists per timed batch; the main queue is drained between batches

// A read procedure as the platform holds it for one connection of a port.
struct InstalledRead {
  MIDIReadProc proc = nullptr;
  void* refCon = nullptr;
  void* connRefCon = nullptr;
  void operator()(const MIDIPacketList* list) const { proc(list, refCon, connRefCon); }
};

bool FindInstalledRead(MIDIPortRef port, MIDIEndpointRef source, InstalledRead* out) {
  auto& s = pf::midi::S();
  std::lock_guard<std::mutex> lock(s.mu);
  const pf::midi::Obj* o = pf::midi::Find(port);
  if (!o || !o->readProc) return false;
  for (const auto& c : o->connections) {
    if (c.first == source) {
      *out = {o->readProc, o->refCon, c.second};
      return true;
    }
  }
  return false;
}

MIDIObjectRef HandleOf(host::Host& h, const host::Obj& o) {
  return static_cast<MIDIObjectRef>(h.Get(o, "Handle").value.i);
}

// The plugin with a client, as a script sets it up, and input ports made through it.
struct InputSession {
  struct Port {
    host::Obj port;
    std::vector<host::Obj> sources;
    InstalledRead read;  // for the last source
  };

  InputSession() {
    if (!s.loaded) {
      error = "plugin not loaded";
    } else if (!s.HasMethod("MidiPortVKT", "ConnectSource")) {
      error = "MidiPortVKT has no ConnectSource";
    }
  }
  // An input port connected to n new virtual sources; null (and error set) on failure.
  Port* AddPort(size_t n) {
    if (error) return nullptr;
    ports.emplace_back();
    Port& p = ports.back();
    p.port = s.host.New("MidiPortVKT");
    host::Obj name = s.host.WrapCF("CFStringVKT", CFSTR("bench in"));
    s.host.Call(s.client, "CreateInputPort", {name, p.port});
    for (size_t i = 0; i < n; ++i) {
      host::Obj src = s.host.Call(s.client, "CreateSource", {name}).value.o;
      if (!src) {
        error = "CreateSource gave nil";
        return nullptr;
      }
      s.host.Call(p.port, "ConnectSource", {src});
      if (s.host.Get(p.port, "Lasterror").value.i != 0) {
        error = "ConnectSource failed";
        return nullptr;
      }
      p.sources.push_back(src);
    }
    if (!FindInstalledRead(HandleOf(s.host, p.port), HandleOf(s.host, p.sources.back()), &p.read)) {
      error = "no read procedure installed for the connection";
      return nullptr;
    }
    return &p;
  }
  // As AddPort; on failure the benchmark is skipped with the reason.
  Port* AddPortOrSkip(benchmark::State& state, size_t n) {
    Port* p = AddPort(n);
    if (!p) state.SkipWithError(error);
    return p;
  }
  ~InputSession() {
    s.host.RunPending();
    for (Port& p : ports) {
      for (const host::Obj& src : p.sources) s.host.Call(p.port, "DisconnectSource", {src});
      if (p.port) s.host.Call(p.port, "Close");
      for (const host::Obj& src : p.sources) s.host.Call(src, "Close");
    }
    s.host.RunPending();
    ports.clear();
  }
  bench::PluginSession s;
  const char* error = nullptr;
  std::deque<Port> ports;  // stable addresses: AddPort hands out pointers
};

// Allocations one post to the main queue makes on its own (the queue's storage growing), per post,
// in the same batch pattern as the read procedure posts.
double QueueAllocationsPerPost() {
  if (bench::AllocationsOnThisThread() < 0) return 0;
  int64_t allocations = 0;
  size_t posts = 0;
  for (int round = 0; round < 64; ++round) {
    const int64_t a0 = bench::AllocationsOnThisThread();
    for (size_t i = 0; i < kBatch; ++i) {
      dispatch_async_f(dispatch_get_main_queue(), nullptr, [](void*) {});
    }
    allocations += bench::AllocationsOnThisThread() - a0;
    posts += kBatch;
    pf::RunMainQueue();
  }
  return static_cast<double>(allocations) / static_cast<double>(posts);
}

// ---- the floors: what a read procedure cannot do without

// Bytes of a platform list, walked packet by packet as a read procedure must (the list carries
// no size of its own), by the processor's packet rule.
size_t WalkBytes(const MIDIPacketList* list) {
  return packet_rule::ListBytes(list);
}

// The zero-filled 24-byte record and an exact copy of size bytes of the list.
void** FloorRecord(const MIDIPacketList* list, size_t size) {
  auto* record = static_cast<void**>(calloc(3, sizeof(void*)));
  void* copy = malloc(size);
  memcpy(copy, list, size);
  record[2] = copy;
  return record;
}

// The copy at zero-filled sizes with slack (200 bytes plus length + 268 per packet), sized by a
// first walk and filled packet by packet.
void** SlackRecord(const MIDIPacketList* list) {
  auto* record = static_cast<void**>(calloc(3, sizeof(void*)));
  const UInt32 n = list->numPackets;
  const auto* first = reinterpret_cast<const uint8_t*>(list) + 4;
  const uint8_t* src = first;
  size_t size = 200;
  for (UInt32 k = 0; k < n; ++k) {
    const uint16_t length = packet_rule::Length(src);
    size += length + 268;
    src = packet_rule::NextPacket(src, length);
  }
  auto* copy = static_cast<uint8_t*>(calloc(size, 1));
  src = first;
  uint8_t* dst = copy + 4;
  for (UInt32 k = 0; k < n; ++k) {
    const uint16_t length = packet_rule::Length(src);
    memcpy(dst, src, 10 + length);
    src = packet_rule::NextPacket(src, length);
    dst = packet_rule::NextPacket(dst, length);
  }
  memcpy(copy, &n, 4);
  record[2] = copy;
  return record;
}

void Nothing(void*) {}

std::atomic<uint32_t> gReaders{0}, gSequence{0}, gWaiting{0};

void FreeReadRecord(void* record) {
  ReadRecordGuard guard{static_cast<ReadRecord*>(record)};
}

// Records made by a floor batch, freed after it.
struct FloorRecords {
  void** records[kBatch];
  size_t n = 0;
  void Add(void** r) {
    benchmark::DoNotOptimize(r);
    records[n++] = r;
  }
  void Free() {
    for (size_t i = 0; i < n; ++i) {
      free(records[i][2]);
      free(records[i]);
    }
    n = 0;
  }
};

// The read procedure and its floors on lists of n packets, in turn.
void ReceiveVariants(benchmark::State& state, InputSession& in, const InstalledRead& read,
                     size_t packets) {
  const std::vector<uint8_t> bytes = bench::NoteList(packets);
  const MIDIPacketList* list = bench::AsList(bytes);
  const size_t size = bytes.size();
  FloorRecords made;
  // Every list the read procedure is given must reach the main queue: a batch that posts fewer
  // (a list dropped on the receive thread) fails the benchmark.
  size_t undelivered = 0;
  auto drain = [&] {
    const size_t ran = in.s.host.RunPending();
    if (ran < kBatch) undelivered += kBatch - ran;
  };
  auto freeMade = [&] {
    in.s.host.RunPending();
    made.Free();
  };
  std::vector<bench::Variant> variants;
  variants.push_back({"ns_plugin",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) read(list);
                      },
                      drain, bench::Side::Platform});
  variants.push_back({"ns_floor",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) made.Add(FloorRecord(list, size));
                      },
                      freeMade, bench::Side::Platform});
  variants.push_back({"ns_floor_walk_post",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) {
                          void** r = FloorRecord(list, WalkBytes(list));
                          dispatch_async_f(dispatch_get_main_queue(), r, Nothing);
                          made.Add(r);
                        }
                      },
                      freeMade, bench::Side::Platform});
  // As above, with the copy never smaller than the platform's list record (zero-filled past the
  // list's bytes).
  variants.push_back({"ns_floor_walk_pad_post",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) {
                          const size_t bytes = WalkBytes(list);
                          const size_t padded = std::max(bytes, sizeof(MIDIPacketList));
                          auto* record = static_cast<void**>(calloc(3, sizeof(void*)));
                          auto* copy = static_cast<uint8_t*>(malloc(padded));
                          memcpy(copy, list, bytes);
                          memset(copy + bytes, 0, padded - bytes);
                          record[2] = copy;
                          dispatch_async_f(dispatch_get_main_queue(), record, Nothing);
                          made.Add(record);
                        }
                      },
                      freeMade, bench::Side::Platform});
  // The plugin's own record and copy, posted, without the native-callback check and the
  // connection's pending count around them.
  variants.push_back({"ns_record_copy_post",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) {
                          ReadRecord* r =
                              MakeReadRecord(static_cast<REALobject>(read.refCon), nullptr, list);
                          HandoffPost(FreeReadRecord, r);
                        }
                      },
                      drain, bench::Side::Platform});
  // The same with three locked operations on every list, as a sequence-checked read of the
  // callback pair (reader in, reader out) and a count of waiting lists take.
  variants.push_back({"ns_record_copy_post_3rmw",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) {
                          gReaders.fetch_add(1);
                          benchmark::DoNotOptimize(gSequence.load());
                          gReaders.fetch_sub(1);
                          ReadRecord* r =
                              MakeReadRecord(static_cast<REALobject>(read.refCon), nullptr, list);
                          gWaiting.fetch_add(1);
                          HandoffPost(FreeReadRecord, r);
                        }
                      },
                      drain, bench::Side::Platform});
  // The read procedure given no connection reference (as for a virtual destination): no
  // waiting-list count on a connection record.
  variants.push_back({"ns_plugin_noconn",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) read.proc(list, read.refCon, nullptr);
                      },
                      drain, bench::Side::Platform});

  bench::RunInTurn(state, variants, kBatch);
  if (undelivered > 0) {
    state.SkipWithError("lists given to the read procedure did not reach the main queue");
    return;
  }
  const double queue = QueueAllocationsPerPost();
  const double total = state.counters["allocs_per_item_total"];
  state.counters["queue_allocs_per_post"] = queue;
  state.counters["allocs_per_list"] = total < 0 ? -1 : total - queue;
}

void BM_ReceiveHalf(benchmark::State& state) {
  InputSession in;
  InputSession::Port* port = in.AddPortOrSkip(state, 1);
  if (!port) return;
  ReceiveVariants(state, in, port->read, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_ReceiveHalf)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

// The copy at zero-filled sizes with slack, on its own: its large blocks, given back between
// batches, would make the allocator shrink and grow the heap under whichever variant came next.
void BM_ReceiveSlackSizes(benchmark::State& state) {
  const std::vector<uint8_t> bytes = bench::NoteList(static_cast<size_t>(state.range(0)));
  const MIDIPacketList* list = bench::AsList(bytes);
  FloorRecords made;
  std::vector<bench::Variant> variants;
  variants.push_back({"ns_slack",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) made.Add(SlackRecord(list));
                      },
                      [&] { made.Free(); }});
  bench::RunInTurn(state, variants, kBatch);
}
BENCHMARK(BM_ReceiveSlackSizes)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

// One port with one source and one with 64, lists of 16 packets, in turn.
void BM_ReceiveSources(benchmark::State& state) {
  InputSession in;
  InputSession::Port* one = in.AddPort(1);
  InputSession::Port* many = one ? in.AddPort(64) : nullptr;
  if (!one || !many) {
    state.SkipWithError(in.error);
    return;
  }
  const std::vector<uint8_t> bytes = bench::NoteList(16);
  const MIDIPacketList* list = bench::AsList(bytes);
  const InstalledRead readOne = one->read, readMany = many->read;
  auto drain = [&] { in.s.host.RunPending(); };
  std::vector<bench::Variant> variants;
  variants.push_back({"ns_1_source",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) readOne(list);
                      },
                      drain, bench::Side::Platform});
  variants.push_back({"ns_64_sources",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) readMany(list);
                      },
                      drain, bench::Side::Platform});
  bench::RunInTurn(state, variants, kBatch);
}
BENCHMARK(BM_ReceiveSources)->UseManualTime();

// The main-thread half with a Read handler that does nothing: per list, the packet list objects
// made, the event raised, everything given back.
void BM_MainHalfWithHandler(benchmark::State& state) {
  InputSession in;
  InputSession::Port* port = in.AddPortOrSkip(state, 1);
  if (!port) return;
  const std::vector<uint8_t> bytes = bench::NoteList(static_cast<size_t>(state.range(0)));
  const MIDIPacketList* list = bench::AsList(bytes);
  const auto packets = static_cast<int64_t>(list->numPackets);
  // Every Read event must come; the first ones, before the timed rounds, are also checked for a
  // list of the packets sent (the check's own host calls stay out of the figures).
  size_t events = 0, wrong = 0, expected = 0;
  bool check = true;
  host::Host& h = in.s.host;
  in.s.host.SetHandler(
      port->port, "Read", [&](const host::Obj&, const std::vector<host::Value>& args) {
        ++events;
        if (!check) return;
        const host::Obj got = args.size() == 2 ? args[1].o : host::Obj();
        if (!got || h.Get(got, "Count").value.i != packets) {
          ++wrong;
          return;
        }
        for (int64_t k = 0; k < packets; ++k) {
          host::Obj p = h.Call(got, "Item", {host::Value(k)}).value.o;
          const host::Value data = p ? h.Get(p, "DataString").value : host::Value();
          const std::string want = {'\x90', static_cast<char>(0x30 + (k & 0x3F)), '\x7F'};
          if (!data.s || data.s.Bytes() != want) ++wrong;
        }
      });
  const InstalledRead read = port->read;
  std::vector<bench::Variant> variants;
  variants.push_back({"ns_main_half",
                      [&] {
                        in.s.host.RunPending();
                        expected += kBatch;
                      },
                      [] {}});
  variants.push_back({"ns_receive_half",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) read(list);
                      },
                      [] {}, bench::Side::Platform});
  auto receiveBatch = [&] {
    bench::PlatformSideScope side;
    for (size_t i = 0; i < kBatch; ++i) read(list);
  };
  receiveBatch();
  in.s.host.RunPending();
  expected += kBatch;
  check = false;
  // The receive half fills the queue for the next main-half batch.
  receiveBatch();
  bench::RunInTurn(state, variants, kBatch);
  in.s.host.RunPending();
  in.s.host.ClearHandler(port->port, "Read");
  if (events < expected || wrong > 0) {
    state.SkipWithError("Read events missing or with the wrong packets");
  }
}
BENCHMARK(BM_MainHalfWithHandler)->Arg(1)->UseManualTime();

// ---- latency: MIDIReceived on a virtual source until the main-thread side has run

constexpr int kSamples = 4000;  // per path
constexpr int kWarmup = 200;
constexpr uint64_t kGiveUpNs = 2'000'000'000;

volatile int gSeen = 0;
volatile uint64_t gEnd = 0;

// Sends one list and pumps the main queue until the main-thread side has recorded its time; the
// sample runs from before the send to that moment. False after kGiveUpNs.
bool OneSample(MIDIEndpointRef source, const MIDIPacketList* list, double* sample) {
  const int before = gSeen;
  const uint64_t t0 = bench::NowNs();
  if (MIDIReceived(source, list) != 0) return false;
  while (gSeen == before) {
    pf::RunMainQueue();
    if (bench::NowNs() - t0 > kGiveUpNs) return false;
  }
  *sample = static_cast<double>(gEnd - t0);
  return true;
}

// The stand-in's path with nothing of the plugin: a read procedure that posts a 24-byte record to
// a main-queue function, which records the time and frees it.
void BareMain(void* record) {
  gEnd = bench::NowNs();
  gSeen = gSeen + 1;
  free(record);
}

void BareRead(const MIDIPacketList*, void* refCon, void* connRefCon) {
  auto* record = static_cast<void**>(calloc(3, sizeof(void*)));
  if (!record) return;
  record[0] = refCon;
  record[1] = connRefCon;
  dispatch_async_f(dispatch_get_main_queue(), record, BareMain);
}

double Percentile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto i = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(i, samples.size() - 1)];
}

// Both paths in one session, a sample of each in turn: the plugin's port on a virtual source the
// plugin made, and a bare client's port on a virtual source of its own.
void BM_Latency(benchmark::State& state) {
  InputSession in;
  InputSession::Port* port = in.AddPortOrSkip(state, 1);
  if (!port) return;
  const MIDIEndpointRef pluginSource = HandleOf(in.s.host, port->sources.back());
  in.s.host.SetHandler(port->port, "Read", [](const host::Obj&, const std::vector<host::Value>&) {
    gEnd = bench::NowNs();
    gSeen = gSeen + 1;
  });
  MIDIClientRef bare = 0;
  MIDIEndpointRef bareSource = 0;
  MIDIPortRef barePort = 0;
  if (MIDIClientCreate(CFSTR("bare"), nullptr, nullptr, &bare) != 0 ||
      MIDISourceCreate(bare, CFSTR("bare source"), &bareSource) != 0 ||
      MIDIInputPortCreate(bare, CFSTR("bare in"), BareRead, nullptr, &barePort) != 0 ||
      MIDIPortConnectSource(barePort, bareSource, nullptr) != 0) {
    state.SkipWithError("bare setup failed");
  } else {
    const std::vector<uint8_t> bytes = bench::NoteList(1, 0);  // stamp 0: now
    const MIDIPacketList* list = bench::AsList(bytes);
    std::vector<double> plugin, bareSamples;
    plugin.reserve(kSamples);
    bareSamples.reserve(kSamples);
    double a = 0, b = 0;
    bool ok = true;
    for (int i = 0; i < kWarmup && ok; ++i)
      ok = OneSample(pluginSource, list, &a) && OneSample(bareSource, list, &b);
    for (auto _ : state) {
      if (!ok) break;
      ok = OneSample(pluginSource, list, &a) && OneSample(bareSource, list, &b);
      plugin.push_back(a);
      bareSamples.push_back(b);
      state.SetIterationTime(a / 1e9);
    }
    if (!ok) {
      state.SkipWithError("no delivery");
    } else {
      state.counters["p50_plugin_ns"] = Percentile(plugin, 0.50);
      state.counters["p99_plugin_ns"] = Percentile(plugin, 0.99);
      state.counters["p50_bare_ns"] = Percentile(bareSamples, 0.50);
      state.counters["p99_bare_ns"] = Percentile(bareSamples, 0.99);
    }
  }
  in.s.host.ClearHandler(port->port, "Read");
  pf::RunMainQueue();
  if (bare) MIDIClientDispose(bare);
  pf::RunMainQueue();
}
BENCHMARK(BM_Latency)->Iterations(kSamples)->UseManualTime();

}  // namespace
