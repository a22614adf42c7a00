// MidiEventEndpointVKT: a virtual source or destination of a protocol, made by
// MidiEventClientVKT. A source hands event lists to its readers (ReceivedEventList); what
// arrives at a destination is raised as ReadEvents by ump/receive.cpp. Close, FlushOutput and
// the end of the object are MidiEndpointVKT's.
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"
#include "ump/classes.h"
#include "ump/receive.h"
#include "ump/records.h"

namespace {

int64_t GetProtocol(REALobject self, uint64_t) {
  return ProtocolInHandle(EndpointProtocolData(self), MidiData(self));
}

// The list goes to the platform as it is; its time stamps are the source's (0 is not "now").
void ReceivedEventList(REALobject self, REALobject events) {
  DebugLog("ReceivedEventList", static_cast<const void*>(events));
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (!events || HandleRef(d) == 0) return;
  if (!ProtocolsAvailable()) {
    StoreStatus(d, kMIDIProtocolsUnavailable);
    return;
  }
  MIDIEventList empty;
  StoreStatus(d, ProtocolReceivedEventList(HandleRef(d), PlatformEventList(events, &empty)));
}

REALproperty MidiEventEndpointProperties[] = {
    ReadOnlyProperty("Protocol", "integer", RBFunction(GetProtocol)),
};

REALmethodDefinition MidiEventEndpointMethods[] = {
    MethodRecord(RBFunction(ReceivedEventList), nullptr,
                 "ReceivedEventList(events as MidiEventListVKT)"),
};

// Raised as event 0 by the main-thread half in ump/receive.cpp.
REALevent MidiEventEndpointEvents[] = {
    EventRecord("ReadEvents(endpoint as MidiEndpointVKT, events as MidiEventListVKT)"),
};

}  // namespace

REALclassDefinition MidiEventEndpointClass = [] {
  REALclassDefinition c = ClassRecord("MidiEventEndpointVKT", "MidiEndpointVKT", 8, nullptr);
  c.properties = MidiEventEndpointProperties;
  c.propertyCount = RecordCount(MidiEventEndpointProperties);
  c.methods = MidiEventEndpointMethods;
  c.methodCount = RecordCount(MidiEventEndpointMethods);
  c.events = MidiEventEndpointEvents;
  c.eventCount = RecordCount(MidiEventEndpointEvents);
  return c;
}();
