// Class records of the MIDI object model, for the registration list and the client's event
// lookup (midi/notifications.cpp). [main]: the host writes into them as it registers them.
#pragma once

#include "plugin/rb.h"

extern REALclassDefinition MidiObjectClass;
extern REALclassDefinition MidiEntityClass;
extern REALclassDefinition MidiDeviceClass;
extern REALclassDefinition MidiManagerClass;
