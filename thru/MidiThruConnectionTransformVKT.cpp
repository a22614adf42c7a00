// MidiThruConnectionTransformVKT: one transform (kind and parameter) for one kind of channel
// message. Plain values, read and written by the host itself.
#include <cstddef>

#include "midi/records.h"
#include "plugin/rb.h"
#include "thru/classes.h"
#include "thru/params.h"

namespace {

REALproperty MidiThruConnectionTransformProperties[] = {
    FieldProperty("Transform", "Integer", offsetof(ThruTransformData, Transform)),
    FieldProperty("Parameter", "Integer", offsetof(ThruTransformData, Parameter)),
};

}  // namespace

REALclassDefinition MidiThruConnectionTransformClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiThruConnectionTransformVKT", nullptr, sizeof(ThruTransformData), nullptr);
  c.properties = MidiThruConnectionTransformProperties;
  c.propertyCount = RecordCount(MidiThruConnectionTransformProperties);
  return c;
}();
