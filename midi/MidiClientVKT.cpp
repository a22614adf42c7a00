// MidiClientVKT: the script's platform MIDI client. Enumerates the setup, finds objects by unique
// ID, creates ports and virtual endpoints in target objects, and carries the setup-change events.
#include <cstdlib>

#include "io/client_io.h"  // ports, destinations, disposals and sending are io/'s
#include "midi/classes.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "plugin/sys_midi.h"

namespace {

// Disposes the platform client in Handle (not 0) with its ports and virtual endpoints, and the
// input connections that went with them; the platform stops notifying it (this object is its
// context), and the status goes to Lasterror.
void DisposeClient(MidiObjectData* d) {
  const MIDIClientRef client = HandleRef(d);
  SetHandleRef(d, 0);
  DisposeMidiObject(client, Disposal::Client, d);
}

void CloseClient(REALobject self) {
  DebugLog("CloseClient");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) != 0) DisposeClient(d);
}

// The registered destructor: a client the script detached from Handle is disposed too, so the
// platform never notifies a destroyed object.
void MidiClientDestructor(REALobject self) {
  CloseClient(self);
  DisposeContexts(self);
}

int8_t MidiPresent(REALobject) {
  return 1;
}

void InitClient(REALobject self, REALobject name) {
  DebugLog("InitClient");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) != 0) DisposeClient(d);
  CFStringRef clientName = NameOfArgument(name);
  if (!clientName) return;
  MIDIClientRef client = 0;
  StoreStatus(d, MIDIClientCreate(clientName, MyNotify, self, &client));
  SetHandleRef(d, client);
  NoteContext(self, client, ContextKind::Client, client);
  DebugLog("client", static_cast<uint32_t>(client));
  DebugLog("lasterror", d->Lasterror);
}

// The port's whole life, and the input through it, is io/'s; so is a virtual destination's.
void PortCreate(REALobject self, REALobject name, REALobject targetportobject, bool input) {
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef portName = NameOfArgument(name);
  if (portName && MidiData(targetportobject) && HandleRef(d) != 0)
    CreatePortInto(d, portName, targetportobject, input);
}

void OutputPortCreate(REALobject self, REALobject name, REALobject targetportobject) {
  DebugLog("OutputPortCreate");
  PortCreate(self, name, targetportobject, false);
  DebugLog("MidiClientVKT.OutputPortCreate end");
}

void InputPortCreate(REALobject self, REALobject name, REALobject targetportobject) {
  DebugLog("InputPortCreate");
  PortCreate(self, name, targetportobject, true);
  DebugLog("MidiClientVKT.InputPortCreate end");
}

// GetDevice, GetExternalDevice, GetSource, GetDestination: no client needed, no range check.
REALobject ObjectByIndex(REALobject self, int64_t index, const char* method,
                         MIDIObjectRef (*lookup)(ItemCount), bool endpoint) {
  DebugLog(method);
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  d->Lasterror = 0;
  MIDIObjectRef ref = lookup(static_cast<ItemCount>(index));
  DebugLog("e");
  DebugLog(endpoint ? "MakeMidiEndpointVKT" : "MakeMidiDeviceVKT", static_cast<uint32_t>(ref));
  if (ref == 0) return nullptr;
  REALobject result = NewMidiObject(endpoint ? "MidiEndpointVKT" : "MidiDeviceVKT", ref);
  if (endpoint) {
    if (MidiObjectData* e = MidiData(result)) e->OwnsEndpoint = 0;
  }
  DebugLog("result", static_cast<const void*>(result));
  return result;
}

MIDIObjectRef DeviceAt(ItemCount i) {
  return MIDIGetDevice(i);
}
MIDIObjectRef ExternalDeviceAt(ItemCount i) {
  return MIDIGetExternalDevice(i);
}
MIDIObjectRef SourceAt(ItemCount i) {
  return MIDIGetSource(i);
}
MIDIObjectRef DestinationAt(ItemCount i) {
  return MIDIGetDestination(i);
}

REALobject GetDevice(REALobject self, int64_t index) {
  return ObjectByIndex(self, index, "GetDevice", DeviceAt, false);
}
REALobject GetSource(REALobject self, int64_t index) {
  return ObjectByIndex(self, index, "GetSource", SourceAt, true);
}
REALobject GetDestination(REALobject self, int64_t index) {
  return ObjectByIndex(self, index, "GetDestination", DestinationAt, true);
}
REALobject GetExternalDevice(REALobject self, int64_t index) {
  return ObjectByIndex(self, index, "GetExternalDevice", ExternalDeviceAt, false);
}

int64_t CountOf(REALobject self, const char* method, ItemCount (*count)(), bool logResult) {
  DebugLog(method);
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  d->Lasterror = 0;
  int64_t n = static_cast<int64_t>(count());
  if (logResult) DebugLog("result", n);
  return n;
}

int64_t NumberOfDevices(REALobject self) {
  return CountOf(self, "NumberOfDevices", MIDIGetNumberOfDevices, true);
}
int64_t NumberOfSources(REALobject self) {
  return CountOf(self, "NumberOfSources", MIDIGetNumberOfSources, true);
}
int64_t NumberOfDestinations(REALobject self) {
  return CountOf(self, "NumberOfDestinations", MIDIGetNumberOfDestinations, false);
}
int64_t NumberOfExternalDevices(REALobject self) {
  return CountOf(self, "NumberOfExternalDevices", MIDIGetNumberOfExternalDevices, true);
}

REALobject SourceCreate(REALobject self, REALobject name) {
  DebugLog("SourceCreate");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  // A missing name is passed on as no name.
  CFStringRef sourceName = NameOfArgument(name);
  if (HandleRef(d) == 0) return nullptr;
  MIDIEndpointRef source = 0;
  OSStatus status = MIDISourceCreate(HandleRef(d), sourceName, &source);
  StoreStatus(d, status);
  if (status != 0) return nullptr;
  DebugLog("MakeMidiEndpointVKT", static_cast<uint32_t>(source));
  if (source == 0) return nullptr;
  REALobject result = NewMidiObject("MidiEndpointVKT", source);
  MidiObjectData* e = MidiData(result);
  if (!e) {
    // Without an object the script could never feed or close the new source, yet it would stay
    // in the system until the client closes: it goes again. The nil result, as for any object
    // the host could not make, is what the script sees; the status stays the creation's.
    DisposeMidiObject(source, Disposal::Endpoint, nullptr);
    return nullptr;
  }
  e->OwnsEndpoint = 1;
  DebugLog("result", static_cast<const void*>(result));
  return result;
}

REALobject rbMIDIObjectFindByUniqueID(REALobject self, int64_t id) {
  DebugLog("rbMIDIObjectFindByUniqueID");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  MIDIObjectRef object = 0;
  MIDIObjectType type = kMIDIObjectType_Other;
  // Unique IDs are 32 bits: only the low half of the script's value is looked up.
  MIDIUniqueID uid = static_cast<MIDIUniqueID>(static_cast<uint32_t>(static_cast<uint64_t>(id)));
  OSStatus status = MIDIObjectFindByUniqueID(uid, &object, &type);
  if (DebugOn()) {
    DebugLog("o", static_cast<uint32_t>(object));
    DebugLog("t", static_cast<int32_t>(type));
    DebugLog("e", static_cast<int64_t>(status));
  }
  StoreStatus(d, status);
  if (status != 0) return nullptr;
  const char* className = nullptr;
  const char* factory = nullptr;
  switch (static_cast<uint32_t>(type)) {
    case kMIDIObjectType_Source:
    case kMIDIObjectType_Destination:
    case kMIDIObjectType_ExternalSource:
    case kMIDIObjectType_ExternalDestination:
      className = "MidiEndpointVKT";
      factory = "MakeMidiEndpointVKT";
      break;
    case kMIDIObjectType_Device:
    case kMIDIObjectType_ExternalDevice:
      className = "MidiDeviceVKT";
      factory = "MakeMidiDeviceVKT";
      break;
    case kMIDIObjectType_Entity:
    case kMIDIObjectType_ExternalEntity:
      className = "MidiEntityVKT";
      factory = "MakeMidiEntityVKT";
      break;
    default:
      return nullptr;  // clients, ports and anything unknown have no class here
  }
  DebugLog(factory, static_cast<uint32_t>(object));
  if (object == 0) return nullptr;
  REALobject result = NewMidiObject(className, object);
  DebugLog("result", static_cast<const void*>(result));
  return result;
}

void rbMIDIDestinationCreate(REALobject self, REALobject name, REALobject TargetEndpointObject) {
  DebugLog("rbMIDIDestinationCreate");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef destName = NameOfArgument(name);
  if (destName && MidiData(TargetEndpointObject) && HandleRef(d) != 0)
    CreateDestinationInto(d, destName, TargetEndpointObject);
  DebugLog("end");
}

// Send: the script's list through an output port to a destination. The handles go to the
// platform as they are, also when 0: it reports invalid ones through the status. Data over the
// platform's list size goes as several lists, in order, until one is refused; data that cannot
// be cut into lists soundly is not sent at all.
void SendData(REALobject self, REALobject port, REALobject endpoint, REALobject packets) {
  DebugLog("SendData");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  SendPackets(d, port, endpoint, packets);
}

int64_t rbMIDIRestart() {
  return static_cast<int64_t>(MIDIRestart());
}

REALmethodDefinition MidiManagerMethods[] = {
    MethodRecord(RBFunction(MidiPresent), nullptr, "Available as boolean"),
    MethodRecord(RBFunction(InitClient), nullptr, "Init(name as CFStringVKT)"),
    MethodRecord(RBFunction(CloseClient), nullptr, "Close"),
    MethodRecord(RBFunction(OutputPortCreate), nullptr,
                 "CreateOutputPort(name as CFStringVKT, targetportobject as MidiPortVKT)"),
    MethodRecord(RBFunction(InputPortCreate), nullptr,
                 "CreateInputPort(name as CFStringVKT, targetportobject as MidiPortVKT)"),
    MethodRecord(RBFunction(GetDevice), nullptr, "GetDevice(index as integer) as MidiDeviceVKT"),
    MethodRecord(RBFunction(GetSource), nullptr, "GetSource(index as integer) as MidiEndpointVKT"),
    MethodRecord(RBFunction(GetDestination), nullptr,
                 "GetDestination(index as integer) as MidiEndpointVKT"),
    MethodRecord(RBFunction(GetExternalDevice), nullptr,
                 "GetExternalDevice(index as integer) as MidiDeviceVKT"),
    MethodRecord(RBFunction(NumberOfDevices), nullptr, "NumberOfDevices as integer"),
    MethodRecord(RBFunction(NumberOfSources), nullptr, "NumberOfSources as integer"),
    MethodRecord(RBFunction(NumberOfDestinations), nullptr, "NumberOfDestinations as integer"),
    MethodRecord(RBFunction(NumberOfExternalDevices), nullptr,
                 "NumberOfExternalDevices as integer"),
    MethodRecord(
        RBFunction(SendData), nullptr,
        "Send(port as MidiPortVKT, endpoint as MidiEndpointVKT, packets as MidiPacketListVKT)"),
    MethodRecord(RBFunction(SourceCreate), nullptr,
                 "CreateSource(name as CFStringVKT) as MidiEndpointVKT"),
    MethodRecord(RBFunction(rbMIDIObjectFindByUniqueID), nullptr,
                 "FindObjectByUniqueID(id as integer) as MidiObjectVKT"),
    MethodRecord(RBFunction(rbMIDIDestinationCreate), nullptr,
                 "CreateDestination(name as CFStringVKT, TargetEndpointObject as MidiEndpointVKT)"),
};

REALmethodDefinition MidiManagerSharedMethods[] = {
    MethodRecord(RBFunction(rbMIDIRestart), nullptr, "Restart as integer"),
};

// Raised by MyNotify; the order is the event index it uses.
REALevent MidiManagerEvents[] = {
    EventRecord("SetupChanged"),
    EventRecord("ObjectAdded(parent as MidiObjectVKT, child as MidiObjectVKT)"),
    EventRecord("ObjectRemoved(parent as MidiObjectVKT, child as MidiObjectVKT)"),
    EventRecord("PropertyChanged(target as MidiObjectVKT, theProperty as CFStringVKT)"),
    EventRecord("ThruConnectionsChanged"),
    EventRecord("SerialPortOwnerChanged"),
};

REALconstant MidiManagerConstants[] = {
    ConstantRecord("kMIDIInvalidClient = -10830"),
    ConstantRecord("kMIDIInvalidPort = -10831"),
    ConstantRecord("kMIDIWrongEndpointType = -10832"),
    ConstantRecord("kMIDINoConnection = -10833"),
    ConstantRecord("kMIDIUnknownEndpoint = -10834"),
    ConstantRecord("kMIDIUnknownProperty = -10835"),
    ConstantRecord("kMIDIWrongPropertyType = -10836"),
    ConstantRecord("kMIDINoCurrentSetup = -10837"),
    ConstantRecord("kMIDIMessageSendErr = -10838"),
    ConstantRecord("kMIDIServerStartErr = -10839"),
    ConstantRecord("kMIDISetupFormatErr = -10840"),
    ConstantRecord("kMIDIWrongThread = -10841"),
    ConstantRecord("kMIDIObjectNotFound = -10842"),
    ConstantRecord("kMIDIIDNotUnique = -10843"),
    ConstantRecord("kMIDIInvalidUniqueID = 0"),
    ConstantRecord("kMIDIMsgSetupChanged = 1"),
    ConstantRecord("kMIDIMsgObjectAdded = 2"),
    ConstantRecord("kMIDIMsgObjectRemoved = 3"),
    ConstantRecord("kMIDIMsgPropertyChanged = 4"),
    ConstantRecord("kMIDIMsgThruConnectionsChanged = 5"),
    ConstantRecord("kMIDIMsgSerialPortOwnerChanged = 6"),
    ConstantRecord("kMIDIMsgIOError = 7"),
};

}  // namespace

REALclassDefinition MidiManagerClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiClientVKT", "MidiObjectVKT", 0, RBFunction(MidiClientDestructor));
  c.methods = MidiManagerMethods;
  c.methodCount = RecordCount(MidiManagerMethods);
  c.events = MidiManagerEvents;
  c.eventCount = RecordCount(MidiManagerEvents);
  c.constants = MidiManagerConstants;
  c.constantCount = RecordCount(MidiManagerConstants);
  c.sharedMethods = MidiManagerSharedMethods;
  c.sharedMethodCount = RecordCount(MidiManagerSharedMethods);
  return c;
}();
