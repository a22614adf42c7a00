// The demo's player parts: `demo play FILE`, and the short file the whole show builds, writes,
// reads back and plays. Both play to the loopback bus "Bus 1" through MidiFilePlayerVKT and print
// each message as it comes back, with the time it was due (its time stamp) and the time its Read
// event delivered it.
#pragma once

#include <string>

#include "host/host.h"

namespace demo {

// `demo play [--scale X] [--stamps] FILE`: 0, or 1 when a step failed (the file could not be
// read among them). With `stamps`, one line per message for programs to compare: its time stamp
// in nanoseconds after the first message's, and its bytes in hex.
int PlayFile(host::Host& h, const std::string& path, double tempoScale, bool stamps);

// The show's short file; false when a step failed.
bool ShowShortFile(host::Host& h);

}  // namespace demo
