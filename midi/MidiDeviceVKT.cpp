// MidiDeviceVKT: a platform device (or external device); walks down to its entities.
#include "midi/classes.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

// Wraps a device reference in a script object and lets the script step down from that object to
// its entities or count them. The two script methods only pass the matching platform call to
// ChildByIndex and ChildCount, which test Handle, set Lasterror and write the log.
REALobject MakeMidiDeviceVKT(MIDIDeviceRef device) {
  TAG_MAIN_THREAD();
  DebugLog("MakeMidiDeviceVKT", static_cast<uint32_t>(device));
  if (device == 0) return nullptr;
  return NewMidiObject("MidiDeviceVKT", device);
}

namespace {

REALobject GetEntity(REALobject self, int64_t index) {
  return ChildByIndex(self, index, "GetEntity", true, MIDIDeviceGetEntity, "MidiEntityVKT",
                      "MakeMidiEntityVKT");
}

int64_t NumberOfEntities(REALobject self) {
  return ChildCount(self, "NumberOfEntities", MIDIDeviceGetNumberOfEntities);
}

REALmethodDefinition MidiDeviceMethods[] = {
    MethodRecord(RBFunction(GetEntity), nullptr, "GetEntity(index as integer) as MidiEntityVKT"),
    MethodRecord(RBFunction(NumberOfEntities), nullptr, "NumberOfEntities as integer"),
};

}  // namespace

// Passes 0 where MidiObjectVKT passes sizeof(MidiObjectData): this class declares no data of its
// own.
REALclassDefinition MidiDeviceClass = [] {
  REALclassDefinition c = ClassRecord("MidiDeviceVKT", "MidiObjectVKT", 0, nullptr);
  c.methods = MidiDeviceMethods;
  c.methodCount = RecordCount(MidiDeviceMethods);
  return c;
}();
