// The plugin's thru record decoder with arbitrary bytes of arbitrary length. The decoder must
// refuse a record shorter than its counts say and never read past it; a record it takes must come
// back field by field in the parameter set, and encoded again it must give the same record (with
// version, reserved bytes and unused endpoint entries cleared) whenever it fits a parameter set.
// Every run ends with the host's audits: no violation, no live object, no live CF object.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "check.h"
#include "host/host.h"
#include "midi/object.h"
#include "pf/control.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "thru/params.h"

using fuzz::Expect;
using fuzz::Fail;

namespace {

constexpr size_t kFixed = sizeof(MIDIThruConnectionParams);

host::Host& TheHost() {
  static host::Host* h = [] {
    auto* made = new host::Host();
    if (!made->LoadLinked(&REALPluginMain)) Fail("the plugin did not load");
    pf::CaptureLog(true);
    return made;
  }();
  return *h;
}

void CheckTransform(REALobject field, const MIDITransform& t, const char* name) {
  const ThruTransformData* d = TransformData(field);
  if (t.transform == 0 && t.param == 0) {
    Expect(field == nullptr, name);
    return;
  }
  Expect(d != nullptr, name);
  Expect(d->Transform == t.transform && d->Parameter == t.param, name, d->Transform, d->Parameter);
}

void CheckEndpoints(UInt32 count, const MIDIThruConnectionEndpoint* entries, int64_t countField,
                    REALobject const* objects) {
  Expect(countField == static_cast<int32_t>(count), "endpoint count", countField, count);
  const int64_t n = countField < 0 ? 0 : countField < kThruEndpoints ? countField : kThruEndpoints;
  for (int64_t i = 0; i < kThruEndpoints; ++i) {
    const ThruEndpointData* e = TEndpointData(objects[i]);
    if (i >= n) {
      Expect(objects[i] == nullptr, "endpoint entry beyond the count", i);
      continue;
    }
    Expect(e != nullptr, "endpoint entry", i);
    Expect(e->UniqueID == entries[i].uniqueID, "unique ID", e->UniqueID, entries[i].uniqueID);
    const MidiObjectData* endpoint = MidiData(e->Endpoint);
    if (entries[i].endpointRef == 0) {
      Expect(endpoint == nullptr, "endpoint for reference 0", i);
    } else {
      Expect(endpoint != nullptr && HandleRef(endpoint) == entries[i].endpointRef,
             "endpoint reference", i, entries[i].endpointRef);
      Expect(endpoint->OwnsEndpoint == 0, "a named endpoint is not owned", i);
    }
  }
}

// The decoded set against the record it came from.
void CheckDecoded(const ThruParamsData& p, const MIDIThruConnectionParams& r,
                  const uint8_t* bytes) {
  for (int i = 0; i < kThruChannels; ++i)
    Expect(p.ChannelMap[i] == r.channelMap[i], "channel map", i, p.ChannelMap[i]);
  Expect(p.LowNote == r.lowNote && p.HighNote == r.highNote, "note range");
  Expect(p.LowVelocity == r.lowVelocity && p.HighVelocity == r.highVelocity, "velocity range");
  Expect(p.FilterOutSysEx == r.filterOutSysEx && p.FilterOutMTC == r.filterOutMTC &&
             p.FilterOutBeatClock == r.filterOutBeatClock &&
             p.FilterOutTuneRequest == r.filterOutTuneRequest &&
             p.FilterOutAllControls == r.filterOutAllControls,
         "filters");
  CheckTransform(p.NoteNumber, r.noteNumber, "noteNumber");
  CheckTransform(p.Velocity, r.velocity, "velocity");
  CheckTransform(p.KeyPressure, r.keyPressure, "keyPressure");
  CheckTransform(p.ChannelPressure, r.channelPressure, "channelPressure");
  CheckTransform(p.ProgramChange, r.programChange, "programChange");
  CheckTransform(p.PitchBend, r.pitchBend, "pitchBend");
  CheckEndpoints(r.numSources, r.sources, p.SourcesCount, p.Sources);
  CheckEndpoints(r.numDestinations, r.destinations, p.DestinationsCount, p.Destinations);

  Expect(p.ControlTransformsCount == r.numControlTransforms, "control transform count");
  const uint8_t* entry = bytes + kFixed;
  for (int i = 0; i < kThruControlEntries; ++i) {
    const ThruControlTransformData* d = ControlData(p.ControlTransforms[i]);
    if (i >= r.numControlTransforms) {
      Expect(d == nullptr, "control transform beyond the count", i);
      continue;
    }
    Expect(d != nullptr, "control transform", i);
    MIDIControlTransform c;
    memcpy(&c, entry + sizeof c * i, sizeof c);
    Expect(d->ControlType == c.controlType && d->RemappedControlType == c.remappedControlType &&
               d->ControlNumber == c.controlNumber && d->Transform == c.transform &&
               d->Parameter == c.param,
           "control transform fields", i);
  }
  Expect(p.MapsCount == r.numMaps, "map count");
  // The maps follow every control transform of the record, represented or not.
  const uint8_t* map = entry + sizeof(MIDIControlTransform) * r.numControlTransforms;
  for (int i = 0; i < kThruMapEntries; ++i) {
    const ThruValueMapData* d = MapData(p.Maps[i]);
    if (i >= r.numMaps) {
      Expect(d == nullptr, "map beyond the count", i);
      continue;
    }
    Expect(d != nullptr, "map", i);
    for (int j = 0; j < kThruMapValues; ++j)
      Expect(d->Value[j] == map[sizeof(MIDIValueMap) * i + j], "map value", i, j);
  }
}

// Encodes the set again: the size follows the entries the set holds, and a record that fits a
// parameter set comes back as it went in, but for what encoding always writes as 0.
void CheckEncoded(REALobject params, const MIDIThruConnectionParams& r, const uint8_t* bytes) {
  const size_t controls = r.numControlTransforms < kThruControlEntries
                              ? r.numControlTransforms
                              : static_cast<size_t>(kThruControlEntries);
  const size_t maps =
      r.numMaps < kThruMapEntries ? r.numMaps : static_cast<size_t>(kThruMapEntries);
  const size_t size =
      kFixed + sizeof(MIDIControlTransform) * controls + sizeof(MIDIValueMap) * maps;
  CFDataRef data = CreateData(params);
  Expect(data != nullptr, "no data object");
  Expect(static_cast<size_t>(CFDataGetLength(data)) == size, "encoded size",
         static_cast<long>(CFDataGetLength(data)), static_cast<long>(size));
  const bool fits = r.numSources <= kThruEndpoints && r.numDestinations <= kThruEndpoints &&
                    r.numControlTransforms <= kThruControlEntries && r.numMaps <= kThruMapEntries;
  if (fits) {
    std::vector<uint8_t> want(bytes, bytes + size);
    MIDIThruConnectionParams w;
    memcpy(&w, want.data(), kFixed);
    w.version = 0;
    memset(w.reserved2, 0, sizeof w.reserved2);
    memset(w.reserved3, 0, sizeof w.reserved3);
    for (UInt32 i = r.numSources; i < kThruEndpoints; ++i) w.sources[i] = {};
    for (UInt32 i = r.numDestinations; i < kThruEndpoints; ++i) w.destinations[i] = {};
    memcpy(want.data(), &w, kFixed);
    const uint8_t* got = CFDataGetBytePtr(data);
    for (size_t i = 0; i < size; ++i)
      Expect(got[i] == want[i], "re-encoded byte", static_cast<long>(i), got[i]);
  }
  CFRelease(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = TheHost();
  const long cfBefore = pf::LiveCFObjects();
  // Odd lengths also run the debug log, to reach its formatting of every traced value.
  DebuggingEnabled = size % 2;

  REALobject params = MakeParamsObjectFromBytes(data, size);
  MIDIThruConnectionParams r;
  memset(&r, 0, sizeof r);
  size_t needed = kFixed;
  if (size >= kFixed) {
    memcpy(&r, data, kFixed);
    needed +=
        sizeof(MIDIControlTransform) * r.numControlTransforms + sizeof(MIDIValueMap) * r.numMaps;
  }
  if (size < needed) {
    Expect(params == nullptr, "a short record was taken", static_cast<long>(size),
           static_cast<long>(needed));
  } else {
    Expect(params != nullptr, "a whole record was refused", static_cast<long>(size));
    const ThruParamsData* p = ParamsData(params);
    Expect(p != nullptr, "not a parameter set");
    CheckDecoded(*p, r, data);
    CheckEncoded(params, r, data);
    REALUnlockObject(params);
  }

  // The same bytes as the platform hands them out, in a data object, take the same way.
  CFDataRef wrapped = CFDataCreate(kCFAllocatorDefault, data, static_cast<CFIndex>(size));
  Expect(wrapped != nullptr, "no data object for the input");
  REALobject fromData = MakeParamsObject(wrapped);
  Expect((fromData != nullptr) == (size >= needed), "data object decoded otherwise than bytes");
  if (fromData) REALUnlockObject(fromData);
  CFRelease(wrapped);
  Expect(MakeParamsObject(nullptr) == nullptr, "a parameter set from no data object");

  DebuggingEnabled = 0;
  pf::TakeLog();
  h.RunPending();
  const std::vector<std::string> violations = h.Violations();
  if (!violations.empty()) Fail(violations.front().c_str());
  Expect(h.LiveObjects() == 0, "objects left alive", static_cast<long>(h.LiveObjects()));
  Expect(h.LiveStrings() == 0, "strings left alive", static_cast<long>(h.LiveStrings()));
  Expect(pf::LiveCFObjects() == cfBefore, "CF objects left alive", pf::LiveCFObjects(), cfBefore);
  return 0;
}
