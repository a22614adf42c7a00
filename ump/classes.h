// Class records of the MIDI 2.0 classes, for the registration list and the ReadEvents event's
// handler lookup (ump/receive.cpp). [main]: the host writes into them as it registers them.
#pragma once

#include "plugin/rb.h"

extern REALclassDefinition MidiUMPMessageClass;
extern REALclassDefinition MidiEventPacketClass;
extern REALclassDefinition MidiEventListClass;
extern REALclassDefinition MidiEventClientClass;
extern REALclassDefinition MidiEventPortClass;
extern REALclassDefinition MidiEventEndpointClass;
