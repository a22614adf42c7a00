// The class reference, its one-screen summary and the MIDI setup, as the demo prints them.
#pragma once

#include <string>

#include "host/host.h"

namespace demo {

// Every class the plugin registered, in registration order, with its members.
void PrintReference(host::Host& h, const std::string& pluginPath);
// One line per class with the number of members it declares, of each kind, and where to find
// the whole listing.
void PrintClassSummary(host::Host& h, const std::string& pluginPath);
// Devices, external devices, entities, sources and destinations, walked through a client. False,
// with a line saying why, when no client could be made or its Init failed.
bool PrintMidiSetup(host::Host& h);

}  // namespace demo
