// Class records of the input/output classes, for the registration list.
#pragma once

#include "plugin/rb.h"

extern REALclassDefinition MIDISysexSendRequestClass;
extern REALclassDefinition MidiPacketClass;
extern REALclassDefinition MidiPacketListClass;
extern REALclassDefinition MidiEndpointClass;
extern REALclassDefinition MidiPortClass;
