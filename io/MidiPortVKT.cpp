// MidiPortVKT: an input or output port that the client created into this object. Its input, the
// native callback and its source connections are io/input.cpp's; the members here check their
// arguments and call in.
#include "io/classes.h"
#include "io/input.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

namespace {

void SetCallback(REALobject self, int64_t callback, REALobject reference) {
  InstallNativeCallback(MidiData(self), callback, reference);
}

// The common start of ConnectSource and DisconnectSource: the trace line, Lasterror -1, and the
// platform port and source, or false when either object has none (nothing is called then).
bool ConnectionArguments(const char* method, REALobject self, REALobject source, MIDIPortRef* port,
                         MIDIEndpointRef* src) {
  DebugLog(method, static_cast<const void*>(source));
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  MidiObjectData* s = MidiData(source);
  if (!s || HandleRef(d) == 0 || HandleRef(s) == 0) return false;
  *port = HandleRef(d);
  *src = HandleRef(s);
  return true;
}

void ConnectSource(REALobject self, REALobject source) {
  MIDIPortRef port;
  MIDIEndpointRef src;
  if (ConnectionArguments("ConnectSource", self, source, &port, &src))
    ConnectPortSource(self, source, port, src);
}

void DisconnectSource(REALobject self, REALobject source) {
  MIDIPortRef port;
  MIDIEndpointRef src;
  if (ConnectionArguments("DisconnectSource", self, source, &port, &src))
    DisconnectPortSource(self, port, src);
}

// ---- Creation (the client's CreateInputPort and CreateOutputPort), Close and the destructor

void CloseMidiPort(REALobject self) {
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  RemoveNativeCallback(d);
  if (const MIDIPortRef port = HandleRef(d)) {
    DebugLog("MIDIPortDispose", static_cast<uint32_t>(port));
    SetHandleRef(d, 0);
    if (d->OwnsPort) {
      DisposeMidiObject(port, Disposal::Port, d);
    } else {
      d->Lasterror = 0;
    }
  }
  EndConnectionsOfPort(self);
}

// The registered destructor: after Close, dispose any port still using this object as its read
// context (one the script detached from Handle), then revoke pending hand-off units so none
// touches the destroyed object. Close itself does not revoke: units queued before it are still
// delivered.
void MidiPortDestructor(REALobject self) {
  CloseMidiPort(self);
  DisposeContexts(self);
  HandoffRevoke(self);
  ForgetPortOwner(self);
}

REALmethodDefinition MidiPortMethods[] = {
    MethodRecord(RBFunction(SetCallback), nullptr,
                 "SetCallback(callback as integer, reference as object)"),
    MethodRecord(RBFunction(CloseMidiPort), nullptr, "Close"),
    MethodRecord(RBFunction(DisconnectSource), nullptr,
                 "DisconnectSource(source as MidiEndpointVKT)"),
    MethodRecord(RBFunction(ConnectSource), nullptr, "ConnectSource(source as MidiEndpointVKT)"),
};

// Raised as event 0 by the main-thread half in io/input.cpp.
REALevent MidiPortEvents[] = {
    EventRecord("Read(endpoint as MidiEndpointVKT, list as MidiPacketListVKT)"),
};

}  // namespace

void CreatePortInto(MidiObjectData* client, CFStringRef name, REALobject targetObject, bool input) {
  TAG_MAIN_THREAD();
  MidiObjectData* target = MidiData(targetObject);
  // Unlike the input port, the output port reports the earlier port's disposal in the target.
  ReleaseTarget(target, target->OwnsPort, Disposal::Port, "MIDIPortDispose",
                input ? nullptr : target);
  MIDIPortRef port = 0;
  if (!input) {
    StoreStatus(client, MIDIOutputPortCreate(HandleRef(client), name, &port));
    SetHandleRef(target, port);
    target->OwnsPort = 1;
    return;
  }
  const OSStatus status =
      MIDIInputPortCreate(HandleRef(client), name, myMIDIReadProcPort, targetObject, &port);
  if (DebugOn()) {
    DebugLog("MIDIInputPortCreate", static_cast<int64_t>(status));
    DebugLog("MIDIInputPortCreate port", static_cast<const void*>(targetObject));
    DebugLog("MIDIInputPortCreate c", static_cast<uint32_t>(port));
  }
  if (status == 0) {
    SetHandleRef(target, port);
    target->OwnsPort = 1;
    NoteContext(targetObject, port, ContextKind::Port, HandleRef(client));
  } else if (port != 0) {
    // A failed creation must not leave a port behind whose context is this target.
    DisposeMidiObject(port, Disposal::Port, nullptr);
  }
  StoreStatus(client, status);
}

REALclassDefinition MidiPortClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiPortVKT", "MidiObjectVKT", 0, RBFunction(MidiPortDestructor));
  c.methods = MidiPortMethods;
  c.methodCount = RecordCount(MidiPortMethods);
  c.events = MidiPortEvents;
  c.eventCount = RecordCount(MidiPortEvents);
  return c;
}();
