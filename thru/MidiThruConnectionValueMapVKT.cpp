// MidiThruConnectionValueMapVKT: first cut, the record only; members follow.
#include "midi/records.h"
#include "plugin/rb.h"
#include "thru/classes.h"

REALclassDefinition MidiThruConnectionValueMapClass =
    ClassRecord("MidiThruConnectionValueMapVKT", nullptr, 1024, nullptr);
