// The one way up from the object model into input/output. The client class lives in midi/ with
// the other platform objects, yet its members create input ports and virtual destinations (which
// the platform gives a read procedure of io/input.cpp), send (io/output.cpp), and hear setup
// changes that end input connections. midi/MidiClientVKT.cpp and midi/notifications.cpp include
// this header and nothing else of io/; keep it to what they need.
#pragma once

#include "plugin/rb.h"
#include "plugin/sys_midi.h"

struct MidiObjectData;

// [receive] [borrows] The read procedures CreateInputPort and CreateDestination hand to the
// platform. readProcRefCon: the port or destination endpoint object, not locked (its destructor
// disposes the platform object first); srcConnRefCon: for a port, the connection reference
// ConnectSource registered.
void myMIDIReadProcPort(const MIDIPacketList* pktlist, void* readProcRefCon, void* srcConnRefCon);
void myMIDIReadProcEndpoint(const MIDIPacketList* pktlist, void* readProcRefCon,
                            void* srcConnRefCon);

// [main] [no refs] A source may have gone with a setup change: posts the check that ends input
// connections to gone sources (posted, so that nothing it gives back ends objects under the
// client's notification callback).
void PortsHearSetupChange();

// [main] [borrows] Send's path after the member's trace and Lasterror -1: the script's list
// through port to endpoint, the status into client's Lasterror (nothing stored for a nil port or
// endpoint, or a list that gives nothing to send).
void SendPackets(MidiObjectData* client, REALobject port, REALobject endpoint, REALobject packets);
