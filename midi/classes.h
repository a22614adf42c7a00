// Class records of the MIDI object model, for the registration list.
#pragma once

#include "plugin/rb.h"

extern REALclassDefinition MidiObjectClass;
extern REALclassDefinition MidiEntityClass;
extern REALclassDefinition MidiDeviceClass;
extern REALclassDefinition MidiManagerClass;
