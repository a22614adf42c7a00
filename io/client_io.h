// The one way up from the object model into input/output. The client class lives in midi/ with
// the other platform objects, yet its members create ports and virtual destinations (whose whole
// life, with their input, is io/'s), send (io/output.cpp), dispose what input goes through, and
// hear setup changes that end input connections. midi/MidiClientVKT.cpp, midi/notifications.cpp
// and midi/contexts.cpp include this header and nothing else of io/; keep it to what they need.
#pragma once

#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "plugin/sys_midi.h"

struct MidiObjectData;

// What DisposeMidiObject disposes.
enum class Disposal { Port, Endpoint, Client };

// [main] [releases kept] The one way the library disposes a platform port, virtual endpoint or
// client, so that no path forgets the input connections that go with it: the platform call, its
// status into statusTo (when not null), and when it succeeded the object's context forgotten and
// the connections it ended ended here too (a port's, a virtual source's; for a client, those of
// its ports and of its virtual sources). Endpoint objects the connections held are given back
// last: that can run any destructor. Returns the platform's status.
OSStatus DisposeMidiObject(MIDIObjectRef ref, Disposal kind, MidiObjectData* statusTo);

// [main] [releases kept] CreateInputPort (input) or CreateOutputPort after the member's trace and
// Lasterror -1, with a name, a target object and a client with a Handle: the port the target held
// goes first (disposed when this library made it), then the new port goes into the target; the
// creation's status into the client's Lasterror. An output port reports the earlier port's
// disposal in the target's Lasterror.
void CreatePortInto(MidiObjectData* client, CFStringRef name, REALobject target, bool input);
// [main] [releases kept] CreateDestination, as CreatePortInto: the endpoint the target held goes
// first (disposed when this library made it), then the new virtual destination goes into it.
void CreateDestinationInto(MidiObjectData* client, CFStringRef name, REALobject target);

// [main] [no refs] A source may have gone with a setup change: posts the check that ends input
// connections to gone sources (posted, so that nothing it gives back ends objects under the
// client's notification callback).
void PortsHearSetupChange();

// [main] [borrows] Send's path after the member's trace and Lasterror -1: the script's list
// through port to endpoint, the status into client's Lasterror (nothing stored for a nil port or
// endpoint, or a list that gives nothing to send).
void SendPackets(MidiObjectData* client, REALobject port, REALobject endpoint, REALobject packets);
