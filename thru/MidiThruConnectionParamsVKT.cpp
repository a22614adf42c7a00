// MidiThruConnectionParamsVKT: first cut, the record only; members follow.
#include "midi/records.h"
#include "plugin/rb.h"
#include "thru/classes.h"

REALclassDefinition MidiThruConnectionParamsClass =
    ClassRecord("MidiThruConnectionParamsVKT", nullptr, 672, nullptr);
