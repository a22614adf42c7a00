// The receive path. The receive-thread half: the read procedure the platform holds for a connected
// input port, called with the arguments the platform passes, against a floor that only allocates
// the hand-off record and copies the list bytes. Its cost with one and with 64 sources on the
// port. And the latency from a virtual source to the script's Read handler, against the same
// platform path ending in a bare read procedure and a bare main-queue function.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "midi_internal.h"  // the platform's own record of a port: its read procedure
#include "pf/dispatch.h"
#include "support.h"

namespace {

constexpr size_t kBatch = 64;  // lists per timed batch; the main queue is drained between batches

// A read procedure as the platform holds it for one connection of a port.
struct InstalledRead {
  MIDIReadProc proc = nullptr;
  void* refCon = nullptr;
  void* connRefCon = nullptr;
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

// A client with an input port connected to `sources` virtual sources made by the plugin, as a
// script sets it up; the read procedure is the one for the last source.
struct InputSession {
  explicit InputSession(size_t sources) {
    if (!s.loaded) {
      error = "plugin not loaded";
      return;
    }
    if (!s.HasMethod("MidiPortVKT", "ConnectSource")) {
      error = "the port's input path is not in the plugin yet";
      return;
    }
    port = s.host.New("MidiPortVKT");
    host::Obj name = s.host.WrapCF("CFStringVKT", CFSTR("bench in"));
    s.host.Call(s.client, "CreateInputPort", {name, port});
    for (size_t i = 0; i < sources; ++i) {
      host::Obj src = s.host.Call(s.client, "CreateSource", {name}).value.o;
      if (!src) {
        error = "CreateSource gave nil";
        return;
      }
      s.host.Call(port, "ConnectSource", {src});
      if (s.host.Get(port, "Lasterror").value.i != 0) {
        error = "ConnectSource failed";
        return;
      }
      this->sources.push_back(src);
    }
    sourceRef = HandleOf(s.host, this->sources.back());
    if (!FindInstalledRead(HandleOf(s.host, port), sourceRef, &read)) {
      error = "no read procedure installed for the connection";
      return;
    }
    ok = true;
  }
  ~InputSession() {
    s.host.RunPending();
    if (port) {
      for (const host::Obj& src : sources) s.host.Call(port, "DisconnectSource", {src});
      s.host.Call(port, "Close");
    }
    for (const host::Obj& src : sources) s.host.Call(src, "Close");
    s.host.RunPending();
    sources.clear();
    port.reset();
  }
  bench::PluginSession s;
  bool ok = false;
  const char* error = nullptr;
  host::Obj port;
  std::vector<host::Obj> sources;
  MIDIEndpointRef sourceRef = 0;
  InstalledRead read;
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

void RunReceiveHalf(benchmark::State& state, InputSession& in, size_t packets) {
  const std::vector<uint8_t> bytes = bench::NoteList(packets);
  const MIDIPacketList* list = bench::AsList(bytes);
  const InstalledRead r = in.read;
  double totalNs = 0;
  int64_t allocations = 0, hostCalls = 0;
  size_t lists = 0;
  for (auto _ : state) {
    const int64_t a0 = bench::AllocationsOnThisThread();
    const int64_t h0 = bench::HostCallsOnThisThread();
    const uint64_t t0 = bench::NowNs();
    for (size_t i = 0; i < kBatch; ++i) r.proc(list, r.refCon, r.connRefCon);
    const uint64_t t1 = bench::NowNs();
    allocations += bench::AllocationsOnThisThread() - a0;
    hostCalls += bench::HostCallsOnThisThread() - h0;
    state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
    totalNs += static_cast<double>(t1 - t0);
    lists += kBatch;
    in.s.host.RunPending();  // the main-thread half, outside the timing
  }
  const auto n = static_cast<double>(lists);
  bench::SetNsPerItem(state, totalNs, n);
  const double queue = QueueAllocationsPerPost();
  const double perList = bench::AllocationsOnThisThread() < 0 ? -1 : allocations / n;
  state.counters["allocs_per_list_total"] = perList;
  state.counters["queue_allocs_per_post"] = queue;
  state.counters["allocs_per_list"] = perList < 0 ? -1 : perList - queue;
  state.counters["host_calls_per_list"] = static_cast<double>(hostCalls) / n;
}

void BM_ReceiveHalf(benchmark::State& state) {
  InputSession in(1);
  if (!in.ok) {
    state.SkipWithError(in.error);
    return;
  }
  RunReceiveHalf(state, in, static_cast<size_t>(state.range(0)));
}
BENCHMARK(BM_ReceiveHalf)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

void BM_ReceiveSources(benchmark::State& state) {
  InputSession in(static_cast<size_t>(state.range(0)));
  if (!in.ok) {
    state.SkipWithError(in.error);
    return;
  }
  RunReceiveHalf(state, in, 16);
}
BENCHMARK(BM_ReceiveSources)->Arg(1)->Arg(64)->UseManualTime();

// Times batches of floor lists: make(list) returns a 24-byte record whose word 2 is the copy;
// records and copies are freed between batches, outside the timing, as the main thread would.
template <class Make>
void RunFloor(benchmark::State& state, Make make) {
  const std::vector<uint8_t> bytes = bench::NoteList(static_cast<size_t>(state.range(0)));
  const MIDIPacketList* list = bench::AsList(bytes);
  void** records[kBatch];
  double totalNs = 0;
  size_t lists = 0;
  for (auto _ : state) {
    const uint64_t t0 = bench::NowNs();
    for (size_t i = 0; i < kBatch; ++i) {
      records[i] = make(list, bytes.size());
      benchmark::DoNotOptimize(records[i]);
    }
    const uint64_t t1 = bench::NowNs();
    state.SetIterationTime(static_cast<double>(t1 - t0) / 1e9);
    totalNs += static_cast<double>(t1 - t0);
    lists += kBatch;
    for (void** record : records) {
      free(record[2]);
      free(record);
    }
  }
  bench::SetNsPerItem(state, totalNs, static_cast<double>(lists));
}

// The floor: the zero-filled 24-byte record and an exact copy of the list's bytes.
void BM_ReceiveFloor(benchmark::State& state) {
  RunFloor(state, [](const MIDIPacketList* list, size_t size) {
    auto* record = static_cast<void**>(calloc(3, sizeof(void*)));
    void* copy = malloc(size);
    memcpy(copy, list, size);
    record[2] = copy;
    return record;
  });
}
BENCHMARK(BM_ReceiveFloor)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

// For comparison: the copy at zero-filled sizes with slack (200 bytes plus length + 268 per
// packet), sized by a first walk and filled packet by packet.
void BM_ReceiveFloorSlackSizes(benchmark::State& state) {
  RunFloor(state, [](const MIDIPacketList* list, size_t) {
    auto* record = static_cast<void**>(calloc(3, sizeof(void*)));
    const UInt32 n = list->numPackets;
    const auto* first = reinterpret_cast<const uint8_t*>(list) + 4;
    const uint8_t* src = first;
    size_t size = 200;
    for (UInt32 k = 0; k < n; ++k) {
      uint16_t length;
      memcpy(&length, src + 8, 2);
      size += length + 268;
      src += 10 + length;
    }
    auto* copy = static_cast<uint8_t*>(calloc(size, 1));
    src = first;
    uint8_t* dst = copy + 4;
    for (UInt32 k = 0; k < n; ++k) {
      uint16_t length;
      memcpy(&length, src + 8, 2);
      memcpy(dst, src, 10 + length);
      src += 10 + length;
      dst += 10 + length;
    }
    memcpy(copy, &n, 4);
    record[2] = copy;
    return record;
  });
}
BENCHMARK(BM_ReceiveFloorSlackSizes)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

// ---- latency: MIDIReceived on a virtual source until the main-thread side has run

constexpr int kSamples = 4000;
constexpr int kWarmup = 200;
constexpr uint64_t kGiveUpNs = 2'000'000'000;

void SetPercentiles(benchmark::State& state, std::vector<double> samples) {
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) {
    size_t i = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[std::min(i, samples.size() - 1)];
  };
  state.counters["p50_ns"] = at(0.50);
  state.counters["p99_ns"] = at(0.99);
}

// Sends one list and pumps the main queue until `seen` moves; the sample runs from before the
// send to the moment the main-thread function recorded in `end`. False after kGiveUpNs.
template <class Pump>
bool OneSample(MIDIEndpointRef source, const MIDIPacketList* list, const volatile int& seen,
               const volatile uint64_t& end, Pump pump, double* sample) {
  const int before = seen;
  const uint64_t t0 = bench::NowNs();
  if (MIDIReceived(source, list) != 0) return false;
  while (seen == before) {
    pump();
    if (bench::NowNs() - t0 > kGiveUpNs) return false;
  }
  *sample = static_cast<double>(end - t0);
  return true;
}

template <class Pump>
void RunLatency(benchmark::State& state, MIDIEndpointRef source, const volatile int& seen,
                const volatile uint64_t& end, Pump pump) {
  const std::vector<uint8_t> bytes = bench::NoteList(1, 0);  // stamp 0: now
  const MIDIPacketList* list = bench::AsList(bytes);
  double sample = 0;
  for (int i = 0; i < kWarmup; ++i) {
    if (!OneSample(source, list, seen, end, pump, &sample)) {
      state.SkipWithError("no delivery");
      return;
    }
  }
  std::vector<double> samples;
  samples.reserve(kSamples);
  for (auto _ : state) {
    if (!OneSample(source, list, seen, end, pump, &sample)) {
      state.SkipWithError("no delivery");
      return;
    }
    samples.push_back(sample);
    state.SetIterationTime(sample / 1e9);
  }
  SetPercentiles(state, std::move(samples));
}

volatile int gSeen = 0;
volatile uint64_t gEnd = 0;

void BM_LatencyToReadHandler(benchmark::State& state) {
  bench::PluginSession s;
  if (!s.loaded || !s.HasMethod("MidiPortVKT", "ConnectSource")) {
    state.SkipWithError("the port's input path is not in the plugin yet");
    return;
  }
  host::Obj port = s.host.New("MidiPortVKT");
  host::Obj name = s.host.WrapCF("CFStringVKT", CFSTR("bench in"));
  s.host.Call(s.client, "CreateInputPort", {name, port});
  host::Obj source = s.host.Call(s.client, "CreateSource", {name}).value.o;
  s.host.Call(port, "ConnectSource", {source});
  s.host.SetHandler(port, "Read", [](const host::Obj&, const std::vector<host::Value>&) {
    gEnd = bench::NowNs();
    gSeen = gSeen + 1;
  });
  RunLatency(state, HandleOf(s.host, source), gSeen, gEnd, [&] { s.host.RunPending(); });
  s.host.ClearHandler(port, "Read");
  s.host.Call(port, "DisconnectSource", {source});
  s.host.Call(port, "Close");
  s.host.Call(source, "Close");
  s.host.RunPending();
}
BENCHMARK(BM_LatencyToReadHandler)->Iterations(kSamples)->UseManualTime();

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

void BM_LatencyBare(benchmark::State& state) {
  // A host as for the plugin's path, so the same thread is the main thread and pumps the queue.
  host::Host h;
  pf::ResetMidi();
  MIDIClientRef client = 0;
  MIDIEndpointRef source = 0;
  MIDIPortRef port = 0;
  if (MIDIClientCreate(CFSTR("bare"), nullptr, nullptr, &client) != 0 ||
      MIDISourceCreate(client, CFSTR("bare source"), &source) != 0 ||
      MIDIInputPortCreate(client, CFSTR("bare in"), BareRead, nullptr, &port) != 0 ||
      MIDIPortConnectSource(port, source, nullptr) != 0) {
    state.SkipWithError("bare setup failed");
  } else {
    RunLatency(state, source, gSeen, gEnd, [] { pf::RunMainQueue(); });
  }
  pf::RunMainQueue();
  if (client) MIDIClientDispose(client);
  pf::RunMainQueue();
}
BENCHMARK(BM_LatencyBare)->Iterations(kSamples)->UseManualTime();

}  // namespace
