// The instance record shared by every class that wraps a platform MIDI object, and the helpers
// that every such class uses to reach it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "plugin/sys_midi.h"

// Instance data of MidiObjectVKT; the subclasses declare none of their own and use this record at
// the offset the host gave MidiObjectVKT.
struct MidiObjectData {
  uint64_t Handle;               // low 32 bits: the MIDIObjectRef; the whole slot is the property
  int64_t Lasterror;             // last platform status, sign-extended; -1 when no call was made
  REALobject CallbackReference;  // ports only: locked while stored
  int64_t CallbackAddress;       // ports only: native callback address, 0 = none
  uint8_t OwnsEndpoint;          // the endpoint in Handle was created by this library
  uint8_t OwnsPort;              // the port in Handle was created by this library
  uint8_t OwnsConnection;        // the thru connection in Handle was created by this library
  uint8_t reserved0;             //
  uint32_t TransientConnection;  // thru connections only: made here without persistent owner
  uint8_t reserved[8];           // the record is declared as 48 bytes
};
static_assert(sizeof(MidiObjectData) == 48, "MidiObjectData is declared as 48 bytes");
static_assert(offsetof(MidiObjectData, Handle) == 0, "field-backed Handle");
static_assert(offsetof(MidiObjectData, Lasterror) == 8, "field-backed Lasterror");
static_assert(offsetof(MidiObjectData, CallbackReference) == 16, "callback reference");
static_assert(offsetof(MidiObjectData, CallbackAddress) == 24, "callback address");
static_assert(offsetof(MidiObjectData, OwnsEndpoint) == 32, "ownership flags");
static_assert(offsetof(MidiObjectData, TransientConnection) == 36, "thru connection");

extern REALclassDefinition MidiObjectClass;

// [any] [returns borrowed] The record of any MIDI object, found through MidiObjectVKT's class data
// offset (also for the subclasses). Null for a nil object.
inline MidiObjectData* MidiData(REALobject obj) {
  return obj ? ClassData<MidiObjectData>(obj, MidiObjectClass) : nullptr;
}

// [main] [no refs] Only the low 32 bits of the slot are the platform reference; writes leave the
// high bits alone.
inline MIDIObjectRef HandleRef(const MidiObjectData* d) {
  TAG_MAIN_THREAD();
  return static_cast<MIDIObjectRef>(d->Handle & 0xFFFFFFFFu);
}
// [main] [no refs]
inline void SetHandleRef(MidiObjectData* d, MIDIObjectRef ref) {
  TAG_MAIN_THREAD();
  d->Handle = (d->Handle & ~static_cast<uint64_t>(0xFFFFFFFFu)) | ref;
}
// [main] [no refs]
inline void StoreStatus(MidiObjectData* d, OSStatus status) {
  TAG_MAIN_THREAD();
  d->Lasterror = static_cast<int64_t>(status);
}

// [main] [returns borrowed] The CoreFoundation string held by a CFStringVKT argument, or null (nil
// argument, empty wrapper).
inline CFStringRef NameOfArgument(REALobject wrapper) {
  TAG_MAIN_THREAD();
  return static_cast<CFStringRef>(CFRefOfArgument(wrapper));
}

// [main] [returns +1] A new object of a MIDI class by name, wrapping ref with Lasterror 0; nil when
// the host makes no object. Callers check ref themselves.
REALobject NewMidiObject(const char* className, MIDIObjectRef ref);

// Child lookup by index and child counts of devices and entities: one operation each, with the
// platform call as the only difference. A lookup needs a Handle (else nil, Lasterror -1), then
// sets Lasterror 0 and has no range check; the result owns nothing. method is the traced name;
// a lookup traces its index only when logIndex is set.
// [main] [returns +1]
REALobject ChildByIndex(REALobject self, int64_t index, const char* method, bool logIndex,
                        MIDIObjectRef (*lookup)(MIDIObjectRef, ItemCount), const char* className,
                        const char* factory);
// [main] [no refs]
int64_t ChildCount(REALobject self, const char* method, ItemCount (*count)(MIDIObjectRef));

// [main] [returns +1] Wrap a platform reference into a new object of the matching class, or nil
// for a reference of 0 or when the host makes no object.
REALobject MakeMidiDeviceVKT(MIDIDeviceRef device);
REALobject MakeMidiEntityVKT(MIDIEntityRef entity);
REALobject MakeMidiEndpointVKT(MIDIEndpointRef endpoint, bool ownsEndpoint);

// [main] [borrows] The client's notification callback (context: the client's host object); the
// platform calls it on the main thread's run loop.
void MyNotify(const MIDINotification* message, void* refCon);

// Platform objects created with a host object as their callback context (a client for
// notifications, an input port or virtual destination for its read procedure). Kept apart from
// Handle, which a script may overwrite: the registered destructors dispose whatever is still
// recorded for the dying object, so no platform object outlives its context.
enum class ContextKind { Client, Port, Destination };
// [main] [no refs] The context is named by address, not locked: its destructor ends the record.
void NoteContext(REALobject context, MIDIObjectRef ref, ContextKind kind, MIDIClientRef owner);
// Called only after a dispose that succeeded: one that failed ended nothing (the Handle may name
// another object, still in use as some other object's context).
// [main] [no refs] The library disposed ref.
void ForgetContext(MIDIObjectRef ref);
// [main] [no refs] The client noted as the maker of the port or destination ref, or 0.
MIDIClientRef ContextOwner(MIDIObjectRef ref);
// [main] [no refs] The library disposed a client (and so its own).
void ForgetClientContexts(MIDIClientRef client);
// [main] [no refs] Dispose what is still recorded for context.
void DisposeContexts(REALobject context);
