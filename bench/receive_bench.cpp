// The receive path. The receive-thread half: the read procedure the platform holds for a connected
// input port, called as the platform calls it (on a thread of its own, the main thread freeing
// what it made), against a floor that walks the list for its size, copies it and posts a record.
// End to end, from a virtual source to the script's Read handler, against the same platform path
// ending in a bare read procedure and a bare main-queue function: the saturated rate with 1 and
// 64 sources, and the latency under steady loads.
//
// Every benchmark checks what a user would: every list arrives, intact, in order; one that cannot
// is skipped with the reason, which fails the run. Variants that are compared run in the same
// benchmark, batch by batch in turn, so that a change of clock speed or cache state meets all of
// them alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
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

std::atomic<uint32_t> gReaders{0}, gSequence{0}, gWaiting{0};

void FreeFloorRecord(void* record);

// The floor as a read procedure. Not inlined into its caller: the platform calls a read
// procedure through its address.
[[gnu::noinline]] void FloorRead(const MIDIPacketList* list, void* refCon, void* connRefCon) {
  void** r = FloorRecord(list, WalkBytes(list));
  r[0] = refCon;
  r[1] = connRefCon;
  dispatch_async_f(dispatch_get_main_queue(), r, FreeFloorRecord);
}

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

// ---- the receive-thread half, on a thread of its own

// A list of n note-ons whose time stamps name the list's place in its batch and each packet's in
// the list: what arrives tells which list it is, and whether it is whole.
uint64_t StampOf(size_t list, size_t packet) {
  return (uint64_t{list} << 16 | packet) + 1;
}

std::vector<uint8_t> BatchList(size_t list, size_t packets) {
  std::vector<uint8_t> b = bench::NoteList(packets, StampOf(list, 0));
  return b;
}

std::string NoteBytes(size_t packet) {
  return {'\x90', static_cast<char>(0x30 + (packet & 0x3F)), '\x7F'};
}

// The Read events of a batch against the lists sent: each in order, with every packet's stamp and
// bytes for one list a batch (a different one each time) and the first and last packet's for the
// others. The check's host calls run on the main thread, outside the timed batches.
struct DeliveryCheck {
  DeliveryCheck(host::Host& host, const host::Obj& port, size_t packets)
      : h(host), packets(packets) {
    h.SetHandler(port, "Read",
                 [this](const host::Obj&, const std::vector<host::Value>& args) { OnRead(args); });
    this->port = port;
  }
  ~DeliveryCheck() { h.ClearHandler(port, "Read"); }
  bool PacketIs(const host::Obj& list, size_t list_index, size_t k) {
    host::Obj p = h.Call(list, "Item", {host::Value(static_cast<int64_t>(k))}).value.o;
    if (!p) return false;
    const host::Value data = h.Get(p, "DataString").value;
    const host::Value stamp = h.Get(p, "TimeStampValue").value;
    return data.s && data.s.Bytes() == NoteBytes(k) && stamp.u == StampOf(list_index, k);
  }
  void OnRead(const std::vector<host::Value>& args) {
    const size_t index = seen++;
    const host::Obj got = args.size() == 2 ? args[1].o : host::Obj();
    const host::Obj from = args.size() == 2 ? args[0].o : host::Obj();
    if (!got || from != endpoint || h.Get(got, "Count").value.i != static_cast<int64_t>(packets)) {
      ++wrong;
      return;
    }
    if (index == full) {
      for (size_t k = 0; k < packets; ++k)
        if (!PacketIs(got, index, k)) ++wrong;
    } else if (!PacketIs(got, index, 0) || !PacketIs(got, index, packets - 1)) {
      ++wrong;
    }
  }
  // Runs the main queue and checks that the batch of n lists from endpoint e arrived.
  void Drain(size_t n, const host::Obj& e) {
    seen = 0;
    endpoint = e;
    h.RunPending();
    if (seen != n) ++wrong;
    full = (full + 1) % n;
  }
  host::Host& h;
  host::Obj port, endpoint;
  size_t packets, seen = 0, full = 0, wrong = 0;
};

// Frees the records a floor posted.
void FreeFloorRecord(void* record) {
  auto* r = static_cast<void**>(record);
  free(r[2]);
  free(r);
}

// The read procedure and its floors on lists of n packets, in turn, each batch called on the
// worker as the platform's receive thread calls it, the main thread draining in between.
void ReceiveVariants(benchmark::State& state, InputSession& in, InputSession::Port& port,
                     size_t packets) {
  std::vector<std::vector<uint8_t>> bytes;
  std::vector<const MIDIPacketList*> lists;
  for (size_t i = 0; i < kBatch; ++i) bytes.push_back(BatchList(i, packets));
  for (const auto& b : bytes) lists.push_back(bench::AsList(b));
  const size_t size = bytes[0].size();
  const InstalledRead read = port.read;
  DeliveryCheck check(in.s.host, port.port, packets);
  bench::Worker worker;
  bench::ApartScope apart(worker);
  FloorRecords made;
  auto drainPlugin = [&] { check.Drain(kBatch, port.sources.back()); };
  auto drainNoConn = [&] { check.Drain(kBatch, host::Obj()); };
  auto drain = [&] { in.s.host.RunPending(); };
  auto freeMade = [&] { made.Free(); };
  std::vector<bench::Variant> variants;
  variants.push_back({"ns_plugin",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) read(lists[i]);
                      },
                      drainPlugin});
  // The floor: what any read procedure must do, called as the platform calls one (through its
  // address, as the plugin's is): walk the list for its size (it carries none), make a record
  // and an exact copy, and post the record; the main thread frees both.
  InstalledRead floorRead{FloorRead, read.refCon, read.connRefCon};
  benchmark::DoNotOptimize(floorRead.proc);  // an address the compiler cannot see through
  variants.push_back({"ns_floor_walk_copy_post",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) floorRead(lists[i]);
                      },
                      drain});
  // The record and copy alone, freed by the main thread afterwards: no walk, no post.
  variants.push_back({"ns_floor_copy",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) made.Add(FloorRecord(lists[i], size));
                      },
                      freeMade});
  // The plugin's own record, copy and post, without the callback check and the connection count.
  variants.push_back({"ns_record_copy_post",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) {
                          ReadRecord* r = MakeReadRecord(static_cast<REALobject>(read.refCon),
                                                         nullptr, lists[i]);
                          HandoffPost(FreeReadRecord, r);
                        }
                      },
                      drain, bench::Side::Platform});
  // The same with locked operations: one (what the connection's count cost while it was a locked
  // add), and the callback reader protocol's two (reader in, reader out) on top, as a port with a
  // native callback takes them and every list took before ports without one skipped them.
  variants.push_back({"ns_record_copy_post_1rmw",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) {
                          gWaiting.fetch_add(1);
                          ReadRecord* r = MakeReadRecord(static_cast<REALobject>(read.refCon),
                                                         nullptr, lists[i]);
                          HandoffPost(FreeReadRecord, r);
                        }
                      },
                      drain});
  variants.push_back({"ns_record_copy_post_3rmw",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i) {
                          gWaiting.fetch_add(1);
                          gReaders.fetch_add(1);
                          benchmark::DoNotOptimize(gSequence.load());
                          gReaders.fetch_sub(1);
                          ReadRecord* r = MakeReadRecord(static_cast<REALobject>(read.refCon),
                                                         nullptr, lists[i]);
                          HandoffPost(FreeReadRecord, r);
                        }
                      },
                      drain});
  // The read procedure given no connection reference (as for a virtual destination): no
  // connection count; its lists are raised with a nil endpoint.
  variants.push_back({"ns_plugin_noconn",
                      [&] {
                        for (size_t i = 0; i < kBatch; ++i)
                          read.proc(lists[i], read.refCon, nullptr);
                      },
                      drainNoConn});
  for (auto& v : variants) v.onWorker = true;
  // One batch of each before counting: the worker's first allocations (its thread's own) are not
  // the path's.
  for (auto& v : variants) {
    worker.Run(v.batch);
    v.after();
  }
  bench::RunInTurn(state, variants, kBatch, &worker);
  if (check.wrong > 0) {
    state.SkipWithError("lists given to the read procedure did not arrive whole and in order");
  }
}

void BM_ReceiveHalf(benchmark::State& state) {
  InputSession in;
  InputSession::Port* port = in.AddPortOrSkip(state, 1);
  if (!port) return;
  ReceiveVariants(state, in, *port, static_cast<size_t>(state.range(0)));
}
// Rounds fixed: each round's check on the main thread (every list raised as a Read event) costs
// far more than the timed batches, up to 30 ms at 256 packets.
BENCHMARK(BM_ReceiveHalf)->Arg(1)->Arg(16)->Iterations(400)->UseManualTime();
BENCHMARK(BM_ReceiveHalf)->Arg(256)->Iterations(120)->UseManualTime();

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
  // Made on a thread of its own and freed on the main thread, as the exact copy it is held to.
  variants.back().onWorker = true;
  bench::Worker worker;
  bench::RunInTurn(state, variants, kBatch, &worker);
}
BENCHMARK(BM_ReceiveSlackSizes)->Arg(1)->Arg(16)->Arg(256)->UseManualTime();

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
          if (!data.s || data.s.Bytes() != NoteBytes(static_cast<size_t>(k))) ++wrong;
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

// ---- end to end: MIDIReceived on virtual sources until the main thread has the list

constexpr uint64_t kGiveUpNs = 10'000'000'000;

// A list of one note-on that carries a sequence number in its three bytes (17 bits), its velocity
// never 0 (a note-on of velocity 0 may reach a receiver as a note-off).
void SeqList(uint32_t seq, std::vector<uint8_t>* buffer) {
  buffer->assign(64, 0);
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer->data());
  MIDIPacket* p = MIDIPacketListInit(list);
  const Byte bytes[3] = {static_cast<Byte>(0x90 | ((seq >> 13) & 0x0F)),
                         static_cast<Byte>(seq & 0x7F),
                         static_cast<Byte>(0x40 | ((seq >> 7) & 0x3F))};
  MIDIPacketListAdd(list, buffer->size(), p, 0, 3, bytes);  // stamp 0: now
}

uint32_t SeqOf(const uint8_t* data) {
  return static_cast<uint32_t>(data[0] & 0x0F) << 13 | static_cast<uint32_t>(data[2] & 0x3F) << 7 |
         data[1];
}

// What the main thread saw of one run of lists, on either path.
struct Arrivals {
  std::atomic<uint64_t> delivered{0};
  uint32_t next = 0;      // the sequence number expected next
  size_t outOfOrder = 0;  // lists that came with another number (lost, doubled or reordered)
  bool latency = false;   // take the time of each arrival
  std::vector<std::atomic<uint64_t>>* sentNs = nullptr;
  std::vector<double> samples;
  // A list arrived with sequence number seq; now is when the main thread had it.
  void Arrived(uint32_t seq, uint64_t now) {
    if (seq != (next & 0x1FFFF)) {
      ++outOfOrder;
    } else if (latency) {
      samples.push_back(static_cast<double>(now - (*sentNs)[seq].load(std::memory_order_relaxed)));
    }
    ++next;
    delivered.fetch_add(1, std::memory_order_release);
  }
};

// The bare path: a read procedure that posts a 24-byte record naming the list to a main-queue
// function, which notes it and frees the record. The port's refCon is its Arrivals.
void BareMain(void* record) {
  const uint64_t now = bench::NowNs();
  auto* r = static_cast<uintptr_t*>(record);
  reinterpret_cast<Arrivals*>(r[0])->Arrived(static_cast<uint32_t>(r[2]), now);
  free(record);
}

void BareRead(const MIDIPacketList* list, void* refCon, void* connRefCon) {
  auto* record = static_cast<uintptr_t*>(calloc(3, sizeof(uintptr_t)));
  if (!record) return;
  record[0] = reinterpret_cast<uintptr_t>(refCon);
  record[1] = reinterpret_cast<uintptr_t>(connRefCon);
  record[2] = SeqOf(list->packet[0].data);
  dispatch_async_f(dispatch_get_main_queue(), record, BareMain);
}

// One path end to end: its virtual sources, and how the main thread is pumped.
struct Path {
  std::vector<MIDIEndpointRef> sources;
  std::function<void()> pump;
  Arrivals* arrivals = nullptr;
};

// Sends lists numbered 0..n-1 to the path's sources in turn from the worker, one every
// periodNs (0: as fast as the pipeline takes them, never more than window ahead of the main
// thread), while the main thread pumps. False when a send failed or the lists did not all arrive.
bool RunLists(bench::Worker& worker, Path& path, size_t n, uint64_t periodNs, size_t window,
              std::vector<std::atomic<uint64_t>>* sentNs, double* seconds) {
  Arrivals& a = *path.arrivals;
  a.delivered.store(0);
  a.next = 0;
  std::atomic<bool> sendFailed{false}, giveUp{false};
  std::vector<uint8_t> buffer;
  const std::function<void()> send = [&] {
    const uint64_t start = bench::NowNs();
    for (size_t i = 0; i < n && !giveUp.load(); ++i) {
      if (periodNs) {
        while (bench::NowNs() < start + i * periodNs) std::this_thread::yield();
      } else {
        // Lists lost on the way would hold this wait for good: it ends when the main thread
        // gives up.
        while (i - a.delivered.load(std::memory_order_acquire) >= window && !giveUp.load())
          std::this_thread::yield();
      }
      SeqList(static_cast<uint32_t>(i), &buffer);
      if (sentNs) (*sentNs)[i].store(bench::NowNs(), std::memory_order_relaxed);
      if (MIDIReceived(path.sources[i % path.sources.size()], bench::AsList(buffer)) != 0) {
        sendFailed = true;
        return;
      }
    }
  };
  const uint64_t t0 = bench::NowNs();
  worker.Start(send);
  while (a.delivered.load(std::memory_order_acquire) < n && !sendFailed.load() &&
         bench::NowNs() - t0 < kGiveUpNs) {
    path.pump();
  }
  const uint64_t t1 = bench::NowNs();
  giveUp = true;
  worker.Wait();
  path.pump();
  *seconds = static_cast<double>(t1 - t0) / 1e9;
  return !sendFailed && a.delivered.load() == n;
}

// The plugin's input port on virtual sources the plugin made, with a Read handler that notes the
// list's number, and a bare client's port on virtual sources of its own, with as many sources.
struct EndToEnd {
  EndToEnd(InputSession& session, size_t sourceCount) : in(session) {
    InputSession::Port* port = in.AddPort(sourceCount);
    if (!port) {
      error = in.error;
      return;
    }
    pluginPort = port->port;
    for (const host::Obj& src : port->sources) plugin.sources.push_back(HandleOf(in.s.host, src));
    host::Host& h = in.s.host;
    h.SetHandler(port->port, "Read",
                 [this, &h](const host::Obj&, const std::vector<host::Value>& args) {
                   const uint64_t now = bench::NowNs();
                   host::Obj list = args.size() == 2 ? args[1].o : host::Obj();
                   host::Obj p =
                       list ? h.Call(list, "Item", {host::Value(int64_t{0})}).value.o : host::Obj();
                   const host::Value data = p ? h.Get(p, "DataString").value : host::Value();
                   const std::string b = data.s ? data.s.Bytes() : std::string();
                   if (b.size() != 3) {
                     pluginArrivals.Arrived(~0u, now);  // not a list that was sent
                     return;
                   }
                   const uint8_t bytes[3] = {static_cast<uint8_t>(b[0]), static_cast<uint8_t>(b[1]),
                                             static_cast<uint8_t>(b[2])};
                   pluginArrivals.Arrived(SeqOf(bytes), now);
                 });
    // Both paths pumped alike: the host runs the main queue once through, and the main thread
    // gives way when it was empty.
    plugin.pump = [&h] {
      if (h.RunPending() == 0) std::this_thread::yield();
    };
    plugin.arrivals = &pluginArrivals;
    bare.arrivals = &bareArrivals;
    bare.pump = plugin.pump;
    if (MIDIClientCreate(CFSTR("bare"), nullptr, nullptr, &bareClient) != 0 ||
        MIDIInputPortCreate(bareClient, CFSTR("bare in"), BareRead, &bareArrivals, &barePort) !=
            0) {
      error = "bare setup failed";
      return;
    }
    for (size_t i = 0; i < sourceCount; ++i) {
      MIDIEndpointRef src = 0;
      if (MIDISourceCreate(bareClient, CFSTR("bare source"), &src) != 0 ||
          MIDIPortConnectSource(barePort, src, nullptr) != 0) {
        error = "bare setup failed";
        return;
      }
      bare.sources.push_back(src);
    }
  }
  ~EndToEnd() {
    if (pluginPort) in.s.host.ClearHandler(pluginPort, "Read");
    pf::RunMainQueue();
    if (bareClient) MIDIClientDispose(bareClient);
    pf::RunMainQueue();
  }
  InputSession& in;  // one plugin session for all: one host at a time
  const char* error = nullptr;
  host::Obj pluginPort;
  Arrivals pluginArrivals, bareArrivals;
  Path plugin, bare;
  MIDIClientRef bareClient = 0;
  MIDIPortRef barePort = 0;
};

double Percentile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto i = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
  return samples[std::min(i, samples.size() - 1)];
}

double Median(std::vector<double> v) {
  return Percentile(std::move(v), 0.5);
}

// The saturated rate: lists sent as fast as the pipeline takes them (at most kWindow waiting for
// the main thread, so the backlog cannot grow), 1 source and 64 sources, plugin and bare in turn.
constexpr size_t kWindow = 256;
constexpr size_t kSaturatedLists = 20000;

void BM_Saturated(benchmark::State& state) {
  InputSession in;
  EndToEnd one(in, 1), many(in, 64);
  if (one.error || many.error) {
    state.SkipWithError(one.error ? one.error : many.error);
    return;
  }
  bench::Worker worker;
  std::vector<double> rates[4];
  Path* paths[4] = {&one.plugin, &one.bare, &many.plugin, &many.bare};
  bool ok = true;
  for (auto _ : state) {
    double total = 0;
    for (int k = 0; k < 4 && ok; ++k) {
      double seconds = 0;
      ok = RunLists(worker, *paths[k], kSaturatedLists, 0, kWindow, nullptr, &seconds) &&
           paths[k]->arrivals->outOfOrder == 0;
      rates[k].push_back(static_cast<double>(kSaturatedLists) / seconds);
      total += seconds;
    }
    if (!ok) break;
    state.SetIterationTime(total);
  }
  if (!ok) {
    state.SkipWithError("lists were lost, doubled or reordered end to end");
    return;
  }
  state.counters["lists_per_s_plugin_1"] = Median(rates[0]);
  state.counters["lists_per_s_bare_1"] = Median(rates[1]);
  state.counters["lists_per_s_plugin_64"] = Median(rates[2]);
  state.counters["lists_per_s_bare_64"] = Median(rates[3]);
  // 64 sources against 1, per path: what the sources cost each.
  state.counters["plugin_64_vs_1"] = Median(rates[2]) / Median(rates[0]);
  state.counters["bare_64_vs_1"] = Median(rates[3]) / Median(rates[1]);
}
BENCHMARK(BM_Saturated)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// The latency from MIDIReceived to the main thread having the list (the script's Read handler,
// or the bare main-queue function), under a steady load of state.range(0) lists per second, in
// alternating segments of each path.
void BM_SteadyLatency(benchmark::State& state) {
  InputSession in;
  EndToEnd e2e(in, 1);
  if (e2e.error) {
    state.SkipWithError(e2e.error);
    return;
  }
  const auto perSecond = static_cast<uint64_t>(state.range(0));
  const uint64_t period = 1'000'000'000 / perSecond;
  // About a quarter of a second a segment, four segments of each path.
  const size_t segment = static_cast<size_t>(perSecond / 4);
  std::vector<std::atomic<uint64_t>> sentNs(segment);
  bench::Worker worker;
  e2e.pluginArrivals.latency = e2e.bareArrivals.latency = true;
  e2e.pluginArrivals.sentNs = e2e.bareArrivals.sentNs = &sentNs;
  bool ok = true;
  for (auto _ : state) {
    double total = 0;
    for (int round = 0; round < 4 && ok; ++round) {
      for (Path* path : {&e2e.plugin, &e2e.bare}) {
        double seconds = 0;
        ok = ok && RunLists(worker, *path, segment, period, 0, &sentNs, &seconds) &&
             path->arrivals->outOfOrder == 0;
        total += seconds;
      }
    }
    if (!ok) break;
    state.SetIterationTime(total);
  }
  if (!ok) {
    state.SkipWithError("lists were lost, doubled or reordered end to end");
    return;
  }
  state.counters["p50_plugin_ns"] = Percentile(e2e.pluginArrivals.samples, 0.50);
  state.counters["p99_plugin_ns"] = Percentile(e2e.pluginArrivals.samples, 0.99);
  state.counters["p50_bare_ns"] = Percentile(e2e.bareArrivals.samples, 0.50);
  state.counters["p99_bare_ns"] = Percentile(e2e.bareArrivals.samples, 0.99);
}
BENCHMARK(BM_SteadyLatency)
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
