// The device tree of the in-process MIDI system: devices, entities and device endpoints, how
// they are added and removed, the default setup, and the CoreMIDI enumeration calls.
#include "midi_internal.h"

namespace pf {
namespace midi {

// Keeps the device tree as objects linked by refs: a device lists its entities, an entity its
// sources and destinations, and each child names its parent. AddLocked and RemoveTreeLocked change
// both directions of a link together and queue notes for the caller to deliver. The Locked
// functions and the helpers DeviceEndpoints, At and ChildList expect S().mu to be held already,
// while the MIDI calls at the end take it themselves. Those calls read the tree afresh each time,
// so an index is good only until the setup changes.
void RemoveTreeLocked(MIDIObjectRef ref, std::vector<Note>& notes, MIDIClientRef except) {
  auto& s = S();
  Obj* o = Find(ref);
  if (!o) return;
  // One notification names the top object; its children go with it.
  QueueAddRemove(notes, except, kMIDIMsgObjectRemoved, o->parent, ref);
  // The whole subtree is collected before anything is destroyed, as the walk reads the child lists
  // of the objects it will destroy. For device 1 with entity 2, source 3 and destination 4, the
  // stack yields 1, 2, 4, 3.
  std::vector<MIDIObjectRef> doomed;
  std::vector<MIDIObjectRef> stack{ref};
  while (!stack.empty()) {
    MIDIObjectRef r = stack.back();
    stack.pop_back();
    Obj* x = Find(r);
    if (!x) continue;
    doomed.push_back(r);
    for (auto c : x->entities) stack.push_back(c);
    for (auto c : x->sources) stack.push_back(c);
    for (auto c : x->destinations) stack.push_back(c);
  }
  // Only the top object has to be unlinked from a surviving parent; the lists naming its
  // descendants disappear with the objects that hold them. The ref sits in at most one of the
  // three lists, and erasing from the others changes nothing.
  if (Obj* p = Find(o->parent)) {
    auto drop = [ref](std::vector<MIDIObjectRef>& v) {
      v.erase(std::remove(v.begin(), v.end(), ref), v.end());
    };
    drop(p->entities);
    drop(p->sources);
    drop(p->destinations);
  }
  auto dropDev = [ref](std::vector<MIDIObjectRef>& v) {
    v.erase(std::remove(v.begin(), v.end(), ref), v.end());
  };
  // An entity or endpoint is in neither list, so these two calls matter only when the top object
  // is a device.
  dropDev(s.devices);
  dropDev(s.externalDevices);
  std::set<MIDIObjectRef> gone(doomed.begin(), doomed.end());
  // Objects outside the subtree may still refer into it. Loopback links and port connections to a
  // removed object are cleared here, or they would keep refs to objects that no longer exist.
  for (auto& kv : s.objects) {
    Obj* x = kv.second.get();
    if (x->loopTo && gone.count(x->loopTo)) x->loopTo = 0;
    if (x->kind == Kind::Port) {
      auto& c = x->connections;
      c.erase(std::remove_if(c.begin(), c.end(), [&](auto& e) { return gone.count(e.first) > 0; }),
              c.end());
    }
  }
  // Destruction comes last because o, its parent ref and the child lists are read above.
  for (auto r : doomed) DestroyObj(r);
}

namespace {

// The system's sources or destinations: the devices' (not the external devices'), then the
// virtual ones. The header: "iterations through the system's sources and destinations will not
// include the endpoints of offline devices" (the device iteration keeps the devices themselves).
void DeviceEndpoints(bool sources, std::vector<MIDIEndpointRef>& out) {
  auto& s = S();
  for (MIDIDeviceRef d : s.devices) {
    const Obj* dev = Find(d);
    if (!dev) continue;
    for (MIDIEntityRef e : dev->entities) {
      const Obj* ent = Find(e);
      if (!ent) continue;
      for (MIDIEndpointRef ep : sources ? ent->sources : ent->destinations)
        if (!OfflineLocked(Find(ep))) out.push_back(ep);
    }
  }
  // Virtual endpoints belong to no device list, so they are picked out of the object table; the
  // offline test above is not applied to them.
  for (auto& kv : s.objects) {
    const Obj* o = kv.second.get();
    if (o->isVirtual && (sources ? o->IsSource() : o->IsDestination())) out.push_back(kv.first);
  }
}

// An index at or past the end gives 0, the null object: with two entries, 0 and 1 are valid and 2
// returns 0.
MIDIObjectRef At(const std::vector<MIDIObjectRef>& v, ItemCount i) {
  return i < v.size() ? v[i] : 0;
}

// Selects a list by number: 0 for entities, 1 for sources, anything else for destinations. The
// result is null when ref is unknown or of another kind. The pointer leads into the live object,
// so use it only while the lock is held.
const std::vector<MIDIObjectRef>* ChildList(MIDIObjectRef ref, Kind kind, int which) {
  const Obj* o = Find(ref);
  if (!o || o->kind != kind) return nullptr;
  return which == 0 ? &o->entities : which == 1 ? &o->sources : &o->destinations;
}

// An unknown ref and one of the wrong kind both count as 0, the same as an object without
// children; the caller cannot tell them apart.
ItemCount CountChildren(MIDIObjectRef ref, Kind kind, int which) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto* v = ChildList(ref, kind, which);
  return v ? v->size() : 0;
}

MIDIObjectRef GetChild(MIDIObjectRef ref, Kind kind, int which, ItemCount i) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto* v = ChildList(ref, kind, which);
  return v ? At(*v, i) : 0;
}

}  // namespace

// Creates one object, links it under its parent and queues the added note. Returns 0, with nothing
// created or queued, if the parent is missing or of the wrong kind. The external argument counts
// only for a device and source only for an endpoint. Setup-changed is left to the caller, so that
// several additions can share one.
MIDIObjectRef AddLocked(Kind kind, MIDIObjectRef parent, const std::string& name, bool external,
                        bool source, std::vector<Note>& notes) {
  auto& s = S();
  Obj* p = nullptr;
  MIDIObjectType type;
  if (kind == Kind::Device) {
    type = external ? kMIDIObjectType_ExternalDevice : kMIDIObjectType_Device;
  } else {
    p = Find(parent);
    // An entity must hang under a device and an endpoint under an entity.
    Kind want = kind == Kind::Entity ? Kind::Device : Kind::Entity;
    if (!p || p->kind != want) return 0;
    // The external bit passes down from the parent, so a whole branch agrees: a source (0x02)
    // under an external entity (bit 0x10) gets type 0x12.
    SInt32 ext = p->type & kMIDIObjectType_ExternalMask;
    type = static_cast<MIDIObjectType>(
        kind == Kind::Entity
            ? (kMIDIObjectType_Entity | ext)
            : ((source ? kMIDIObjectType_Source : kMIDIObjectType_Destination) | ext));
  }
  Obj* o = NewObj(kind, type, Maker::Driver);
  Prop n;
  n.kind = PropertyValue::String;
  n.s = name;
  o->props["name"] = n;
  o->parent = parent;
  if (kind == Kind::Device) {
    (external ? s.externalDevices : s.devices).push_back(o->ref);
  } else if (kind == Kind::Entity) {
    p->entities.push_back(o->ref);
  } else {
    (source ? p->sources : p->destinations).push_back(o->ref);
  }
  QueueAddRemove(notes, 0, kMIDIMsgObjectAdded, parent, o->ref);
  return o->ref;
}

void ClearSetupLocked(std::vector<Note>& notes) {
  auto& s = S();
  // Works on a copy, since RemoveTreeLocked erases from the very lists being emptied and would
  // invalidate a loop over them.
  std::vector<MIDIObjectRef> all = s.devices;
  all.insert(all.end(), s.externalDevices.begin(), s.externalDevices.end());
  for (auto d : all) RemoveTreeLocked(d, notes, 0);
}

// Adds two devices, each with one entity, one source and one destination, to whatever is already
// there; nothing is cleared first. The order runs from parent to child because AddLocked needs the
// parent's ref.
void BuildDefaultLocked(std::vector<Note>& notes) {
  auto& s = S();
  DefaultSetup d{};
  auto str = [](const char* v) {
    Prop p;
    p.kind = PropertyValue::String;
    p.s = v;
    return p;
  };
  auto num = [](SInt32 v) {
    Prop p;
    p.kind = PropertyValue::Integer;
    p.i = v;
    return p;
  };
  d.loopbackDevice = AddLocked(Kind::Device, 0, "Loopback Bus", false, false, notes);
  d.loopbackEntity = AddLocked(Kind::Entity, d.loopbackDevice, "Bus 1", false, false, notes);
  d.loopbackSource = AddLocked(Kind::Endpoint, d.loopbackEntity, "Bus 1", false, true, notes);
  d.loopbackDestination = AddLocked(Kind::Endpoint, d.loopbackEntity, "Bus 1", false, false, notes);
  // These properties are written straight into the objects, so no property-changed note is queued
  // for them.
  Obj* dev = Find(d.loopbackDevice);
  dev->props["manufacturer"] = str("Stand-in Systems");
  dev->props["model"] = str("Loopback Bus");
  dev->props["driver"] = str("org.standin.loopback");
  Find(d.loopbackEntity)->props["embedded"] = num(0);
  // The link is set directly because the lock is already held; SetLoopback would try to take it
  // again.
  Find(d.loopbackDestination)->loopTo = d.loopbackSource;

  d.externalDevice = AddLocked(Kind::Device, 0, "Studio Synth", true, false, notes);
  d.externalEntity = AddLocked(Kind::Entity, d.externalDevice, "Port 1", true, false, notes);
  d.externalSource = AddLocked(Kind::Endpoint, d.externalEntity, "Port 1", true, true, notes);
  d.externalDestination = AddLocked(Kind::Endpoint, d.externalEntity, "Port 1", true, false, notes);
  Obj* ext = Find(d.externalDevice);
  ext->props["manufacturer"] = str("Example Instruments");
  ext->props["model"] = str("Synth One");
  ext->props["supports General MIDI"] = num(1);
  // 0xFFFF has sixteen bits set, one for each MIDI channel, as these properties are channel
  // bitmaps.
  ext->props["receiveChannels"] = num(0xFFFF);
  ext->props["transmitChannels"] = num(0xFFFF);
  s.defaults = d;
  // One setup-changed note follows the eight added notes queued above.
  QueueSetupChanged(notes, 0);
}

}  // namespace midi
}  // namespace pf

using namespace pf::midi;

extern "C" {

ItemCount MIDIGetNumberOfDevices(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().devices.size();
}

MIDIDeviceRef MIDIGetDevice(ItemCount i) {
  std::lock_guard<std::mutex> lock(S().mu);
  return At(S().devices, i);
}

ItemCount MIDIGetNumberOfExternalDevices(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().externalDevices.size();
}

MIDIDeviceRef MIDIGetExternalDevice(ItemCount i) {
  std::lock_guard<std::mutex> lock(S().mu);
  return At(S().externalDevices, i);
}

// Builds the same list as MIDIGetSource, so the count and the indexes agree as long as the setup
// stays unchanged between the calls. Endpoints of external devices are not in it.
ItemCount MIDIGetNumberOfSources(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  std::vector<MIDIEndpointRef> v;
  DeviceEndpoints(true, v);
  return v.size();
}

MIDIEndpointRef MIDIGetSource(ItemCount i) {
  std::lock_guard<std::mutex> lock(S().mu);
  std::vector<MIDIEndpointRef> v;
  DeviceEndpoints(true, v);
  return At(v, i);
}

ItemCount MIDIGetNumberOfDestinations(void) {
  std::lock_guard<std::mutex> lock(S().mu);
  std::vector<MIDIEndpointRef> v;
  DeviceEndpoints(false, v);
  return v.size();
}

MIDIEndpointRef MIDIGetDestination(ItemCount i) {
  std::lock_guard<std::mutex> lock(S().mu);
  std::vector<MIDIEndpointRef> v;
  DeviceEndpoints(false, v);
  return At(v, i);
}

ItemCount MIDIDeviceGetNumberOfEntities(MIDIDeviceRef d) {
  return CountChildren(d, Kind::Device, 0);
}
MIDIEntityRef MIDIDeviceGetEntity(MIDIDeviceRef d, ItemCount i) {
  return GetChild(d, Kind::Device, 0, i);
}
ItemCount MIDIEntityGetNumberOfSources(MIDIEntityRef e) {
  return CountChildren(e, Kind::Entity, 1);
}
MIDIEndpointRef MIDIEntityGetSource(MIDIEntityRef e, ItemCount i) {
  return GetChild(e, Kind::Entity, 1, i);
}
ItemCount MIDIEntityGetNumberOfDestinations(MIDIEntityRef e) {
  return CountChildren(e, Kind::Entity, 2);
}
MIDIEndpointRef MIDIEntityGetDestination(MIDIEntityRef e, ItemCount i) {
  return GetChild(e, Kind::Entity, 2, i);
}

OSStatus MIDIEntityGetDevice(MIDIEntityRef inEntity, MIDIDeviceRef* outDevice) {
  if (!outDevice) return kParamErr;
  *outDevice = 0;
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* o = Find(inEntity);
  if (!o || o->kind != Kind::Entity) return kMIDIObjectNotFound;
  *outDevice = o->parent;
  return kOk;
}

// Unlike MIDIEntityGetDevice, an unknown ref is reported as kMIDIUnknownEndpoint. A virtual
// endpoint succeeds with 0, so check the ref as well as the status.
OSStatus MIDIEndpointGetEntity(MIDIEndpointRef inEndpoint, MIDIEntityRef* outEntity) {
  if (!outEntity) return kParamErr;
  *outEntity = 0;
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* o = Find(inEndpoint);
  if (!o || o->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
  *outEntity = o->parent;  // 0 for a virtual endpoint
  return kOk;
}

}  // extern "C"
