// MidiObjectVKT: the base class of every wrapped platform MIDI object. Exposes Handle and
// Lasterror, typed access to the object's platform properties, and the property-name constants.
#include "midi/classes.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "plugin/sys_midi.h"

namespace {

// Logs "MidiObjectVKT.<function> start" on entry and "... end" when the scope ends.
class TraceScope {
 public:
  // Only the pointer to the end text is kept and the destructor reads it, so the text must outlive
  // the scope; the string literals from MIDI_OBJECT_TRACE do.
  TraceScope(const char* start, const char* end) : end_(end) { DebugLog(start); }
  ~TraceScope() { DebugLog(end_); }
  // A copy would write the end line a second time when it is destroyed.
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  const char* end_;
};

// The argument must be a string literal, because it is joined to its neighbours at compile time:
// "RemoveProperty" gives "MidiObjectVKT.RemoveProperty start". The local variable makes the end
// line appear on early returns too.
#define MIDI_OBJECT_TRACE(fn) \
  TraceScope trace_("MidiObjectVKT." fn " start", "MidiObjectVKT." fn " end")

// Wrap a CoreFoundation object that a platform getter handed over, then give back the platform's
// reference (the wrapper holds its own).
REALobject WrapOwnedResult(CFTypeRef ref, OSStatus status, const char* className) {
  // CFRelease must not be given null, so a getter that delivered nothing ends here.
  if (!ref) return nullptr;
  // A value that arrives together with an error status is not shown to the script, but it is still
  // released below.
  REALobject result = status == 0 ? NewCFObjectWithClassNameVKT(ref, className) : nullptr;
  CFRelease(ref);
  return result;
}

// ---- typed properties ----

int64_t GetIntegerProperty(REALobject self, REALobject name) {
  MIDI_OBJECT_TRACE("GetIntegerProperty");
  MidiObjectData* d = MidiData(self);
  // Lasterror starts at -1 and is replaced only once the platform has been called. When Handle is
  // 0 or the name gives no string, the method leaves early and -1 remains. The other property
  // methods follow the same pattern.
  d->Lasterror = -1;
  CFStringRef key = NameOfArgument(name);
  if (HandleRef(d) == 0 || !key) return 0;
  SInt32 value = 0;
  StoreStatus(d, MIDIObjectGetIntegerProperty(HandleRef(d), key, &value));
  // A result of 0 can be the stored value, a failed lookup or a call that was never made;
  // Lasterror tells these apart.
  return value;
}

void SetIntegerProperty(REALobject self, REALobject name, int64_t value) {
  MIDI_OBJECT_TRACE("SetIntegerProperty");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef key = NameOfArgument(name);
  if (HandleRef(d) == 0 || !key) return;
  // The platform's integers are 32 bits: only the low half of the script's value is stored.
  SInt32 low = static_cast<SInt32>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
  // For example, 4294967297 (2^32 + 1) is stored as 1 and 4294967295 as -1; Lasterror does not
  // show that the upper half was dropped.
  StoreStatus(d, MIDIObjectSetIntegerProperty(HandleRef(d), key, low));
}

REALobject GetStringProperty(REALobject self, REALobject name) {
  MIDI_OBJECT_TRACE("GetStringProperty");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef key = NameOfArgument(name);
  if (HandleRef(d) == 0 || !key) return nullptr;
  CFStringRef value = nullptr;
  OSStatus status = MIDIObjectGetStringProperty(HandleRef(d), key, &value);
  StoreStatus(d, status);
  // The getter hands over a reference that this method must give back. WrapOwnedResult does so on
  // success and on failure, so value must not be released or used after this line.
  return WrapOwnedResult(value, status, "CFStringVKT");
}

void SetStringProperty(REALobject self, REALobject name, REALobject value) {
  MIDI_OBJECT_TRACE("SetStringProperty");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef key = NameOfArgument(name);
  CFStringRef str = static_cast<CFStringRef>(CFRefOfArgument(value));
  // A nil value ends the call without touching the property, so assigning nil does not delete it;
  // RemoveProperty does that.
  if (HandleRef(d) == 0 || !key || !str) return;
  StoreStatus(d, MIDIObjectSetStringProperty(HandleRef(d), key, str));
}

REALobject GetBinaryProperty(REALobject self, REALobject name) {
  MIDI_OBJECT_TRACE("GetBinaryProperty");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef key = NameOfArgument(name);
  if (HandleRef(d) == 0 || !key) return nullptr;
  CFDataRef value = nullptr;
  OSStatus status = MIDIObjectGetDataProperty(HandleRef(d), key, &value);
  StoreStatus(d, status);
  // Same ownership as in GetStringProperty: the reference in value is used up by this call,
  // whatever the status.
  return WrapOwnedResult(value, status, "CFBinaryDataVKT");
}

void SetBinaryProperty(REALobject self, REALobject name, REALobject value) {
  MIDI_OBJECT_TRACE("SetBinaryProperty");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef key = NameOfArgument(name);
  CFDataRef data = static_cast<CFDataRef>(CFRefOfArgument(value));
  // Missing data is not written as an empty value: the stored property stays as it was and
  // Lasterror stays -1.
  if (HandleRef(d) == 0 || !key || !data) return;
  StoreStatus(d, MIDIObjectSetDataProperty(HandleRef(d), key, data));
}

REALobject GetDicProperty(REALobject self, REALobject name) {
  MIDI_OBJECT_TRACE("GetDicProperty");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef key = NameOfArgument(name);
  if (HandleRef(d) == 0 || !key) return nullptr;
  CFDictionaryRef value = nullptr;
  OSStatus status = MIDIObjectGetDictionaryProperty(HandleRef(d), key, &value);
  StoreStatus(d, status);
  // The object made here is a CFDictionaryVKT, while the method table declares the result of
  // ObjectProperty as CFObjectVKT.
  return WrapOwnedResult(value, status, "CFDictionaryVKT");
}

void SetDicProperty(REALobject self, REALobject name, REALobject value) {
  MIDI_OBJECT_TRACE("SetDicProperty");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef key = NameOfArgument(name);
  // Passed on as the dictionary without a type check; the platform judges it.
  CFDictionaryRef dict = static_cast<CFDictionaryRef>(CFRefOfArgument(value));
  if (HandleRef(d) == 0 || !key || !dict) return;
  StoreStatus(d, MIDIObjectSetDictionaryProperty(HandleRef(d), key, dict));
}

REALobject GetProperties(REALobject self, int8_t deep) {
  MIDI_OBJECT_TRACE("GetProperties");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) == 0) return nullptr;
  CFPropertyListRef list = nullptr;
  // The script's boolean arrives as a byte, and any value other than 0 asks for the properties of
  // the child objects as well.
  OSStatus status = MIDIObjectGetProperties(HandleRef(d), &list, deep != 0);
  StoreStatus(d, status);
  if (!list) return nullptr;
  // WrapOwnedResult needs a fixed class name, but a property list can be of several CoreFoundation
  // types, so the wrapper is chosen from the value itself. The release that WrapOwnedResult would
  // do is therefore written out below.
  REALobject result = status == 0 ? WrapCFByType(list) : nullptr;
  CFRelease(list);
  return result;
}

void RemoveProperty(REALobject self, REALobject name) {
  MIDI_OBJECT_TRACE("RemoveProperty");
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  CFStringRef key = NameOfArgument(name);
  if (HandleRef(d) == 0 || !key) return;
  StoreStatus(d, MIDIObjectRemoveProperty(HandleRef(d), key));
}

// ---- the four string properties (no log lines) ----

REALstring StringOfProperty(REALobject self, CFStringRef property) {
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  // The property is null when PlatformConstant found no such constant in the framework; the script
  // then gets no string and Lasterror stays -1.
  if (HandleRef(d) == 0 || !property) return nullptr;
  CFStringRef value = nullptr;
  OSStatus status = MIDIObjectGetStringProperty(HandleRef(d), property, &value);
  StoreStatus(d, status);
  if (!value) return nullptr;
  // The conversion has to come before CFRelease, which may free value.
  REALstring result = status == 0 ? CFString2RBString(value) : nullptr;
  CFRelease(value);
  return result;
}

// The property-name constants come from a weakly linked framework: an absent symbol has address
// 0. The empty asm keeps the compiler from folding the test away (it assumes a declared object
// always has an address) and keeps both compilers free of "always true" warnings.
const CFStringRef* WeakAddress(const CFStringRef* p) {
  // The "+r" operand marks p as both read and written, so the compiler must treat the returned
  // pointer as unknown although no instruction is emitted.
  __asm__("" : "+r"(p));
  return p;
}

CFStringRef PlatformConstant(const CFStringRef* address) {
  const CFStringRef* p = WeakAddress(address);
  // The test comes before the read: fetching the constant through address 0 would crash.
  return p ? *p : nullptr;
}

// The four getters differ only in the property they ask for and ignore their integer argument.
// Reading any of them overwrites Lasterror, so a script that needs the status of an earlier call
// must fetch it first.
REALstring GetName(REALobject self, int64_t) {
  return StringOfProperty(self, PlatformConstant(&kMIDIPropertyName));
}
REALstring GetDisplayName(REALobject self, int64_t) {
  return StringOfProperty(self, PlatformConstant(&kMIDIPropertyDisplayName));
}
REALstring GetManufacturer(REALobject self, int64_t) {
  return StringOfProperty(self, PlatformConstant(&kMIDIPropertyManufacturer));
}
REALstring GetModel(REALobject self, int64_t) {
  return StringOfProperty(self, PlatformConstant(&kMIDIPropertyModel));
}

// ---- property-name constants (shared methods) ----

REALobject WrapConstant(const CFStringRef* address) {
  // Unlike the typed getters, this releases nothing: the constant belongs to the framework, not to
  // the caller.
  CFStringRef value = PlatformConstant(address);
  return value ? NewCFObjectWithClassNameVKT(value, "CFStringVKT") : nullptr;
}

// This one list produces both the getter functions and their script records, so the two cannot
// drift apart. A name added or removed here also changes the count checked after
// MidiObjectSharedMethods.
#define MIDI_PROPERTY_CONSTANTS(X)         \
  X(kMIDIPropertyName)                     \
  X(kMIDIPropertyManufacturer)             \
  X(kMIDIPropertyModel)                    \
  X(kMIDIPropertyUniqueID)                 \
  X(kMIDIPropertyDeviceID)                 \
  X(kMIDIPropertyReceiveChannels)          \
  X(kMIDIPropertyTransmitChannels)         \
  X(kMIDIPropertyMaxSysExSpeed)            \
  X(kMIDIPropertyAdvanceScheduleTimeMuSec) \
  X(kMIDIPropertyIsEmbeddedEntity)         \
  X(kMIDIPropertyIsBroadcast)              \
  X(kMIDIPropertySingleRealtimeEntity)     \
  X(kMIDIPropertyConnectionUniqueID)       \
  X(kMIDIPropertyOffline)                  \
  X(kMIDIPropertyPrivate)                  \
  X(kMIDIPropertyDriverOwner)              \
  X(kMIDIPropertyFactoryPatchNameFile)     \
  X(kMIDIPropertyUserPatchNameFile)        \
  X(kMIDIPropertyNameConfiguration)        \
  X(kMIDIPropertyImage)                    \
  X(kMIDIPropertyDriverVersion)            \
  X(kMIDIPropertySupportsGeneralMIDI)      \
  X(kMIDIPropertySupportsMMC)              \
  X(kMIDIPropertyCanRoute)                 \
  X(kMIDIPropertyReceivesClock)            \
  X(kMIDIPropertyReceivesMTC)              \
  X(kMIDIPropertyReceivesNotes)            \
  X(kMIDIPropertyReceivesProgramChanges)   \
  X(kMIDIPropertyReceivesBankSelectMSB)    \
  X(kMIDIPropertyReceivesBankSelectLSB)    \
  X(kMIDIPropertyTransmitsClock)           \
  X(kMIDIPropertyTransmitsMTC)             \
  X(kMIDIPropertyTransmitsNotes)           \
  X(kMIDIPropertyTransmitsProgramChanges)  \
  X(kMIDIPropertyTransmitsBankSelectMSB)   \
  X(kMIDIPropertyTransmitsBankSelectLSB)   \
  X(kMIDIPropertyPanDisruptsStereo)        \
  X(kMIDIPropertyIsSampler)                \
  X(kMIDIPropertyIsDrumMachine)            \
  X(kMIDIPropertyIsMixer)                  \
  X(kMIDIPropertyIsEffectUnit)             \
  X(kMIDIPropertyMaxReceiveChannels)       \
  X(kMIDIPropertyMaxTransmitChannels)      \
  X(kMIDIPropertyDriverDeviceEditorApp)    \
  X(kMIDIPropertySupportsShowControl)      \
  X(kMIDIPropertyDisplayName)

// The getter passes the address of the constant, not its value, since reading the value of an
// absent symbol would crash before WrapConstant could test it.
#define DEFINE_CONSTANT_GETTER(name) \
  REALobject Get##name() {           \
    return WrapConstant(&(name));    \
  }
// For kMIDIPropertyModel this defines GetkMIDIPropertyModel, the name that CONSTANT_METHOD_RECORD
// builds again for the table.
MIDI_PROPERTY_CONSTANTS(DEFINE_CONSTANT_GETTER)
#undef DEFINE_CONSTANT_GETTER

// ---- tables ----

REALproperty MidiObjectProperties[] = {
    FieldProperty("Handle", "Integer", offsetof(MidiObjectData, Handle)),
    FieldProperty("Lasterror", "Integer", offsetof(MidiObjectData, Lasterror)),
    ReadOnlyProperty("Name", "String", RBFunction(GetName)),
    ReadOnlyProperty("DisplayName", "String", RBFunction(GetDisplayName)),
    ReadOnlyProperty("Manufacturer", "String", RBFunction(GetManufacturer)),
    ReadOnlyProperty("Model", "String", RBFunction(GetModel)),
};

// The second slot holds the setter that shares the script name with its getter; Properties and
// RemoveProperty have none.
REALmethodDefinition MidiObjectMethods[] = {
    MethodRecord(RBFunction(GetIntegerProperty), RBFunction(SetIntegerProperty),
                 "IntegerProperty(name as CFStringVKT) as integer"),
    MethodRecord(RBFunction(GetStringProperty), RBFunction(SetStringProperty),
                 "StringProperty(name as CFStringVKT) as CFStringVKT"),
    MethodRecord(RBFunction(GetBinaryProperty), RBFunction(SetBinaryProperty),
                 "BinaryProperty(name as CFStringVKT) as CFBinaryDataVKT"),
    MethodRecord(RBFunction(GetDicProperty), RBFunction(SetDicProperty),
                 "ObjectProperty(name as CFStringVKT) as CFObjectVKT"),
    MethodRecord(RBFunction(GetProperties), nullptr, "Properties(deep as boolean) as CFObjectVKT"),
    MethodRecord(RBFunction(RemoveProperty), nullptr, "RemoveProperty(name as CFStringVKT)"),
};

// The trailing comma separates the records when the list is expanded inside the braces. For
// kMIDIPropertyModel the script declaration becomes "kMIDIPropertyModel as CFStringVKT".
#define CONSTANT_METHOD_RECORD(name) \
  MethodRecord(RBFunction(Get##name), nullptr, #name " as CFStringVKT"),
REALmethodDefinition MidiObjectSharedMethods[] = {MIDI_PROPERTY_CONSTANTS(CONSTANT_METHOD_RECORD)};
#undef CONSTANT_METHOD_RECORD
// Stops the build when a name is lost from or added to the list without this number being changed
// as well.
static_assert(RecordCount(MidiObjectSharedMethods) == 46, "the platform's property names");

}  // namespace

// Makes the script object first and then fills in its data. A reference of 0 is not refused here,
// so callers such as ChildByIndex and MakeMidiEndpointVKT test for it beforehand. OwnsEndpoint is
// not set either; those two do it afterwards.
REALobject NewMidiObject(const char* className, MIDIObjectRef ref) {
  TAG_MAIN_THREAD();
  REALobject obj = REALnewInstance(className);
  if (MidiObjectData* d = MidiData(obj)) {
    SetHandleRef(d, ref);
    // A new wrapper starts with 0, not with the -1 that stands for a call not carried out.
    d->Lasterror = 0;
  }
  return obj;
}

// Here and not in io/: a wrapper is an object of the model; notifications and thru records make
// them too.
REALobject MakeMidiEndpointVKT(MIDIEndpointRef endpoint, bool ownsEndpoint) {
  TAG_MAIN_THREAD();
  DebugLog("MakeMidiEndpointVKT", static_cast<uint32_t>(endpoint));
  if (endpoint == 0) return nullptr;
  REALobject result = NewMidiObject("MidiEndpointVKT", endpoint);
  // The flag is 1 for an endpoint the script created, as in SourceCreate, and 0 for one that was
  // merely looked up.
  if (MidiObjectData* d = MidiData(result)) d->OwnsEndpoint = ownsEndpoint ? 1 : 0;
  return result;
}

// Shared by the device and entity classes: lookup is the platform call that finds the child and
// className the script class that wraps it. The factory argument is only text for the log; no
// function of that name is called.
REALobject ChildByIndex(REALobject self, int64_t index, const char* method, bool logIndex,
                        MIDIObjectRef (*lookup)(MIDIObjectRef, ItemCount), const char* className,
                        const char* factory) {
  TAG_MAIN_THREAD();
  if (logIndex)
    DebugLog(method, index);
  else
    DebugLog(method);
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  if (HandleRef(d) == 0) {
    DebugLog("result", static_cast<const void*>(nullptr));
    return nullptr;
  }
  // The lookup returns a reference and no status, so success is recorded beforehand. An index that
  // finds nothing therefore gives nil with Lasterror 0, while Handle 0 gives nil with Lasterror
  // -1.
  d->Lasterror = 0;
  // No range check: an index out of range (negative ones included) yields no reference.
  MIDIObjectRef child = lookup(HandleRef(d), static_cast<ItemCount>(index));
  DebugLog(factory, static_cast<uint32_t>(child));
  REALobject result = nullptr;
  if (child != 0) {
    result = NewMidiObject(className, child);
    if (MidiObjectData* r = MidiData(result)) r->OwnsEndpoint = 0;  // lookups own nothing
  }
  DebugLog("result", static_cast<const void*>(result));
  return result;
}

// Returns 0 both for an object without children and for Handle 0; Lasterror is 0 in the first case
// and -1 in the second.
int64_t ChildCount(REALobject self, const char* method, ItemCount (*count)(MIDIObjectRef)) {
  TAG_MAIN_THREAD();
  DebugLog(method);
  MidiObjectData* d = MidiData(self);
  d->Lasterror = -1;
  int64_t n = 0;
  if (HandleRef(d) != 0) {
    d->Lasterror = 0;
    n = static_cast<int64_t>(count(HandleRef(d)));
  }
  DebugLog("result", n);
  return n;
}

// The base class alone declares the size of MidiObjectData, and the device, entity and client
// classes pass 0 and name it as their parent. It registers no destructor, so destroying a plain
// MidiObjectVKT does not dispose the platform object behind Handle.
REALclassDefinition MidiObjectClass = [] {
  REALclassDefinition c = ClassRecord("MidiObjectVKT", nullptr, sizeof(MidiObjectData), nullptr);
  c.properties = MidiObjectProperties;
  c.propertyCount = RecordCount(MidiObjectProperties);
  c.methods = MidiObjectMethods;
  c.methodCount = RecordCount(MidiObjectMethods);
  c.sharedMethods = MidiObjectSharedMethods;
  c.sharedMethodCount = RecordCount(MidiObjectSharedMethods);
  return c;
}();
