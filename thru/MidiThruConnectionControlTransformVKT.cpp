// MidiThruConnectionControlTransformVKT: one controller transform. Plain values, read and written
// by the host itself.
#include <cstddef>

#include "midi/records.h"
#include "plugin/rb.h"
#include "thru/classes.h"
#include "thru/params.h"

namespace {

// Registration order differs from the order of the fields.
REALproperty MidiThruConnectionControlTransformProperties[] = {
    FieldProperty("Transform", "Integer", offsetof(ThruControlTransformData, Transform)),
    FieldProperty("Parameter", "Integer", offsetof(ThruControlTransformData, Parameter)),
    FieldProperty("ControlType", "Integer", offsetof(ThruControlTransformData, ControlType)),
    FieldProperty("RemappedControlType", "Integer",
                  offsetof(ThruControlTransformData, RemappedControlType)),
    FieldProperty("ControlNumber", "Integer", offsetof(ThruControlTransformData, ControlNumber)),
};

}  // namespace

REALclassDefinition MidiThruConnectionControlTransformClass = [] {
  REALclassDefinition c = ClassRecord("MidiThruConnectionControlTransformVKT", nullptr,
                                      sizeof(ThruControlTransformData), nullptr);
  c.properties = MidiThruConnectionControlTransformProperties;
  c.propertyCount = RecordCount(MidiThruConnectionControlTransformProperties);
  return c;
}();
