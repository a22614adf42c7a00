// Read procedures handed to the platform for input ports and virtual destinations, and the
// delivery they share. The platform calls a read procedure on its receive thread with the port or
// endpoint host object as readProcRefCon; the procedure copies the list into a read record and
// hands it to the main thread, where the object's Read event is raised.
#pragma once

#include <cstdlib>

#include "plugin/rb.h"
#include "plugin/sys_midi.h"

void myMIDIReadProcPort(const MIDIPacketList* pktlist, void* readProcRefCon, void* srcConnRefCon);
void myMIDIReadProcEndpoint(const MIDIPacketList* pktlist, void* readProcRefCon,
                            void* srcConnRefCon);

// The read hand-off record: one zero-filled 24-byte block per packet list received.
struct ReadRecord {
  REALobject object;     // the port or destination endpoint that receives the event; not locked
  void* connection;      // the connection reference the platform passed, unchanged; null for
                         // an input port's list when it named no connection that is still on
  MIDIPacketList* list;  // the copy (one block), or null when no memory was left for it
};
static_assert(sizeof(ReadRecord) == 24, "three words");

// Frees a read record and its copy at the end of the main-thread half, whatever the handler did.
struct ReadRecordGuard {
  ReadRecord* record;
  ~ReadRecordGuard() {
    free(record->list);
    free(record);
  }
};

// Receive-thread half shared by both read procedures: the record and the copy, the only two
// allocations of the path; null when no record could be made (the list is then dropped). The
// caller hands the record on with RunOnMainThread<its main-thread half>. Calls no host function.
ReadRecord* MakeReadRecord(REALobject object, void* connection, const MIDIPacketList* list);

// Main-thread half shared by both: raises event 0 of cls ("Read") on the record's object with
// endpoint and a new packet list, when the object is still alive and the script handles it.
// The record itself is freed by the caller.
void RaiseReadEvent(const ReadRecord* record, const REALclassDefinition& cls, REALobject endpoint);

// Main thread. An input port's connection records end with the connection, whatever ends it, so
// a long-lived port keeps no more than the sources it is connected to now (and the lists that
// still wait): the script (DisconnectSource, Close, the port's end), the library's disposal of a
// virtual source (EndConnectionsFrom), or a source that went away without a word to the port: a
// device removed, another client's virtual source disposed, the setup rebuilt. Those are found
// by EndConnectionsToGoneSources, which every ConnectSource runs and which PortsHearSetupChange
// posts to the main queue (the client's notification callback calls it for "setup changed" and
// "object removed"; posted, so that nothing it gives back ends objects under the callback).
void EndConnectionsFrom(MIDIEndpointRef source);
void EndConnectionsToGoneSources();
void PortsHearSetupChange();
