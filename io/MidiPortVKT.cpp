// MidiPortVKT: an input or output port that the client created into this object. Input arrives
// on the platform's receive thread; it is copied there and raised as the Read event on the main
// thread.
//
// Two kinds of data cross the threads, both without a lock:
//   - The native callback pair (CallbackReference, CallbackAddress). SetCallback and Close rewrite
//     it while the receive thread may be calling the previous callback. The pair is read under a
//     sequence count, so a reader never combines one callback's address with another's
//     reference, and readers announce themselves per generation, so a writer can wait for the
//     readers of the previous pair to leave before it gives back the old reference.
//   - Source connections. The platform hands back, with every list, the reference given to
//     MIDIPortConnectSource. That reference is a connection record of ours naming the source
//     endpoint object, not the object itself: the record holds one lock on the endpoint while the
//     source is connected and while lists that name it wait for the main thread (the receive
//     thread only counts them), so a script that drops its last reference to the endpoint never
//     gets a dead one in a Read event.
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "io/packetlist.h"
#include "io/readprocs.h"
#include "midi/classes.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

namespace {

// ---- The native callback pair

// Odd while the main thread rewrites a pair; two steps per rewrite, so bit 1 is the generation's
// parity and picks the readers' slot.
std::atomic<uint32_t> gCallbackSeq{0};
std::atomic<uint32_t> gCallbackReaders[2];

typedef void (*NativeCallback)(REALobject reference, const MIDIPacketList* list);

// Receive thread: calls the port's native callback, if both halves of the pair are set.
void CallNativeCallback(MidiObjectData* d, const MIDIPacketList* list) {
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

// Main thread: installs a new pair and returns the previous reference, which no callback uses any
// more once this returns (the caller gives back its lock). A new reference must be locked before.
REALobject SwapCallback(MidiObjectData* d, REALobject reference, int64_t address) {
  REALobject previous = d->CallbackReference;
  const uint32_t seq = gCallbackSeq.load();  // even: only the main thread writes
  gCallbackSeq.store(seq + 1);
  __atomic_store_n(&d->CallbackReference, reference, __ATOMIC_SEQ_CST);
  __atomic_store_n(&d->CallbackAddress, address, __ATOMIC_SEQ_CST);
  gCallbackSeq.store(seq + 2);
  // Readers that saw the previous pair counted themselves in its slot; later ones use the other
  // slot, so this wait ends once the callbacks already running have returned.
  std::atomic<uint32_t>& before = gCallbackReaders[(seq >> 1) & 1];
  while (before.load() != 0) std::this_thread::yield();
  return previous;
}

void SetCallback(REALobject self, int64_t callback, REALobject reference) {
  MidiObjectData* d = MidiData(self);
  // Nothing would keep a reference the host cannot lock alive while callbacks use it.
  if (reference && !REALLockObject(reference)) return;
  REALobject previous = SwapCallback(d, reference, callback);
  if (previous) REALUnlockObject(previous);
}

// ---- Source connections (main thread, except the pending count)

struct SourceConnection {
  std::atomic<uint32_t> pending{0};  // lists queued for the main thread that name it
  REALobject endpoint = nullptr;     // the source endpoint object, one lock while held
  REALobject owner = nullptr;        // the port object that connected it; null once destroyed
  MIDIPortRef port = 0;              // the platform connection it stands for
  MIDIEndpointRef source = 0;
  bool connected = false;  // registered with the platform
};

// A record stays allocated while the platform may still hand it to the read procedure: a list
// being delivered at the moment of DisconnectSource may reach the procedure afterwards. Only a
// port that no longer exists (its disposal waits for running read procedures) calls with it no
// more. Records of a connection that is made again are reused, so a script that connects and
// disconnects in a loop does not grow the list.
struct ConnectionList {
  std::vector<SourceConnection*> all;
  ~ConnectionList() {
    for (SourceConnection* c : all) delete c;
  }
};

std::vector<SourceConnection*>& Connections() {
  static ConnectionList list;
  return list.all;
}

// A disposed port's properties can no longer be found. Should the platform answer otherwise, a
// record is merely kept until the library is unloaded, never freed too early.
bool PortGone(MIDIPortRef port) {
  SInt32 id = 0;
  return MIDIObjectGetIntegerProperty(port, kMIDIPropertyUniqueID, &id) == kMIDIObjectNotFound;
}

bool Idle(const SourceConnection* c) {
  return !c->connected && !c->endpoint && c->pending.load() == 0;
}

// Gives back the endpoint once the connection has ended and no queued list names it. A list that
// reaches the read procedure after this (see ConnectionList) is raised with a nil endpoint.
void ReleaseEndpoint(SourceConnection* c) {
  if (c->connected || !c->endpoint || c->pending.load() != 0) return;
  REALobject endpoint = c->endpoint;
  c->endpoint = nullptr;
  REALUnlockObject(endpoint);
}

// Gives back the endpoints that ended connections no longer need (a list dropped on the receive
// thread for want of memory leaves its connection's endpoint to this), then frees the records
// that nothing can reach any more.
void SweepConnections() {
  auto& all = Connections();
  // By index: giving back an endpoint runs its destructor, which must find the list as it was.
  for (size_t i = 0; i < all.size(); ++i) ReleaseEndpoint(all[i]);
  for (auto it = all.begin(); it != all.end();) {
    if (Idle(*it) && PortGone((*it)->port)) {
      delete *it;
      it = all.erase(it);
    } else {
      ++it;
    }
  }
}

void EndConnection(SourceConnection* c) {
  c->connected = false;
  ReleaseEndpoint(c);
}

SourceConnection* ConnectedRecord(MIDIPortRef port, MIDIEndpointRef source) {
  for (SourceConnection* c : Connections())
    if (c->connected && c->port == port && c->source == source) return c;
  return nullptr;
}

// An idle record of the same platform connection (a late list on it still names this source),
// or a new one; null when no memory is left.
SourceConnection* FreshRecord(MIDIPortRef port, MIDIEndpointRef source) {
  for (SourceConnection* c : Connections())
    if (Idle(c) && c->port == port && c->source == source) return c;
  auto* c = new (std::nothrow) SourceConnection;
  if (!c) return nullptr;
  c->port = port;
  c->source = source;
  try {
    Connections().push_back(c);
  } catch (...) {
    delete c;
    return nullptr;
  }
  return c;
}

// Ends every connection the port object made (its references go once no queued list needs them).
void EndConnectionsOf(REALobject self) {
  auto& all = Connections();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i]->owner == self && all[i]->connected) EndConnection(all[i]);
}

// The common start of ConnectSource and DisconnectSource: the trace line, Lasterror -1, and the
// platform port and source, or false when either object has none (nothing is called then).
bool ConnectionArguments(const char* method, REALobject self, REALobject source, MIDIPortRef* port,
                         MIDIEndpointRef* src) {
  DebugLog(method, static_cast<const void*>(source));
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  MidiObjectData* s = MidiData(source);
  if (!s || HandleRef(d) == 0 || HandleRef(s) == 0) return false;
  *port = HandleRef(d);
  *src = HandleRef(s);
  return true;
}

void ConnectSource(REALobject self, REALobject source) {
  MIDIPortRef port;
  MIDIEndpointRef src;
  if (!ConnectionArguments("ConnectSource", self, source, &port, &src)) return;
  MidiObjectData* d = MidiData(self);
  SourceConnection* current = ConnectedRecord(port, src);
  SourceConnection* c = current && current->endpoint == source ? current : FreshRecord(port, src);
  if (!c) return;
  // A new record keeps the source object for the lists it names: without a lock on it there is
  // no connection, as the script could free the source under them.
  const bool fresh = c != current;
  if (fresh && !REALLockObject(source)) return;
  const OSStatus status = MIDIPortConnectSource(port, src, c);
  StoreStatus(d, status);
  DebugLog("MIDIPortConnectSource", static_cast<int64_t>(status));
  if (status != 0 && fresh) REALUnlockObject(source);
  if (status != 0 || !fresh) return;
  // Lists from the source name c from now on; those already queued keep the earlier record.
  c->endpoint = source;
  c->owner = self;
  c->connected = true;
  if (current) EndConnection(current);
}

void DisconnectSource(REALobject self, REALobject source) {
  MIDIPortRef port;
  MIDIEndpointRef src;
  if (!ConnectionArguments("DisconnectSource", self, source, &port, &src)) return;
  MidiObjectData* d = MidiData(self);
  const OSStatus status = MIDIPortDisconnectSource(port, src);
  StoreStatus(d, status);
  DebugLog("MIDIPortDisconnectSource", static_cast<int64_t>(status));
  // The platform no longer has the connection (also when the port itself has gone).
  if (status == 0 || status == kMIDINoConnection || status == kMIDIInvalidPort) {
    if (SourceConnection* c = ConnectedRecord(port, src)) EndConnection(c);
    SweepConnections();
  }
}

// ---- Close and the destructor

void CloseMidiPort(REALobject self) {
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (d->CallbackReference) {
    REALobject previous = SwapCallback(d, nullptr, d->CallbackAddress);
    if (previous) REALUnlockObject(previous);
  }
  if (HandleRef(d) != 0) {
    DebugLog("MIDIPortDispose", static_cast<uint32_t>(HandleRef(d)));
    if (d->OwnsPort) {
      const OSStatus status = MIDIPortDispose(HandleRef(d));
      StoreStatus(d, status);
      if (status == 0) ForgetContext(HandleRef(d));
    } else {
      d->Lasterror = 0;
    }
    SetHandleRef(d, 0);
  }
  // Also for a port whose Handle the script cleared: what this object connected ends with it.
  EndConnectionsOf(self);
  SweepConnections();
}

// The registered destructor: after Close, dispose any port still using this object as its read
// context (one the script detached from Handle), then revoke pending hand-off units so none
// touches the destroyed object. Close itself does not revoke: units queued before it are still
// delivered.
void MidiPortDestructor(REALobject self) {
  CloseMidiPort(self);
  DisposeContexts(self);
  HandoffRevoke(self);
  for (SourceConnection* c : Connections())
    if (c->owner == self) c->owner = nullptr;
  SweepConnections();
}

// ---- Input delivery

typedef void (*ReadEventHandler)(REALobject self, REALobject endpoint, REALobject list);

// The queued list no longer needs its connection's endpoint.
struct ConnectionDelivered {
  SourceConnection* c;
  ~ConnectionDelivered() {
    if (!c) return;
    c->pending.fetch_sub(1);
    ReleaseEndpoint(c);
    if (Idle(c)) SweepConnections();
  }
};

void myMIDIReadProcPortOnMainThread(void* record) {
  DebugLog("myMIDIReadProcPortOnMainThread");
  if (!record) return;
  auto* r = static_cast<ReadRecord*>(record);
  auto* c = static_cast<SourceConnection*>(r->connection);
  ConnectionDelivered delivered{c};  // runs last: the endpoint outlives the handler call
  ReadRecordGuard guard{r};
  RaiseReadEvent(r, MidiPortClass, c ? c->endpoint : nullptr);
}

REALmethodDefinition MidiPortMethods[] = {
    MethodRecord(RBFunction(SetCallback), nullptr,
                 "SetCallback(callback as integer, reference as object)"),
    MethodRecord(RBFunction(CloseMidiPort), nullptr, "Close"),
    MethodRecord(RBFunction(DisconnectSource), nullptr,
                 "DisconnectSource(source as MidiEndpointVKT)"),
    MethodRecord(RBFunction(ConnectSource), nullptr, "ConnectSource(source as MidiEndpointVKT)"),
};

// Raised by myMIDIReadProcPortOnMainThread as event 0.
REALevent MidiPortEvents[] = {
    EventRecord("Read(endpoint as MidiEndpointVKT, list as MidiPacketListVKT)"),
};

}  // namespace

ReadRecord* MakeReadRecord(REALobject object, void* connection, const MIDIPacketList* list) {
  auto* r = static_cast<ReadRecord*>(calloc(1, sizeof(ReadRecord)));
  if (!r) return nullptr;
  r->object = object;
  r->connection = connection;
  r->list = CopyPacketList(list);
  return r;
}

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

// Installed by CreateInputPort with the port object as readProcRefCon; srcConnRefCon is the
// connection record that ConnectSource registered.
void myMIDIReadProcPort(const MIDIPacketList* pktlist, void* readProcRefCon, void* srcConnRefCon) {
  // Counted first, so the main thread keeps the endpoint from here until this list is raised,
  // also when the source is disconnected while the native callback runs.
  auto* c = static_cast<SourceConnection*>(srcConnRefCon);
  if (c) c->pending.fetch_add(1);
  DebugLog("myMIDIReadProcPort");
  auto* port = static_cast<REALobject>(readProcRefCon);
  if (port) CallNativeCallback(MidiData(port), pktlist);
  ReadRecord* r = MakeReadRecord(port, srcConnRefCon, pktlist);
  if (!r) {
    // Dropped: the main thread gives the endpoint back at its next sweep.
    if (c) c->pending.fetch_sub(1);
    return;
  }
  RunOnMainThread<myMIDIReadProcPortOnMainThread>(r);
}

REALclassDefinition MidiPortClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiPortVKT", "MidiObjectVKT", 0, RBFunction(MidiPortDestructor));
  c.methods = MidiPortMethods;
  c.methodCount = RecordCount(MidiPortMethods);
  c.events = MidiPortEvents;
  c.eventCount = RecordCount(MidiPortEvents);
  return c;
}();
