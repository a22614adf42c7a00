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

// ---- Close and the destructor

void CloseMidiPort(REALobject self) {
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  RemoveNativeCallback(d);
  if (HandleRef(d) != 0) {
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

REALclassDefinition MidiPortClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiPortVKT", "MidiObjectVKT", 0, RBFunction(MidiPortDestructor));
  c.methods = MidiPortMethods;
  c.methodCount = RecordCount(MidiPortMethods);
  c.events = MidiPortEvents;
  c.eventCount = RecordCount(MidiPortEvents);
  return c;
}();
