// MidiEndpointVKT: a source or destination, looked up or created by this library.
#include "io/readprocs.h"
#include "midi/classes.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

REALobject MakeMidiEndpointVKT(MIDIEndpointRef endpoint, bool ownsEndpoint) {
  DebugLog("MakeMidiEndpointVKT", static_cast<uint32_t>(endpoint));
  if (endpoint == 0) return nullptr;
  REALobject result = NewMidiObject("MidiEndpointVKT", endpoint);
  if (MidiObjectData* d = MidiData(result)) d->OwnsEndpoint = ownsEndpoint ? 1 : 0;
  return result;
}

// Installed by CreateDestination with the target endpoint object as readProcRefCon.
void myMIDIReadProcEndpoint(const MIDIPacketList*, void*, void*) {}

namespace {

void CloseEndpoint(REALobject self) {
  DebugLog("CloseEndpoint");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) == 0) return;
  DebugLog("MIDIEndpointDispose", static_cast<uint32_t>(HandleRef(d)));
  if (d->OwnsEndpoint) {
    const OSStatus status = MIDIEndpointDispose(HandleRef(d));
    StoreStatus(d, status);
    if (status == 0) ForgetContext(HandleRef(d));
  } else {
    d->Lasterror = 0;
  }
  SetHandleRef(d, 0);
}

// The registered destructor: as for ports, dispose any destination still using this object as
// its read context, then revoke pending hand-off units for it.
void MidiEndpointDestructor(REALobject self) {
  CloseEndpoint(self);
  DisposeContexts(self);
  HandoffRevoke(self);
}

REALobject rbMIDIEndpointGetEntity(REALobject self) {
  DebugLog("rbMIDIEndpointGetEntity");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) == 0) return nullptr;
  MIDIEntityRef entity = 0;
  OSStatus status = MIDIEndpointGetEntity(HandleRef(d), &entity);
  StoreStatus(d, status);
  if (status != 0) return nullptr;
  DebugLog("MakeMidiEntityVKT", static_cast<uint32_t>(entity));
  return entity ? NewMidiObject("MidiEntityVKT", entity) : nullptr;
}

// Received and FlushOutput join these with the output path.
REALmethodDefinition MidiEndpointMethods[] = {
    MethodRecord(RBFunction(CloseEndpoint), nullptr, "Close"),
    MethodRecord(RBFunction(rbMIDIEndpointGetEntity), nullptr, "Entity as MidiEntityVKT"),
};

}  // namespace

REALclassDefinition MidiEndpointClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiEndpointVKT", "MidiObjectVKT", 0, RBFunction(MidiEndpointDestructor));
  c.methods = MidiEndpointMethods;
  c.methodCount = RecordCount(MidiEndpointMethods);
  return c;
}();
