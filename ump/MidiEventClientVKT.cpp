// MidiEventClientVKT: a MidiClientVKT that also makes MIDI 2.0 ports and virtual endpoints of a
// protocol and sends event lists. Every member that needs the protocol functions checks first
// that the system has them (macOS 11 on); on an older system it calls nothing and leaves
// kMIDIProtocolsUnavailable (-4) in Lasterror.
#include "io/client_io.h"
#include "io/input.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"
#include "ump/classes.h"
#include "ump/receive.h"
#include "ump/records.h"

namespace {

// The status of a protocol other than 1 or 2: nothing is made (the platform's paramErr).
constexpr OSStatus kUnknownProtocolStatus = -50;

// The checks every protocol member makes after its own, in this order: the system has the
// protocol functions, the protocol is 1 or 2. False (with the status in Lasterror) to stop.
bool ProtocolUsable(MidiObjectData* d, int64_t protocol) {
  if (!ProtocolsAvailable()) {
    StoreStatus(d, kMIDIProtocolsUnavailable);
    return false;
  }
  if (protocol != kMIDIProtocol_1_0 && protocol != kMIDIProtocol_2_0) {
    StoreStatus(d, kUnknownProtocolStatus);
    return false;
  }
  return true;
}

void CreateInputPortWithProtocol(REALobject self, REALobject name, int64_t protocol,
                                 REALobject targetportobject) {
  DebugLog("CreateInputPortWithProtocol");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef portName = NameOfArgument(name);
  MidiObjectData* target = MidiData(targetportobject);
  if (!portName || !target || HandleRef(d) == 0 || !ProtocolUsable(d, protocol)) return;
  ReleaseTarget(target, target->OwnsPort, Disposal::Port, "MIDIPortDispose", nullptr);
  MIDIPortRef port = 0;
  const OSStatus status =
      ProtocolInputPortCreate(HandleRef(d), portName, static_cast<MIDIProtocolID>(protocol),
                              EventPortReceive, targetportobject, &port);
  DebugLog("MIDIInputPortCreateWithProtocol", static_cast<int64_t>(status));
  if (status == 0) {
    SetHandleRef(target, port);
    target->OwnsPort = 1;
    NoteProtocol(PortProtocolData(targetportobject), port, protocol);
    NoteContext(targetportobject, port, ContextKind::Port, HandleRef(d));
  } else if (port != 0) {
    // A failed creation must not leave a port behind whose context is this target.
    DisposeMidiObject(port, Disposal::Port, nullptr);
  }
  StoreStatus(d, status);
}

REALobject CreateSourceWithProtocol(REALobject self, REALobject name, int64_t protocol) {
  DebugLog("CreateSourceWithProtocol");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  // A missing name is passed on as no name, as for CreateSource.
  CFStringRef sourceName = NameOfArgument(name);
  if (HandleRef(d) == 0 || !ProtocolUsable(d, protocol)) return nullptr;
  MIDIEndpointRef source = 0;
  const OSStatus status = ProtocolSourceCreate(HandleRef(d), sourceName,
                                               static_cast<MIDIProtocolID>(protocol), &source);
  StoreStatus(d, status);
  if (status != 0 || source == 0) return nullptr;
  REALobject result = NewMidiObject("MidiEventEndpointVKT", source);
  MidiObjectData* e = MidiData(result);
  if (!e) {
    // Without an object the script could never feed or close the source: it goes again.
    DisposeMidiObject(source, Disposal::Endpoint, nullptr);
    return nullptr;
  }
  e->OwnsEndpoint = 1;
  NoteProtocol(EndpointProtocolData(result), source, protocol);
  return result;
}

void CreateDestinationWithProtocol(REALobject self, REALobject name, int64_t protocol,
                                   REALobject TargetEndpointObject) {
  DebugLog("CreateDestinationWithProtocol");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef destName = NameOfArgument(name);
  MidiObjectData* target = MidiData(TargetEndpointObject);
  if (!destName || !target || HandleRef(d) == 0 || !ProtocolUsable(d, protocol)) return;
  // A virtual source the target held ends its connections as it goes.
  ReleaseTarget(target, target->OwnsEndpoint, Disposal::Endpoint, "MIDIEndpointDispose", nullptr);
  MIDIEndpointRef endpoint = 0;
  const OSStatus status =
      ProtocolDestinationCreate(HandleRef(d), destName, static_cast<MIDIProtocolID>(protocol),
                                EventEndpointReceive, TargetEndpointObject, &endpoint);
  DebugLog("MIDIDestinationCreateWithProtocol", static_cast<int64_t>(status));
  if (status == 0) {
    SetHandleRef(target, endpoint);
    target->OwnsEndpoint = 1;
    NoteProtocol(EndpointProtocolData(TargetEndpointObject), endpoint, protocol);
    NoteContext(TargetEndpointObject, endpoint, ContextKind::Destination, HandleRef(d));
  } else if (endpoint != 0) {
    DisposeMidiObject(endpoint, Disposal::Endpoint, nullptr);
  }
  StoreStatus(d, status);
}

// As Send: the handles go to the platform as they are, its status into Lasterror; a nil port,
// endpoint or list sends nothing. The list goes whole (it is at most the platform's 65,536
// bytes by construction); an empty list goes as a list of no packets.
void SendEventList(REALobject self, REALobject port, REALobject endpoint, REALobject events) {
  DebugLog("SendEventList");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  MidiObjectData* p = MidiData(port);
  MidiObjectData* e = MidiData(endpoint);
  if (!p || !e || !events) return;
  if (!ProtocolsAvailable()) {
    StoreStatus(d, kMIDIProtocolsUnavailable);
    return;
  }
  MIDIEventList empty;
  StoreStatus(d,
              ProtocolSendEventList(HandleRef(p), HandleRef(e), PlatformEventList(events, &empty)));
}

// Touches nothing, not even Lasterror.
int8_t GetProtocolsAvailable(REALobject) {
  return ProtocolsAvailable() ? 1 : 0;
}

REALmethodDefinition MidiEventClientMethods[] = {
    MethodRecord(RBFunction(CreateInputPortWithProtocol), nullptr,
                 "CreateInputPortWithProtocol(name as CFStringVKT, protocol as integer, "
                 "targetportobject as MidiEventPortVKT)"),
    MethodRecord(RBFunction(CreateSourceWithProtocol), nullptr,
                 "CreateSourceWithProtocol(name as CFStringVKT, protocol as integer) as "
                 "MidiEventEndpointVKT"),
    MethodRecord(RBFunction(CreateDestinationWithProtocol), nullptr,
                 "CreateDestinationWithProtocol(name as CFStringVKT, protocol as integer, "
                 "TargetEndpointObject as MidiEventEndpointVKT)"),
    MethodRecord(RBFunction(SendEventList), nullptr,
                 "SendEventList(port as MidiPortVKT, endpoint as MidiEndpointVKT, events as "
                 "MidiEventListVKT)"),
    MethodRecord(RBFunction(GetProtocolsAvailable), nullptr, "ProtocolsAvailable() as boolean"),
};

REALconstant MidiEventClientConstants[] = {
    ConstantRecord("kMIDIProtocol_1_0 = 1"),
    ConstantRecord("kMIDIProtocol_2_0 = 2"),
};

}  // namespace

REALclassDefinition MidiEventClientClass = [] {
  REALclassDefinition c = ClassRecord("MidiEventClientVKT", "MidiClientVKT", 0, nullptr);
  c.methods = MidiEventClientMethods;
  c.methodCount = RecordCount(MidiEventClientMethods);
  c.constants = MidiEventClientConstants;
  c.constantCount = RecordCount(MidiEventClientConstants);
  return c;
}();
