// MIDI 2.0 input, from the platform's receive block to the script's ReadEvents handler:
//
//   receive thread (no host function, no lock)
//     EventPortReceive(list, port object, connection reference)
//       CountConnectionList  the connection record counts the list (io/input.cpp)
//       MakeEventRecord      the hand-off record and CopyEventList: the path's two allocations
//       RunOnMainThread<EventPortOnMainThread>
//     EventEndpointReceive(list, destination endpoint object, -)
//       MakeEventRecord, RunOnMainThread<EventEndpointOnMainThread>
//   main thread
//     EventPortOnMainThread / EventEndpointOnMainThread
//       RaiseReadEvents      object still alive? handler? then a MidiEventListVKT of the
//                            copy's bytes, and ReadEvents is raised
//       ConnectionListDone   (port) the list settled, the endpoint last
//
// An event port never calls the native callback a script may set with the inherited SetCallback:
// that callback takes the platform's packet lists, and an event port receives none.
#include "ump/receive.h"

#include <cstdlib>

#include "io/input.h"
#include "midi/object.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/thread_tags.h"
#include "ump/classes.h"
#include "ump/records.h"

EventProtocolData* PortProtocolData(REALobject port) {
  return ClassData<EventProtocolData>(port, MidiEventPortClass);
}

EventProtocolData* EndpointProtocolData(REALobject endpoint) {
  return ClassData<EventProtocolData>(endpoint, MidiEventEndpointClass);
}

void NoteProtocol(EventProtocolData* d, MIDIObjectRef ref, int64_t protocol) {
  TAG_MAIN_THREAD();
  d->protocol = static_cast<int32_t>(protocol);
  d->madeRef = ref;
}

int64_t ProtocolInHandle(const EventProtocolData* d, const MidiObjectData* m) {
  TAG_MAIN_THREAD();
  return d->madeRef != 0 && HandleRef(m) == d->madeRef ? d->protocol : 0;
}

namespace {

// The hand-off record: one zero-filled block per list received, made on the receive thread and
// freed on the main thread.
struct EventRecord {
  REALobject object;    // the port or destination that receives the event; not locked
  void* connection;     // what CountConnectionList kept (ports), else null
  MIDIEventList* list;  // the copy, or null when no memory was left for it
  uint32_t bytes;       // the copy's size
};

// ======== Receive thread: calls no host function

EventRecord* MakeEventRecord(void* object, void* connection, const MIDIEventList* list) {
  auto* r = static_cast<EventRecord*>(calloc(1, sizeof(EventRecord)));
  if (!r) return nullptr;
  r->object = static_cast<REALobject>(object);
  r->connection = connection;
  r->list = CopyEventList(list, &r->bytes);
  return r;
}

void EventPortOnMainThread(void* record);
void EventEndpointOnMainThread(void* record);

}  // namespace

void EventPortReceive(const MIDIEventList* evtlist, void* refCon, void* srcConnRefCon) {
  TAG_PLATFORM_THREAD();
  // Counted first, so the endpoint stays kept from here until this list is raised.
  void* counted = CountConnectionList(srcConnRefCon);
  DebugLog("EventPortReceive");
  EventRecord* r = MakeEventRecord(refCon, counted, evtlist);
  if (!r) {
    UncountConnectionList(counted);
    return;
  }
  RunOnMainThread<EventPortOnMainThread>(r);
}

void EventEndpointReceive(const MIDIEventList* evtlist, void* refCon, void* srcConnRefCon) {
  TAG_PLATFORM_THREAD();
  DebugLog("EventEndpointReceive");
  EventRecord* r = MakeEventRecord(refCon, nullptr, evtlist);
  (void)srcConnRefCon;  // the library registers none for a destination
  if (r) RunOnMainThread<EventEndpointOnMainThread>(r);
}

// ======== Main thread

namespace {

typedef void (*ReadEventsHandler)(REALobject self, REALobject endpoint, REALobject events);

// Frees the record and whatever copy it still owns, whatever the handler did.
struct EventRecordGuard {
  EventRecord* record;
  ~EventRecordGuard() {
    free(record->list);
    free(record);
  }
};

// Raises event 0 of cls ("ReadEvents") on the record's object with endpoint and the list, when
// the object is still alive and the script handles it.
void RaiseReadEvents(EventRecord* record, const REALclassDefinition& cls, REALobject endpoint) {
  REALobject self = record->object;
  if (!self || !HandoffIsLive(self)) return;
  void* handler = FindEventHandler(self, cls, 0);
  DebugLog("Event ReadEvents", static_cast<const void*>(handler));
  if (!handler) return;
  REALobject held = self;
  REALLockObject(held);
  rbFreeLater heldGuard(&held, nullptr);
  REALobject events = record->list ? NewEventListFrom(record->list, record->bytes) : nullptr;
  rbFreeLater eventsGuard(&events, nullptr);
  reinterpret_cast<ReadEventsHandler>(handler)(self, endpoint, events);
}

void EventPortOnMainThread(void* record) {
  DebugLog("EventPortOnMainThread");
  if (!record) return;
  auto* r = static_cast<EventRecord*>(record);
  struct Done {
    void* counted;
    ~Done() {
      if (counted) ConnectionListDone(counted);
    }
  } done{r->connection};  // runs last: the endpoint outlives the handler call
  void* counted = r->connection;
  EventRecordGuard guard{r};
  RaiseReadEvents(r, MidiEventPortClass, CountedConnectionEndpoint(counted));
}

void EventEndpointOnMainThread(void* record) {
  DebugLog("EventEndpointOnMainThread");
  if (!record) return;
  auto* r = static_cast<EventRecord*>(record);
  EventRecordGuard guard{r};
  // As for a destination's Read: the event's endpoint is always nil.
  RaiseReadEvents(r, MidiEventEndpointClass, nullptr);
}

}  // namespace
