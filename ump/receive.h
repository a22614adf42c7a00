// MIDI 2.0 input: from the platform's receive block to the script's ReadEvents handler, for input
// ports and virtual destinations of a protocol (ump/receive.cpp). The same shape as the packet
// lists' path in io/input.cpp, whose connection records it shares.
#pragma once

#include <cstdint>

#include "plugin/rb.h"
#include "plugin/sys_midi.h"

struct MidiObjectData;

// The instance record MidiEventPortVKT and MidiEventEndpointVKT add to MidiObjectData: the
// protocol of the port or endpoint the library made with one, and which one that was. Protocol
// reads it only while Handle still holds that platform object (not after Close, another port
// made into the object, or a Handle the script assigned).
struct EventProtocolData {
  int32_t protocol;
  uint32_t madeRef;
};
static_assert(sizeof(EventProtocolData) == 8, "declared as 8 bytes");

// [any] [returns borrowed]
EventProtocolData* PortProtocolData(REALobject port);
EventProtocolData* EndpointProtocolData(REALobject endpoint);
// [main] [no refs] Notes that the object's Handle now holds ref, made with protocol.
void NoteProtocol(EventProtocolData* d, MIDIObjectRef ref, int64_t protocol);
// [main] [no refs] The protocol of the platform object in Handle (of the object whose MIDI
// record is m), 0 when the library made none with a protocol there.
int64_t ProtocolInHandle(const EventProtocolData* d, const MidiObjectData* m);

// [receive] [borrows] The receive functions the client's blocks call. refCon: the port or
// destination endpoint object, not locked (its destructor disposes the platform object first);
// srcConnRefCon: for a port, the connection reference ConnectSource registered.
void EventPortReceive(const MIDIEventList* evtlist, void* refCon, void* srcConnRefCon);
void EventEndpointReceive(const MIDIEventList* evtlist, void* refCon, void* srcConnRefCon);
