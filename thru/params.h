// Instance records of the thru-parameter classes, and the conversion of a parameter set to and
// from the platform's thru-connection record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "thru/classes.h"

constexpr int kThruEndpoints = 8;        // sources, and destinations, per connection
constexpr int kThruChannels = 16;        // channel-map entries
constexpr int kThruControlEntries = 16;  // control-transform entries of a parameter set
constexpr int kThruMapEntries = 16;      // value-map entries of a parameter set
constexpr int kThruMapValues = 128;      // values of one value map

// Every field is one word: an Integer, or an object that owns one counted reference (or nil).
struct ThruParamsData {
  int64_t SourcesCount;                               // 0
  int64_t DestinationsCount;                          // 8
  REALobject Sources[kThruEndpoints];                 // 16: MidiThruConnectionEndpointVKT
  REALobject Destinations[kThruEndpoints];            // 80
  int64_t ChannelMap[kThruChannels];                  // 144
  int64_t LowNote;                                    // 272
  int64_t HighNote;                                   // 280
  int64_t LowVelocity;                                // 288
  int64_t HighVelocity;                               // 296
  REALobject NoteNumber;                              // 304: MidiThruConnectionTransformVKT
  REALobject Velocity;                                // 312
  REALobject KeyPressure;                             // 320
  REALobject ChannelPressure;                         // 328
  REALobject ProgramChange;                           // 336
  REALobject PitchBend;                               // 344
  int64_t FilterOutSysEx;                             // 352
  int64_t FilterOutMTC;                               // 360
  int64_t FilterOutBeatClock;                         // 368
  int64_t FilterOutTuneRequest;                       // 376
  int64_t FilterOutAllControls;                       // 384
  int64_t ControlTransformsCount;                     // 392
  int64_t MapsCount;                                  // 400
  REALobject ControlTransforms[kThruControlEntries];  // 408: ...ControlTransformVKT
  REALobject Maps[kThruMapEntries];                   // 536: MidiThruConnectionValueMapVKT
  uint64_t unused;                                    // 664: the record is declared as 672 bytes
};
static_assert(sizeof(ThruParamsData) == 672, "parameter set record");
static_assert(offsetof(ThruParamsData, Sources) == 16, "sources");
static_assert(offsetof(ThruParamsData, Destinations) == 80, "destinations");
static_assert(offsetof(ThruParamsData, ChannelMap) == 144, "channel map");
static_assert(offsetof(ThruParamsData, LowNote) == 272, "note range");
static_assert(offsetof(ThruParamsData, NoteNumber) == 304, "transforms");
static_assert(offsetof(ThruParamsData, PitchBend) == 344, "transforms");
static_assert(offsetof(ThruParamsData, FilterOutSysEx) == 352, "filters");
static_assert(offsetof(ThruParamsData, FilterOutAllControls) == 384, "filters");
static_assert(offsetof(ThruParamsData, ControlTransformsCount) == 392, "counts");
static_assert(offsetof(ThruParamsData, MapsCount) == 400, "counts");
static_assert(offsetof(ThruParamsData, ControlTransforms) == 408, "control transforms");
static_assert(offsetof(ThruParamsData, Maps) == 536, "maps");

struct ThruEndpointData {
  REALobject Endpoint;  // 0: MidiEndpointVKT or nil
  int64_t UniqueID;     // 8
  uint64_t unused;      // 16: the record is declared as 24 bytes
};
static_assert(sizeof(ThruEndpointData) == 24, "endpoint entry record");

struct ThruTransformData {
  int64_t Transform;  // 0
  int64_t Parameter;  // 8
};
static_assert(sizeof(ThruTransformData) == 16, "transform record");

struct ThruControlTransformData {
  int64_t ControlType;          // 0
  int64_t RemappedControlType;  // 8
  int64_t ControlNumber;        // 16
  int64_t Transform;            // 24
  int64_t Parameter;            // 32
  uint64_t unused;              // 40: the record is declared as 48 bytes
};
static_assert(sizeof(ThruControlTransformData) == 48, "control transform record");
static_assert(offsetof(ThruControlTransformData, Parameter) == 32, "control transform record");

struct ThruValueMapData {
  int64_t Value[kThruMapValues];
};
static_assert(sizeof(ThruValueMapData) == 1024, "value map record");

// [any] [returns borrowed] Instance data of each class; null for a nil object.
inline ThruParamsData* ParamsData(REALobject obj) {
  return obj ? ClassData<ThruParamsData>(obj, MidiThruConnectionParamsClass) : nullptr;
}
inline ThruEndpointData* TEndpointData(REALobject obj) {
  return obj ? ClassData<ThruEndpointData>(obj, MidiThruConnectionEndpointClass) : nullptr;
}
inline ThruTransformData* TransformData(REALobject obj) {
  return obj ? ClassData<ThruTransformData>(obj, MidiThruConnectionTransformClass) : nullptr;
}
inline ThruControlTransformData* ControlData(REALobject obj) {
  return obj ? ClassData<ThruControlTransformData>(obj, MidiThruConnectionControlTransformClass)
             : nullptr;
}
inline ThruValueMapData* MapData(REALobject obj) {
  return obj ? ClassData<ThruValueMapData>(obj, MidiThruConnectionValueMapClass) : nullptr;
}

// [main] [releases kept] Gives back the reference a field owns and empties it (the field is empty
// before the reference goes, as giving it back can run any destructor).
inline void ClearField(REALobject* field) {
  TAG_MAIN_THREAD();
  if (*field) {
    REALobject old = *field;
    *field = nullptr;
    REALUnlockObject(old);
  }
}

// [main] [returns +1] [borrows] A new data object (the caller releases it) holding the platform
// record for a non-nil parameter set, or null when memory runs out.
CFDataRef CreateData(REALobject params);

// [main] [returns +1] [borrows] A new parameter set (one counted reference for the caller) with
// new satellite objects, from a data object holding one platform record; nil when there are no
// bytes, the record is shorter than its counts say, or the host makes no parameter set.
REALobject MakeParamsObject(CFDataRef data);

// [main] [returns +1] The same from plain bytes (the fuzzer's way in).
REALobject MakeParamsObjectFromBytes(const uint8_t* bytes, size_t length);
