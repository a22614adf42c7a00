// The demo's thru connection, made, used, found again and removed as a script does it.
#pragma once

#include "host/host.h"

namespace demo {

// From the loopback bus "Bus 1" to the virtual destination "demo in": channel 1 moves to
// channel 10, notes go up an octave and velocities are scaled by 0.75. Prints what was sent next
// to what arrived, then the parameters of the connection found by its owner id. False when a
// step failed (each failure is printed).
bool ShowThru(host::Host& h);

}  // namespace demo
