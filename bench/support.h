// Shared pieces of the benchmarks: a plugin session as a script sets it up, platform packet lists
// laid out by hand, counters of allocations and host calls, and the names under which the
// figures meet their floors (see main.cpp).
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/host.h"
#include "pf/cf.h"
#include "pf/control.h"
#include "pf/coremidi.h"
#include "pf/midi_control.h"

namespace bench {

// Heap allocations (malloc, calloc, realloc, memalign, aligned_alloc, posix_memalign) made on
// the calling thread outside a post to the main queue; -1 where the bench is built without
// counting (sanitizer builds own malloc).
int64_t AllocationsOnThisThread();
// Those the main queue made for its own storage while the calling thread posted; -1 likewise.
int64_t QueueAllocationsOnThisThread();

inline int64_t HostCallsOnThisThread() {
  return static_cast<int64_t>(host::EntryCallsOnThisThread());
}

inline uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// A platform packet list of n packets of three bytes each (a note-on), laid out as the
// platform's MIDIPacketListAdd lays it out on this processor.
inline std::vector<uint8_t> NoteList(size_t n, uint64_t firstStamp = 1000) {
  std::vector<uint8_t> b(4 + 16 * n, 0);
  auto* list = reinterpret_cast<MIDIPacketList*>(b.data());
  MIDIPacket* p = MIDIPacketListInit(list);
  const Byte* base = b.data();
  size_t end = 4;
  for (size_t i = 0; i < n; ++i) {
    const Byte note[3] = {0x90, static_cast<Byte>(0x30 + (i & 0x3F)), 0x7F};
    p = MIDIPacketListAdd(list, b.size(), p, firstStamp + i, 3, note);
    end = static_cast<size_t>(reinterpret_cast<const Byte*>(p) - base) + 10 + 3;
  }
  b.resize(end);
  return b;
}

inline const MIDIPacketList* AsList(const std::vector<uint8_t>& b) {
  return reinterpret_cast<const MIDIPacketList*>(b.data());
}

// The per-item time a figure uses, when the benchmark times batches itself.
inline void SetNsPerItem(benchmark::State& state, double totalNs, double items) {
  state.counters["ns_per_item"] = items > 0 ? totalNs / items : 0;
}

// A thread of its own that runs one job at a time for the main thread, as the platform's receive
// thread calls a read procedure: started before anything is measured, so the process already has
// a second thread and its allocator runs as it does in production (blocks made here, freed on the
// main thread).
class Worker {
 public:
  Worker();
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Runs job on the worker and returns once it has.
  void Run(const std::function<void()>& job);
  // Starts job on the worker and returns at once; Wait returns once it has run. The job must
  // outlive the wait.
  void Start(const std::function<void()>& job);
  void Wait();
  std::thread::native_handle_type NativeHandle() { return thread_.native_handle(); }

 private:
  void Loop();
  std::atomic<const std::function<void()>*> job_{nullptr};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// While it lives, the calling thread and the worker each run on a processor of their own (two of
// those the process may use; nothing changes when it may use only one), as the platform's receive
// thread and the main thread do on a machine that is not starved. Left to the scheduler, two
// threads that hand work to each other are often put on one processor, where the figures take
// one of two values run by run. The caller's processors are given back at the end.
class ApartScope {
 public:
  explicit ApartScope(Worker& worker);
  ~ApartScope();
  ApartScope(const ApartScope&) = delete;
  ApartScope& operator=(const ApartScope&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// One way of doing the same work, timed per batch: batch() does itemsPerBatch items; after() runs
// outside the timing (drains the main queue, frees what the batch made).
// A variant marked platformSide runs its batch with the main thread's role given to another thread,
// as the platform's receive thread calls a read procedure (the plugin checks its thread tags).
enum class Side { Main, Platform };
struct Variant {
  Variant(
      const char* c, std::function<void()> b, std::function<void()> a = [] {}, Side s = Side::Main)
      : counter(c), batch(std::move(b)), after(std::move(a)), side(s) {}
  const char* counter;  // ns per item
  std::function<void()> batch;
  std::function<void()> after;
  bool onWorker = false;  // batch() runs on the worker (timed and counted there)
  Side side;
  std::vector<double> batchNs;  // one per round
  int64_t allocations = 0, queueAllocations = 0, hostCalls = 0;
};

// Runs the variants in turn, one batch each per iteration, so that a change of clock speed, cache
// state or machine load meets all of them alike; the benchmark's own time is that of a whole
// round. Counters, per item: <counter> ns (of the median batch, which a batch the scheduler
// interrupted does not move) and, where it made any, <counter>_host_calls for each variant; the
// first variant's allocs_per_item (outside posts to the main queue), queue_allocs_per_item and
// host_calls_per_item, counted on the thread that ran its batches; ns_per_item the first
// variant's time. Variants marked onWorker need a worker.
void RunInTurn(benchmark::State& state, std::vector<Variant>& variants, size_t itemsPerBatch,
               Worker* worker = nullptr);

// While it lives, the calling thread is not the main thread: another thread, parked until the
// end of the scope, holds the role. For the receive half driven from the benchmark's thread.
class PlatformSideScope {
 public:
  PlatformSideScope();
  ~PlatformSideScope();
  PlatformSideScope(const PlatformSideScope&) = delete;
  PlatformSideScope& operator=(const PlatformSideScope&) = delete;

 private:
  struct Parked;
  Parked* parked_;
};

// The loaded plugin with an initialised client, as a script starts.
struct PluginSession {
  explicit PluginSession(host::Options options = {}) : host(std::move(options)) {
    pf::ResetMidi();
    loaded = host.Load();
    if (!loaded) return;
    client = host.New("MidiClientVKT");
    host::Obj name = host.WrapCF("CFStringVKT", CFSTR("bench"));
    host.Call(client, "Init", {name});
  }
  ~PluginSession() {
    if (client) host.Call(client, "Close");
    client.reset();
    host.RunPending();
  }
  bool HasMethod(const std::string& cls, const std::string& method) const {
    const host::Host::ClassInfo* c = host.FindClass(cls);
    if (!c) return false;
    for (const auto& m : c->methods) {
      if (m.name == method) return true;
    }
    return false;
  }
  host::Host host;
  bool loaded = false;
  host::Obj client;
};

}  // namespace bench
