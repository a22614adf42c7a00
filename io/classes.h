// Class records of the input/output classes, for the registration list and the Read event's
// handler lookup (io/input.cpp). [main]: the host writes into them as it registers them.
#pragma once

#include "plugin/rb.h"

extern REALclassDefinition MIDISysexSendRequestClass;
extern REALclassDefinition MidiPacketClass;
extern REALclassDefinition MidiPacketListClass;
extern REALclassDefinition MidiEndpointClass;
extern REALclassDefinition MidiPortClass;
