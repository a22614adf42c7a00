// MidiThruConnectionControlTransformVKT: first cut, the record only; members follow.
#include "midi/records.h"
#include "plugin/rb.h"
#include "thru/classes.h"

REALclassDefinition MidiThruConnectionControlTransformClass =
    ClassRecord("MidiThruConnectionControlTransformVKT", nullptr, 48, nullptr);
