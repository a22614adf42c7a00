// Class records of the thru-connection classes, for the registration list.
#pragma once

#include "plugin/rb.h"

extern REALclassDefinition MidiThruConnectionClass;
