// Read procedures handed to the platform for input ports and virtual destinations. The platform
// calls them on its receive thread with the port or endpoint host object as readProcRefCon.
#pragma once

#include "plugin/sys_midi.h"

void myMIDIReadProcPort(const MIDIPacketList* pktlist, void* readProcRefCon, void* srcConnRefCon);
void myMIDIReadProcEndpoint(const MIDIPacketList* pktlist, void* readProcRefCon,
                            void* srcConnRefCon);
