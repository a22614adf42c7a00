// The player's class record, for the registration list. [main]: the host writes into it as it
// registers it.
#pragma once

#include "plugin/rb.h"

extern REALclassDefinition MidiFilePlayerClass;
