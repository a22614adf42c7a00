// MidiThruConnectionParamsVKT: one complete set of thru-connection settings. Scalars and the six
// transforms are field-backed; the entry arrays are reached through indexed pairs.
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "thru/classes.h"
#include "thru/params.h"

namespace {

// Raises the out-of-bounds exception for a bad index; true when the index may be used.
bool CheckIndex(int64_t index, int64_t count, const char* method) {
  // The comparison is signed, so a negative index fails here before it can be used as a subscript.
  // With a count of 8, indexes 0 to 7 pass, while -1 and 8 raise.
  if (index >= 0 && index < count) return true;
  // Control comes back here after the raise, so each caller has to leave on false before it
  // touches its array.
  RaiseOutOfBoundsException(index, count, "index", method);
  return false;
}

// An entry table of a member's self; null only for a nil self, which the host never passes.
template <size_t N>
REALobject* Table(REALobject self, REALobject (ThruParamsData::*table)[N]) {
  ThruParamsData* d = ParamsData(self);
  return d ? d->*table : nullptr;
}

REALobject GetEntry(REALobject* entries, int64_t count, int64_t index, const char* method) {
  if (!entries || !CheckIndex(index, count, method)) return nullptr;
  REALobject entry = entries[index];
  // The caller's reference; the entry keeps its own. Unlocked, the script would free the entry's.
  if (!entry || !REALLockObject(entry)) return nullptr;
  return entry;
}

// Taking the new reference before giving back the old one keeps an object alive when it is
// assigned to the entry that already holds it.
void SetEntry(REALobject* entries, int64_t count, int64_t index, REALobject value,
              const char* method) {
  if (!entries || !CheckIndex(index, count, method)) return;
  // A value the entry cannot lock is not kept: the script could free it under the entry.
  if (value && !REALLockObject(value)) return;
  ClearField(&entries[index]);
  entries[index] = value;
}

REALobject RBGetSource(REALobject self, int64_t index) {
  return GetEntry(Table(self, &ThruParamsData::Sources), kThruEndpoints, index, "Source");
}
void RBSetSource(REALobject self, int64_t index, REALobject value) {
  SetEntry(Table(self, &ThruParamsData::Sources), kThruEndpoints, index, value, "Source");
}

REALobject RBGetDestin(REALobject self, int64_t index) {
  return GetEntry(Table(self, &ThruParamsData::Destinations), kThruEndpoints, index, "Destination");
}
void RBSetDestin(REALobject self, int64_t index, REALobject value) {
  SetEntry(Table(self, &ThruParamsData::Destinations), kThruEndpoints, index, value, "Destination");
}

REALobject RBGetCTransform(REALobject self, int64_t index) {
  return GetEntry(Table(self, &ThruParamsData::ControlTransforms), kThruControlEntries, index,
                  "ControlTransform");
}
void RBSetCTransform(REALobject self, int64_t index, REALobject value) {
  SetEntry(Table(self, &ThruParamsData::ControlTransforms), kThruControlEntries, index, value,
           "ControlTransform");
}

REALobject RBGetMap(REALobject self, int64_t index) {
  return GetEntry(Table(self, &ThruParamsData::Maps), kThruMapEntries, index, "Map");
}
void RBSetMap(REALobject self, int64_t index, REALobject value) {
  SetEntry(Table(self, &ThruParamsData::Maps), kThruMapEntries, index, value, "Map");
}

// The 0 returned for a bad index is also a valid channel, so only the exception tells the two
// apart.
int64_t RBGetChannelMap(REALobject self, int64_t index) {
  if (!CheckIndex(index, kThruChannels, "ChannelMap")) return 0;
  return ParamsData(self)->ChannelMap[index];
}

// A channel 0 to 15, or 255 for "drop this channel"; anything else (every negative value
// included) is ignored.
void RBSetChannelMap(REALobject self, int64_t index, int64_t value) {
  if (!CheckIndex(index, kThruChannels, "ChannelMap")) return;
  // As unsigned, -1 becomes 18446744073709551615, so the two tests below turn away negative values
  // without a separate check.
  const uint64_t v = static_cast<uint64_t>(value);
  // A bad value, unlike a bad index, raises nothing: assigning 16 leaves the earlier channel in
  // place, while 255 is stored.
  if (v <= 15 || v == 255) ParamsData(self)->ChannelMap[index] = value;
}

// Also the destructor. A closed set stays usable; it holds no objects.
void RBCloseConnectionParams(REALobject self) {
  ThruParamsData* p = ParamsData(self);
  // Every object field of the set has to be cleared somewhere in this function; one left out would
  // keep its object alive after the set is gone. Numbers and the channel map hold no references
  // and keep their values.
  for (REALobject* field : {&p->NoteNumber, &p->Velocity, &p->KeyPressure, &p->ChannelPressure,
                            &p->ProgramChange, &p->PitchBend})
    ClearField(field);
  // Sources and destinations have the same capacity, so one loop serves both.
  for (int i = 0; i < kThruEndpoints; ++i) {
    ClearField(&p->Sources[i]);
    ClearField(&p->Destinations[i]);
  }
  // Taken by reference so that the array element itself is cleared, not a copy of the pointer.
  for (REALobject& entry : p->ControlTransforms) ClearField(&entry);
  for (REALobject& entry : p->Maps) ClearField(&entry);
}

constexpr const char* kTransformClass = "MidiThruConnectionTransformVKT";

// The host reaches these fields by offset, without passing through the functions above. The count
// properties are independent numbers: assigning an entry does not change them.
REALproperty MidiThruConnectionParamsProperties[] = {
    FieldProperty("SourcesCount", "Integer", offsetof(ThruParamsData, SourcesCount)),
    FieldProperty("DestinationsCount", "Integer", offsetof(ThruParamsData, DestinationsCount)),
    FieldProperty("LowNote", "Integer", offsetof(ThruParamsData, LowNote)),
    FieldProperty("HighNote", "Integer", offsetof(ThruParamsData, HighNote)),
    FieldProperty("LowVelocity", "Integer", offsetof(ThruParamsData, LowVelocity)),
    FieldProperty("HighVelocity", "Integer", offsetof(ThruParamsData, HighVelocity)),
    FieldProperty("NoteNumber", kTransformClass, offsetof(ThruParamsData, NoteNumber)),
    FieldProperty("Velocity", kTransformClass, offsetof(ThruParamsData, Velocity)),
    FieldProperty("KeyPressure", kTransformClass, offsetof(ThruParamsData, KeyPressure)),
    FieldProperty("ChannelPressure", kTransformClass, offsetof(ThruParamsData, ChannelPressure)),
    FieldProperty("ProgramChange", kTransformClass, offsetof(ThruParamsData, ProgramChange)),
    FieldProperty("PitchBend", kTransformClass, offsetof(ThruParamsData, PitchBend)),
    FieldProperty("FilterOutSysEx", "Integer", offsetof(ThruParamsData, FilterOutSysEx)),
    FieldProperty("FilterOutMTC", "Integer", offsetof(ThruParamsData, FilterOutMTC)),
    FieldProperty("FilterOutBeatClock", "Integer", offsetof(ThruParamsData, FilterOutBeatClock)),
    FieldProperty("FilterOutTuneRequest", "Integer",
                  offsetof(ThruParamsData, FilterOutTuneRequest)),
    FieldProperty("FilterOutAllControls", "Integer",
                  offsetof(ThruParamsData, FilterOutAllControls)),
    FieldProperty("ControlTransformsCount", "Integer",
                  offsetof(ThruParamsData, ControlTransformsCount)),
    FieldProperty("MapsCount", "Integer", offsetof(ThruParamsData, MapsCount)),
};

// Each record holds the getter, then the setter, then the declaration the script sees. The setter
// takes the same index plus the assigned value as its last argument. Function types are erased
// here, so the compiler cannot notice a declaration that disagrees with its function.
REALmethodDefinition MidiThruConnectionParamsMethods[] = {
    MethodRecord(RBFunction(RBCloseConnectionParams), nullptr, "Close"),
    MethodRecord(RBFunction(RBGetSource), RBFunction(RBSetSource),
                 "Source(index as integer) as MidiThruConnectionEndpointVKT"),
    MethodRecord(RBFunction(RBGetDestin), RBFunction(RBSetDestin),
                 "Destination(index as integer) as MidiThruConnectionEndpointVKT"),
    MethodRecord(RBFunction(RBGetChannelMap), RBFunction(RBSetChannelMap),
                 "ChannelMap(index as integer) as integer"),
    MethodRecord(RBFunction(RBGetCTransform), RBFunction(RBSetCTransform),
                 "ControlTransform(index as integer) as MidiThruConnectionControlTransformVKT"),
    MethodRecord(RBFunction(RBGetMap), RBFunction(RBSetMap),
                 "Map(index as integer) as MidiThruConnectionValueMapVKT"),
};

}  // namespace

REALclassDefinition MidiThruConnectionParamsClass = [] {
  // The same function serves as destructor and as Close, so it can run twice on one set; the
  // second run finds the fields already emptied.
  REALclassDefinition c = ClassRecord("MidiThruConnectionParamsVKT", nullptr,
                                      sizeof(ThruParamsData), RBFunction(RBCloseConnectionParams));
  // The class record points at the tables, so they must have static storage. Their lengths come
  // from the arrays, and a new row needs no other change here.
  c.properties = MidiThruConnectionParamsProperties;
  c.propertyCount = RecordCount(MidiThruConnectionParamsProperties);
  c.methods = MidiThruConnectionParamsMethods;
  c.methodCount = RecordCount(MidiThruConnectionParamsMethods);
  return c;
}();
