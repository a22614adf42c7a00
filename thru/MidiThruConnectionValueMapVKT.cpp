// MidiThruConnectionValueMapVKT: a table of 128 byte values. A bad index reads -1 and is ignored
// on assignment, without exception.
#include <cstdint>

#include "midi/records.h"
#include "plugin/rb.h"
#include "thru/classes.h"
#include "thru/params.h"

namespace {

// Negative indexes are above 127 when taken as unsigned.
bool ValidValueIndex(int64_t index) {
  return static_cast<uint64_t>(index) < static_cast<uint64_t>(kThruMapValues);
}

int64_t RBGetValue(REALobject self, int64_t index) {
  if (!ValidValueIndex(index)) return -1;
  return MapData(self)->Value[index];
}

void RBSetValue(REALobject self, int64_t index, int64_t value) {
  if (!ValidValueIndex(index)) return;
  MapData(self)->Value[index] = static_cast<int64_t>(static_cast<uint64_t>(value) & 0xFF);
}

REALmethodDefinition MidiThruConnectionValueMapMethods[] = {
    MethodRecord(RBFunction(RBGetValue), RBFunction(RBSetValue),
                 "Value(index as integer) as integer"),
};

}  // namespace

REALclassDefinition MidiThruConnectionValueMapClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiThruConnectionValueMapVKT", nullptr, sizeof(ThruValueMapData), nullptr);
  c.methods = MidiThruConnectionValueMapMethods;
  c.methodCount = RecordCount(MidiThruConnectionValueMapMethods);
  return c;
}();
