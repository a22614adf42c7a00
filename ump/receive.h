// MIDI 2.0 input: from the platform's receive block to the script's ReadEvents handler, for input
// ports and virtual destinations of a protocol (ump/receive.cpp). The same shape as the packet
// lists' path in io/input.cpp, whose connection records it shares.
#pragma once

#include <cstdint>

#include "plugin/rb.h"
#include "plugin/sys_midi.h"

// The instance record MidiEventPortVKT and MidiEventEndpointVKT add to MidiObjectData: the
// protocol the port or endpoint was made with (0 before).
struct EventProtocolData {
  int64_t protocol;
};
static_assert(sizeof(EventProtocolData) == 8, "declared as 8 bytes");

// [any] [returns borrowed]
EventProtocolData* PortProtocolData(REALobject port);
EventProtocolData* EndpointProtocolData(REALobject endpoint);

// [receive] [borrows] The receive functions the client's blocks call. refCon: the port or
// destination endpoint object, not locked (its destructor disposes the platform object first);
// srcConnRefCon: for a port, the connection reference ConnectSource registered.
void EventPortReceive(const MIDIEventList* evtlist, void* refCon, void* srcConnRefCon);
void EventEndpointReceive(const MIDIEventList* evtlist, void* refCon, void* srcConnRefCon);
