// The demo's MIDI 2.0 part, made of the plugin's MIDI 2.0 classes as a script uses them: an event
// client, ports and virtual endpoints of a protocol, event lists, and the translation between
// the protocols that the system does on the way.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "midi_text.h"

namespace demo {

// The `ump` command (brief: the show's short section): a MIDI 2.0 source sends a note with a
// 16-bit velocity, a 32-bit controller and a pitch bend to a MIDI 1.0 port (scaled down) and a
// MIDI 2.0 port (as sent); then MIDI 1.0 bytes played into the loopback bus arrive at the MIDI 2.0
// port scaled up. False, with a line saying why, when a step failed.
bool ShowUmp(host::Host& h, bool brief);

// `send --protocol 2`: the messages as a MIDI 2.0 event list (translated by FromMIDI1Bytes) to
// the destination; what comes back is read by MIDI 2.0 ports. `monitor --protocol 2`: the
// messages played into "Bus 1", read by MIDI 2.0 ports for the given time (or until they are all
// there). Exit status as the demo's.
int SendProtocol2(host::Host& h, const std::string& to, const std::vector<Message>& messages);
int MonitorProtocol2(host::Host& h, const std::vector<Message>& messages, double seconds,
                     bool (*interrupted)());

}  // namespace demo
