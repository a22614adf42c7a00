// MidiThruConnectionVKT: a platform thru connection. It also carries the library-wide hidden
// shared property Debugging.
#include <cstdint>
#include <cstring>

#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "plugin/sys_midi.h"
#include "thru/classes.h"
#include "thru/params.h"

namespace {

constexpr const char* kCloseStart = "MidiThruConnectionVKT.CloseConnection start";
constexpr const char* kCloseEnd = "MidiThruConnectionVKT.CloseConnection end";

// A connection made without persistent owner is recorded apart from Handle (which a script may
// overwrite): nothing else can ever find it, so this object ends it at the latest when it dies.
// Disposes the recorded one unless it is the connection just disposed through Handle.
void DisposeTransient(MidiObjectData* d, MIDIThruConnectionRef alreadyDisposed) {
  const MIDIThruConnectionRef transient = d->TransientConnection;
  d->TransientConnection = 0;
  if (transient != 0 && transient != alreadyDisposed) MIDIThruConnectionDispose(transient);
}

// Disposes the connection in Handle (not 0), whoever made it; the status goes to Lasterror.
MIDIThruConnectionRef DisposeHandle(MidiObjectData* d) {
  const MIDIThruConnectionRef connection = HandleRef(d);
  StoreStatus(d, MIDIThruConnectionDispose(connection));
  SetHandleRef(d, 0);
  return connection;
}

void RBCloseConnection(REALobject self) {
  DebugLog(kCloseStart);
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  MIDIThruConnectionRef disposed = 0;
  if (HandleRef(d) != 0) {
    disposed = DisposeHandle(d);
    d->OwnsConnection = 0;
  }
  DisposeTransient(d, disposed);
  DebugLog(kCloseEnd);
}

// The registered destructor (the class has no constructor: a new object's zeroed record is
// already empty). A connection with a persistent owner id outlives its object: Find delivers it
// again, in this run or a later one. One without owner dies with the object that made it.
void ThruConnectionDestructor(REALobject self) {
  MidiObjectData* d = MidiData(self);
  const MIDIThruConnectionRef transient = d->TransientConnection;
  if (transient == 0) return;
  DebugLog(kCloseStart);
  d->TransientConnection = 0;
  StoreStatus(d, MIDIThruConnectionDispose(transient));
  if (HandleRef(d) == transient) {
    SetHandleRef(d, 0);
    d->OwnsConnection = 0;
  }
  DebugLog(kCloseEnd);
}

void RBCreateConnection(REALobject self, REALobject persistentOwnerID, REALobject params) {
  DebugLog("MidiThruConnectionVKT.CreateConnection start");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (!params) {
    DebugLog("param", "is nil");
    RaiseException("NilObjectException", "Parameter is nil");
    return;
  }
  // The earlier connection is gone even if the creation below fails.
  MIDIThruConnectionRef disposed = 0;
  if (HandleRef(d) != 0) disposed = DisposeHandle(d);
  DisposeTransient(d, disposed);

  CFDataRef record = CreateData(params);
  if (!record) return;
  CFStringRef owner = NameOfArgument(persistentOwnerID);
  MIDIThruConnectionRef connection = 0;
  const OSStatus status = MIDIThruConnectionCreate(owner, record, &connection);
  StoreStatus(d, status);
  if (status == 0) {
    SetHandleRef(d, connection);
    d->OwnsConnection = 1;
    if (!owner) d->TransientConnection = connection;
  }
  CFRelease(record);
  DebugLog("MidiThruConnectionVKT.CreateConnection end");
}

// Each read makes a new parameter set; nothing is cached on the connection object.
REALobject RBGetParams(REALobject self) {
  DebugLog("MidiThruConnectionVKT.GetParams start");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) == 0) {
    DebugLog("me->connection", "is zero");
    RaiseException("NilObjectException", "Connection not initialized.");
    return nullptr;
  }
  CFDataRef record = nullptr;
  const OSStatus status = MIDIThruConnectionGetParams(HandleRef(d), &record);
  StoreStatus(d, status);
  fmCFReleaseLater releaseRecord(record);
  REALobject result = status == 0 && record ? MakeParamsObject(record) : nullptr;
  DebugLog("MidiThruConnectionVKT.GetParams end");
  return result;
}

void RBSetParams(REALobject self, REALobject params) {
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) == 0) {
    DebugLog("me->connection", "is zero");
    RaiseException("NilObjectException", "Connection not initialized.");
    return;
  }
  if (!params) {
    DebugLog("param", "is nil");
    RaiseException("NilObjectException", "Parameter is nil");
    return;
  }
  CFDataRef record = CreateData(params);
  DebugLog("d", static_cast<const void*>(record));
  if (!record) return;
  StoreStatus(d, MIDIThruConnectionSetParams(HandleRef(d), record));
  CFRelease(record);
}

// Shared: the connections created under an owner id, as objects that do not own them. A platform
// error gives nil; no such connections give an empty array.
REALarray RBMIDIThruConnectionFind(REALstring persistentOwnerID) {
  CFStringRef owner = RBString2CFString(persistentOwnerID);
  fmCFReleaseLater releaseOwner(owner);
  CFDataRef list = nullptr;
  const OSStatus status = MIDIThruConnectionFind(owner, &list);
  fmCFReleaseLater releaseList(list);
  if (status != 0) return nullptr;
  REALarray result = REALCreateArray(4, -1);
  const CFIndex length = list ? CFDataGetLength(list) : 0;
  const UInt8* bytes = list ? CFDataGetBytePtr(list) : nullptr;
  if (!bytes || length < 4) return result;
  // Counted here rather than read back from the array: a host that cannot report the bound
  // would have every insert land past the end.
  int64_t inserted = 0;
  for (CFIndex at = 0; at + 4 <= length; at += 4) {
    MIDIThruConnectionRef connection;
    memcpy(&connection, bytes + at, sizeof connection);
    if (connection == 0) continue;
    REALobject obj = REALnewInstance("MidiThruConnectionVKT");
    MidiObjectData* d = MidiData(obj);
    if (!d) continue;
    SetHandleRef(d, connection);
    d->OwnsConnection = 0;
    if (result) REALInsertArrayValueObject(result, inserted++, obj);
    REALUnlockObject(obj);  // the array's reference is the only one
  }
  return result;
}

REALmethodDefinition MidiThruConnectionMethods[] = {
    MethodRecord(RBFunction(RBCloseConnection), nullptr, "Close"),
    MethodRecord(RBFunction(RBCreateConnection), nullptr,
                 "Create(PersistentOwnerID as CFStringVKT, params as MidiThruConnectionParamsVKT)"),
    MethodRecord(RBFunction(RBGetParams), RBFunction(RBSetParams),
                 "Parameter as MidiThruConnectionParamsVKT"),
};

REALmethodDefinition MidiThruConnectionSharedMethods[] = {
    MethodRecord(RBFunction(RBMIDIThruConnectionFind), nullptr,
                 "Find(PersistentOwnerID as String) as MidiThruConnectionVKT()"),
};

}  // namespace

REALclassDefinition MidiThruConnectionClass = [] {
  REALclassDefinition c = ClassRecord("MidiThruConnectionVKT", "MidiObjectVKT", 0,
                                      RBFunction(ThruConnectionDestructor));
  c.methods = MidiThruConnectionMethods;
  c.methodCount = RecordCount(MidiThruConnectionMethods);
  c.sharedProperties = DebuggingSharedProperties;
  c.sharedPropertyCount = 1;
  c.sharedMethods = MidiThruConnectionSharedMethods;
  c.sharedMethodCount = RecordCount(MidiThruConnectionSharedMethods);
  return c;
}();
