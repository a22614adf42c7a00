// Clients, ports and virtual endpoints of the in-process MIDI system.
#include "midi_internal.h"

namespace pf {
namespace midi {

namespace {

void SetName(Obj* o, CFStringRef name) {
  if (!name) return;
  Prop p;
  p.kind = PropertyValue::String;
  p.s = ToStd(name);
  o->props["name"] = p;
}

Obj* LiveClient(MIDIClientRef ref) {
  Obj* o = Find(ref);
  return o && o->kind == Kind::Client ? o : nullptr;
}

Obj* LivePort(MIDIPortRef ref) {
  Obj* o = Find(ref);
  return o && o->kind == Kind::Port ? o : nullptr;
}

// Ends a client's objects, then the client; returns what the receive thread must finish with.
void DisposeClientLocked(MIDIClientRef c, std::vector<Note>& notes,
                         std::set<MIDIObjectRef>& ended) {
  std::vector<MIDIObjectRef> owned;
  bool endpoints = false;
  for (auto& kv : S().objects) {
    const Obj* o = kv.second.get();
    if (o->client == c && (o->kind == Kind::Port || o->isVirtual ||
                           (o->kind == Kind::Thru && !IsPersistentThru(*o)))) {
      owned.push_back(kv.first);
      endpoints = endpoints || o->isVirtual;
    }
  }
  for (auto r : owned) {
    DisposeClientObjectLocked(r, notes);
    ended.insert(r);
  }
  if (endpoints) QueueSetupChanged(notes, c);
  DestroyObj(c);
}

}  // namespace

void DisposeClientObjectLocked(MIDIObjectRef ref, std::vector<Note>& notes) {
  Obj* o = Find(ref);
  if (!o) return;
  if (o->isVirtual) {
    QueueAddRemove(notes, o->client, kMIDIMsgObjectRemoved, 0, ref);
    for (auto& kv : S().objects) {
      auto& c = kv.second->connections;
      c.erase(std::remove_if(c.begin(), c.end(), [ref](auto& e) { return e.first == ref; }),
              c.end());
    }
  }
  DestroyObj(ref);
}

}  // namespace midi
}  // namespace pf

using namespace pf::midi;
using pf::PropertyValue;

extern "C" {

OSStatus MIDIClientCreate(CFStringRef name, MIDINotifyProc notifyProc, void* notifyRefCon,
                          MIDIClientRef* outClient) {
  if (!outClient) return kParamErr;
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* o = NewObj(Kind::Client, kMIDIObjectType_Other);
  SetName(o, name);
  o->notifyProc = notifyProc;
  o->notifyRefCon = notifyRefCon;
  *outClient = o->ref;
  return kOk;
}

OSStatus MIDIClientDispose(MIDIClientRef client) {
  std::vector<Note> notes;
  {
    std::unique_lock<std::mutex> lock(S().mu);
    if (!LiveClient(client)) return kMIDIInvalidClient;
    std::set<MIDIObjectRef> ended;
    DisposeClientLocked(client, notes, ended);
    // Thru connections without persistent owner belong to the process: they end with its last
    // client. The MIDI server may exit then (the platform says so of the last client's
    // disposal), so sysex sends in flight end too, completed (our choice).
    if (LiveClients().empty()) {
      EndUnownedThruLocked();
      CutSysexLocked();
    }
    WaitNotRunning(lock, ended);
  }
  Post(notes);
  return kOk;
}

// Stops and restarts MIDI I/O so that drivers rescan their hardware. The rescan finds what is
// there already: devices, ports, connections and output still scheduled stay as they are, and
// input keeps flowing (our choice; the platform documents only the restart). A sysex send in
// progress is I/O that the stop ends: it is cut where it stands and completes (our choice). Every
// client hears that the setup changed.
OSStatus MIDIRestart(void) {
  std::vector<Note> notes;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    CutSysexLocked();
    QueueSetupChanged(notes, 0);
  }
  Post(notes);
  return kOk;
}

OSStatus MIDIInputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIReadProc readProc,
                             void* refCon, MIDIPortRef* outPort) {
  return CreateInputPort(client, portName, readProc, refCon, 0, nullptr, outPort);
}

OSStatus MIDIOutputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIPortRef* outPort) {
  if (!outPort) return kParamErr;
  *outPort = 0;
  std::lock_guard<std::mutex> lock(S().mu);
  if (!LiveClient(client)) return kMIDIInvalidClient;
  Obj* o = NewObj(Kind::Port, kMIDIObjectType_Other);
  SetName(o, portName);
  o->client = client;
  *outPort = o->ref;
  return kOk;
}

OSStatus MIDIPortDispose(MIDIPortRef port) {
  std::vector<Note> notes;
  std::unique_lock<std::mutex> lock(S().mu);
  if (!LivePort(port)) return kMIDIInvalidPort;
  DisposeClientObjectLocked(port, notes);
  WaitNotRunning(lock, {port});
  return kOk;
}

OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon) {
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* p = LivePort(port);
  // Only input ports have sources; an output port is the wrong kind of port (our choice).
  if (!p || !p->input) return kMIDIInvalidPort;
  Obj* s = Find(source);
  if (!s || s->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
  if (!s->IsSource()) return kMIDIWrongEndpointType;
  // One connection per source; connecting it again only replaces the reference (our choice).
  for (auto& c : p->connections) {
    if (c.first == source) {
      c.second = connRefCon;
      return kOk;
    }
  }
  p->connections.emplace_back(source, connRefCon);
  return kOk;
}

OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source) {
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* p = LivePort(port);
  if (!p || !p->input) return kMIDIInvalidPort;
  Obj* s = Find(source);
  if (!s || s->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
  if (!s->IsSource()) return kMIDIWrongEndpointType;
  auto& c = p->connections;
  auto it = std::find_if(c.begin(), c.end(), [source](auto& e) { return e.first == source; });
  if (it == c.end()) return kMIDINoConnection;
  c.erase(it);
  return kOk;
}

}  // extern "C"

namespace pf {
namespace midi {

OSStatus CreateInputPort(MIDIClientRef client, CFStringRef portName, MIDIReadProc readProc,
                         void* refCon, SInt32 readerProtocol,
                         std::shared_ptr<MIDIReceiveBlock> block, MIDIPortRef* outPort) {
  if (!outPort) return kParamErr;
  *outPort = 0;
  std::lock_guard<std::mutex> lock(S().mu);
  if (!LiveClient(client)) return kMIDIInvalidClient;
  Obj* o = NewObj(Kind::Port, kMIDIObjectType_Other);
  SetName(o, portName);
  o->client = client;
  o->input = true;
  o->readProc = readProc;
  o->refCon = refCon;
  o->readerProtocol = readerProtocol;
  o->block = std::move(block);
  *outPort = o->ref;
  return kOk;
}

OSStatus CreateVirtual(MIDIClientRef client, CFStringRef name, bool source, MIDIReadProc readProc,
                       void* refCon, MIDIEndpointRef* out, SInt32 protocol, SInt32 readerProtocol,
                       std::shared_ptr<MIDIReceiveBlock> block) {
  if (!out) return kParamErr;
  *out = 0;
  std::vector<Note> notes;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (!LiveClient(client)) return kMIDIInvalidClient;
    Obj* o = NewObj(Kind::Endpoint, source ? kMIDIObjectType_Source : kMIDIObjectType_Destination);
    SetName(o, name);
    o->isVirtual = true;
    o->client = client;
    o->readProc = readProc;
    o->refCon = refCon;
    o->protocol = protocol;
    o->readerProtocol = readerProtocol;
    o->block = std::move(block);
    SetProtocolPropertyLocked(o);
    *out = o->ref;
    QueueAddRemove(notes, client, kMIDIMsgObjectAdded, 0, o->ref);
    QueueSetupChanged(notes, client);
  }
  Post(notes);
  return kOk;
}

}  // namespace midi
}  // namespace pf

extern "C" {

OSStatus MIDISourceCreate(MIDIClientRef client, CFStringRef name, MIDIEndpointRef* outSrc) {
  return CreateVirtual(client, name, true, nullptr, nullptr, outSrc);
}

OSStatus MIDIDestinationCreate(MIDIClientRef client, CFStringRef name, MIDIReadProc readProc,
                               void* refCon, MIDIEndpointRef* outDest) {
  return CreateVirtual(client, name, false, readProc, refCon, outDest);
}

OSStatus MIDIEndpointDispose(MIDIEndpointRef endpt) {
  std::vector<Note> notes;
  {
    std::unique_lock<std::mutex> lock(S().mu);
    Obj* o = Find(endpt);
    if (!o || o->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
    // Device endpoints belong to their driver.
    if (!o->isVirtual) return kMIDINotPermitted;
    MIDIClientRef owner = o->client;
    DisposeClientObjectLocked(endpt, notes);
    QueueSetupChanged(notes, owner);
    WaitNotRunning(lock, {endpt});
  }
  Post(notes);
  return kOk;
}

}  // extern "C"

namespace pf {

void ResetMidi() {
  std::vector<Note> notes;
  {
    std::unique_lock<std::mutex> lock(S().mu);
    StopSysexLocked(lock);  // first: no completion may run into what the reset ends
    std::set<MIDIObjectRef> ended;
    for (MIDIClientRef c : LiveClients()) {
      ended.insert(c);
      DisposeClientLocked(c, notes, ended);
    }
    // Whatever a client did not own (persistent thru connections).
    std::vector<MIDIObjectRef> rest;
    for (auto& kv : S().objects)
      if (kv.second->kind == Kind::Thru || kv.second->kind == Kind::Port || kv.second->isVirtual)
        rest.push_back(kv.first);
    for (auto r : rest) {
      ended.insert(r);
      DestroyObj(r);
    }
    DropJobsLocked();
    WaitNotRunning(lock, ended);
    notes.clear();  // no client is left to hear of it
    SetBefore11Locked(false);
    ClearSetupLocked(notes);
    BuildDefaultLocked(notes);
    notes.clear();
  }
}

}  // namespace pf
