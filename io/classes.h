// Class records of the input/output classes, for the registration list and the Read event's
// handler lookup (io/input.cpp). Written [main] (registration rewrites them and the host writes
// the class data offset into them as it registers them); read [any] afterwards: the packet and
// list records are found through their offsets wherever a list is read.
#pragma once

#include "plugin/rb.h"

extern REALclassDefinition MIDISysexSendRequestClass;
extern REALclassDefinition MidiPacketClass;
extern REALclassDefinition MidiPacketListClass;
extern REALclassDefinition MidiEndpointClass;
extern REALclassDefinition MidiPortClass;
