// MidiPacketListVKT: first cut, the record only; members follow.
#include "io/classes.h"
#include "midi/records.h"
#include "plugin/rb.h"

REALclassDefinition MidiPacketListClass = ClassRecord("MidiPacketListVKT", nullptr, 16, nullptr);
