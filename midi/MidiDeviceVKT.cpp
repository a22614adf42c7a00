// MidiDeviceVKT: a platform device (or external device); walks down to its entities.
#include "midi/classes.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

REALobject MakeMidiDeviceVKT(MIDIDeviceRef device) {
  DebugLog("MakeMidiDeviceVKT", static_cast<uint32_t>(device));
  if (device == 0) return nullptr;
  return NewMidiObject("MidiDeviceVKT", device);
}

namespace {

REALobject GetEntity(REALobject self, int64_t index) {
  DebugLog("GetEntity", index);
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) == 0) {
    DebugLog("result", static_cast<const void*>(nullptr));
    return nullptr;
  }
  d->Lasterror = 0;
  // No range check: an index out of range (negative ones included) yields no entity.
  MIDIEntityRef entity = MIDIDeviceGetEntity(HandleRef(d), static_cast<ItemCount>(index));
  DebugLog("MakeMidiEntityVKT", static_cast<uint32_t>(entity));
  REALobject result = entity ? NewMidiObject("MidiEntityVKT", entity) : nullptr;
  DebugLog("result", static_cast<const void*>(result));
  return result;
}

int64_t NumberOfEntities(REALobject self) {
  DebugLog("NumberOfEntities");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  int64_t count = 0;
  if (HandleRef(d) != 0) {
    d->Lasterror = 0;
    count = static_cast<int64_t>(MIDIDeviceGetNumberOfEntities(HandleRef(d)));
  }
  DebugLog("result", count);
  return count;
}

REALmethodDefinition MidiDeviceMethods[] = {
    MethodRecord(RBFunction(GetEntity), nullptr, "GetEntity(index as integer) as MidiEntityVKT"),
    MethodRecord(RBFunction(NumberOfEntities), nullptr, "NumberOfEntities as integer"),
};

}  // namespace

REALclassDefinition MidiDeviceClass = [] {
  REALclassDefinition c = ClassRecord("MidiDeviceVKT", "MidiObjectVKT", 0, nullptr);
  c.methods = MidiDeviceMethods;
  c.methodCount = RecordCount(MidiDeviceMethods);
  return c;
}();
