// The platform's thru-connection record and parameter sets: encoding (CreateData) and decoding
// (MakeParamsObject). The record is a fixed part, then the control transforms, then the value
// maps; the platform's own declarations give the layout of each piece.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "midi/object.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "plugin/sys_midi.h"
#include "thru/params.h"

namespace {

// Turns the plugin's parameter objects into the bytes of a thru connection, and such bytes back
// into objects. CreateData counts the non-nil entries, sizes a buffer from them, fills a local
// fixed part through the Encode helpers and then appends the variable entries. Both
// MakeParamsObject functions end in DecodeRecord, which checks the length against the counts
// before it creates an object and then has the Make helpers build the nested ones. The two
// directions must agree on sizes and order, so a change to one needs its counterpart in the other.
// No state is kept between calls.
constexpr size_t kFixedSize = sizeof(MIDIThruConnectionParams);
constexpr size_t kControlSize = sizeof(MIDIControlTransform);
constexpr size_t kMapSize = sizeof(MIDIValueMap);
// The offsets below are built from these sizes, so a declaration with different packing stops the
// build instead of shifting the entries.
static_assert(kFixedSize == 204 && kControlSize == 8 && kMapSize == 128, "the platform's record");

// Low 8 or 16 bits of a script Integer (plain two's-complement truncation).
uint8_t Low8(int64_t v) {
  // Going through the unsigned type makes the wrap well defined: 300 becomes 44 and -1 becomes
  // 255. Out-of-range values are neither clamped nor reported.
  return static_cast<uint8_t>(static_cast<uint64_t>(v));
}
uint16_t Low16(int64_t v) {
  // A negative parameter survives this: -12 becomes 65524 here, and the callers' cast to SInt16
  // makes it -12 again.
  return static_cast<uint16_t>(static_cast<uint64_t>(v));
}

// ---- encoding

MIDITransform EncodeTransform(REALobject transform, const char* name) {
  // A nil transform leaves this zeroed, the same pair that MakeTransform turns back into nil.
  MIDITransform t{};
  if (const ThruTransformData* d = TransformData(transform)) {
    t.transform = static_cast<MIDITransformType>(Low16(d->Transform));
    t.param = static_cast<SInt16>(Low16(d->Parameter));
  }
  DebugLog(name, static_cast<uint32_t>(t.transform));
  return t;
}

// Non-nil entries packed from the first record entry; returns their number.
UInt32 EncodeEndpoints(REALobject const* entries, MIDIThruConnectionEndpoint* out) {
  UInt32 k = 0;
  for (int i = 0; i < kThruEndpoints; ++i) {
    const ThruEndpointData* e = TEndpointData(entries[i]);
    if (!e) continue;
    // Keeps the low 32 bits and reinterprets them as signed, so negative unique IDs pass through
    // unchanged.
    out[k].uniqueID = static_cast<MIDIUniqueID>(static_cast<uint32_t>(e->UniqueID));
    const MidiObjectData* endpoint = MidiData(e->Endpoint);
    // Without an endpoint object the reference is 0, and the unique ID alone names the endpoint.
    out[k].endpointRef = endpoint ? HandleRef(endpoint) : 0;
    DebugLog("uniqueID", static_cast<int32_t>(out[k].uniqueID));
    DebugLog("endpointRef", static_cast<uint32_t>(out[k].endpointRef));
    ++k;
  }
  return k;
}

// Counts by non-nil entry wherever it stands, so gaps in the array cost no space in the record.
int CountEntries(REALobject const* entries, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) n += entries[i] ? 1 : 0;
  return n;
}

// ---- decoding

REALobject MakeTransform(const MIDITransform& t) {
  DebugLog("MakeTransform");
  // An all-zero transform changes nothing, so it is shown to the script as nil rather than as an
  // object. A transform of 0 with a nonzero parameter still gets an object, which keeps the
  // parameter.
  if (t.transform == 0 && t.param == 0) return nullptr;
  REALobject obj = REALnewInstance("MidiThruConnectionTransformVKT");
  if (ThruTransformData* d = TransformData(obj)) {
    d->Transform = static_cast<uint16_t>(t.transform);
    // The signed cast keeps negative parameters negative when widened to the script's Integer.
    d->Parameter = static_cast<int16_t>(t.param);
  }
  return obj;
}

REALobject MakeEndpoint(const MIDIThruConnectionEndpoint& e) {
  DebugLog("MakeEndpoint");
  REALobject obj = REALnewInstance("MidiThruConnectionEndpointVKT");
  ThruEndpointData* d = TEndpointData(obj);
  if (!d) return nullptr;
  d->UniqueID = static_cast<int32_t>(e.uniqueID);
  // An endpoint named by a connection belongs to someone else: never disposed through this one.
  if (e.endpointRef != 0) d->Endpoint = MakeMidiEndpointVKT(e.endpointRef, false);
  return obj;
}

// Stores the count as the record states it but builds at most kThruEndpoints objects, so the count
// can exceed the number of filled slots. A count above the signed 32-bit range turns negative, as
// 0xFFFFFFFF becomes -1, and then the loop builds none.
void DecodeEndpoints(UInt32 count, const MIDIThruConnectionEndpoint* entries, int64_t* countField,
                     REALobject* out) {
  *countField = static_cast<int32_t>(count);
  const int64_t n = *countField < kThruEndpoints ? *countField : kThruEndpoints;
  for (int64_t i = 0; i < n; ++i) out[i] = MakeEndpoint(entries[i]);
}

REALobject MakeControl(const uint8_t* entry) {
  DebugLog("MakeControl", static_cast<const void*>(entry));
  MIDIControlTransform c;
  // The entry sits at an arbitrary byte address, so it is copied into a properly aligned struct
  // instead of being read through a cast pointer.
  memcpy(&c, entry, sizeof c);
  REALobject obj = REALnewInstance("MidiThruConnectionControlTransformVKT");
  if (ThruControlTransformData* d = ControlData(obj)) {
    d->ControlType = static_cast<uint8_t>(c.controlType);
    d->RemappedControlType = static_cast<uint8_t>(c.remappedControlType);
    d->ControlNumber = c.controlNumber;
    d->Transform = static_cast<uint16_t>(c.transform);
    d->Parameter = c.param;
  }
  return obj;
}

REALobject MakeMap(const uint8_t* map) {
  DebugLog("MakeMap", static_cast<const void*>(map));
  REALobject obj = REALnewInstance("MidiThruConnectionValueMapVKT");
  if (ThruValueMapData* d = MapData(obj)) {
    // Bytes are unsigned, so each script value comes out between 0 and 255.
    for (int j = 0; j < kThruMapValues; ++j) d->Value[j] = map[j];
  }
  return obj;
}

REALobject DecodeRecord(const uint8_t* bytes, size_t length) {
  if (!bytes) return nullptr;
  DebugLog("size", static_cast<unsigned long>(length));
  DebugLog("sizeof MIDIThruConnectionParams", static_cast<unsigned long>(kFixedSize));
  // A record shorter than its fixed part and its counts say is refused whole: decoding never
  // reads past the end, and a half-read record would become a different connection if set back.
  if (length < kFixedSize) return nullptr;
  MIDIThruConnectionParams r;
  memcpy(&r, bytes, kFixedSize);
  // Two control transforms and one map need 204 + 16 + 128 = 348 bytes. The check uses the full
  // counts, including entries beyond what the object can hold, because the maps' position depends
  // on them. Extra bytes at the end are accepted and ignored.
  const size_t needed = kFixedSize + kControlSize * r.numControlTransforms + kMapSize * r.numMaps;
  if (length < needed) {
    DebugLog("record shorter than its counts", static_cast<unsigned long>(needed));
    return nullptr;
  }

  REALobject params = REALnewInstance("MidiThruConnectionParamsVKT");
  ThruParamsData* p = ParamsData(params);
  if (!p) return nullptr;

  for (int i = 0; i < kThruChannels; ++i) p->ChannelMap[i] = r.channelMap[i];
  p->LowNote = r.lowNote;
  p->HighNote = r.highNote;
  p->LowVelocity = r.lowVelocity;
  p->HighVelocity = r.highVelocity;
  p->FilterOutSysEx = r.filterOutSysEx;
  p->FilterOutMTC = r.filterOutMTC;
  p->FilterOutBeatClock = r.filterOutBeatClock;
  p->FilterOutTuneRequest = r.filterOutTuneRequest;
  p->FilterOutAllControls = r.filterOutAllControls;

  p->NoteNumber = MakeTransform(r.noteNumber);
  p->Velocity = MakeTransform(r.velocity);
  p->KeyPressure = MakeTransform(r.keyPressure);
  p->ChannelPressure = MakeTransform(r.channelPressure);
  p->ProgramChange = MakeTransform(r.programChange);
  p->PitchBend = MakeTransform(r.pitchBend);

  DebugLog("numSources", static_cast<uint32_t>(r.numSources));
  DecodeEndpoints(r.numSources, r.sources, &p->SourcesCount, p->Sources);
  DebugLog("numDestinations", static_cast<uint32_t>(r.numDestinations));
  DecodeEndpoints(r.numDestinations, r.destinations, &p->DestinationsCount, p->Destinations);

  DebugLog("numControlTransforms", static_cast<uint32_t>(r.numControlTransforms));
  // The count is the record's own, even where it exceeds kThruControlEntries and the loop below
  // stops earlier.
  p->ControlTransformsCount = r.numControlTransforms;
  const uint8_t* entry = bytes + kFixedSize;
  for (int i = 0; i < r.numControlTransforms && i < kThruControlEntries; ++i)
    p->ControlTransforms[i] = MakeControl(entry + kControlSize * i);

  // The maps follow every control transform of the record, represented or not.
  DebugLog("numMaps", static_cast<uint32_t>(r.numMaps));
  p->MapsCount = r.numMaps;
  // With three control transforms the maps start at 204 + 24 = 228. Using the capped number of
  // entries here would read control bytes as map values.
  const uint8_t* map = entry + kControlSize * r.numControlTransforms;
  for (int i = 0; i < r.numMaps && i < kThruMapEntries; ++i)
    p->Maps[i] = MakeMap(map + kMapSize * i);
  return params;
}

}  // namespace

// Returns a new CFData that the caller must release, or null when there is no parameter data or
// the allocation fails. The object is only read.
CFDataRef CreateData(REALobject params) {
  TAG_MAIN_THREAD();
  DebugLog("CreateData");
  const ThruParamsData* p = ParamsData(params);
  if (!p) return nullptr;
  // The sizes come from the entries themselves; the object's count fields are not consulted, so
  // changing such a field alone does not change the record.
  const int controls = CountEntries(p->ControlTransforms, kThruControlEntries);
  const int maps = CountEntries(p->Maps, kThruMapEntries);
  // Each counted entry reserves one slot, and the loops below write at most one slot for each
  // non-nil entry, which keeps them inside the buffer.
  const size_t size = kFixedSize + kControlSize * controls + kMapSize * maps;
  DebugLog("size", static_cast<unsigned long>(size));
  uint8_t* buffer = static_cast<uint8_t*>(calloc(1, size));
  if (!buffer) return nullptr;

  MIDIThruConnectionParams r;
  memset(&r, 0, sizeof r);  // version, reserved bytes and unused endpoint entries stay 0
  r.lowNote = Low8(p->LowNote);
  r.highNote = Low8(p->HighNote);
  r.lowVelocity = Low8(p->LowVelocity);
  r.highVelocity = Low8(p->HighVelocity);
  r.filterOutSysEx = Low8(p->FilterOutSysEx);
  r.filterOutMTC = Low8(p->FilterOutMTC);
  r.filterOutBeatClock = Low8(p->FilterOutBeatClock);
  r.filterOutTuneRequest = Low8(p->FilterOutTuneRequest);
  r.filterOutAllControls = Low8(p->FilterOutAllControls);
  r.noteNumber = EncodeTransform(p->NoteNumber, "noteNumber");
  r.velocity = EncodeTransform(p->Velocity, "velocity");
  r.keyPressure = EncodeTransform(p->KeyPressure, "keyPressure");
  r.channelPressure = EncodeTransform(p->ChannelPressure, "channelPressure");
  r.programChange = EncodeTransform(p->ProgramChange, "programChange");
  r.pitchBend = EncodeTransform(p->PitchBend, "pitchBend");
  for (int i = 0; i < kThruChannels; ++i) r.channelMap[i] = Low8(p->ChannelMap[i]);
  // Relies on the memset above: the endpoint arrays are filled only as far as the returned count.
  r.numSources = EncodeEndpoints(p->Sources, r.sources);
  r.numDestinations = EncodeEndpoints(p->Destinations, r.destinations);
  r.numControlTransforms = static_cast<UInt16>(controls);
  r.numMaps = static_cast<UInt16>(maps);
  DebugLog("numSources", static_cast<uint32_t>(r.numSources));
  DebugLog("numDestinations", static_cast<uint32_t>(r.numDestinations));
  DebugLog("numControlTransforms", static_cast<uint32_t>(r.numControlTransforms));
  DebugLog("numMaps", static_cast<uint32_t>(r.numMaps));
  // The fixed part is copied only now, after the four counts are set; a field assigned later would
  // not reach the buffer.
  memcpy(buffer, &r, kFixedSize);

  uint8_t* at = buffer + kFixedSize;
  for (REALobject entry : p->ControlTransforms) {
    const ThruControlTransformData* d = ControlData(entry);
    if (!d) continue;
    MIDIControlTransform c;
    // Clears any bytes the assignments below do not cover, so no stack contents end up in the
    // record.
    memset(&c, 0, sizeof c);
    c.controlType = static_cast<MIDITransformControlType>(Low8(d->ControlType));
    c.remappedControlType = static_cast<MIDITransformControlType>(Low8(d->RemappedControlType));
    c.controlNumber = Low16(d->ControlNumber);
    c.transform = static_cast<MIDITransformType>(Low16(d->Transform));
    c.param = static_cast<SInt16>(Low16(d->Parameter));
    memcpy(at, &c, kControlSize);
    at += kControlSize;
  }
  for (REALobject entry : p->Maps) {
    const ThruValueMapData* d = MapData(entry);
    if (!d) continue;
    for (int j = 0; j < kThruMapValues; ++j) at[j] = Low8(d->Value[j]);
    // The cursor moves only after an entry is written, which packs the maps directly behind the
    // control transforms.
    at += kMapSize;
  }

  CFDataRef data = CFDataCreate(kCFAllocatorDefault, buffer, static_cast<CFIndex>(size));
  // CFDataCreate made its own copy, so the buffer can go at once, even if the creation failed.
  free(buffer);
  return data;
}

REALobject MakeParamsObject(CFDataRef data) {
  TAG_MAIN_THREAD();
  DebugLog("MakeParamsObject", static_cast<const void*>(data));
  if (!data) return nullptr;
  const CFIndex length = CFDataGetLength(data);
  // The data is borrowed and not released here. A length that is not positive becomes 0, which
  // DecodeRecord refuses as shorter than the fixed part.
  return DecodeRecord(CFDataGetBytePtr(data), length > 0 ? static_cast<size_t>(length) : 0);
}

REALobject MakeParamsObjectFromBytes(const uint8_t* bytes, size_t length) {
  TAG_MAIN_THREAD();
  DebugLog("MakeParamsObject", static_cast<const void*>(bytes));
  return DecodeRecord(bytes, length);
}
