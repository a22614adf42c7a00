// MIDISysexSendRequestVKT: one block of system-exclusive bytes sent asynchronously to a
// destination, with a Complete event on the main thread when the platform has finished.
//
// While a send is in flight the platform reads the bytes of the block and reads and writes the
// request record embedded in the object. The send therefore holds its own references: to the
// request object (so the record outlives the send), to the memory block (so a new Data or Close
// cannot free the bytes under the platform) and to the destination object. The script cannot
// rewrite the record meanwhile: a second Send is refused and BytesToSend ignores assignments;
// only IsComplete may be set, which is how the platform is asked to stop. Close lets the send run
// to its end: it only gives back the script's own fields.
//
// The send is over when the platform calls the completion procedure: the platform is then done
// with the record and the bytes. That procedure ends the flight at once, on the platform thread,
// by taking the flight out of the object with one atomic exchange; from then on IsComplete reads
// True and Send is accepted again, even before the Complete event was pumped. The main-thread
// half raises Complete and gives back what the flight held, once per accepted Send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "io/classes.h"
#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

namespace {

// What a send in flight owns; made and filled by Send on the main thread, so the completion on
// the platform thread neither allocates nor writes, and it doubles as the completion's hand-off
// record (its first word is the request object).
struct SysexFlight {
  REALobject request;      // locked for the flight
  REALobject destination;  // locked for the flight
  REALobject data;         // the memory block, locked for the flight
};

struct SysexRequestData {
  int64_t Lasterror;             // 0: status of the last Send
  int64_t Length;                // 8: bytes to send, 0 for the whole block (low 32 bits used)
  REALobject Destination;        // 16: MidiEndpointVKT, one counted reference
  REALmemoryBlock Data;          // 24: one counted reference
  MIDISysexSendRequest request;  // 32: the platform's record
  SysexFlight* flight;           // 72: the send in flight until the platform ended it, or null
};
static_assert(sizeof(SysexRequestData) == 80, "the record is declared as 80 bytes");
static_assert(offsetof(SysexRequestData, Length) == 8, "field-backed Length");
static_assert(offsetof(SysexRequestData, Destination) == 16, "field-backed Destination");
static_assert(offsetof(SysexRequestData, Data) == 24, "field-backed Data");
static_assert(offsetof(SysexRequestData, request) == 32, "embedded platform record");

// The platform's status for a bad parameter: a byte count the block cannot supply.
constexpr OSStatus kSysexParamErr = -50;

SysexRequestData* RequestData(REALobject obj) {
  return ClassData<SysexRequestData>(obj, MIDISysexSendRequestClass);
}

// The platform writes these two fields from its own thread while a send is in flight.
uint8_t LoadComplete(const MIDISysexSendRequest& r) {
  return __atomic_load_n(&r.complete, __ATOMIC_RELAXED);
}
void StoreComplete(MIDISysexSendRequest& r, uint8_t value) {
  __atomic_store_n(&r.complete, value, __ATOMIC_RELAXED);
}

// Written by Send, taken by the completion procedure on the platform thread.
SysexFlight* OpenFlight(const SysexRequestData* d) {
  return __atomic_load_n(&d->flight, __ATOMIC_ACQUIRE);
}

// The platform sets the flag before it calls the completion procedure, and a script sets it to
// ask for a stop: while the flight is open the flag alone does not mean the send is over. Read
// True only once it is, so a script that polls IsComplete may send again as soon as it reads True.
uint8_t GetComplete(REALobject self, int64_t) {
  const SysexRequestData* d = RequestData(self);
  if (OpenFlight(d)) return 0;
  return LoadComplete(d->request) != 0 ? 1 : 0;
}

void SetComplete(REALobject self, int64_t, int8_t value) {
  StoreComplete(RequestData(self)->request, static_cast<uint8_t>(value));
}

int64_t GetBytesToSend(REALobject self, int64_t) {
  return __atomic_load_n(&RequestData(self)->request.bytesToSend, __ATOMIC_RELAXED);
}

// Ignored while a send is in flight: a larger count would make the platform read past the block.
void SetBytesToSend(REALobject self, int64_t, int64_t value) {
  SysexRequestData* d = RequestData(self);
  if (OpenFlight(d)) return;
  d->request.bytesToSend = static_cast<UInt32>(static_cast<uint64_t>(value) & 0xFFFFFFFFu);
}

// [sysex] [no refs] The completion procedure, on the platform's worker: no host call, no
// allocation; only the hand-off made by Send.
void MyMIDISendSysexCallback(MIDISysexSendRequest* request);

typedef void (*CompleteEventHandler)(REALobject request);

// Gives back what a flight held and frees it. The request object goes last, so a script that
// dropped it meanwhile sees it destroyed only now.
void EndFlight(SysexFlight* flight) {
  REALobject request = flight->request;
  if (flight->data) REALUnlockObject(flight->data);
  if (flight->destination) REALUnlockObject(flight->destination);
  free(flight);
  if (request) REALUnlockObject(request);
}

// The main-thread half: raise Complete, then give back what the send held. The request is idle
// already (the completion procedure ended the flight), so the handler may start the next send;
// that one has a flight of its own.
void MyMIDISendSysexCallbackEvent(void* record) {
  if (!record) return;
  SysexFlight* flight = static_cast<SysexFlight*>(record);
  REALobject self = flight->request;
  if (!self) {
    free(flight);
    return;
  }

  // Given back however the handler returns.
  struct EndOfFlight {
    SysexFlight* flight;
    ~EndOfFlight() { EndFlight(flight); }
  } end{flight};

  void* handler = FindEventHandler(self, MIDISysexSendRequestClass, 0);
  DebugLog("Event Complete", static_cast<const void*>(handler));
  if (handler) {
    REALobject held = self;
    REALLockObject(held);
    rbFreeLater guard(&held, nullptr);
    reinterpret_cast<CompleteEventHandler>(handler)(self);
  }
}

void MyMIDISendSysexCallback(MIDISysexSendRequest* request) {
  TAG_PLATFORM_THREAD();
  if (!request) return;
  // The record lies inside the request object's data, next to the slot naming its flight. The
  // object is alive: the flight holds it until the main-thread half has run.
  SysexRequestData* d = reinterpret_cast<SysexRequestData*>(reinterpret_cast<char*>(request) -
                                                            offsetof(SysexRequestData, request));
  // The send is over: from the exchange on the main thread may send again and rewrite the record,
  // so nothing here reads the record or the object after it.
  SysexFlight* flight = __atomic_exchange_n(&d->flight, nullptr, __ATOMIC_ACQ_REL);
  if (!flight) return;
  RunOnMainThread<MyMIDISendSysexCallbackEvent>(flight);
}

// Fills the record and hands it to the platform; stops early (Lasterror as it stands) when there
// is nothing that can be sent.
void StartSend(REALobject self, SysexRequestData* d) {
  // The platform owns the record and the bytes until it has called the completion procedure.
  if (OpenFlight(d)) {
    d->Lasterror = kMIDINotPermitted;
    return;
  }
  if (!d->Destination || !d->Data) return;
  const MIDIEndpointRef destination = HandleRef(MidiData(d->Destination));
  const Byte* bytes = static_cast<const Byte*>(REALMemoryBlockGetPtr(d->Data));
  const int64_t blockSize = REALMemoryBlockGetSize(d->Data);
  const uint64_t size = blockSize > 0 ? static_cast<uint64_t>(blockSize) : 0;
  uint64_t count = static_cast<uint64_t>(d->Length) & 0xFFFFFFFFu;
  if (count == 0) count = size;
  // Never more than the block holds, nor more than the record's 32-bit count can say.
  if (count > size || count > 0xFFFFFFFFu) {
    d->Lasterror = kSysexParamErr;
    return;
  }
  if (count > 0 && !bytes) return;
  // The platform writes into the request until its completion: without the host's lock nothing
  // keeps this object alive that long, so a host without one gets no send.
  if (!REALLockObject(self)) return;
  SysexFlight* flight = static_cast<SysexFlight*>(calloc(1, sizeof(SysexFlight)));
  if (!flight) {
    REALUnlockObject(self);
    return;
  }
  // Filled before the platform has it: the completion may come before MIDISendSysex returns.
  flight->request = self;
  flight->destination = d->Destination;
  flight->data = reinterpret_cast<REALobject>(d->Data);
  REALLockObject(flight->destination);
  REALLockObject(flight->data);

  MIDISysexSendRequest& r = d->request;
  r.destination = destination;
  r.data = bytes;
  r.bytesToSend = static_cast<UInt32>(count);
  r.complete = 0;
  r.completionProc = MyMIDISendSysexCallback;
  r.completionRefCon = self;
  // Published before the call, for the same reason.
  __atomic_store_n(&d->flight, flight, __ATOMIC_RELEASE);
  const OSStatus status = MIDISendSysex(&r);
  d->Lasterror = static_cast<int64_t>(status);
  if (status != 0) {
    // A refused request never completes. The script's fields and its call still hold all three,
    // so giving back runs no destructor.
    __atomic_store_n(&d->flight, nullptr, __ATOMIC_RELAXED);
    EndFlight(flight);
  }
}

void rbMIDISendSysex(REALobject self) {
  if (DebugOn()) {
    DebugLog("MIDISysexSendRequestVKT.rbMIDISendSysex start");
    DebugLog("instance", static_cast<const void*>(self));
  }
  SysexRequestData* d = RequestData(self);
  d->Lasterror = -1;
  StartSend(self, d);
  DebugLog("MIDISysexSendRequestVKT.rbMIDISendSysex end");
}

// Method Close and the destructor. A send in flight goes on: it keeps its own references until
// its Complete event, so the platform never reads a released block. (The destructor never meets
// one: the send holds a lock on the object.)
void CloseSysexSendRequest(REALobject self) {
  SysexRequestData* d = RequestData(self);
  if (d->Destination) {
    REALobject destination = d->Destination;
    d->Destination = nullptr;
    REALUnlockObject(destination);
  }
  if (d->Data) {
    REALobject data = reinterpret_cast<REALobject>(d->Data);
    d->Data = nullptr;
    REALUnlockObject(data);
  }
}

REALproperty MIDISysexSendRequestProperties[] = {
    AccessorProperty("IsComplete", "Boolean", RBFunction(GetComplete), RBFunction(SetComplete)),
    FieldProperty("Length", "Integer", offsetof(SysexRequestData, Length)),
    AccessorProperty("BytesToSend", "Integer", RBFunction(GetBytesToSend),
                     RBFunction(SetBytesToSend)),
    FieldProperty("Lasterror", "Integer", offsetof(SysexRequestData, Lasterror)),
    FieldProperty("Destination", "MidiEndpointVKT", offsetof(SysexRequestData, Destination)),
    FieldProperty("Data", "MemoryBlock", offsetof(SysexRequestData, Data)),
};

REALmethodDefinition MIDISysexSendRequestMethods[] = {
    MethodRecord(RBFunction(CloseSysexSendRequest), nullptr, "Close"),
    MethodRecord(RBFunction(rbMIDISendSysex), nullptr, "Send"),
};

// Raised by MyMIDISendSysexCallbackEvent as event 0.
REALevent MIDISysexSendRequestEvents[] = {
    EventRecord("Complete"),
};

}  // namespace

REALclassDefinition MIDISysexSendRequestClass = [] {
  REALclassDefinition c =
      ClassRecord("MIDISysexSendRequestVKT", nullptr, 80, RBFunction(CloseSysexSendRequest));
  c.properties = MIDISysexSendRequestProperties;
  c.propertyCount = RecordCount(MIDISysexSendRequestProperties);
  c.methods = MIDISysexSendRequestMethods;
  c.methodCount = RecordCount(MIDISysexSendRequestMethods);
  c.events = MIDISysexSendRequestEvents;
  c.eventCount = RecordCount(MIDISysexSendRequestEvents);
  return c;
}();
