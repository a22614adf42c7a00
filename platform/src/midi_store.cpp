// The object store of the in-process MIDI system: references, unique IDs, the device tree,
// typed properties and notifications.
#include <cstring>

#include "midi_internal.h"
#include "pf/dispatch.h"

namespace pf {
namespace midi {

State& S() {
  static State* state = new State();
  return *state;
}

Obj::~Obj() {
  for (auto& p : props)
    if (p.second.dict) CFRelease(p.second.dict);
}

Obj* Find(MIDIObjectRef ref) {
  auto& s = S();
  auto it = s.objects.find(ref);
  return it == s.objects.end() ? nullptr : it->second.get();
}

namespace {

// A reference never 0, never one in use; counting up means one is not reused for 4 billion
// creations.
MIDIObjectRef NextRef() {
  auto& s = S();
  for (;;) {
    MIDIObjectRef r = s.nextRef++;
    if (r != 0 && !s.objects.count(r)) return r;
  }
}

// Unique IDs look random, as the platform's do, but repeat from run to run.
MIDIUniqueID NextUid() {
  auto& s = S();
  for (;;) {
    uint32_t x = s.uidState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s.uidState = x;
    auto id = static_cast<MIDIUniqueID>(x);
    if (id != kMIDIInvalidUniqueID && !s.byUid.count(id)) return id;
  }
}

bool IsMaintained(const std::string& name) {
  return name == "name" || name == "uniqueID" || name == "displayName";
}

}  // namespace

Obj* NewObj(Kind kind, MIDIObjectType type) {
  auto& s = S();
  auto o = std::make_unique<Obj>();
  o->ref = NextRef();
  o->kind = kind;
  o->type = type;
  o->uid = NextUid();
  Prop uid;
  uid.kind = PropertyValue::Integer;
  uid.i = o->uid;
  o->props["uniqueID"] = uid;
  s.byUid[o->uid] = o->ref;
  Obj* raw = o.get();
  s.objects[o->ref] = std::move(o);
  return raw;
}

void DestroyObj(MIDIObjectRef ref) {
  auto& s = S();
  auto it = s.objects.find(ref);
  if (it == s.objects.end()) return;
  auto u = s.byUid.find(it->second->uid);
  if (u != s.byUid.end() && u->second == ref) s.byUid.erase(u);
  s.objects.erase(it);
}

MIDIObjectType TypeOfLocked(MIDIObjectRef ref) {
  Obj* o = Find(ref);
  return o ? o->type : kMIDIObjectType_Other;
}

std::vector<MIDIClientRef> LiveClients() {
  std::vector<MIDIClientRef> out;
  for (auto& kv : S().objects)
    if (kv.second->kind == Kind::Client) out.push_back(kv.first);
  return out;
}

void QueueAddRemove(std::vector<Note>& notes, MIDIClientRef except, MIDINotificationMessageID id,
                    MIDIObjectRef parent, MIDIObjectRef child) {
  MIDIObjectAddRemoveNotification r{};
  r.messageID = id;
  r.messageSize = sizeof r;
  r.parent = parent;
  r.parentType = parent ? TypeOfLocked(parent) : kMIDIObjectType_Other;
  r.child = child;
  r.childType = TypeOfLocked(child);
  for (MIDIClientRef c : LiveClients()) {
    if (c == except) continue;
    Note n;
    n.client = c;
    n.record.resize(sizeof r);
    std::memcpy(n.record.data(), &r, sizeof r);
    notes.push_back(std::move(n));
  }
}

void QueueSetupChanged(std::vector<Note>& notes, MIDIClientRef except) {
  MIDINotification r{kMIDIMsgSetupChanged, sizeof(MIDINotification)};
  for (MIDIClientRef c : LiveClients()) {
    if (c == except) continue;
    Note n;
    n.client = c;
    n.record.resize(sizeof r);
    std::memcpy(n.record.data(), &r, sizeof r);
    notes.push_back(std::move(n));
  }
}

void QueuePropertyChanged(std::vector<Note>& notes, MIDIClientRef except, MIDIObjectRef obj,
                          const std::string& name) {
  MIDIObjectPropertyChangeNotification r{};
  r.messageID = kMIDIMsgPropertyChanged;
  r.messageSize = sizeof r;
  r.object = obj;
  r.objectType = TypeOfLocked(obj);
  r.propertyName = nullptr;
  for (MIDIClientRef c : LiveClients()) {
    if (c == except) continue;
    Note n;
    n.client = c;
    n.record.resize(sizeof r);
    std::memcpy(n.record.data(), &r, sizeof r);
    n.hasPropName = true;
    n.propName = name;
    notes.push_back(std::move(n));
  }
}

namespace {

// Runs on the main queue. The client may be gone by now: then the unit is dropped.
void DeliverNote(void* context) {
  std::unique_ptr<Note> n(static_cast<Note*>(context));
  MIDINotifyProc proc = nullptr;
  void* refCon = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Obj* c = Find(n->client);
    if (c && c->kind == Kind::Client) {
      proc = c->notifyProc;
      refCon = c->notifyRefCon;
    }
  }
  CFStringRef name = nullptr;
  if (n->hasPropName) {
    // A string of its own for this delivery, released as soon as the callback returns: a
    // client that keeps it must retain it.
    name = ToCF(n->propName);
    std::memcpy(n->record.data() + offsetof(MIDIObjectPropertyChangeNotification, propertyName),
                &name, sizeof name);
  }
  if (proc) proc(reinterpret_cast<const MIDINotification*>(n->record.data()), refCon);
  if (name) CFRelease(name);
  if (n->rawPropName) CFRelease(n->rawPropName);
}

}  // namespace

void Post(std::vector<Note>& notes) {
  for (auto& n : notes) {
    auto* copy = new Note(std::move(n));
    dispatch_async_f(dispatch_get_main_queue(), copy, DeliverNote);
  }
  notes.clear();
}

std::string ToStd(CFStringRef s) {
  if (!s) return std::string();
  if (const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) return std::string(p);
  CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::vector<char> buf(static_cast<size_t>(max) + 1);
  if (!CFStringGetCString(s, buf.data(), static_cast<CFIndex>(buf.size()), kCFStringEncodingUTF8))
    return std::string();
  return std::string(buf.data());
}

CFStringRef ToCF(const std::string& s) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()),
                                 static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

// ---- properties ----

namespace {

// The owning client of an object, whose own changes are not reported back to it.
MIDIClientRef OwnerOf(const Obj* o) {
  if (o->kind == Kind::Client) return o->ref;
  return o->client;
}

const Prop* LookupOwn(const Obj* o, const std::string& name) {
  auto it = o->props.find(name);
  return it == o->props.end() ? nullptr : &it->second;
}

std::string NameOf(const Obj* o) {
  const Prop* p = o ? LookupOwn(o, "name") : nullptr;
  return p && p->kind == PropertyValue::String ? p->s : std::string();
}

// A property as read through the API: the object's own, else (for device-tree objects) the
// parent entity's or device's; the display name is derived when it is not set.
OSStatus Lookup(const Obj* o, const std::string& name, Prop* out) {
  if (const Prop* p = LookupOwn(o, name)) {
    *out = *p;
    return kOk;
  }
  if (name == "displayName") {
    const Prop* own = LookupOwn(o, "name");
    if (!own || own->kind != PropertyValue::String) return kMIDIUnknownProperty;
    std::string result = own->s;
    const Obj* device = nullptr;
    if (o->kind == Kind::Endpoint && o->parent) {
      const Obj* entity = Find(o->parent);
      device = entity ? Find(entity->parent) : nullptr;
    } else if (o->kind == Kind::Entity) {
      device = Find(o->parent);
    }
    std::string dev = NameOf(device);
    if (!dev.empty() && dev != own->s) result = dev + " " + own->s;
    out->kind = PropertyValue::String;
    out->s = result;
    out->dict = nullptr;
    return kOk;
  }
  if (IsMaintained(name)) return kMIDIUnknownProperty;
  if (o->kind == Kind::Endpoint || o->kind == Kind::Entity) {
    for (const Obj* p = Find(o->parent); p; p = Find(p->parent)) {
      if (const Prop* q = LookupOwn(p, name)) {
        *out = *q;
        return kOk;
      }
    }
  }
  return kMIDIUnknownProperty;
}

OSStatus Get(MIDIObjectRef ref, CFStringRef key, PropertyValue::Kind kind, Prop* out) {
  if (!key) return kParamErr;
  std::string name = ToStd(key);
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* o = Find(ref);
  if (!o) return kMIDIObjectNotFound;
  OSStatus st = Lookup(o, name, out);
  if (st != kOk) return st;
  if (out->kind != kind) return kMIDIWrongPropertyType;
  // A dictionary of the caller's own, as one read from the MIDI server would be: a reader that
  // never releases it leaks an object, and one that releases it twice frees it.
  if (out->dict) out->dict = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, out->dict);
  return kOk;
}

}  // namespace

// Stores a property; except is the client on whose behalf it is set (0: notify everyone,
// kOwner: the object's owner).
constexpr MIDIClientRef kOwner = 0xFFFFFFFFu;

OSStatus SetLocked(MIDIObjectRef ref, const std::string& name, const Prop& value,
                   MIDIClientRef except, std::vector<Note>& notes) {
  auto& s = S();
  Obj* o = Find(ref);
  if (!o) return kMIDIObjectNotFound;
  if (name == "uniqueID") {
    if (value.kind != PropertyValue::Integer) return kMIDIWrongPropertyType;
    // 0 is the invalid ID: never assignable, so every object keeps one.
    if (value.i == kMIDIInvalidUniqueID) return kMIDIIDNotUnique;
    auto it = s.byUid.find(value.i);
    if (it != s.byUid.end() && it->second != ref) return kMIDIIDNotUnique;
    s.byUid.erase(o->uid);
    o->uid = value.i;
    s.byUid[o->uid] = ref;
  } else if (name == "name" && value.kind != PropertyValue::String) {
    return kMIDIWrongPropertyType;
  }
  Prop& slot = o->props[name];
  if (slot.dict) CFRelease(slot.dict);
  slot = value;
  // A snapshot: changing the caller's mutable dictionary later does not change the property.
  if (slot.dict) slot.dict = CFDictionaryCreateCopy(kCFAllocatorDefault, slot.dict);
  QueuePropertyChanged(notes, except == kOwner ? OwnerOf(o) : except, ref, name);
  return kOk;
}

OSStatus RemoveLocked(MIDIObjectRef ref, const std::string& name, MIDIClientRef except,
                      std::vector<Note>& notes) {
  Obj* o = Find(ref);
  if (!o) return kMIDIObjectNotFound;
  auto it = o->props.find(name);
  if (it == o->props.end()) return kMIDIUnknownProperty;
  // The platform keeps a unique ID on every object.
  if (name == "uniqueID") return kMIDINotPermitted;
  if (it->second.dict) CFRelease(it->second.dict);
  o->props.erase(it);
  QueuePropertyChanged(notes, except == kOwner ? OwnerOf(o) : except, ref, name);
  return kOk;
}

namespace {

OSStatus Set(MIDIObjectRef ref, CFStringRef key, const Prop& value) {
  if (!key) return kParamErr;
  std::string name = ToStd(key);
  std::vector<Note> notes;
  OSStatus st;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    st = SetLocked(ref, name, value, kOwner, notes);
  }
  Post(notes);
  return st;
}

void AddToDict(CFMutableDictionaryRef dict, const std::string& key, CFTypeRef value) {
  CFStringRef k = ToCF(key);
  CFDictionarySetValue(dict, k, value);
  CFRelease(k);
  CFRelease(value);
}

CFTypeRef ToCFValue(const Prop& p) {
  switch (p.kind) {
    case PropertyValue::Integer:
      return CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &p.i);
    case PropertyValue::String:
      return ToCF(p.s);
    case PropertyValue::Data:
      return CFDataCreate(kCFAllocatorDefault, p.d.data(), static_cast<CFIndex>(p.d.size()));
    case PropertyValue::Dictionary:
      return CFRetain(p.dict);
  }
  return nullptr;
}

CFMutableDictionaryRef PropertyList(const Obj* o, bool deep) {
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (auto& kv : o->props) AddToDict(dict, kv.first, ToCFValue(kv.second));
  if (!deep) return dict;
  auto children = [&](const char* key, const std::vector<MIDIObjectRef>& refs) {
    CFMutableArrayRef arr = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (MIDIObjectRef r : refs) {
      if (const Obj* c = Find(r)) {
        CFMutableDictionaryRef cd = PropertyList(c, true);
        CFArrayAppendValue(arr, cd);
        CFRelease(cd);
      }
    }
    AddToDict(dict, key, arr);
  };
  if (o->kind == Kind::Device) children("entities", o->entities);
  if (o->kind == Kind::Entity) {
    children("sources", o->sources);
    children("destinations", o->destinations);
  }
  return dict;
}

}  // namespace

// ---- the device tree ----

void RemoveTreeLocked(MIDIObjectRef ref, std::vector<Note>& notes, MIDIClientRef except) {
  auto& s = S();
  Obj* o = Find(ref);
  if (!o) return;
  // One notification names the top object; its children go with it.
  QueueAddRemove(notes, except, kMIDIMsgObjectRemoved, o->parent, ref);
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
  dropDev(s.devices);
  dropDev(s.externalDevices);
  std::set<MIDIObjectRef> gone(doomed.begin(), doomed.end());
  for (auto& kv : s.objects) {
    Obj* x = kv.second.get();
    if (x->loopTo && gone.count(x->loopTo)) x->loopTo = 0;
    if (x->kind == Kind::Port) {
      auto& c = x->connections;
      c.erase(std::remove_if(c.begin(), c.end(), [&](auto& e) { return gone.count(e.first) > 0; }),
              c.end());
    }
  }
  for (auto r : doomed) DestroyObj(r);
}

namespace {

void DeviceEndpoints(bool sources, std::vector<MIDIEndpointRef>& out) {
  auto& s = S();
  for (MIDIDeviceRef d : s.devices) {
    const Obj* dev = Find(d);
    if (!dev) continue;
    for (MIDIEntityRef e : dev->entities) {
      const Obj* ent = Find(e);
      if (ent) {
        const auto& v = sources ? ent->sources : ent->destinations;
        out.insert(out.end(), v.begin(), v.end());
      }
    }
  }
  for (auto& kv : s.objects) {
    const Obj* o = kv.second.get();
    if (o->isVirtual && (sources ? o->IsSource() : o->IsDestination())) out.push_back(kv.first);
  }
}

MIDIObjectRef At(const std::vector<MIDIObjectRef>& v, ItemCount i) {
  return i < v.size() ? v[i] : 0;
}

const std::vector<MIDIObjectRef>* ChildList(MIDIObjectRef ref, Kind kind, int which) {
  const Obj* o = Find(ref);
  if (!o || o->kind != kind) return nullptr;
  return which == 0 ? &o->entities : which == 1 ? &o->sources : &o->destinations;
}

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

// ---- the control API, locked parts ----

MIDIObjectRef AddLocked(Kind kind, MIDIObjectRef parent, const std::string& name, bool external,
                        bool source, std::vector<Note>& notes) {
  auto& s = S();
  Obj* p = nullptr;
  MIDIObjectType type;
  if (kind == Kind::Device) {
    type = external ? kMIDIObjectType_ExternalDevice : kMIDIObjectType_Device;
  } else {
    p = Find(parent);
    Kind want = kind == Kind::Entity ? Kind::Device : Kind::Entity;
    if (!p || p->kind != want) return 0;
    SInt32 ext = p->type & kMIDIObjectType_ExternalMask;
    type = static_cast<MIDIObjectType>(
        kind == Kind::Entity
            ? (kMIDIObjectType_Entity | ext)
            : ((source ? kMIDIObjectType_Source : kMIDIObjectType_Destination) | ext));
  }
  Obj* o = NewObj(kind, type);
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
  std::vector<MIDIObjectRef> all = s.devices;
  all.insert(all.end(), s.externalDevices.begin(), s.externalDevices.end());
  for (auto d : all) RemoveTreeLocked(d, notes, 0);
}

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
  Obj* dev = Find(d.loopbackDevice);
  dev->props["manufacturer"] = str("Stand-in Systems");
  dev->props["model"] = str("Loopback Bus");
  dev->props["driver"] = str("org.standin.loopback");
  Find(d.loopbackEntity)->props["embedded"] = num(0);
  Find(d.loopbackDestination)->loopTo = d.loopbackSource;

  d.externalDevice = AddLocked(Kind::Device, 0, "Studio Synth", true, false, notes);
  d.externalEntity = AddLocked(Kind::Entity, d.externalDevice, "Port 1", true, false, notes);
  d.externalSource = AddLocked(Kind::Endpoint, d.externalEntity, "Port 1", true, true, notes);
  d.externalDestination = AddLocked(Kind::Endpoint, d.externalEntity, "Port 1", true, false, notes);
  Obj* ext = Find(d.externalDevice);
  ext->props["manufacturer"] = str("Example Instruments");
  ext->props["model"] = str("Synth One");
  ext->props["supports General MIDI"] = num(1);
  ext->props["receiveChannels"] = num(0xFFFF);
  ext->props["transmitChannels"] = num(0xFFFF);
  s.defaults = d;
  QueueSetupChanged(notes, 0);
}

}  // namespace midi
}  // namespace pf

using namespace pf::midi;
using pf::PropertyValue;

// ---- CoreMIDI: enumeration ----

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

OSStatus MIDIEndpointGetEntity(MIDIEndpointRef inEndpoint, MIDIEntityRef* outEntity) {
  if (!outEntity) return kParamErr;
  *outEntity = 0;
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* o = Find(inEndpoint);
  if (!o || o->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
  *outEntity = o->parent;  // 0 for a virtual endpoint
  return kOk;
}

OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID id, MIDIObjectRef* outObject,
                                  MIDIObjectType* outObjectType) {
  if (outObject) *outObject = 0;
  if (outObjectType) *outObjectType = kMIDIObjectType_Other;
  if (id == kMIDIInvalidUniqueID) return kMIDIObjectNotFound;
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().byUid.find(id);
  if (it == S().byUid.end()) return kMIDIObjectNotFound;
  if (outObject) *outObject = it->second;
  if (outObjectType) *outObjectType = TypeOfLocked(it->second);
  return kOk;
}

// ---- CoreMIDI: properties ----

OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID, SInt32* outValue) {
  if (!outValue) return kParamErr;
  Prop p;
  OSStatus st = Get(obj, propertyID, PropertyValue::Integer, &p);
  if (st == kOk) *outValue = p.i;
  return st;
}

OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID, SInt32 value) {
  Prop p;
  p.kind = PropertyValue::Integer;
  p.i = value;
  return Set(obj, propertyID, p);
}

OSStatus MIDIObjectGetStringProperty(MIDIObjectRef obj, CFStringRef propertyID, CFStringRef* str) {
  if (!str) return kParamErr;
  *str = nullptr;
  Prop p;
  OSStatus st = Get(obj, propertyID, PropertyValue::String, &p);
  if (st == kOk) *str = ToCF(p.s);
  return st;
}

OSStatus MIDIObjectSetStringProperty(MIDIObjectRef obj, CFStringRef propertyID, CFStringRef str) {
  if (!str) return kParamErr;
  if (CFGetTypeID(str) != CFStringGetTypeID()) return kMIDIWrongPropertyType;
  Prop p;
  p.kind = PropertyValue::String;
  p.s = ToStd(str);
  return Set(obj, propertyID, p);
}

OSStatus MIDIObjectGetDataProperty(MIDIObjectRef obj, CFStringRef propertyID, CFDataRef* outData) {
  if (!outData) return kParamErr;
  *outData = nullptr;
  Prop p;
  OSStatus st = Get(obj, propertyID, PropertyValue::Data, &p);
  if (st == kOk)
    *outData = CFDataCreate(kCFAllocatorDefault, p.d.data(), static_cast<CFIndex>(p.d.size()));
  return st;
}

OSStatus MIDIObjectSetDataProperty(MIDIObjectRef obj, CFStringRef propertyID, CFDataRef data) {
  if (!data) return kParamErr;
  if (CFGetTypeID(data) != CFDataGetTypeID()) return kMIDIWrongPropertyType;
  Prop p;
  p.kind = PropertyValue::Data;
  const UInt8* b = CFDataGetBytePtr(data);
  p.d.assign(b, b + CFDataGetLength(data));
  return Set(obj, propertyID, p);
}

OSStatus MIDIObjectGetDictionaryProperty(MIDIObjectRef obj, CFStringRef propertyID,
                                         CFDictionaryRef* outDict) {
  if (!outDict) return kParamErr;
  *outDict = nullptr;
  Prop p;
  OSStatus st = Get(obj, propertyID, PropertyValue::Dictionary, &p);
  if (st == kOk) *outDict = p.dict;  // Get made it for the caller
  return st;
}

OSStatus MIDIObjectSetDictionaryProperty(MIDIObjectRef obj, CFStringRef propertyID,
                                         CFDictionaryRef dict) {
  if (!dict) return kParamErr;
  if (CFGetTypeID(dict) != CFDictionaryGetTypeID()) return kMIDIWrongPropertyType;
  Prop p;
  p.kind = PropertyValue::Dictionary;
  p.dict = dict;
  return Set(obj, propertyID, p);
}

OSStatus MIDIObjectGetProperties(MIDIObjectRef obj, CFPropertyListRef* outProperties,
                                 Boolean deep) {
  if (!outProperties) return kParamErr;
  *outProperties = nullptr;
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* o = Find(obj);
  if (!o) return kMIDIObjectNotFound;
  *outProperties = PropertyList(o, deep != 0);
  return kOk;
}

OSStatus MIDIObjectRemoveProperty(MIDIObjectRef obj, CFStringRef propertyID) {
  if (!propertyID) return kParamErr;
  std::string name = ToStd(propertyID);
  std::vector<Note> notes;
  OSStatus st;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    st = RemoveLocked(obj, name, kOwner, notes);
  }
  Post(notes);
  return st;
}

}  // extern "C"

// ---- the control API ----

namespace pf {

void ClearSetup() {
  std::vector<Note> notes;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    ClearSetupLocked(notes);
    QueueSetupChanged(notes, 0);
  }
  Post(notes);
}

namespace {
MIDIObjectRef Add(Kind kind, MIDIObjectRef parent, const std::string& name, bool external,
                  bool source) {
  std::vector<Note> notes;
  MIDIObjectRef r;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    r = AddLocked(kind, parent, name, external, source, notes);
    if (r) QueueSetupChanged(notes, 0);
  }
  Post(notes);
  return r;
}

OSStatus SetControl(MIDIObjectRef obj, const std::string& name, const Prop& p) {
  std::vector<Note> notes;
  OSStatus st;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    st = SetLocked(obj, name, p, 0, notes);
  }
  Post(notes);
  return st;
}
}  // namespace

MIDIDeviceRef AddDevice(const std::string& name, bool external) {
  return Add(Kind::Device, 0, name, external, false);
}
MIDIEntityRef AddEntity(MIDIDeviceRef device, const std::string& name) {
  return Add(Kind::Entity, device, name, false, false);
}
MIDIEndpointRef AddSource(MIDIEntityRef entity, const std::string& name) {
  return Add(Kind::Endpoint, entity, name, false, true);
}
MIDIEndpointRef AddDestination(MIDIEntityRef entity, const std::string& name) {
  return Add(Kind::Endpoint, entity, name, false, false);
}

OSStatus RemoveObject(MIDIObjectRef obj) {
  std::vector<Note> notes;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Obj* o = Find(obj);
    if (!o) return kMIDIObjectNotFound;
    if (o->kind != Kind::Device && o->kind != Kind::Entity &&
        !(o->kind == Kind::Endpoint && !o->isVirtual))
      return kMIDINotPermitted;
    RemoveTreeLocked(obj, notes, 0);
    QueueSetupChanged(notes, 0);
  }
  Post(notes);
  return kOk;
}

OSStatus SetProperty(MIDIObjectRef obj, const std::string& name, SInt32 value) {
  Prop p;
  p.kind = PropertyValue::Integer;
  p.i = value;
  return SetControl(obj, name, p);
}

OSStatus SetStringProperty(MIDIObjectRef obj, const std::string& name, const std::string& value) {
  Prop p;
  p.kind = PropertyValue::String;
  p.s = value;
  return SetControl(obj, name, p);
}

OSStatus SetDataProperty(MIDIObjectRef obj, const std::string& name,
                         const std::vector<UInt8>& value) {
  Prop p;
  p.kind = PropertyValue::Data;
  p.d = value;
  return SetControl(obj, name, p);
}

OSStatus SetDictionaryProperty(MIDIObjectRef obj, const std::string& name, CFDictionaryRef value) {
  if (!value) return midi::kParamErr;
  Prop p;
  p.kind = PropertyValue::Dictionary;
  p.dict = value;
  return SetControl(obj, name, p);
}

OSStatus SetProperty(MIDIObjectRef obj, const std::string& name, const PropertyValue& value) {
  if (value.kind == PropertyValue::Dictionary && !value.dict) return midi::kParamErr;
  Prop p;
  p.kind = value.kind;
  p.i = value.i;
  p.s = value.s;
  p.d = value.d;
  p.dict = value.kind == PropertyValue::Dictionary ? value.dict : nullptr;
  return SetControl(obj, name, p);
}

OSStatus RemoveProperty(MIDIObjectRef obj, const std::string& name) {
  std::vector<Note> notes;
  OSStatus st;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    st = RemoveLocked(obj, name, 0, notes);
  }
  Post(notes);
  return st;
}

OSStatus GetProperty(MIDIObjectRef obj, const std::string& name, PropertyValue* out) {
  if (!out) return midi::kParamErr;
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* o = Find(obj);
  if (!o) return kMIDIObjectNotFound;
  auto it = o->props.find(name);
  if (it == o->props.end()) return kMIDIUnknownProperty;
  const Prop& p = it->second;
  out->kind = p.kind;
  out->i = p.i;
  out->s = p.s;
  out->d = p.d;
  out->dict = p.dict;
  if (out->dict) CFRetain(out->dict);
  return kOk;
}

void PostNotification(const MIDINotification* record) {
  if (!record) return;
  size_t size = record->messageSize < sizeof(MIDINotification) ? sizeof(MIDINotification)
                                                               : record->messageSize;
  CFStringRef name = nullptr;
  if (record->messageID == kMIDIMsgPropertyChanged &&
      size >= sizeof(MIDIObjectPropertyChangeNotification))
    name = reinterpret_cast<const MIDIObjectPropertyChangeNotification*>(record)->propertyName;
  std::vector<Note> notes;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    for (MIDIClientRef c : LiveClients()) {
      Note n;
      n.client = c;
      n.record.resize(size);
      std::memcpy(n.record.data(), record, size);
      if (name) n.rawPropName = static_cast<CFStringRef>(CFRetain(name));
      notes.push_back(std::move(n));
    }
  }
  Post(notes);
}

OSStatus SetLoopback(MIDIEndpointRef destination, MIDIEndpointRef source) {
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* d = Find(destination);
  if (!d || d->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
  if (!d->IsDestination() || d->isVirtual) return kMIDIWrongEndpointType;
  if (source) {
    Obj* s = Find(source);
    if (!s || s->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
    if (!s->IsSource() || s->isVirtual) return kMIDIWrongEndpointType;
  }
  d->loopTo = source;
  return kOk;
}

DefaultSetup Default() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().defaults;
}

MIDIObjectType TypeOf(MIDIObjectRef obj) {
  std::lock_guard<std::mutex> lock(S().mu);
  return TypeOfLocked(obj);
}

bool Exists(MIDIObjectRef obj) {
  std::lock_guard<std::mutex> lock(S().mu);
  return Find(obj) != nullptr;
}

size_t LiveClientObjects() {
  return LiveClientObjectList().size();
}

std::vector<MIDIObjectRef> LiveClientObjectList() {
  std::lock_guard<std::mutex> lock(S().mu);
  std::vector<MIDIObjectRef> out;
  for (auto& kv : S().objects) {
    const Obj* o = kv.second.get();
    if (o->kind == Kind::Client || o->kind == Kind::Port || o->isVirtual ||
        (o->kind == Kind::Thru && !IsPersistentThru(*o)))
      out.push_back(kv.first);
  }
  return out;
}

}  // namespace pf
