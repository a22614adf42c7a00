// Class records of the MIDI object model, for the registration list and the client's event
// lookup (midi/notifications.cpp). Written [main] (registration rewrites them and the host writes
// the class data offset into them as it registers them); read [any] afterwards: MidiObjectClass's
// offset finds the instance record on the receive thread too (MidiData in midi/object.h).
#pragma once

#include "plugin/rb.h"

extern REALclassDefinition MidiObjectClass;
extern REALclassDefinition MidiEntityClass;
extern REALclassDefinition MidiDeviceClass;
extern REALclassDefinition MidiManagerClass;
