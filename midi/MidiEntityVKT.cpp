// MidiEntityVKT: a platform entity; walks down to its sources and destinations and up to its
// device.
#include "midi/classes.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

REALobject MakeMidiEntityVKT(MIDIEntityRef entity) {
  DebugLog("MakeMidiEntityVKT", static_cast<uint32_t>(entity));
  if (entity == 0) return nullptr;
  return NewMidiObject("MidiEntityVKT", entity);
}

namespace {

// Sources and destinations by index share one shape; only the platform call differs.
REALobject EndpointByIndex(REALobject self, int64_t index, const char* method,
                           MIDIEndpointRef (*lookup)(MIDIEntityRef, ItemCount)) {
  DebugLog(method);
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) == 0) {
    DebugLog("result", static_cast<const void*>(nullptr));
    return nullptr;
  }
  d->Lasterror = 0;
  MIDIEndpointRef endpoint = lookup(HandleRef(d), static_cast<ItemCount>(index));
  DebugLog("MakeMidiEndpointVKT", static_cast<uint32_t>(endpoint));
  REALobject result = nullptr;
  if (endpoint != 0) {
    result = NewMidiObject("MidiEndpointVKT", endpoint);
    if (MidiObjectData* e = MidiData(result)) e->OwnsEndpoint = 0;
  }
  DebugLog("result", static_cast<const void*>(result));
  return result;
}

REALobject GetSource(REALobject self, int64_t index) {
  return EndpointByIndex(self, index, "GetSource", MIDIEntityGetSource);
}

REALobject GetDestination(REALobject self, int64_t index) {
  return EndpointByIndex(self, index, "GetDestination", MIDIEntityGetDestination);
}

int64_t CountOf(REALobject self, const char* method, ItemCount (*count)(MIDIEntityRef)) {
  DebugLog(method);
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  int64_t n = 0;
  if (HandleRef(d) != 0) {
    d->Lasterror = 0;
    n = static_cast<int64_t>(count(HandleRef(d)));
  }
  DebugLog("result", n);
  return n;
}

int64_t NumberOfSources(REALobject self) {
  return CountOf(self, "NumberOfSources", MIDIEntityGetNumberOfSources);
}

int64_t NumberOfDestinations(REALobject self) {
  return CountOf(self, "NumberOfDestinations", MIDIEntityGetNumberOfDestinations);
}

REALobject rbMIDIEntityGetDevice(REALobject self) {
  DebugLog("rbMIDIEntityGetDevice");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) == 0) return nullptr;
  MIDIDeviceRef device = 0;
  OSStatus status = MIDIEntityGetDevice(HandleRef(d), &device);
  StoreStatus(d, status);
  if (status != 0) return nullptr;
  DebugLog("MakeMidiDeviceVKT", static_cast<uint32_t>(device));
  return device ? NewMidiObject("MidiDeviceVKT", device) : nullptr;
}

REALmethodDefinition MidiEntityMethods[] = {
    MethodRecord(RBFunction(GetSource), nullptr, "GetSource(index as integer) as MidiEndpointVKT"),
    MethodRecord(RBFunction(GetDestination), nullptr,
                 "GetDestination(index as integer) as MidiEndpointVKT"),
    MethodRecord(RBFunction(NumberOfSources), nullptr, "NumberOfSources as integer"),
    MethodRecord(RBFunction(NumberOfDestinations), nullptr, "NumberOfDestinations as integer"),
    MethodRecord(RBFunction(rbMIDIEntityGetDevice), nullptr, "Device as MidiDeviceVKT"),
};

}  // namespace

REALclassDefinition MidiEntityClass = [] {
  REALclassDefinition c = ClassRecord("MidiEntityVKT", "MidiObjectVKT", 0, nullptr);
  c.methods = MidiEntityMethods;
  c.methodCount = RecordCount(MidiEntityMethods);
  return c;
}();
