// One script that touches every subsystem, run under hosts and platforms that misbehave: a
// client, the setup walked, ports and endpoints, input, output, sysex, a thru connection and
// Find. What the script saw at each step is written down as text, so a fault shows as the steps
// whose text differs from a well-behaved run.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "host/host.h"
#include "support/fixture.h"

namespace faults {

// Step name -> what the script saw there.
using Outcome = std::map<std::string, std::string>;

// Runs the whole script on h (the plugin loaded, the default MIDI setup in place) and closes
// what it opened. Steps whose objects could not be made are recorded as "nil" and skipped; a
// script never touches a nil object.
Outcome RunScript(host::Host& h);

// The script's outcome on a well-behaved host and platform.
const Outcome& Baseline();

// Fails the test for every step whose text differs from expected, one line each.
void ExpectOutcome(const Outcome& actual, const Outcome& expected);
// The baseline with the named steps replaced.
Outcome BaselineWith(const Outcome& changes);

// The steps that change when no memory block can be made: each DataMemory read raises (raised
// times in all), the sysex step comes out as sysex says; everything else works.
Outcome NoMemoryBlocks(int raised, const char* sysex);

// Runs the main queue and the platform's threads dry: sysex sends finished, the receive thread
// idle, every hand-off raised (a few rounds, as the loopback device sends what it receives on).
void Settle(host::Host& h);

// A fixture whose host is built from options_, with the usual audits at the end. A host that
// cannot give references back (refused unlocks) is expected to keep them: leaksExpected_ then
// relaxes the reference audit to the host's violations only.
class FaultTest : public PluginTest {
 protected:
  host::Options HostOptions() override { return options_; }
  void SetUp() override;
  void TearDown() override;

  host::Options options_;
  bool leaksExpected_ = false;
};

}  // namespace faults
