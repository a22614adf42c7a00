// Thru connections of the in-process MIDI system: the store's side (create, dispose, read and
// change the parameters, find by persistent owner) and the routing hook at the sources. What a
// connection does to the MIDI it routes is in midi_thru_route.cpp.
//
// A connection is an object of the store (Kind::Thru). Its persistent owner id is its own, held
// with its parameters and not in the property store, so no property call can move it to another
// owner or make it end with the last client. Clients hear "thru connections changed" as the
// platform documents it: "A persistent MIDI Thru connection was created or destroyed".
#include <cstddef>
#include <cstring>
#include <string>

#include "midi_internal.h"
#include "midi_thru_route.h"

namespace pf {
namespace midi {

struct ThruConnection {
  // Made with a persistent owner id (any string, the empty one too): found by it, and outlives
  // every client.
  bool persistent = false;
  std::string owner;
  ThruParams params;
  // The endpoints the record names, resolved when it was given; each once, in record order.
  std::vector<MIDIEndpointRef> sources, destinations;
  // Per entry of the record, in its order: the endpoint it was resolved to, with its unique ID
  // then (what is read back once the endpoint is gone).
  std::vector<MIDIThruConnectionEndpoint> sourceEntries, destinationEntries;
  // Parser state of each source's stream, so a message split across lists completes.
  std::map<MIDIEndpointRef, ThruStream> streams;
};

namespace {

// The endpoint an entry names: its reference when that is a live endpoint, else the endpoint
// with its unique ID. A reference to something that is not an endpoint counts as unknown. When
// both are given and disagree, the reference wins (our choice).
OSStatus ResolveEndpoint(const MIDIThruConnectionEndpoint& e, bool source, MIDIEndpointRef* out) {
  Obj* o = e.endpointRef ? Find(e.endpointRef) : nullptr;
  if (!o || o->kind != Kind::Endpoint) {
    o = nullptr;
    if (e.uniqueID != kMIDIInvalidUniqueID) {
      auto it = S().byUid.find(e.uniqueID);
      if (it != S().byUid.end()) o = Find(it->second);
    }
  }
  if (!o || o->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
  if (source ? !o->IsSource() : !o->IsDestination()) return kMIDIWrongEndpointType;
  *out = o->ref;
  return kOk;
}

OSStatus ResolveSide(const MIDIThruConnectionEndpoint* entries, UInt32 count, bool source,
                     std::vector<MIDIEndpointRef>& out,
                     std::vector<MIDIThruConnectionEndpoint>& resolved) {
  for (UInt32 i = 0; i < count; ++i) {
    MIDIEndpointRef r = 0;
    OSStatus st = ResolveEndpoint(entries[i], source, &r);
    if (st != kOk) return st;
    resolved.push_back({r, Find(r)->uid});
    // An endpoint named twice routes once (our choice: no doubled notes, one parser a source).
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  return kOk;
}

// Takes a record apart and resolves its endpoints; nothing of the store changes. A malformed
// record gets the generic parameter error, as the platform documents no status for it (our
// choice); an endpoint that neither its reference nor its unique ID finds gets "unknown
// endpoint", one of the wrong direction "wrong endpoint type" (our choice).
OSStatus BuildLocked(CFDataRef record, ThruConnection* out) {
  if (!record || CFGetTypeID(record) != CFDataGetTypeID()) return kParamErr;
  const CFIndex length = CFDataGetLength(record);
  if (length < 0) return kParamErr;
  OSStatus st =
      CheckThruRecord(CFDataGetBytePtr(record), static_cast<size_t>(length), &out->params);
  if (st != kOk) return st;
  const MIDIThruConnectionParams& f = out->params.fixed;
  st = ResolveSide(f.sources, f.numSources, true, out->sources, out->sourceEntries);
  if (st != kOk) return st;
  return ResolveSide(f.destinations, f.numDestinations, false, out->destinations,
                     out->destinationEntries);
}

Obj* LiveThru(MIDIThruConnectionRef ref) {
  Obj* o = Find(ref);
  return o && o->kind == Kind::Thru && o->thru ? o : nullptr;
}

// An entry as the platform hands it back: the header promises a unique ID that "will always be
// non-zero" and allows a null endpoint reference when the endpoint no longer exists. A live
// endpoint gives its unique ID of now (our choice), one gone the last it had.
MIDIThruConnectionEndpoint ReadBackLocked(const MIDIThruConnectionEndpoint& resolved) {
  const Obj* o = Find(resolved.endpointRef);
  if (o && o->kind == Kind::Endpoint) return {o->ref, o->uid};
  return {0, resolved.uniqueID};
}

// "Thru connections changed" to every client; call without the lock.
void NotifyThruChanged() {
  MIDINotification n{kMIDIMsgThruConnectionsChanged, sizeof(MIDINotification)};
  PostNotification(&n);
}

}  // namespace

void ThruRouteLocked(MIDIEndpointRef source, const std::vector<UInt8>& list) {
  for (auto& kv : S().objects) {
    Obj* o = kv.second.get();
    if (o->kind != Kind::Thru || !o->thru) continue;
    ThruConnection& t = *o->thru;
    if (std::find(t.sources.begin(), t.sources.end(), source) == t.sources.end()) continue;
    // One list in may give several out (none over the platform's list limit): each goes to every
    // destination, in order.
    std::vector<std::vector<UInt8>> out =
        RouteThruList(t.params, t.streams[source], list.data(), list.size());
    // Only jobs are queued here: no read procedure runs under the store's lock. A destination
    // removed since the record was given is skipped.
    for (const std::vector<UInt8>& l : out) {
      for (MIDIEndpointRef d : t.destinations) {
        Obj* dest = Find(d);
        if (dest && dest->IsDestination()) SendToDestinationLocked(dest, l);
      }
    }
  }
}

// One made while no client is alive lasts until a last client goes again, or the reset (our
// choice).
void EndUnownedThruLocked() {
  std::vector<MIDIObjectRef> doomed;
  for (auto& kv : S().objects)
    if (kv.second->kind == Kind::Thru && !IsPersistentThru(*kv.second)) doomed.push_back(kv.first);
  for (MIDIObjectRef r : doomed) DestroyObj(r);
}

bool IsPersistentThru(const Obj& o) {
  return o.kind == Kind::Thru && o.thru && o.thru->persistent;
}

}  // namespace midi
}  // namespace pf

using namespace pf::midi;

extern "C" {

void MIDIThruConnectionParamsInitialize(MIDIThruConnectionParams* p) {
  if (!p) return;
  std::memset(p, 0, sizeof *p);
  for (int i = 0; i < 16; ++i) p->channelMap[i] = static_cast<UInt8>(i);
  p->highNote = 127;
}

// Null arguments, and an owner id that is no string, get the generic parameter error (our
// choice). Any string, the empty one too, is a persistent owner id.
OSStatus MIDIThruConnectionCreate(CFStringRef inPersistentOwnerID, CFDataRef inConnectionParams,
                                  MIDIThruConnectionRef* outConnection) {
  if (!outConnection) return kParamErr;
  *outConnection = 0;
  if (inPersistentOwnerID && CFGetTypeID(inPersistentOwnerID) != CFStringGetTypeID())
    return kParamErr;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto t = std::make_shared<ThruConnection>();
    OSStatus st = BuildLocked(inConnectionParams, t.get());
    if (st != kOk) return st;
    if (inPersistentOwnerID) {
      t->persistent = true;
      t->owner = ToStd(inPersistentOwnerID);
    }
    Obj* o = NewObj(Kind::Thru, kMIDIObjectType_Other);
    o->thru = std::move(t);
    *outConnection = o->ref;
  }
  if (inPersistentOwnerID) NotifyThruChanged();
  return kOk;
}

// A reference that is no live thru connection: "object not found" (our choice).
OSStatus MIDIThruConnectionDispose(MIDIThruConnectionRef connection) {
  bool persistent;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Obj* o = LiveThru(connection);
    if (!o) return kMIDIObjectNotFound;
    persistent = IsPersistentThru(*o);
    // Lists already routed stay queued for their destinations, as sent MIDI does.
    DestroyObj(connection);
  }
  if (persistent) NotifyThruChanged();
  return kOk;
}

// The record as it was last given, except its endpoint entries: each names the endpoint it was
// resolved to by reference and unique ID both, with reference 0 once that endpoint is gone (see
// ReadBackLocked). An entry given by reference alone reads back with its unique ID, one given by
// unique ID alone with its reference.
OSStatus MIDIThruConnectionGetParams(MIDIThruConnectionRef connection,
                                     CFDataRef* outConnectionParams) {
  if (!outConnectionParams) return kParamErr;
  *outConnectionParams = nullptr;
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* o = LiveThru(connection);
  if (!o) return kMIDIObjectNotFound;
  const ThruConnection& t = *o->thru;
  std::vector<UInt8> r = t.params.record;
  auto patch = [&](size_t at, const std::vector<MIDIThruConnectionEndpoint>& entries) {
    for (const MIDIThruConnectionEndpoint& e : entries) {
      const MIDIThruConnectionEndpoint back = ReadBackLocked(e);
      std::memcpy(r.data() + at, &back, sizeof back);
      at += sizeof back;
    }
  };
  patch(offsetof(MIDIThruConnectionParams, sources), t.sourceEntries);
  patch(offsetof(MIDIThruConnectionParams, destinations), t.destinationEntries);
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, r.data(), static_cast<CFIndex>(r.size()));
  if (!data) return kMIDIUnknownError;
  *outConnectionParams = data;
  return kOk;
}

// A refused record leaves the connection as it was. New parameters start every stream afresh
// (our choice): a message split across lists at the moment of the change is not completed. The
// connection keeps its owner id. A change of parameters tells no client: the platform documents
// the notification only for a persistent connection created or destroyed (our choice).
OSStatus MIDIThruConnectionSetParams(MIDIThruConnectionRef connection,
                                     CFDataRef inConnectionParams) {
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* o = LiveThru(connection);
  if (!o) return kMIDIObjectNotFound;
  auto t = std::make_shared<ThruConnection>();
  OSStatus st = BuildLocked(inConnectionParams, t.get());
  if (st != kOk) return st;
  t->persistent = o->thru->persistent;
  t->owner = std::move(o->thru->owner);
  o->thru = std::move(t);
  return kOk;
}

// The connections of one persistent owner id, in creation order, as consecutive references; an
// owner id with none gives an empty data object (our choice), a null one the generic parameter
// error (our choice).
OSStatus MIDIThruConnectionFind(CFStringRef inPersistentOwnerID, CFDataRef* outConnectionList) {
  if (!outConnectionList) return kParamErr;
  *outConnectionList = nullptr;
  if (!inPersistentOwnerID || CFGetTypeID(inPersistentOwnerID) != CFStringGetTypeID())
    return kParamErr;
  const std::string owner = ToStd(inPersistentOwnerID);
  std::vector<MIDIThruConnectionRef> refs;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    for (auto& kv : S().objects) {
      const Obj* o = kv.second.get();
      if (IsPersistentThru(*o) && o->thru->owner == owner) refs.push_back(kv.first);
    }
  }
  CFDataRef data = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(refs.data()),
                                static_cast<CFIndex>(refs.size() * sizeof(MIDIThruConnectionRef)));
  if (!data) return kMIDIUnknownError;
  *outConnectionList = data;
  return kOk;
}

}  // extern "C"
