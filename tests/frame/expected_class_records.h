// The fifteen class records as the host must read them once the plugin has registered: written out
// by hand from the class descriptions, never taken from the plugin's own tables, so that a record
// changed by mistake (a member renamed, moved, dropped or given other flags) shows as a
// difference. Every list is in registration order; class_records_test.cpp compares them all.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace expected {

// How the host reaches a property: the field at `param` of the instance data, or the accessor
// functions (with `param` 0, passed to them as their second argument).
enum class Access { kField, kReadWrite, kReadOnly };

using Attributes = std::vector<std::pair<std::string, std::string>>;

// One row of a property list, instance or shared. ExpectProperties first requires both lists to
// have the same length, then compares entry by entry at the same index, so two swapped properties
// show as differences in both rows. The rows are brace-initialised by position: reordering these
// members means reordering the values in every row.
struct Property {
  // Both are compared as exact text, including case: "Lasterror" does not match "LastError". For a
  // property that holds an object, type is the class name.
  std::string name, type;
  // Compared unchanged under every host version; the rewrite that FlagsUnder applies is for
  // methods only. The rows use 0x6 throughout, except the shared property Debugging with 0x26.
  uint32_t flags;
  // Decides which other checks run. kField requires the host's record to be field-backed and
  // leaves the accessors unchecked. The other two require a getter, and a setter must be present
  // for kReadWrite and absent for kReadOnly, as with Name and DisplayName of MidiObjectVKT.
  Access access;
  // A byte offset only together with kField, so 0 is ambiguous on its own: in
  // MIDISysexSendRequestVKT, Lasterror is the field at offset 0, while IsComplete has 0 because it
  // goes through accessors. Offsets need not rise from row to row, nor cover the whole data:
  // MidiThruConnectionParamsVKT goes from DestinationsCount at 8 to LowNote at 272, and the bytes
  // between belong to no property.
  uint64_t param;
  // Name and value pairs, compared as a whole, so a property without attributes must be registered
  // without any. Quotes inside a value are part of the text: the Deprecated value of TimeStamp is
  // TimeStampValue with its double quotes.
  Attributes attributes;
};

// One row of a method list, instance or shared, compared by index like the properties. Whatever
// the row says, ExpectMethods also requires the registered function to be non-null.
struct Method {
  // The whole signature as registered, with parameter names, types and return type. Spacing and
  // case count, so "index as integer" and "index as Integer" differ. The bare text "Close" is also
  // the key by which ExpectClass finds the method for Destructor::kClose.
  std::string declaration;
  // Write the declared value here, not the rewritten one, because the test passes it through
  // FlagsUnder before comparing. With 0x308, host 2019.9 gives (0x308 & ~0x70C) | 0x4 = 0x4, while
  // host 2020.02 keeps 0x308. Values 0x4 and 0x0 have none of the bits the rule looks at and stay
  // the same on every host.
  uint32_t flags;   // as declared; the host-version rule may rewrite 0x308 at registration
  // Checked in both directions: true requires a setter, false requires that there is none. In the
  // table it is true only for instance methods, such as Value(index as integer) of
  // MidiThruConnectionValueMapVKT.
  bool assignable;  // has a setter function
};

// kClose: the destructor is the very function of the class's "Close" method; kOwn: a function
// of its own.
enum class Destructor { kNone, kOwn, kClose };

// Everything expected of one class. ExpectClass checks the scalar members first and then the six
// lists, each of which must match in full: an empty list states that the host has no such member,
// not that the check is skipped.
struct ClassRecord {
  // The name serves twice: in the list of names that checks registration order, and as the key for
  // FindClass. If the class is not found, the test ends there and the later records are not
  // compared.
  std::string name, super;  // "" for no superclass
  // A declared 24 becomes 32, while 48 and 80 are multiples already and stay. The classes derived
  // from MidiObjectVKT add no data of their own, so they have 0, which rounding leaves at 0.
  uint64_t dataSize;        // as registered: the declared size rounded up to a multiple of 16
  // The class's own flags, compared as they are on every host; the 0x308 rule does not reach them.
  uint32_t flags;
  // Only presence is compared. It is false in every row, so a class that gains a constructor shows
  // as a difference until its row is changed.
  bool constructor;
  // With kClose the host's destructor pointer must equal the function of the method declared
  // "Close", so such a row also needs Close among its methods. If the host's record has no Close,
  // ExpectClass returns at once and the lists of that class are not compared. kOwn asks only for a
  // destructor to be present, kNone for none.
  Destructor destructor;
  // Only the members a class registers itself are listed. Handle and Lasterror therefore stand
  // under MidiObjectVKT and are not repeated for the classes derived from it, whose lists are
  // empty.
  std::vector<Property> properties;
  std::vector<Method> methods;
  // Full event declarations, parameters included, compared as one list in order.
  std::vector<std::string> events;
  // Each entry is the whole text "name = value", so a changed number shows just as a changed name
  // does.
  std::vector<std::string> constants;
  // Has the same type as properties and goes through the same checks. Events and constants also
  // share one type, so values put in the wrong one of two such neighbours still compile and only
  // show when the test runs.
  std::vector<Property> sharedProperties;
  // Last in the record, so a row that leaves out one {} before it shifts its later lists by one
  // place. Flags follow the host-version rule here too, which matters for the two 0x308
  // conversions of MidiPacketVKT.
  std::vector<Method> sharedMethods;
};

// The forty-six property-name constants of MidiObjectVKT, each a shared method "<name> as
// CFStringVKT" with flags 0x4.
inline std::vector<Method> PropertyNameConstants() {
  // The order is part of the expectation, since the result is compared by index: a new name
  // belongs at the place where the plugin registers it, not at the end by default.
  const char* const names[] = {
      "kMIDIPropertyName",
      "kMIDIPropertyManufacturer",
      "kMIDIPropertyModel",
      "kMIDIPropertyUniqueID",
      "kMIDIPropertyDeviceID",
      "kMIDIPropertyReceiveChannels",
      "kMIDIPropertyTransmitChannels",
      "kMIDIPropertyMaxSysExSpeed",
      "kMIDIPropertyAdvanceScheduleTimeMuSec",
      "kMIDIPropertyIsEmbeddedEntity",
      "kMIDIPropertyIsBroadcast",
      "kMIDIPropertySingleRealtimeEntity",
      "kMIDIPropertyConnectionUniqueID",
      "kMIDIPropertyOffline",
      "kMIDIPropertyPrivate",
      "kMIDIPropertyDriverOwner",
      "kMIDIPropertyFactoryPatchNameFile",
      "kMIDIPropertyUserPatchNameFile",
      "kMIDIPropertyNameConfiguration",
      "kMIDIPropertyImage",
      "kMIDIPropertyDriverVersion",
      "kMIDIPropertySupportsGeneralMIDI",
      "kMIDIPropertySupportsMMC",
      "kMIDIPropertyCanRoute",
      "kMIDIPropertyReceivesClock",
      "kMIDIPropertyReceivesMTC",
      "kMIDIPropertyReceivesNotes",
      "kMIDIPropertyReceivesProgramChanges",
      "kMIDIPropertyReceivesBankSelectMSB",
      "kMIDIPropertyReceivesBankSelectLSB",
      "kMIDIPropertyTransmitsClock",
      "kMIDIPropertyTransmitsMTC",
      "kMIDIPropertyTransmitsNotes",
      "kMIDIPropertyTransmitsProgramChanges",
      "kMIDIPropertyTransmitsBankSelectMSB",
      "kMIDIPropertyTransmitsBankSelectLSB",
      "kMIDIPropertyPanDisruptsStereo",
      "kMIDIPropertyIsSampler",
      "kMIDIPropertyIsDrumMachine",
      "kMIDIPropertyIsMixer",
      "kMIDIPropertyIsEffectUnit",
      "kMIDIPropertyMaxReceiveChannels",
      "kMIDIPropertyMaxTransmitChannels",
      "kMIDIPropertyDriverDeviceEditorApp",
      "kMIDIPropertySupportsShowControl",
      "kMIDIPropertyDisplayName",
  };
  std::vector<Method> out;
  // The first entry becomes "kMIDIPropertyName as CFStringVKT". The flags 0x4 pass through
  // FlagsUnder unchanged, so these rows are the same on every host, and false means that none of
  // them may have a setter.
  for (const char* n : names) out.push_back({std::string(n) + " as CFStringVKT", 0x4, false});
  return out;
}

// Each row: name, superclass, data size, class flags, constructor, destructor, properties,
// methods, events, constants, shared properties, shared methods; a property is name, type, flags,
// access, field offset (or 0), attributes; a method is declaration, flags, assignable.
inline std::vector<ClassRecord> ClassRecords() {
  using A = Access;
  using D = Destructor;
  // Must match the name in the MidiThruConnectionTransformVKT row, which spells it out itself. Six
  // properties of MidiThruConnectionParamsVKT, from NoteNumber to PitchBend, use it as their type.
  const char* const kTransform = "MidiThruConnectionTransformVKT";
  // The same event text is expected of both MidiEndpointVKT and MidiPortVKT, so editing it changes
  // both records.
  const char* const kRead = "Read(endpoint as MidiEndpointVKT, list as MidiPacketListVKT)";
  // The order of the rows is checked by itself against the host's list of classes. The details are
  // then looked up by name, so a class registered at the wrong place fails the order check but is
  // still compared with its own row.
  return {
      {"MIDISysexSendRequestVKT",
       "",
       80,
       0x4,
       false,
       D::kClose,
       {{"IsComplete", "Boolean", 0x6, A::kReadWrite, 0, {}},
        {"Length", "Integer", 0x6, A::kField, 8, {}},
        {"BytesToSend", "Integer", 0x6, A::kReadWrite, 0, {}},
        {"Lasterror", "Integer", 0x6, A::kField, 0, {}},
        {"Destination", "MidiEndpointVKT", 0x6, A::kField, 16, {}},
        {"Data", "MemoryBlock", 0x6, A::kField, 24, {}}},
       {{"Close", 0x4, false}, {"Send", 0x4, false}},
       {"Complete"},
       {},
       {},
       {}},
      {"MidiPacketVKT",
       "",
       32,  // declared 24
       0x4,
       false,
       D::kOwn,
       {{"DataString", "String", 0x6, A::kField, 8, {}},
        {"DataMemory", "MemoryBlock", 0x6, A::kReadWrite, 0, {}},
        {"TimeStamp", "MemoryBlock", 0x6, A::kReadWrite, 0, {{"Deprecated", "\"TimeStampValue\""}}},
        {"TimeStampValue", "UInt64", 0x6, A::kReadWrite, 0, {}}},
       {},
       {},
       {},
       {},
       {{"CurrentTime as UInt64", 0x4, false},
        {"AbsoluteToNanoseconds(value as UInt64) as UInt64", 0x308, false},
        {"NanosecondsToAbsolute(value as UInt64) as UInt64", 0x308, false}}},
      {"MidiPacketListVKT",
       "",
       16,
       0x4,
       false,
       D::kOwn,
       {{"Count", "Integer", 0x6, A::kField, 8, {}}},
       {{"Item(index as integer) as MidiPacketVKT", 0x4, false},
        {"FillList(packets() as MidiPacketVKT) as boolean", 0x4, false}},
       {},
       {},
       {},
       {}},
      {"MidiThruConnectionValueMapVKT",
       "",
       1024,
       0x4,
       false,
       D::kNone,
       {},
       {{"Value(index as integer) as integer", 0x4, true}},
       {},
       {},
       {},
       {}},
      {"MidiThruConnectionTransformVKT",
       "",
       16,
       0x4,
       false,
       D::kNone,
       {{"Transform", "Integer", 0x6, A::kField, 0, {}},
        {"Parameter", "Integer", 0x6, A::kField, 8, {}}},
       {},
       {},
       {},
       {},
       {}},
      {"MidiThruConnectionControlTransformVKT",
       "",
       48,
       0x4,
       false,
       D::kNone,
       // Registration order is not the order of the fields.
       {{"Transform", "Integer", 0x6, A::kField, 24, {}},
        {"Parameter", "Integer", 0x6, A::kField, 32, {}},
        {"ControlType", "Integer", 0x6, A::kField, 0, {}},
        {"RemappedControlType", "Integer", 0x6, A::kField, 8, {}},
        {"ControlNumber", "Integer", 0x6, A::kField, 16, {}}},
       {},
       {},
       {},
       {},
       {}},
      {"MidiThruConnectionEndpointVKT",
       "",
       32,  // declared 24
       0x4,
       false,
       D::kClose,
       {{"Endpoint", "MidiEndpointVKT", 0x6, A::kField, 0, {}},
        {"UniqueID", "Integer", 0x6, A::kField, 8, {}}},
       {{"Close", 0x0, false}},  // the one method registered without flags
       {},
       {},
       {},
       {}},
      {"MidiThruConnectionParamsVKT",
       "",
       672,
       0x4,
       false,
       D::kClose,
       {{"SourcesCount", "Integer", 0x6, A::kField, 0, {}},
        {"DestinationsCount", "Integer", 0x6, A::kField, 8, {}},
        {"LowNote", "Integer", 0x6, A::kField, 272, {}},
        {"HighNote", "Integer", 0x6, A::kField, 280, {}},
        {"LowVelocity", "Integer", 0x6, A::kField, 288, {}},
        {"HighVelocity", "Integer", 0x6, A::kField, 296, {}},
        {"NoteNumber", kTransform, 0x6, A::kField, 304, {}},
        {"Velocity", kTransform, 0x6, A::kField, 312, {}},
        {"KeyPressure", kTransform, 0x6, A::kField, 320, {}},
        {"ChannelPressure", kTransform, 0x6, A::kField, 328, {}},
        {"ProgramChange", kTransform, 0x6, A::kField, 336, {}},
        {"PitchBend", kTransform, 0x6, A::kField, 344, {}},
        {"FilterOutSysEx", "Integer", 0x6, A::kField, 352, {}},
        {"FilterOutMTC", "Integer", 0x6, A::kField, 360, {}},
        {"FilterOutBeatClock", "Integer", 0x6, A::kField, 368, {}},
        {"FilterOutTuneRequest", "Integer", 0x6, A::kField, 376, {}},
        {"FilterOutAllControls", "Integer", 0x6, A::kField, 384, {}},
        {"ControlTransformsCount", "Integer", 0x6, A::kField, 392, {}},
        {"MapsCount", "Integer", 0x6, A::kField, 400, {}}},
       {{"Close", 0x4, false},
        {"Source(index as integer) as MidiThruConnectionEndpointVKT", 0x4, true},
        {"Destination(index as integer) as MidiThruConnectionEndpointVKT", 0x4, true},
        {"ChannelMap(index as integer) as integer", 0x4, true},
        {"ControlTransform(index as integer) as MidiThruConnectionControlTransformVKT", 0x4, true},
        {"Map(index as integer) as MidiThruConnectionValueMapVKT", 0x4, true}},
       {},
       {},
       {},
       {}},
      // Registered before its superclass.
      {"MidiThruConnectionVKT",
       "MidiObjectVKT",
       0,
       0x4,
       false,
       D::kOwn,  // ends the connections the object made without persistent owner
       {},
       {{"Close", 0x4, false},
        {"Create(PersistentOwnerID as CFStringVKT, params as MidiThruConnectionParamsVKT)", 0x4,
         false},
        {"Parameter as MidiThruConnectionParamsVKT", 0x4, true}},
       {},
       {},
       {{"Debugging", "Boolean", 0x26, A::kReadWrite, 0, {{"Hidden", ""}}}},
       {{"Find(PersistentOwnerID as String) as MidiThruConnectionVKT()", 0x4, false}}},
      {"MidiObjectVKT",
       "",
       48,
       0x4,
       false,
       D::kNone,
       {{"Handle", "Integer", 0x6, A::kField, 0, {}},
        {"Lasterror", "Integer", 0x6, A::kField, 8, {}},
        {"Name", "String", 0x6, A::kReadOnly, 0, {}},
        {"DisplayName", "String", 0x6, A::kReadOnly, 0, {}},
        {"Manufacturer", "String", 0x6, A::kReadOnly, 0, {}},
        {"Model", "String", 0x6, A::kReadOnly, 0, {}}},
       {{"IntegerProperty(name as CFStringVKT) as integer", 0x4, true},
        {"StringProperty(name as CFStringVKT) as CFStringVKT", 0x4, true},
        {"BinaryProperty(name as CFStringVKT) as CFBinaryDataVKT", 0x4, true},
        {"ObjectProperty(name as CFStringVKT) as CFObjectVKT", 0x4, true},
        {"Properties(deep as boolean) as CFObjectVKT", 0x4, false},
        {"RemoveProperty(name as CFStringVKT)", 0x4, false}},
       {},
       {},
       {},
       PropertyNameConstants()},
      {"MidiEntityVKT",
       "MidiObjectVKT",
       0,
       0x4,
       false,
       D::kNone,
       {},
       {{"GetSource(index as integer) as MidiEndpointVKT", 0x4, false},
        {"GetDestination(index as integer) as MidiEndpointVKT", 0x4, false},
        {"NumberOfSources as integer", 0x4, false},
        {"NumberOfDestinations as integer", 0x4, false},
        {"Device as MidiDeviceVKT", 0x4, false}},
       {},
       {},
       {},
       {}},
      {"MidiDeviceVKT",
       "MidiObjectVKT",
       0,
       0x4,
       false,
       D::kNone,
       {},
       {{"GetEntity(index as integer) as MidiEntityVKT", 0x4, false},
        {"NumberOfEntities as integer", 0x4, false}},
       {},
       {},
       {},
       {}},
      {"MidiEndpointVKT",
       "MidiObjectVKT",
       0,
       0x4,
       false,
       D::kOwn,  // Close, then whatever still uses the object as its platform context
       {},
       {{"Received(packets as MidiPacketListVKT)", 0x4, false},
        {"Close", 0x4, false},
        {"FlushOutput", 0x4, false},
        {"Entity as MidiEntityVKT", 0x4, false}},
       {kRead},
       {},
       {},
       {}},
      {"MidiPortVKT",
       "MidiObjectVKT",
       0,
       0x4,
       false,
       D::kOwn,  // Close, then whatever still uses the object as its platform context
       {},
       {{"SetCallback(callback as integer, reference as object)", 0x4, false},
        {"Close", 0x4, false},
        {"DisconnectSource(source as MidiEndpointVKT)", 0x4, false},
        {"ConnectSource(source as MidiEndpointVKT)", 0x4, false}},
       {kRead},
       {},
       {},
       {}},
      {"MidiClientVKT",
       "MidiObjectVKT",
       0,
       0x4,
       false,
       D::kOwn,  // Close, then whatever still uses the object as its platform context
       {},
       {{"Available as boolean", 0x4, false},
        {"Init(name as CFStringVKT)", 0x4, false},
        {"Close", 0x4, false},
        {"CreateOutputPort(name as CFStringVKT, targetportobject as MidiPortVKT)", 0x4, false},
        {"CreateInputPort(name as CFStringVKT, targetportobject as MidiPortVKT)", 0x4, false},
        {"GetDevice(index as integer) as MidiDeviceVKT", 0x4, false},
        {"GetSource(index as integer) as MidiEndpointVKT", 0x4, false},
        {"GetDestination(index as integer) as MidiEndpointVKT", 0x4, false},
        {"GetExternalDevice(index as integer) as MidiDeviceVKT", 0x4, false},
        {"NumberOfDevices as integer", 0x4, false},
        {"NumberOfSources as integer", 0x4, false},
        {"NumberOfDestinations as integer", 0x4, false},
        {"NumberOfExternalDevices as integer", 0x4, false},
        {"Send(port as MidiPortVKT, endpoint as MidiEndpointVKT, packets as MidiPacketListVKT)",
         0x4, false},
        {"CreateSource(name as CFStringVKT) as MidiEndpointVKT", 0x4, false},
        {"FindObjectByUniqueID(id as integer) as MidiObjectVKT", 0x4, false},
        {"CreateDestination(name as CFStringVKT, TargetEndpointObject as MidiEndpointVKT)", 0x4,
         false}},
       {"SetupChanged", "ObjectAdded(parent as MidiObjectVKT, child as MidiObjectVKT)",
        "ObjectRemoved(parent as MidiObjectVKT, child as MidiObjectVKT)",
        "PropertyChanged(target as MidiObjectVKT, theProperty as CFStringVKT)",
        "ThruConnectionsChanged", "SerialPortOwnerChanged"},
       {"kMIDIInvalidClient = -10830",
        "kMIDIInvalidPort = -10831",
        "kMIDIWrongEndpointType = -10832",
        "kMIDINoConnection = -10833",
        "kMIDIUnknownEndpoint = -10834",
        "kMIDIUnknownProperty = -10835",
        "kMIDIWrongPropertyType = -10836",
        "kMIDINoCurrentSetup = -10837",
        "kMIDIMessageSendErr = -10838",
        "kMIDIServerStartErr = -10839",
        "kMIDISetupFormatErr = -10840",
        "kMIDIWrongThread = -10841",
        "kMIDIObjectNotFound = -10842",
        "kMIDIIDNotUnique = -10843",
        "kMIDIInvalidUniqueID = 0",
        "kMIDIMsgSetupChanged = 1",
        "kMIDIMsgObjectAdded = 2",
        "kMIDIMsgObjectRemoved = 3",
        "kMIDIMsgPropertyChanged = 4",
        "kMIDIMsgThruConnectionsChanged = 5",
        "kMIDIMsgSerialPortOwnerChanged = 6",
        "kMIDIMsgIOError = 7"},
       {},
       {{"Restart as integer", 0x4, false}}},
  };
}

}  // namespace expected
