// MidiThruConnectionTransformVKT: first cut, the record only; members follow.
#include "midi/records.h"
#include "plugin/rb.h"
#include "thru/classes.h"

REALclassDefinition MidiThruConnectionTransformClass =
    ClassRecord("MidiThruConnectionTransformVKT", nullptr, 16, nullptr);
