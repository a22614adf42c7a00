// Typed properties of the MIDI objects: lookup with inheritance along the device tree, the
// derived display name, change notifications, property lists, and the CoreMIDI property calls.
#include "midi_internal.h"

namespace pf {
namespace midi {

namespace {

// These names never come from a parent in Lookup: an entity without a name must not report its
// device's name as its own.
bool IsMaintained(const std::string& name) {
  return name == "name" || name == "uniqueID" || name == "displayName";
}

// The owning client of an object, whose own changes are not reported back to it.
MIDIClientRef OwnerOf(const Obj* o) {
  // Gives the client to leave out when a caller passes kOwner. A client object counts as its own
  // owner, so its client field is not consulted.
  if (o->kind == Kind::Client) return o->ref;
  return o->client;
}

// The pointer leads into the object's map, so use it only under the store lock and before that
// property is erased.
const Prop* LookupOwn(const Obj* o, const std::string& name) {
  auto it = o->props.find(name);
  return it == o->props.end() ? nullptr : &it->second;
}

// Accepts null. A missing name and one that is not a string both come back empty, which the
// display-name code reads as "no device name to prepend".
std::string NameOf(const Obj* o) {
  const Prop* p = o ? LookupOwn(o, "name") : nullptr;
  return p && p->kind == PropertyValue::String ? p->s : std::string();
}

// A property as read through the API: the object's own, else (for device-tree objects) the
// parent entity's or device's; the display name is derived when it is not set. The header: an
// endpoint's display name combines "the device and endpoint names", and "For objects other than
// endpoints, the display name is the same as the name". How an endpoint's are combined is not
// documented (our choice: "device endpoint", or the endpoint's name alone when the two are the
// same or it has no device).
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

// Shared by the typed getters. The lock is held through the dictionary copy at the end, because
// Lookup only borrows the stored dictionary and a concurrent set could release it.
OSStatus Get(MIDIObjectRef ref, CFStringRef key, PropertyValue::Kind kind, Prop* out) {
  if (!key) return kParamErr;
  std::string name = ToStd(key);
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* o = Find(ref);
  if (!o) return kMIDIObjectNotFound;
  OSStatus st = Lookup(o, name, out);
  if (st != kOk) return st;
  // The value is not converted, and an ancestor of the right kind is not searched for. On this
  // path dict still belongs to the store, so callers must use out only after kOk.
  if (out->kind != kind) return kMIDIWrongPropertyType;
  // A dictionary of the caller's own, as one read from the MIDI server would be: a reader that
  // never releases it leaks an object, and one that releases it twice frees it.
  if (out->dict) out->dict = CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, out->dict);
  return kOk;
}

}  // namespace

// The caller holds the store lock and posts the notes after releasing it. Each check comes before
// the first change, so a failed call leaves the object, the index and the notes as they were.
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
    // Setting an object's current ID again is allowed: the entry found is its own, then erased and
    // inserted anew.
    if (it != s.byUid.end() && it->second != ref) return kMIDIIDNotUnique;
    s.byUid.erase(o->uid);
    // The index, this field and the property slot below must agree. Going from 7 to 9 drops key 7,
    // adds key 9 and stores 9 in both places; DestroyObj later finds the index entry through this
    // field.
    o->uid = value.i;
    s.byUid[o->uid] = ref;
  } else if (name == "name" && value.kind != PropertyValue::String) {
    return kMIDIWrongPropertyType;
  }
  Prop& slot = o->props[name];
  // The store owns one reference to each dictionary it holds, and assigning a Prop does not
  // release the old one.
  if (slot.dict) CFRelease(slot.dict);
  slot = value;
  // A snapshot: changing the caller's mutable dictionary later does not change the property.
  if (slot.dict) slot.dict = CFDictionaryCreateCopy(kCFAllocatorDefault, slot.dict);
  // Setting an equal value is reported too, as old and new are not compared.
  QueuePropertyChanged(notes, except == kOwner ? OwnerOf(o) : except, ref, name);
  return kOk;
}

// Same locking contract as SetLocked. After a removal, reads may still succeed with an inherited
// value or, for displayName, the derived one.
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

// The header: "offline" is set by the driver on the device and inherited by its entities and
// endpoints. A value an entity or endpoint holds itself counts too, as a read of the property
// would give it (our choice); a virtual endpoint belongs to no device and is never offline here
// (our choice: the header speaks of the endpoints of offline devices only).
bool OfflineLocked(const Obj* o) {
  if (!o || o->isVirtual) return false;
  if (o->kind != Kind::Device && o->kind != Kind::Entity && o->kind != Kind::Endpoint) return false;
  Prop p;
  return Lookup(o, "offline", &p) == kOk && p.kind == PropertyValue::Integer && p.i != 0;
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
  // Posted outside the lock. A failed set queued nothing, so this then does nothing.
  Post(notes);
  return st;
}

// Takes over the caller's reference to value: the dictionary retains its own, and the one passed
// in is released here.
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
      // Retained to match the created values of the other cases, since AddToDict releases what it
      // gets. Sharing works because the stored copy is replaced on a set, not edited.
      return CFRetain(p.dict);
  }
  return nullptr;
}

// Needs the store lock, and the caller owns the result. Only properties set on the object itself
// appear, not inherited values or a derived display name.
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
    // An empty array is added as well, so a deep list of an entity has both endpoint keys. A
    // property of the same name is overwritten.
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

}  // namespace midi
}  // namespace pf

using namespace pf::midi;
using pf::PropertyValue;

extern "C" {

OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID, SInt32* outValue) {
  if (!outValue) return kParamErr;
  Prop p;
  OSStatus st = Get(obj, propertyID, PropertyValue::Integer, &p);
  // On failure the caller's variable keeps its old value, whereas the getters for objects clear
  // theirs first.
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
  // Made from the copy in p after the lock is gone; the caller must release it.
  if (st == kOk) *str = ToCF(p.s);
  return st;
}

OSStatus MIDIObjectSetStringProperty(MIDIObjectRef obj, CFStringRef propertyID, CFStringRef str) {
  if (!str) return kParamErr;
  // The null test has to come first, because CFGetTypeID needs a real object.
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
  // The bytes are copied, so the caller's data need not outlive the call. Length 0 stores an empty
  // value, which still counts as set.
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
  // Borrowed for the call only: SetLocked stores a copy, so there is no retain here.
  p.dict = dict;
  return Set(obj, propertyID, p);
}

OSStatus MIDIObjectGetProperties(MIDIObjectRef obj, CFPropertyListRef* outProperties,
                                 Boolean deep) {
  if (!outProperties) return kParamErr;
  *outProperties = nullptr;
  // Held while the whole tree is walked, so a deep list shows one consistent state.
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
