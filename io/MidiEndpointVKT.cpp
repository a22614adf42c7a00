// MidiEndpointVKT: a source or destination, looked up or created by this library. Output from a
// virtual source, flushing of scheduled output, and input at a virtual destination (raised as the
// Read event on the main thread).
#include <cstdlib>

#include "io/packetlist.h"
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

namespace {

void myMIDIReadProcEndpointOnMainThread(void* record) {
  DebugLog("myMIDIReadProcEndpointOnMainThread");
  if (!record) return;
  auto* r = static_cast<ReadRecord*>(record);
  ReadRecordGuard guard{r};
  // The library registers no connection reference for a destination, so whatever the platform
  // passed there is not an object of ours: the event's endpoint is always nil.
  RaiseReadEvent(r, MidiEndpointClass, nullptr);
}

// Received: a virtual source made by CreateSource hands MIDI to the clients listening to it. As
// for Send: several lists in order when the data need them, none when they cannot be cut soundly.
void rbMIDIReceived(REALobject self, REALobject packets) {
  DebugLog("rbMIDIReceived", static_cast<const void*>(packets));
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (!packets || HandleRef(d) == 0) return;
  const OutputLists lists = MakeMIDIPacketList(packets);
  if (lists.refused) {
    StoreStatus(d, kRefusedListStatus);
    return;
  }
  if (!lists.first) return;
  const MIDIEndpointRef source = HandleRef(d);
  StoreStatus(d, SendOutputLists(lists, [source](const MIDIPacketList* list) {
                return MIDIReceived(source, list);
              }));
  free(lists.first);
}

void FlushOutput(REALobject self) {
  DebugLog("FlushOutput");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) != 0) StoreStatus(d, MIDIFlushOutput(HandleRef(d)));
}

void CloseEndpoint(REALobject self) {
  DebugLog("CloseEndpoint");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) == 0) return;
  DebugLog("MIDIEndpointDispose", static_cast<uint32_t>(HandleRef(d)));
  if (d->OwnsEndpoint) {
    const MIDIEndpointRef endpoint = HandleRef(d);
    const OSStatus status = MIDIEndpointDispose(endpoint);
    StoreStatus(d, status);
    SetHandleRef(d, 0);
    if (status == 0) {
      ForgetContext(endpoint);
      // The platform dropped the connections from this source; the records go with them. Last:
      // giving back what they held can run any destructor.
      EndConnectionsFrom(endpoint);
    }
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

// Raised by myMIDIReadProcEndpointOnMainThread as event 0.
REALevent MidiEndpointEvents[] = {
    EventRecord("Read(endpoint as MidiEndpointVKT, list as MidiPacketListVKT)"),
};

}  // namespace

// Installed by CreateDestination with the target endpoint object as readProcRefCon.
void myMIDIReadProcEndpoint(const MIDIPacketList* pktlist, void* readProcRefCon,
                            void* srcConnRefCon) {
  DebugLog("myMIDIReadProcEndpoint");
  ReadRecord* r = MakeReadRecord(static_cast<REALobject>(readProcRefCon), srcConnRefCon, pktlist);
  if (r) RunOnMainThread<myMIDIReadProcEndpointOnMainThread>(r);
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
