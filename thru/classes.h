// Class records of the thru-connection classes, for the registration list. Written [main]
// (registration and the host's class data offset), read [main] only.
#pragma once

#include "plugin/rb.h"

extern REALclassDefinition MidiThruConnectionValueMapClass;
extern REALclassDefinition MidiThruConnectionTransformClass;
extern REALclassDefinition MidiThruConnectionControlTransformClass;
extern REALclassDefinition MidiThruConnectionEndpointClass;
extern REALclassDefinition MidiThruConnectionParamsClass;
extern REALclassDefinition MidiThruConnectionClass;
