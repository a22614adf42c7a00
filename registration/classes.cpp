// The classes handed to the host, in registration order. At the top of the layers: it names the
// classes of every folder (plugin/ reads the list through kRegisteredClasses in plugin/rb.h).
#include "io/classes.h"

#include "midi/classes.h"
#include "plugin/rb.h"
#include "smf/objects.h"
#include "smf/player_class.h"
#include "thru/classes.h"
#include "ump/classes.h"

REALclassDefinition* const kRegisteredClasses[] = {
    &MIDISysexSendRequestClass,
    &MidiPacketClass,
    &MidiPacketListClass,
    &MidiThruConnectionValueMapClass,
    &MidiThruConnectionTransformClass,
    &MidiThruConnectionControlTransformClass,
    &MidiThruConnectionEndpointClass,
    &MidiThruConnectionParamsClass,
    &MidiThruConnectionClass,
    &MidiObjectClass,
    &MidiEntityClass,
    &MidiDeviceClass,
    &MidiEndpointClass,
    &MidiPortClass,
    &MidiManagerClass,
    &MidiUMPMessageClass,
    &MidiEventPacketClass,
    &MidiEventListClass,
    &MidiEventClientClass,
    &MidiEventPortClass,
    &MidiEventEndpointClass,
    &MidiFileClass,
    &MidiFileTrackClass,
    &MidiFileEventClass,
    &MidiFilePlayerClass,
};

const size_t kRegisteredClassCount = sizeof kRegisteredClasses / sizeof kRegisteredClasses[0];
