// MidiPacketVKT: first cut, the record only; members follow.
#include "io/classes.h"
#include "midi/records.h"
#include "plugin/rb.h"

REALclassDefinition MidiPacketClass = ClassRecord("MidiPacketVKT", nullptr, 24, nullptr);
