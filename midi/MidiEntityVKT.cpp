// MidiEntityVKT: a platform entity; walks down to its sources and destinations and up to its
// device.
#include "midi/classes.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

// Wraps an entity reference in a script object that leads down to the entity's sources and
// destinations and up to the device that holds it. The downward steps and the counts go through
// ChildByIndex and ChildCount. The upward step makes its platform call directly and keeps the
// status. Objects made on the way are built by NewMidiObject.
REALobject MakeMidiEntityVKT(MIDIEntityRef entity) {
  TAG_MAIN_THREAD();
  DebugLog("MakeMidiEntityVKT", static_cast<uint32_t>(entity));
  if (entity == 0) return nullptr;
  return NewMidiObject("MidiEntityVKT", entity);
}

namespace {

REALobject GetSource(REALobject self, int64_t index) {
  return ChildByIndex(self, index, "GetSource", false, MIDIEntityGetSource, "MidiEndpointVKT",
                      "MakeMidiEndpointVKT");
}

REALobject GetDestination(REALobject self, int64_t index) {
  return ChildByIndex(self, index, "GetDestination", false, MIDIEntityGetDestination,
                      "MidiEndpointVKT", "MakeMidiEndpointVKT");
}

int64_t NumberOfSources(REALobject self) {
  return ChildCount(self, "NumberOfSources", MIDIEntityGetNumberOfSources);
}

int64_t NumberOfDestinations(REALobject self) {
  return ChildCount(self, "NumberOfDestinations", MIDIEntityGetNumberOfDestinations);
}

// ChildByIndex does not fit here: there is one parent and no index, and the platform call returns
// a status, which goes to Lasterror. With Handle 0 no call is made, so the result is nil and
// Lasterror stays -1.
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
  // A call that succeeds but leaves device at 0 also gives nil, so no wrapper is made around an
  // empty reference.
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
