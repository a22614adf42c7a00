// The class reference and the MIDI setup, as the demo prints them.
#pragma once

#include <string>

#include "host/host.h"

namespace demo {

// Every class the plugin registered, in registration order, with its members.
void PrintReference(host::Host& h, const std::string& pluginPath);
// Devices, external devices, entities, sources and destinations, walked through a client.
void PrintMidiSetup(host::Host& h);

}  // namespace demo
