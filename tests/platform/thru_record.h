// Builds thru connection parameter records for the stand-in's tests: the fixed part as the
// platform's initialiser leaves it (channels unchanged, every note), then the control transforms
// and value maps, laid out as the platform reads them.
#pragma once

#include <cstring>
#include <vector>

#include "pf/cf.h"
#include "pf/coremidi.h"

namespace midi_test {

inline MIDIControlTransform Ctl(int type, int number, int transform, int param, int remapType = 0) {
  MIDIControlTransform c;
  c.controlType = static_cast<MIDITransformControlType>(type);
  c.remappedControlType = static_cast<MIDITransformControlType>(remapType);
  c.controlNumber = static_cast<UInt16>(number);
  c.transform = static_cast<MIDITransformType>(transform);
  c.param = static_cast<SInt16>(param);
  return c;
}

inline MIDITransform Tr(int transform, int param) {
  MIDITransform t;
  t.transform = static_cast<MIDITransformType>(transform);
  t.param = static_cast<SInt16>(param);
  return t;
}

struct ThruRecord {
  ThruRecord() { MIDIThruConnectionParamsInitialize(&p); }
  ThruRecord& Source(MIDIEndpointRef ref, MIDIUniqueID uid = 0) {
    p.sources[p.numSources++] = {ref, uid};
    return *this;
  }
  ThruRecord& Destination(MIDIEndpointRef ref, MIDIUniqueID uid = 0) {
    p.destinations[p.numDestinations++] = {ref, uid};
    return *this;
  }
  ThruRecord& Control(MIDIControlTransform c) {
    controls.push_back(c);
    return *this;
  }
  // Map i: value j = f(j).
  template <class F>
  ThruRecord& Map(F f) {
    MIDIValueMap m;
    for (int j = 0; j < 128; ++j) m.value[j] = static_cast<UInt8>(f(j));
    maps.push_back(m);
    return *this;
  }
  // The record's bytes; the counts follow the entries.
  std::vector<UInt8> Bytes() const {
    MIDIThruConnectionParams f = p;
    f.numControlTransforms = static_cast<UInt16>(controls.size());
    f.numMaps = static_cast<UInt16>(maps.size());
    std::vector<UInt8> b(sizeof f + 8 * controls.size() + 128 * maps.size());
    std::memcpy(b.data(), &f, sizeof f);
    if (!controls.empty()) std::memcpy(b.data() + sizeof f, controls.data(), 8 * controls.size());
    if (!maps.empty())
      std::memcpy(b.data() + sizeof f + 8 * controls.size(), maps.data(), 128 * maps.size());
    return b;
  }

  MIDIThruConnectionParams p;
  std::vector<MIDIControlTransform> controls;
  std::vector<MIDIValueMap> maps;
};

// A CFData the test owns for one scope.
struct Data {
  explicit Data(const std::vector<UInt8>& b)
      : ref(CFDataCreate(nullptr, b.data(), static_cast<CFIndex>(b.size()))) {}
  explicit Data(const ThruRecord& r) : Data(r.Bytes()) {}
  ~Data() { CFRelease(ref); }
  operator CFDataRef() const { return ref; }
  Data(const Data&) = delete;
  Data& operator=(const Data&) = delete;
  CFDataRef ref;
};

}  // namespace midi_test
