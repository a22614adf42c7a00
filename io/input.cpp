// Input, from the platform's read procedure to the script's Read handler, for input ports and
// virtual destinations alike. A list travels down this file:
//
//   receive thread (no host function, no lock)
//     myMIDIReadProcPort(list, port object, connection reference)
//       CountList           the slot the reference names counts one more list
//       CallNativeCallback  the port's native callback, if set
//       NewReadRecord       the hand-off record and the copy: the path's two allocations
//       RunOnMainThread<myMIDIReadProcPortOnMainThread>
//     myMIDIReadProcEndpoint(list, destination endpoint object, -)
//       NewReadRecord, RunOnMainThread<myMIDIReadProcEndpointOnMainThread>
//   (all inlined into the read procedures, as a list of one packet feels every call)
//   main thread
//     myMIDIReadProcPortOnMainThread / myMIDIReadProcEndpointOnMainThread
//       RaiseReadEvent      object still alive? handler? then MakeMyPacketList, the Read handler
//       ConnectionDelivered (port) the list settled, the record retired once it is over
//
// After the path: the native callback pair's writers and the connection records' lifetime
// (ConnectSource, DisconnectSource, Close, the port's end, sources that go), on the main thread.
//
// Two kinds of data cross the threads, both without a lock:
//   - The native callback pair (CallbackReference, CallbackAddress). SetCallback and Close rewrite
//     it while the receive thread may be calling the previous callback. The pair is read under a
//     sequence count, so a reader never combines one callback's address with another's
//     reference, and readers announce themselves per generation, so a writer can wait for the
//     readers of the previous pair to leave before it gives back the old reference.
//   - Source connections. The platform hands back, with every list, the reference given to
//     MIDIPortConnectSource. That reference names a connection record of ours (by slot and
//     generation, see SourceConnection) that names the source endpoint object, not the object
//     itself: the record holds one lock on the endpoint while the source is connected and while
//     lists that name it wait for the main thread (the receive thread only counts them), so a
//     script that drops its last reference to the endpoint never gets a dead one in a Read event.
//     The receive thread touches one word of a record, on a cache line of its own (the count),
//     and reads nothing the main thread writes with every list (not even the port object, while
//     no port has a native callback), so a steady stream of lists moves no line between the
//     threads.
#include "io/input.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

#include "io/classes.h"
#include "io/packet_rule.h"
#include "io/packetlist.h"
#include "midi/object.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

namespace {

// ---- What the receive thread reads: the native callback pair

// Odd while the main thread rewrites a pair; two steps per rewrite, so bit 1 is the generation's
// parity and picks the readers' slot.
std::atomic<uint32_t> gCallbackSeq{0};
std::atomic<uint32_t> gCallbackReaders[2];

typedef void (*NativeCallback)(REALobject reference, const MIDIPacketList* list);

// Ports whose pair has a reference, written by the main thread only when a callback is set or
// cleared; on a line of its own, so the receive thread keeps it in its cache while no callback
// changes.
struct alignas(64) PortsWithCallback {
  std::atomic<uint32_t> count{0};
  char pad[64 - sizeof(std::atomic<uint32_t>)];
} gPortsWithCallback;

// ---- What the receive thread reads: the connection records

// A connection record. The reference registered with MIDIPortConnectSource names a record by its
// slot and the slot's generation, not by address: records live in slots that are reused, never
// freed while the library is loaded, so whatever reference the platform hands to the read
// procedure, however late, leads to memory of ours. A slot's generation moves on when its
// connection is over and no list counted on it waits; a list that names an earlier generation
// belongs to a connection that has ended and is raised with a nil endpoint, never with the
// endpoint of a later connection in the same slot. So no record's end waits for the platform's
// word on anything: it follows from what the library itself did (the connection ended) and from
// the lists it counted.
//
// Which connection a list belongs to is decided on the main thread, when it is raised, from the
// generation its reference names: the receive thread only counts the list on the slot, so that
// the record waits for it. The count is safety's servant, not its master: a list counted too late
// for the main thread to see when the record ends is raised after the slot moved on, with a nil
// endpoint, like any list that comes after its connection's end. Every list counted on a slot, of
// whatever generation, is settled on the main thread (raised, or taken back off when no memory
// was left for it), and every settling retires again, so a record never waits for a list of an
// earlier connection that nothing will settle.
struct alignas(64) SourceConnection {
  // Written by the receive thread only: lists counted on this slot so far, of any generation.
  alignas(64) std::atomic<uint64_t> counted{0};
  // Main thread only:
  alignas(64) uint64_t settled = 0;  // lists counted on this slot that the main thread settled
  uint32_t generation = 0;
  REALobject endpoint = nullptr;  // the source endpoint object, one lock while held
  REALobject owner = nullptr;     // the port object that connected it; null once destroyed
  MIDIPortRef port = 0;           // the platform connection it stands for
  MIDIEndpointRef source = 0;
  uint32_t index = 0;      // its slot
  bool connected = false;  // registered with the platform
  bool inUse = false;      // the slot holds a record
};

static_assert(sizeof(void*) == 8, "a connection reference holds a slot and a generation");
static_assert(std::is_trivially_destructible<SourceConnection>::value,
              "chunks are given back with free");

constexpr uint32_t kSlotsPerChunk = 64;
constexpr uint32_t kChunkCount = 1024;  // 65,536 records at once
// Published with release and read on the receive thread; chunks are never moved or freed while
// the library is loaded.
std::atomic<SourceConnection*> gChunks[kChunkCount];
uint32_t gSlotCount = 0;  // slots made so far (main thread)

struct ChunksFreedAtUnload {
  ~ChunksFreedAtUnload() {
    for (auto& chunk : gChunks) free(chunk.load());
  }
} gChunksFreedAtUnload;

// Inlined into the read procedures, as the rest of their path: at a list of one packet the
// calls themselves are a measurable part of the receive thread's time.
[[gnu::always_inline]] inline SourceConnection* SlotAt(uint64_t index) {
  if (index >= uint64_t{kChunkCount} * kSlotsPerChunk) return nullptr;
  SourceConnection* chunk = gChunks[index / kSlotsPerChunk].load(std::memory_order_acquire);
  return chunk ? &chunk[index % kSlotsPerChunk] : nullptr;
}

// The slot a connection reference names, null when it names none.
SourceConnection* SlotOf(void* reference) {
  const uint64_t token = reinterpret_cast<uintptr_t>(reference);
  return (token >> 32) == 0 ? nullptr : SlotAt((token >> 32) - 1);
}

// ======== Receive thread: calls no host function

// Adds delta to a slot's count. The platform calls read procedures on its one receive thread,
// one list per call, so a slot's count has one writer at a time, and a load and a store count
// exactly without a locked operation (which would cost a list of one packet a tenth of its
// time). The count orders nothing (the list's post to the main queue does), so both are
// relaxed. Were two threads ever to count on one slot at once, a count could be lost; Retire
// waits only while more lists were counted than settled, so the one effect would be a list
// raised after its connection's record ended, with a nil endpoint: never a wrong or a dead one.
void AddToCount(SourceConnection* c, int64_t delta) {
  c->counted.store(c->counted.load(std::memory_order_relaxed) + static_cast<uint64_t>(delta),
                   std::memory_order_relaxed);
}

// One more list counted on the slot a connection reference names: the reference itself, which
// the list carries to the main thread; null when it names no slot at all.
void* CountList(void* reference) {
  SourceConnection* c = SlotOf(reference);
  if (!c) return nullptr;
  AddToCount(c, 1);
  return reference;
}

// A counted list that will not reach the main thread (no memory for its record).
void UncountList(void* counted) {
  if (counted) AddToCount(SlotOf(counted), -1);
}

// Calls the port's native callback, if both halves of the pair are set.
//
// Most ports have none: when no port has one, one relaxed load of a count settles it without
// reading the port object at all (the main thread writes that object's memory with every list it
// raises, so reading it would move a cache line between the threads); otherwise one relaxed load
// of the reference (the half that a removal clears) settles it for a port without one. Both skip
// the reader protocol's two locked operations. That skip is sound because a skipped call touches
// nothing of the pair: the writer's wait for readers exists only so that no reader still calls a
// callback whose reference is being given back, and a reader that saw no reference calls
// nothing. A reader that races an install sees either nothing (the list counts as having come
// before the install) or the new reference and goes on through the protocol below; one that sees
// a stale count or reference of a pair being removed goes through the protocol too. A list the
// platform delivers after SetCallback returned is ordered after it by the platform's own
// hand-over to its thread, so it sees the count and the reference.
void CallNativeCallback(REALobject port, const MIDIPacketList* list) {
  if (gPortsWithCallback.count.load(std::memory_order_relaxed) == 0) return;
  MidiObjectData* d = MidiData(port);
  if (__atomic_load_n(&d->CallbackReference, __ATOMIC_RELAXED) == nullptr) return;
  REALobject reference;
  int64_t address;
  uint32_t slot;
  for (;;) {
    const uint32_t seq = gCallbackSeq.load();
    if (seq & 1) {
      std::this_thread::yield();  // the main thread is between two stores
      continue;
    }
    slot = (seq >> 1) & 1;
    gCallbackReaders[slot].fetch_add(1);
    reference = __atomic_load_n(&d->CallbackReference, __ATOMIC_SEQ_CST);
    address = __atomic_load_n(&d->CallbackAddress, __ATOMIC_SEQ_CST);
    if (gCallbackSeq.load() == seq) break;
    gCallbackReaders[slot].fetch_sub(1);
  }
  if (reference && address)
    reinterpret_cast<NativeCallback>(static_cast<intptr_t>(address))(reference, list);
  gCallbackReaders[slot].fetch_sub(1);
}

// The copy with every step traced, for the debug log.
MIDIPacketList* CopyWalkedListTraced(const MIDIPacketList* list, size_t bytes) {
  DebugLog("CopyPacketList");
  const UInt32 n = list->numPackets;
  const uint8_t* p = packet_rule::FirstPacket(list);
  for (UInt32 i = 0; i < n; ++i) {
    const uint16_t length = packet_rule::Length(p);
    DebugLog("Packet", static_cast<int64_t>(i), static_cast<int64_t>(length));
    p = packet_rule::NextPacket(p, length);
  }
  auto* copy = static_cast<MIDIPacketList*>(malloc(bytes));
  DebugLog("CopyPacketList count", n);
  DebugLog("CopyPacketList size", static_cast<unsigned long long>(bytes));
  DebugLog("CopyPacketList p", static_cast<const void*>(copy));
  DebugLog("CopyPacketList c", static_cast<const void*>(list));
  if (!copy) return nullptr;
  memcpy(copy, list, bytes);
  DebugLog("CopyPacketList packet", n);
  DebugLog("CopyPacketList pa", static_cast<const void*>(copy));
  DebugLog("CopyPacketList p->numPackets", copy->numPackets);
  DebugLog("CopyPacketList end");
  return copy;
}

[[gnu::always_inline]] inline MIDIPacketList* CopyWalkedList(const MIDIPacketList* list,
                                                             size_t bytes) {
  // With logging off the switch is read once, not at every trace line.
  if (DebugOn()) return CopyWalkedListTraced(list, bytes);
  // The packets are position-independent (the copy starts on a boundary at least as coarse as the
  // list's own), so the copy is the source's bytes taken as they are. Exactly the list's bytes:
  // the copy is read only by walking its packets (MakeMyPacketList), never as a whole platform
  // record, and padding it cost a fifth of the receive thread's time for short lists.
  auto* copy = static_cast<MIDIPacketList*>(malloc(bytes));
  if (copy) memcpy(copy, list, bytes);
  return copy;
}

// MakeReadRecord, inlined into the read procedures.
[[gnu::always_inline]] inline ReadRecord* NewReadRecord(REALobject object, void* connection,
                                                        const MIDIPacketList* list) {
  // The walk first: it is the longest step of a long list, a chain of loads that depends on
  // nothing else, and it then runs before the allocator has touched anything.
  const size_t bytes = list ? PacketListBytes(list) : 0;
  auto* r = static_cast<ReadRecord*>(calloc(1, sizeof(ReadRecord)));
  if (!r) return nullptr;
  r->object = object;
  r->connection = connection;
  if (list) {
    r->list = CopyWalkedList(list, bytes);
  } else {
    DebugLog("CopyPacketList");
  }
  return r;
}

void myMIDIReadProcPortOnMainThread(void* record);
void myMIDIReadProcEndpointOnMainThread(void* record);

}  // namespace

// Installed by CreateInputPort with the port object as readProcRefCon; srcConnRefCon is the
// connection record that ConnectSource registered.
void myMIDIReadProcPort(const MIDIPacketList* pktlist, void* readProcRefCon, void* srcConnRefCon) {
  TAG_PLATFORM_THREAD();
  // Counted first, so the main thread keeps the endpoint from here until this list is raised,
  // also when the source is disconnected while the native callback runs. A list of a connection
  // that has ended is raised with a nil endpoint.
  void* counted = CountList(srcConnRefCon);
  DebugLog("myMIDIReadProcPort");
  auto* port = static_cast<REALobject>(readProcRefCon);
  if (port) CallNativeCallback(port, pktlist);
  ReadRecord* r = NewReadRecord(port, counted, pktlist);
  if (!r) {
    // Dropped: the main thread gives the endpoint back at its next sweep.
    UncountList(counted);
    return;
  }
  RunOnMainThread<myMIDIReadProcPortOnMainThread>(r);
}

// Installed by CreateDestination with the target endpoint object as readProcRefCon.
void myMIDIReadProcEndpoint(const MIDIPacketList* pktlist, void* readProcRefCon,
                            void* srcConnRefCon) {
  TAG_PLATFORM_THREAD();
  DebugLog("myMIDIReadProcEndpoint");
  ReadRecord* r = NewReadRecord(static_cast<REALobject>(readProcRefCon), srcConnRefCon, pktlist);
  if (r) RunOnMainThread<myMIDIReadProcEndpointOnMainThread>(r);
}

ReadRecord* MakeReadRecord(REALobject object, void* connection, const MIDIPacketList* list) {
  TAG_PLATFORM_THREAD();
  return NewReadRecord(object, connection, list);
}

MIDIPacketList* CopyPacketList(const MIDIPacketList* list) {
  if (!list) {
    DebugLog("CopyPacketList");
    return nullptr;
  }
  return CopyWalkedList(list, PacketListBytes(list));
}

// ======== Main thread

namespace {

typedef void (*ReadEventHandler)(REALobject self, REALobject endpoint, REALobject list);

// The endpoint a counted list is raised with: its connection's, held until the list is settled,
// or nil for a list whose connection has ended and left the slot since.
REALobject CountedEndpoint(void* counted) {
  if (!counted) return nullptr;
  const SourceConnection* c = SlotOf(counted);
  const bool belongs =
      c->inUse && c->generation == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(counted));
  return belongs ? c->endpoint : nullptr;
}

REALobject Retire(SourceConnection* c);

// The queued list no longer needs its connection's endpoint. Giving the endpoint back is the very
// last step: it can end the port (an endpoint object may hold the last reference to it), whose
// destructor ends its records.
struct ConnectionDelivered {
  void* counted;
  ~ConnectionDelivered() {
    if (!counted) return;
    SourceConnection* c = SlotOf(counted);
    ++c->settled;
    if (REALobject endpoint = Retire(c)) REALUnlockObject(endpoint);
  }
};

// Shared by both: raises event 0 of cls ("Read") on the record's object with endpoint and a new
// packet list, when the object is still alive and the script handles it. The record itself is
// freed by the caller.
void RaiseReadEvent(const ReadRecord* record, const REALclassDefinition& cls, REALobject endpoint) {
  REALobject self = record->object;
  if (!self || !HandoffIsLive(self)) return;
  void* handler = FindEventHandler(self, cls, 0);
  DebugLog("Event Read", static_cast<const void*>(handler));
  if (!handler) return;
  REALobject held = self;
  REALLockObject(held);
  rbFreeLater heldGuard(&held, nullptr);
  REALobject list = MakeMyPacketList(record->list);
  rbFreeLater listGuard(&list, nullptr);
  reinterpret_cast<ReadEventHandler>(handler)(self, endpoint, list);
}

void myMIDIReadProcPortOnMainThread(void* record) {
  DebugLog("myMIDIReadProcPortOnMainThread");
  if (!record) return;
  auto* r = static_cast<ReadRecord*>(record);
  ConnectionDelivered delivered{r->connection};  // runs last: the endpoint outlives the handler
  ReadRecordGuard guard{r};
  RaiseReadEvent(r, MidiPortClass, CountedEndpoint(r->connection));
}

void myMIDIReadProcEndpointOnMainThread(void* record) {
  DebugLog("myMIDIReadProcEndpointOnMainThread");
  if (!record) return;
  auto* r = static_cast<ReadRecord*>(record);
  ReadRecordGuard guard{r};
  // The library registers no connection reference for a destination, so whatever the platform
  // passed there is not an object of ours: the event's endpoint is always nil.
  RaiseReadEvent(r, MidiEndpointClass, nullptr);
}

}  // namespace

REALobject MakeMyPacketList(const MIDIPacketList* list) {
  TAG_MAIN_THREAD();
  DebugLog("MakeMyPacketList");
  const UInt32 n = list ? list->numPackets : 0;
  if (list) DebugLog("MakePacket numPackets", n);
  if (n == 0) {
    DebugLog("MakeMyPacketList fail");
    return nullptr;
  }
  REALobject* items = NewItemArray(n);
  if (!items) {
    DebugLog("MakeMyPacketList fail");
    return nullptr;
  }

  size_t appended = 0;
  const uint8_t* p = packet_rule::FirstPacket(list);
  for (UInt32 i = 0; i < n; ++i) {
    const uint16_t length = packet_rule::Length(p);
    const uint8_t* data = p + packet_rule::kDataAt;
    const uint64_t timeStamp = packet_rule::TimeStamp(p);
    p = packet_rule::NextPacket(p, length);

    DebugLog("MakePacket");
    REALobject packet = REALnewInstance("MidiPacketVKT");
    if (!packet) {
      DebugLog("MakePacket fail");
      continue;
    }
    MidiPacketData* pd = PacketData(packet);
    pd->timeStamp = timeStamp;
    pd->data = REALBuildUnicodeString(data, length, kRBEncodingRawBytes);
    if (DebugOn()) {
      DebugLog("MakePacket len", static_cast<uint32_t>(length));
      DebugLog("MakePacket dest", static_cast<const void*>(pd->data));
    }
    items[appended++] = packet;  // the creation reference is the list's lock
  }

  REALobject result = REALnewInstance("MidiPacketListVKT");
  if (!result) {
    for (size_t i = 0; i < appended; ++i) REALUnlockObject(items[i]);
    FreeItemArray(items);
    DebugLog("MakeMyPacketList fail");
    return nullptr;
  }
  MidiPacketListData* d = PacketListData(result);
  d->items = items;
  d->count = static_cast<int64_t>(appended);
  DebugLog("MakeMyPacketList end");
  return result;
}

// ======== The connection records for event lists (io/input.h)

void* CountConnectionList(void* srcConnRefCon) {
  TAG_PLATFORM_THREAD();
  return CountList(srcConnRefCon);
}

void UncountConnectionList(void* counted) {
  TAG_PLATFORM_THREAD();
  UncountList(counted);
}

REALobject CountedConnectionEndpoint(void* counted) {
  TAG_MAIN_THREAD();
  return CountedEndpoint(counted);
}

void ConnectionListDone(void* counted) {
  TAG_MAIN_THREAD();
  ConnectionDelivered delivered{counted};
}

// ======== Main thread: the native callback pair's writer

namespace {

// Installs a new pair and returns the previous reference, which no callback uses any more once
// this returns (the caller gives back its lock). A new reference must be locked before.
REALobject SwapCallback(MidiObjectData* d, REALobject reference, int64_t address) {
  REALobject previous = d->CallbackReference;
  // Counted before the pair is stored and given back after it is cleared, so a reader that saw
  // no port with a callback saw none of this pair either.
  if (!previous && reference) gPortsWithCallback.count.fetch_add(1);
  const uint32_t seq = gCallbackSeq.load();  // even: only the main thread writes
  gCallbackSeq.store(seq + 1);
  __atomic_store_n(&d->CallbackReference, reference, __ATOMIC_SEQ_CST);
  __atomic_store_n(&d->CallbackAddress, address, __ATOMIC_SEQ_CST);
  gCallbackSeq.store(seq + 2);
  // Readers that saw the previous pair counted themselves in its slot; later ones use the other
  // slot, so this wait ends once the callbacks already running have returned.
  std::atomic<uint32_t>& before = gCallbackReaders[(seq >> 1) & 1];
  while (before.load() != 0) std::this_thread::yield();
  if (previous && !reference) gPortsWithCallback.count.fetch_sub(1);
  return previous;
}

}  // namespace

void InstallNativeCallback(MidiObjectData* d, int64_t address, REALobject reference) {
  TAG_MAIN_THREAD();
  // Nothing would keep a reference the host cannot lock alive while callbacks use it.
  if (reference && !REALLockObject(reference)) return;
  REALobject previous = SwapCallback(d, reference, address);
  if (previous) REALUnlockObject(previous);
}

void RemoveNativeCallback(MidiObjectData* d) {
  TAG_MAIN_THREAD();
  if (!d->CallbackReference) return;
  REALobject previous = SwapCallback(d, nullptr, d->CallbackAddress);
  if (previous) REALUnlockObject(previous);
}

// ======== Main thread: the connection records' lifetime

namespace {

void* Reference(const SourceConnection* c) {
  const uint64_t token = (uint64_t{c->index} + 1) << 32 | c->generation;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(token));
}

// Ends a record whose connection is over once no list counted on its slot waits: the slot moves
// to its next generation (a list raised later belongs to no connection) and is free again.
// Returns the endpoint the record held; the caller gives it back after it is done with every
// record, as that can run any destructor (one that ends this port and its records, even).
REALobject Retire(SourceConnection* c) {
  if (!c || !c->inUse || c->connected) return nullptr;
  if (c->counted.load(std::memory_order_relaxed) > c->settled) return nullptr;  // lists wait
  ++c->generation;
  REALobject endpoint = c->endpoint;
  c->endpoint = nullptr;
  c->owner = nullptr;
  c->port = 0;
  c->source = 0;
  c->inUse = false;
  return endpoint;
}

// [main] [releases kept] Retires every record that is over (a list dropped on the receive thread
// for want of memory leaves its record to this) and gives back the endpoints they held. Slot by
// slot, from the table each time: a destructor run by giving one back may change any record.
void SweepConnections() {
  for (uint32_t i = 0; i < gSlotCount; ++i)
    if (REALobject endpoint = Retire(SlotAt(i))) REALUnlockObject(endpoint);
}

// The source's unique ID, 0 when the platform gives none.
// A source the platform no longer finds ("not found" for an object that does not exist). A
// source whose unique ID changed is the same source (a script may renumber its virtual source),
// and an unplugged device's source that the platform keeps offline stays connected: input comes
// again when it is plugged back in.
bool SourceGone(const SourceConnection* c) {
  SInt32 id = 0;
  return MIDIObjectGetIntegerProperty(c->source, kMIDIPropertyUniqueID, &id) == kMIDIObjectNotFound;
}

SourceConnection* ConnectedRecord(MIDIPortRef port, MIDIEndpointRef source) {
  for (uint32_t i = 0; i < gSlotCount; ++i) {
    SourceConnection* c = SlotAt(i);
    if (c->inUse && c->connected && c->port == port && c->source == source) return c;
  }
  return nullptr;
}

// A free slot for a new record, or null when no memory is left.
SourceConnection* FreshRecord(MIDIPortRef port, MIDIEndpointRef source) {
  SourceConnection* c = nullptr;
  for (uint32_t i = 0; i < gSlotCount && !c; ++i)
    if (!SlotAt(i)->inUse) c = SlotAt(i);
  if (!c) {
    const uint32_t index = gSlotCount;
    if (index % kSlotsPerChunk == 0) {
      if (index / kSlotsPerChunk >= kChunkCount) return nullptr;
      // posix_memalign, not an aligned new: that needs macOS 10.14, and the Intel slice runs
      // on older systems.
      void* block = nullptr;
      if (posix_memalign(&block, alignof(SourceConnection),
                         sizeof(SourceConnection) * kSlotsPerChunk) != 0) {
        return nullptr;
      }
      auto* chunk = static_cast<SourceConnection*>(block);
      for (uint32_t k = 0; k < kSlotsPerChunk; ++k) new (&chunk[k]) SourceConnection{};
      for (uint32_t k = 0; k < kSlotsPerChunk; ++k) chunk[k].index = index + k;
      gChunks[index / kSlotsPerChunk].store(chunk, std::memory_order_release);
    }
    ++gSlotCount;
    c = SlotAt(index);
  }
  c->inUse = true;
  c->port = port;
  c->source = source;
  return c;
}

void EndConnectionsToGoneSourcesUnit(void*) {
  EndConnectionsToGoneSources();
}

}  // namespace

void ConnectPortSource(REALobject self, REALobject source, MIDIPortRef port, MIDIEndpointRef src) {
  TAG_MAIN_THREAD();
  // Connections to sources that went without a word to this port end first, so a script that
  // connects each source as it appears keeps no more records than it has sources.
  EndConnectionsToGoneSources();
  MidiObjectData* d = MidiData(self);
  SourceConnection* current = ConnectedRecord(port, src);
  if (current && current->endpoint == source) {
    // The same connection again: the platform keeps one per source and only takes the reference.
    const OSStatus status = MIDIPortConnectSource(port, src, Reference(current));
    StoreStatus(d, status);
    DebugLog("MIDIPortConnectSource", static_cast<int64_t>(status));
    return;
  }
  // A new record keeps the source object for the lists it names: without a lock on it there is
  // no connection, as the script could free the source under them.
  SourceConnection* c = FreshRecord(port, src);
  if (!c) return;
  if (!REALLockObject(source)) {
    Retire(c);
    return;
  }
  c->endpoint = source;
  const OSStatus status = MIDIPortConnectSource(port, src, Reference(c));
  StoreStatus(d, status);
  DebugLog("MIDIPortConnectSource", static_cast<int64_t>(status));
  if (status != 0) {
    // Never registered, so no list names it.
    if (REALobject endpoint = Retire(c)) REALUnlockObject(endpoint);
    return;
  }
  // Lists from the source name c from now on; those already queued keep the earlier record.
  c->owner = self;
  c->connected = true;
  if (current) {
    current->connected = false;
    if (REALobject endpoint = Retire(current)) REALUnlockObject(endpoint);  // last
  }
}

void DisconnectPortSource(REALobject self, MIDIPortRef port, MIDIEndpointRef src) {
  TAG_MAIN_THREAD();
  MidiObjectData* d = MidiData(self);
  const OSStatus status = MIDIPortDisconnectSource(port, src);
  StoreStatus(d, status);
  DebugLog("MIDIPortDisconnectSource", static_cast<int64_t>(status));
  // The platform no longer has the connection: also when the port or the source itself has gone.
  if (status == 0 || status == kMIDINoConnection || status == kMIDIInvalidPort ||
      status == kMIDIUnknownEndpoint) {
    if (SourceConnection* c = ConnectedRecord(port, src)) c->connected = false;
    SweepConnections();
  }
}

void EndConnectionsOfPort(REALobject self) {
  TAG_MAIN_THREAD();
  for (uint32_t i = 0; i < gSlotCount; ++i) {
    SourceConnection* c = SlotAt(i);
    if (c->inUse && c->owner == self) c->connected = false;
  }
  SweepConnections();
}

void ForgetPortOwner(REALobject self) {
  TAG_MAIN_THREAD();
  for (uint32_t i = 0; i < gSlotCount; ++i)
    if (SlotAt(i)->owner == self) SlotAt(i)->owner = nullptr;
  SweepConnections();
}

// ======== Main thread: every disposal that ends input connections

OSStatus DisposeMidiObject(MIDIObjectRef ref, Disposal kind, MidiObjectData* statusTo) {
  TAG_MAIN_THREAD();
  OSStatus status = 0;
  switch (kind) {
    case Disposal::Port:
      status = MIDIPortDispose(ref);
      break;
    case Disposal::Endpoint:
      status = MIDIEndpointDispose(ref);
      break;
    case Disposal::Client:
      status = MIDIClientDispose(ref);
      break;
  }
  if (statusTo) StoreStatus(statusTo, status);
  if (status != 0) return status;  // a failed disposal ended nothing
  // The platform dropped the connections of the port, from the source, or of the client's ports
  // (the contexts still name their client until it is forgotten below).
  for (uint32_t i = 0; i < gSlotCount; ++i) {
    SourceConnection* c = SlotAt(i);
    if (!c->inUse || !c->connected) continue;
    const bool ended = kind == Disposal::Port       ? c->port == ref
                       : kind == Disposal::Endpoint ? c->source == ref
                                                    : ContextOwner(c->port) == ref;
    if (ended) c->connected = false;
  }
  if (kind == Disposal::Client) {
    ForgetClientContexts(ref);
    // Its virtual sources went with it: the check for gone sources finds them, and gives back.
    EndConnectionsToGoneSources();
  } else {
    ForgetContext(ref);
    SweepConnections();  // last: giving back what the records held can run any destructor
  }
  return status;
}

void ReleaseTarget(MidiObjectData* target, uint8_t owned, Disposal kind, const char* disposeLog,
                   MidiObjectData* statusTo) {
  TAG_MAIN_THREAD();
  const MIDIObjectRef held = HandleRef(target);
  if (held == 0) return;
  SetHandleRef(target, 0);
  if (owned != 1) return;
  DebugLog(disposeLog, static_cast<uint32_t>(held));
  DisposeMidiObject(held, kind, statusTo);
}

void EndConnectionsToGoneSources() {
  TAG_MAIN_THREAD();
  for (uint32_t i = 0; i < gSlotCount; ++i) {
    SourceConnection* c = SlotAt(i);
    if (!c->inUse || !c->connected || !SourceGone(c)) continue;
    // Also on the platform's side, so that both agree should the source be there after all.
    MIDIPortDisconnectSource(c->port, c->source);
    c->connected = false;
  }
  SweepConnections();
}

void PortsHearSetupChange() {
  TAG_MAIN_THREAD();
  RunOnMainThread<EndConnectionsToGoneSourcesUnit>(nullptr);
}
