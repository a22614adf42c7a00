// MidiEndpointVKT: a source or destination, looked up or created by this library. Its output
// (Received, FlushOutput) is io/output.cpp's and input at a virtual destination io/input.cpp's;
// the members here check their arguments and call in.
#include "io/classes.h"
#include "io/input.h"
#include "io/output.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

namespace {

// Received: a virtual source made by CreateSource hands MIDI to the clients listening to it. As
// for Send: several lists in order when the data need them, none when they cannot be cut soundly.
void rbMIDIReceived(REALobject self, REALobject packets) {
  DebugLog("rbMIDIReceived", static_cast<const void*>(packets));
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (!packets || HandleRef(d) == 0) return;
  SourceReceived(d, packets);
}

void FlushOutput(REALobject self) {
  DebugLog("FlushOutput");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  FlushSourceOutput(d);
}

void CloseEndpoint(REALobject self) {
  DebugLog("CloseEndpoint");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) == 0) return;
  DebugLog("MIDIEndpointDispose", static_cast<uint32_t>(HandleRef(d)));
  if (d->OwnsEndpoint) {
    const MIDIEndpointRef endpoint = HandleRef(d);
    SetHandleRef(d, 0);
    // The connections from this source end with it (giving back what they held comes last).
    DisposeMidiObject(endpoint, Disposal::Endpoint, d);
    return;
  }
  d->Lasterror = 0;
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

REALmethodDefinition MidiEndpointMethods[] = {
    MethodRecord(RBFunction(rbMIDIReceived), nullptr, "Received(packets as MidiPacketListVKT)"),
    MethodRecord(RBFunction(CloseEndpoint), nullptr, "Close"),
    MethodRecord(RBFunction(FlushOutput), nullptr, "FlushOutput"),
    MethodRecord(RBFunction(rbMIDIEndpointGetEntity), nullptr, "Entity as MidiEntityVKT"),
};

// Raised as event 0 by the main-thread half in io/input.cpp.
REALevent MidiEndpointEvents[] = {
    EventRecord("Read(endpoint as MidiEndpointVKT, list as MidiPacketListVKT)"),
};

}  // namespace

void CreateDestinationInto(MidiObjectData* client, CFStringRef name, REALobject targetObject) {
  TAG_MAIN_THREAD();
  MidiObjectData* target = MidiData(targetObject);
  // A virtual source the target held ends its connections as it goes.
  ReleaseTarget(target, target->OwnsEndpoint, Disposal::Endpoint, "MIDIEndpointDispose", nullptr);
  MIDIEndpointRef endpoint = 0;
  const OSStatus status = MIDIDestinationCreate(HandleRef(client), name, myMIDIReadProcEndpoint,
                                                targetObject, &endpoint);
  if (DebugOn()) {
    DebugLog("MIDIDestinationCreate", static_cast<int64_t>(status));
    DebugLog("MIDIDestinationCreate refCon", static_cast<const void*>(targetObject));
  }
  if (status == 0) {
    SetHandleRef(target, endpoint);
    target->OwnsEndpoint = 1;
    NoteContext(targetObject, endpoint, ContextKind::Destination, HandleRef(client));
  } else if (endpoint != 0) {
    // A failed creation must not leave a destination behind whose context is this target.
    DisposeMidiObject(endpoint, Disposal::Endpoint, nullptr);
  }
  StoreStatus(client, status);
}

REALclassDefinition MidiEndpointClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiEndpointVKT", "MidiObjectVKT", 0, RBFunction(MidiEndpointDestructor));
  c.methods = MidiEndpointMethods;
  c.methodCount = RecordCount(MidiEndpointMethods);
  c.events = MidiEndpointEvents;
  c.eventCount = RecordCount(MidiEndpointEvents);
  return c;
}();
