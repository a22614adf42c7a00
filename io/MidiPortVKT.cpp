// MidiPortVKT: an input or output port that the client created into this object.
#include "io/readprocs.h"
#include "midi/classes.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

// Installed by CreateInputPort with the port object as readProcRefCon.
void myMIDIReadProcPort(const MIDIPacketList*, void*, void*) {}

namespace {

void CloseMidiPort(REALobject self) {
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (d->CallbackReference) {
    REALUnlockObject(d->CallbackReference);
    d->CallbackReference = nullptr;
  }
  if (HandleRef(d) == 0) return;
  DebugLog("MIDIPortDispose", static_cast<uint32_t>(HandleRef(d)));
  if (d->OwnsPort) {
    const OSStatus status = MIDIPortDispose(HandleRef(d));
    StoreStatus(d, status);
    if (status == 0) ForgetContext(HandleRef(d));
  } else {
    d->Lasterror = 0;
  }
  SetHandleRef(d, 0);
}

// The registered destructor: after Close, dispose any port still using this object as its read
// context (one the script detached from Handle), then revoke pending hand-off units so none
// touches the destroyed object. Close itself does not revoke: units queued before it are still
// delivered.
void MidiPortDestructor(REALobject self) {
  CloseMidiPort(self);
  DisposeContexts(self);
  HandoffRevoke(self);
}

// SetCallback, DisconnectSource and ConnectSource join Close with the input path.
REALmethodDefinition MidiPortMethods[] = {
    MethodRecord(RBFunction(CloseMidiPort), nullptr, "Close"),
};

}  // namespace

REALclassDefinition MidiPortClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiPortVKT", "MidiObjectVKT", 0, RBFunction(MidiPortDestructor));
  c.methods = MidiPortMethods;
  c.methodCount = RecordCount(MidiPortMethods);
  return c;
}();
