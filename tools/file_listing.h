// The demo's file command: a Standard MIDI File's tracks and events, through the plugin's file
// classes.
#pragma once

#include <string>

#include "host/host.h"

namespace demo {

// Loads the file at `path` with MidiFileVKT.Load and lists it: the header, then each track with
// its events (tick, seconds, what each is). `machine`: one line per event ("event TRACK TICK
// SECONDS HEX", the bytes as the file holds them), one per track end ("end TRACK TICK"), then
// whether Write and Read give the same events back. 0, or 1 when the file cannot be loaded or a
// step failed.
int ListFile(host::Host& h, const std::string& path, bool machine);

}  // namespace demo
