// Input: everything between the platform calling a read procedure and the script's Read handler
// returning, for input ports and virtual destinations alike (io/input.cpp, read top to bottom in
// the order a list travels). The port and endpoint classes keep their members and call in here.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "io/client_io.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

struct MidiObjectData;

// [receive] [borrows] The read procedures that CreatePortInto and CreateDestinationInto hand to
// the platform. readProcRefCon: the port or destination endpoint object, not locked (its
// destructor disposes the platform object first); srcConnRefCon: for a port, the connection
// reference ConnectSource registered.
void myMIDIReadProcPort(const MIDIPacketList* pktlist, void* readProcRefCon, void* srcConnRefCon);
void myMIDIReadProcEndpoint(const MIDIPacketList* pktlist, void* readProcRefCon,
                            void* srcConnRefCon);

// [main] [releases kept] Empties a target before a new port or destination goes into it: the
// platform object it holds is disposed (DisposeMidiObject, of kind) only when this library made
// it (owned), and forgotten in every case. The dispose status goes to statusTo when not null.
void ReleaseTarget(MidiObjectData* target, uint8_t owned, Disposal kind, const char* disposeLog,
                   MidiObjectData* statusTo);

// ---- The hand-off record

// The read hand-off record: one zero-filled 24-byte block per packet list received, made on the
// receive thread and freed on the main thread.
struct ReadRecord {
  REALobject object;     // the port or destination endpoint that receives the event; not locked
  void* connection;      // the connection reference the platform passed, unchanged; null for
                         // an input port's list when it named no connection slot of ours
  MIDIPacketList* list;  // the copy (one block), or null when no memory was left for it
};
static_assert(sizeof(ReadRecord) == 24, "three words");

// [main] Frees a read record and its copy at the end of the main-thread half, whatever the
// handler did.
struct ReadRecordGuard {
  ReadRecord* record;
  ~ReadRecordGuard() {
    TAG_MAIN_THREAD();
    free(record->list);
    free(record);
  }
};

// [receive] [no refs] The receive-thread half shared by both read procedures: the record and the
// copy, the only two allocations of the path; null when no record could be made (the list is
// then dropped). The caller frees it, or hands it on with RunOnMainThread<its main-thread half>.
ReadRecord* MakeReadRecord(REALobject object, void* connection, const MIDIPacketList* list);

// [any] [no refs] A deep copy of a platform list in one malloc'd block (the caller frees it), or
// null for a null list or when no memory is left.
MIDIPacketList* CopyPacketList(const MIDIPacketList* list);

// [main] [returns +1] [raises] A new MidiPacketListVKT of new MidiPacketVKT objects, or nil for a
// null or empty list (each packet's data is a new host string, whose making may raise).
REALobject MakeMyPacketList(const MIDIPacketList* list);

// ---- A port's native callback (the members SetCallback and Close)

// [main] [keeps +1 unless nil] [releases kept when one was set] Installs address and reference as
// the port's native callback, called on the receive thread before each list is copied; gives
// back the previous reference once no callback uses it. A reference the host cannot lock is not
// installed.
void InstallNativeCallback(MidiObjectData* port, int64_t address, REALobject reference);
// [main] [releases kept] Clears the callback reference (the address stays) and gives back the lock
// the port held on it.
void RemoveNativeCallback(MidiObjectData* port);

// ---- Connection records and their lifetime

// An input port's connection records end with the connection, whatever ends it, so a long-lived
// port keeps no more than the sources it is connected to now (and the lists that still wait): the
// script (DisconnectSource, Close, the port's end), the library's disposal of a port, a virtual
// source or a client (DisposeMidiObject, whatever member disposes), or a source that went away
// without a word to the port: a device removed, another program's virtual source disposed, the
// setup rebuilt. Those are found by EndConnectionsToGoneSources, which every ConnectSource runs
// and which PortsHearSetupChange posts to the main queue.
//
// Each function below may give back endpoint objects the records held, last: that can run any
// destructor.

// [main] [keeps +1 when connected] [releases kept] ConnectSource after its trace and Lasterror -1,
// with the platform port and source (both not 0): registers a connection record that holds one lock
// on the source object while connected and while lists that name it wait; the status goes to the
// port's Lasterror. First ends the connections to sources that have gone, and a record this one
// replaces ends.
void ConnectPortSource(REALobject port, REALobject source, MIDIPortRef portRef,
                       MIDIEndpointRef sourceRef);
// [main] [releases kept] DisconnectSource after its trace and Lasterror -1: the platform call, its
// status into the port's Lasterror, and the record's end when the platform no longer has the
// connection.
void DisconnectPortSource(REALobject port, MIDIPortRef portRef, MIDIEndpointRef sourceRef);
// [main] [releases kept] Close: ends every connection the port object made (their references go
// once no queued list needs them), also for a port whose Handle the script cleared.
void EndConnectionsOfPort(REALobject port);
// [main] [releases kept] The port's destructor, after Close: no record names it as owner any more.
void ForgetPortOwner(REALobject port);
// [main] [releases kept] Connections to sources the platform no longer finds end, on both sides.
void EndConnectionsToGoneSources();

// ---- The same connection records for input of another kind (event lists, ump/)
// The platform passes an input port's receive block the connection reference ConnectSource
// registered, as it passes it to a read procedure; a list that names it keeps the source
// endpoint object alive until it has been raised, as a packet list does.

// [receive] [no refs] Counts one more list on the connection slot srcConnRefCon names; returns
// what the hand-off record keeps for it, null when it names no slot (the list is then raised
// with a nil endpoint, as is one whose connection has ended by the time it is raised).
void* CountConnectionList(void* srcConnRefCon);
// [receive] [no refs] A list counted but dropped (no memory for its record): the count goes back;
// the main thread gives the endpoint back at its next sweep.
void UncountConnectionList(void* counted);
// [main] [returns borrowed] The source endpoint object of a counted list's connection, held until
// ConnectionListDone; nil when that connection has ended and left its slot.
REALobject CountedConnectionEndpoint(void* counted);
// [main] [gives back] The counted list has been raised: it is settled, and the record is
// retired once its connection is over; giving its endpoint back is the very last step.
void ConnectionListDone(void* counted);
