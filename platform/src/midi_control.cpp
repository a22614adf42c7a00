// The MIDI system's control API (pf/midi_control.h) over the store: the setup, properties,
// raw notifications, loopback wiring and the audit. The rest of it sits with what it drives:
// ResetMidi in midi_client.cpp, input, output and idle waits in midi_io.cpp, system-exclusive
// sending in midi_sysex.cpp.
#include <cstring>

#include "midi_internal.h"

using namespace pf::midi;

namespace pf {

// Adds, removes, unplugs and edits objects in the shared store S(), and reads them back, with
// S().mu held for each access. A call that changes something clients hear about collects Notes
// under the lock and hands them to Post once the lock is released; the mutex is not recursive, so
// a locking call reached from Post inside the block would deadlock. The property setters build a
// Prop and go through SetControl. SetLoopback changes the store without queuing a Note.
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
// Shared by the four Add calls. When AddLocked refuses the parent it returns 0; no setup-changed
// note is queued then, and the caller gets the 0.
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

// The common end of the property setters. It takes the lock, so a caller must not hold it;
// SetPlugged, which does, calls SetLocked directly.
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
  // The false for external has no effect here: AddLocked takes the external bit from the parent's
  // type, so an entity added to an external device is external too.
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
    // Whatever lies outside the device tree, such as a port or a virtual endpoint, is refused. The
    // early returns come before anything is queued, so skipping Post loses no note.
    if (o->kind != Kind::Device && o->kind != Kind::Entity &&
        !(o->kind == Kind::Endpoint && !o->isVirtual))
      return kMIDINotPermitted;
    RemoveTreeLocked(obj, notes, 0);
    QueueSetupChanged(notes, 0);
  }
  Post(notes);
  return kOk;
}

// An unplugged device stays in the setup, offline, with its objects and unique IDs (the header's
// "offline": "is temporarily absent"). What a change of it tells the clients is not documented:
// the property change of "offline" on the device, then "setup changed", and no object removed or
// added (our choice). A device already in the state asked for: 0, and nothing is told.
OSStatus SetPlugged(MIDIDeviceRef device, bool plugged) {
  std::vector<Note> notes;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Obj* o = Find(device);
    if (!o) return kMIDIObjectNotFound;
    if (o->kind != Kind::Device) return kMIDINotPermitted;
    // A missing property, or one that is not an Integer, counts as online.
    auto it = o->props.find("offline");
    const bool offline =
        it != o->props.end() && it->second.kind == PropertyValue::Integer && it->second.i != 0;
    // The two flags are opposites, so equal values mean there is work to do: unplugging an online
    // device compares false with false and goes on, while a second unplug compares true with false
    // and returns.
    if (offline != plugged) return kOk;
    Prop p;
    p.kind = PropertyValue::Integer;
    p.i = plugged ? 0 : 1;
    SetLocked(device, "offline", p, 0, notes);
    QueueSetupChanged(notes, 0);
  }
  Post(notes);
  return kOk;
}

OSStatus UnplugDevice(MIDIDeviceRef device) {
  return SetPlugged(device, false);
}

OSStatus PlugInDevice(MIDIDeviceRef device) {
  return SetPlugged(device, true);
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
  // A dictionary pointer left in a value of another kind is dropped here, not carried into the
  // store.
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

// On success a dictionary comes back with an extra retain, taken while the lock still keeps the
// stored one in place, so the caller has to release it. On failure *out is left as it was.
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
  // A record that declares less than the base struct is copied at the base size; a longer one is
  // copied at its declared size, so messageSize must not exceed the memory behind record.
  size_t size = record->messageSize < sizeof(MIDINotification) ? sizeof(MIDINotification)
                                                               : record->messageSize;
  CFStringRef name = nullptr;
  // The size test keeps the cast from reading propertyName beyond the end of a shorter record.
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
      // The byte copy carries only the pointer, so each client's Note takes its own reference to
      // the string.
      if (name) n.rawPropName = static_cast<CFStringRef>(CFRetain(name));
      notes.push_back(std::move(n));
    }
  }
  Post(notes);
}

// A source of 0 undoes the link. The checks come before loopTo is written, so a refused call
// leaves the earlier link in place. RemoveTreeLocked clears the link when its source is removed.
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

// Returns a copy of the refs that BuildDefaultLocked recorded. RemoveObject does not update that
// record, so ask Exists before relying on a ref after removals.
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
  // No lock is taken here because LiveClientObjectList takes it; locking twice on one thread would
  // deadlock.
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
