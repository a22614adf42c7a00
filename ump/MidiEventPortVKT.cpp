// MidiEventPortVKT: an input port of a protocol, made by MidiEventClientVKT's
// CreateInputPortWithProtocol. ConnectSource, DisconnectSource, Close and the end of the object
// are MidiPortVKT's; what arrives is raised as ReadEvents by ump/receive.cpp.
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/rb.h"
#include "ump/classes.h"
#include "ump/receive.h"

namespace {

int64_t GetProtocol(REALobject self, uint64_t) {
  return ProtocolInHandle(PortProtocolData(self), MidiData(self));
}

REALproperty MidiEventPortProperties[] = {
    ReadOnlyProperty("Protocol", "integer", RBFunction(GetProtocol)),
};

// Raised as event 0 by the main-thread half in ump/receive.cpp.
REALevent MidiEventPortEvents[] = {
    EventRecord("ReadEvents(endpoint as MidiEndpointVKT, events as MidiEventListVKT)"),
};

}  // namespace

REALclassDefinition MidiEventPortClass = [] {
  REALclassDefinition c = ClassRecord("MidiEventPortVKT", "MidiPortVKT", 8, nullptr);
  c.properties = MidiEventPortProperties;
  c.propertyCount = RecordCount(MidiEventPortProperties);
  c.events = MidiEventPortEvents;
  c.eventCount = RecordCount(MidiEventPortEvents);
  return c;
}();
