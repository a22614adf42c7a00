// Conversion between packet list objects and the platform's packed packet list.
#pragma once

#include "plugin/rb.h"
#include "plugin/sys_midi.h"

// A new platform list (calloc'd; the caller frees it) from a MidiPacketListVKT, or null for nil
// or when no memory is left. Main thread.
MIDIPacketList* MakeMIDIPacketList(REALobject list);
// A deep copy of a platform list in one calloc'd block (the caller frees it), or null. Receive
// thread: touches no host object.
MIDIPacketList* CopyPacketList(const MIDIPacketList* list);
// A new MidiPacketListVKT (one reference for the caller) of new MidiPacketVKT objects, or nil for
// a null or empty list. Main thread.
REALobject MakeMyPacketList(const MIDIPacketList* list);
