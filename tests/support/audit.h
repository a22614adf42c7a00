// The audit every test ends with, whichever fixture runs it: the simulated host's rules (no host
// function off the main thread, no reference used after release), and nothing of the plugin's
// left alive: host objects and strings, CoreFoundation objects, platform MIDI objects (clients,
// ports, virtual endpoints, thru connections), each against what was alive when the test began.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"

namespace audit {

struct Counts {
  int64_t objects = 0;  // live host objects
  int64_t strings = 0;  // live host strings
  long cf = 0;          // live CoreFoundation objects (not the immortal constants)
  size_t platform = 0;  // live platform MIDI objects made by clients
};

// What is alive now; h may be null before the host exists (no host objects or strings then).
Counts Now(const host::Host* h);

// What a faulty host may keep: with it, host objects and strings and the CoreFoundation objects
// wrappers hold are not held to the baseline (a host that cannot take a reference back keeps it
// on purpose); violations and platform MIDI objects still are.
enum class HostCounts { Checked, KeptByTheHost };

// Runs the main queue dry, then expects no host violation and every count as at before; where
// begins each failure message.
void ExpectCleanEnd(host::Host& h, const Counts& before, const std::string& where = "",
                    HostCounts hostCounts = HostCounts::Checked);

}  // namespace audit
