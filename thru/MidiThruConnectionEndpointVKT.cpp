// MidiThruConnectionEndpointVKT: first cut, the record only; members follow.
#include "midi/records.h"
#include "plugin/rb.h"
#include "thru/classes.h"

REALclassDefinition MidiThruConnectionEndpointClass =
    ClassRecord("MidiThruConnectionEndpointVKT", nullptr, 24, nullptr);
