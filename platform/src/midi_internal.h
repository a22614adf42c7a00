// Internal state of the in-process MIDI system, shared by the midi_*.cpp sources.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "pf/coremidi.h"
#include "pf/midi_control.h"

namespace pf {
namespace midi {

constexpr OSStatus kOk = 0;
constexpr OSStatus kParamErr = -50;  // the platform's generic parameter error

enum class Kind { Client, Port, Device, Entity, Endpoint, Thru };

struct Prop {
  PropertyValue::Kind kind = PropertyValue::Integer;
  SInt32 i = 0;
  std::string s;
  std::vector<UInt8> d;
  CFDictionaryRef dict = nullptr;  // retained while stored
};

struct ThruConnection;  // midi_thru.cpp

struct Obj {
  MIDIObjectRef ref = 0;
  Kind kind = Kind::Device;
  MIDIObjectType type = kMIDIObjectType_Other;
  MIDIUniqueID uid = 0;
  std::map<std::string, Prop> props;
  // The device tree.
  MIDIObjectRef parent = 0;  // entity: its device; device endpoint: its entity
  std::vector<MIDIObjectRef> entities, sources, destinations;
  // Client.
  MIDINotifyProc notifyProc = nullptr;
  void* notifyRefCon = nullptr;
  // Port and virtual endpoint: the owning client.
  MIDIClientRef client = 0;
  bool input = false;  // input port
  MIDIReadProc readProc = nullptr;
  void* refCon = nullptr;
  std::vector<std::pair<MIDIEndpointRef, void*>> connections;  // input port: source, connRefCon
  bool isVirtual = false;
  // Endpoint: its protocol (the protocol property while the system has one). Input port and
  // virtual destination: the protocol its receive block reads, 0 for a read procedure (bytes).
  SInt32 protocol = kMIDIProtocol_1_0;
  SInt32 readerProtocol = 0;
  std::shared_ptr<MIDIReceiveBlock> block;
  // Device destination: wired loopback source, and the record of what it received.
  MIDIEndpointRef loopTo = 0;
  std::vector<SentPacket> output;
  // Thru connection: its parameters and the state of the streams it routes.
  std::shared_ptr<ThruConnection> thru;

  ~Obj();
  bool IsSource() const { return kind == Kind::Endpoint && (type & 0xF) == kMIDIObjectType_Source; }
  bool IsDestination() const {
    return kind == Kind::Endpoint && (type & 0xF) == kMIDIObjectType_Destination;
  }
};

// A notification waiting to be posted to one client.
struct Note {
  MIDIClientRef client = 0;
  std::vector<UInt8> record;
  bool hasPropName = false;
  std::string propName;               // a fresh CFString is made for each delivery
  CFStringRef rawPropName = nullptr;  // PostNotification: the caller's string, retained
};

// A packet list waiting for the receive thread.
struct Job {
  enum Type { ToPort, ToVirtualDestination, ToDeviceDestination } type = ToPort;
  MIDIObjectRef target = 0;    // port, virtual destination or device destination
  MIDIEndpointRef source = 0;  // ToPort: the source the list comes from
  MIDIEndpointRef sentTo = 0;  // the destination it was sent to (for flushing), 0 for input
  MIDITimeStamp due = 0;
  uint64_t seq = 0;
  std::vector<UInt8> list;
  bool events = false;  // list holds a MIDIEventList (for a receive block), else a MIDIPacketList
};

struct State {
  std::mutex mu;
  std::map<MIDIObjectRef, std::unique_ptr<Obj>> objects;  // ordered by ref = creation order
  std::unordered_map<MIDIUniqueID, MIDIObjectRef> byUid;
  std::vector<MIDIObjectRef> devices, externalDevices;  // in creation order
  MIDIObjectRef nextRef = 0x1000;
  // Unique IDs (midi_store.cpp): one stream for what clients make, seeded per process, one for
  // the devices the drivers add, the same in every run.
  uint32_t clientUids = 0;  // 0: not seeded yet
  uint32_t driverUids = 0x2545F491u;
  DefaultSetup defaults{};

  // Receive thread.
  std::condition_variable jobCv;   // new jobs
  std::condition_variable idleCv;  // a read procedure returned / queue drained
  std::deque<Job> jobs;            // due now, in sending order
  std::map<std::pair<MIDITimeStamp, uint64_t>, Job> timedJobs;  // by (due, seq)
  uint64_t jobSeq = 0;
  uint64_t deliveringSeq = 0;  // seq of the job being delivered, 0 when none
  bool threadStarted = false;
  std::thread::id recvThread;
  MIDIObjectRef running = 0;  // the port or destination whose read procedure runs now
  bool delivering = false;    // a job is being delivered
  size_t receiveWakeups = 0;  // times the receive thread woke from a wait (ReceiveThreadWakeups)
};

State& S();  // never destroyed, so the receive thread and late units may use it at exit

// All of the following expect S().mu to be held.
Obj* Find(MIDIObjectRef ref);
// Who makes an object decides where its unique ID comes from (midi_store.cpp).
enum class Maker { Client, Driver };
// Ref and unique ID assigned, stored.
Obj* NewObj(Kind kind, MIDIObjectType type, Maker maker = Maker::Client);
void DestroyObj(MIDIObjectRef ref);  // erases it (no children, no notification)
std::vector<MIDIClientRef> LiveClients();
void QueueAddRemove(std::vector<Note>& notes, MIDIClientRef except, MIDINotificationMessageID id,
                    MIDIObjectRef parent, MIDIObjectRef child);
void QueueSetupChanged(std::vector<Note>& notes, MIDIClientRef except);
void QueuePropertyChanged(std::vector<Note>& notes, MIDIClientRef except, MIDIObjectRef obj,
                          const std::string& name);
MIDIObjectType TypeOfLocked(MIDIObjectRef ref);  // -1 for clients/ports/thru and unknown
// Waits until no read procedure of these targets runs (not when called on the receive thread).
void WaitNotRunning(std::unique_lock<std::mutex>& lock, const std::set<MIDIObjectRef>& targets);
// Removes a device, entity or endpoint with its children, queues the removal notification.
void RemoveTreeLocked(MIDIObjectRef ref, std::vector<Note>& notes, MIDIClientRef except);
// Disposes a port or a virtual endpoint (the caller waits for running read procedures).
void DisposeClientObjectLocked(MIDIObjectRef ref, std::vector<Note>& notes);
void DropJobsLocked();

// Posts notes to the main queue; call without the lock.
void Post(std::vector<Note>& notes);

// The store's files: midi_store.cpp (objects, references, unique IDs), midi_notify.cpp (the
// Queue* functions and Post), midi_properties.cpp, midi_devices.cpp (the tree, the default setup,
// enumeration) and midi_control.cpp (their part of pf/midi_control.h). All expect S().mu held.
// Stores a property; except is the client on whose behalf it is set (0: notify everyone,
// kOwner: the object's owner).
constexpr MIDIClientRef kOwner = 0xFFFFFFFFu;
OSStatus SetLocked(MIDIObjectRef ref, const std::string& name, const Prop& value,
                   MIDIClientRef except, std::vector<Note>& notes);
OSStatus RemoveLocked(MIDIObjectRef ref, const std::string& name, MIDIClientRef except,
                      std::vector<Note>& notes);
// Adds a device, entity or device endpoint named name and queues its addition; 0 when parent is
// not the device (entity) or entity (endpoint) it needs.
MIDIObjectRef AddLocked(Kind kind, MIDIObjectRef parent, const std::string& name, bool external,
                        bool source, std::vector<Note>& notes);
// A device, or an entity or device endpoint of one, that is offline (unplugged): it stays in the
// setup, but its endpoints leave the system's source and destination lists and carry no MIDI.
bool OfflineLocked(const Obj* o);
void ClearSetupLocked(std::vector<Note>& notes);    // removes every device
void BuildDefaultLocked(std::vector<Note>& notes);  // adds the default setup, sets S().defaults

// Packet lists. A packet starts at an offset rounded by the processor's packet rule (lists start
// 4-byte aligned, so offsets and addresses round alike); a list's size runs to the end of its last
// packet's data.
inline size_t AlignPacket(size_t offset) {
  return (offset + PF_MIDI_PACKET_ALIGNMENT - 1) &
         ~static_cast<size_t>(PF_MIDI_PACKET_ALIGNMENT - 1);
}
// "The maximum size of a packet list is 65536 bytes" (the platform's header).
constexpr size_t kMaxPacketListBytes = 65536;
size_t PacketListSize(const MIDIPacketList* list);
std::vector<UInt8> CopyList(const MIDIPacketList* list);
void EnqueueLocked(Job job);  // due 0 or past: now; job.seq is assigned
// Sends a list to a destination (kind checked by the caller), scheduled by its packets' time
// stamps as the platform does; returns the seq of the last job queued.
// from names the sending stream (the port; 0 for the system's own senders) and events tells
// whether list is a MIDIEventList; the destination gets it in its own protocol.
uint64_t SendToDestinationLocked(Obj* dest, std::vector<UInt8> list, MIDIObjectRef from = 0,
                                 bool events = false);
// Queues a list already in the destination's form, split by its packets' time stamps.
void ScheduleForDestinationLocked(Obj* dest, std::vector<UInt8> list);
// An event list from a source to every port connected to it (and its thru connections).
void FanOutEventsLocked(MIDIEndpointRef source, const std::vector<UInt8>& list);
// The references of MIDISend and MIDISendEventList: kOk with *out the destination, else the
// status the call answers.
OSStatus SendTargetLocked(MIDIPortRef port, MIDIEndpointRef dest, Obj** out);
// The source of MIDIReceived and MIDIReceivedEventList: kOk when it is one the caller may feed,
// else the status the call answers.
OSStatus OwnSourceLocked(MIDIEndpointRef src);
// Waits until every job up to seq has been delivered, or stop() turns true.
template <class Stop>
void WaitDeliveredLocked(std::unique_lock<std::mutex>& lock, uint64_t seq, Stop stop) {
  auto& s = S();
  s.idleCv.wait(lock, [&] {
    return stop() || ((s.jobs.empty() || s.jobs.front().seq > seq) &&
                      (s.deliveringSeq == 0 || s.deliveringSeq > seq));
  });
}
// Ends system-exclusive sending for a reset: requests are dropped without completion, and no
// worker touches one after this returns (unless called from a completion procedure).
void StopSysexLocked(std::unique_lock<std::mutex>& lock);
// Ends every system-exclusive request accepted so far, each with its completion, on the worker
// (MIDI I/O restarted, or the process's last client gone); returns at once.
void CutSysexLocked();
// Routes a packet list that arrived at a source through the thru connections from it.
void ThruRouteLocked(MIDIEndpointRef source, const std::vector<UInt8>& list);
// Ends the thru connections without persistent owner (when the process's last client goes).
void EndUnownedThruLocked();
// A thru connection made with a persistent owner id (which is its own, not a property).
bool IsPersistentThru(const Obj& o);

// Event lists and the protocols (midi_events.cpp).
// A system before macOS 11 (pf::SetSystemBefore11): no protocols, no translation.
bool Before11();
void SetBefore11Locked(bool before11);  // and the endpoints' protocol properties
// Aborts the process when the system has no protocol functions (as calling an absent weak
// import would crash on a Mac); call first thing in every protocol function.
void RequireProtocols(const char* function);
// Sets an endpoint's protocol property as the system does at creation (none before macOS 11).
void SetProtocolPropertyLocked(Obj* endpoint);
// What the source or destination `from` passes to the reader `reader` (an input port, a
// virtual destination or a device destination): the list (a MIDIEventList when events, else a
// MIDIPacketList) in the reader's form, in lists of at most 65536 bytes. from names the stream
// whose translation state carries over from list to list (a sending port, a source, a thru
// connection).
std::vector<std::vector<UInt8>> ListsForReaderLocked(MIDIObjectRef from, const Obj* reader,
                                                     const std::vector<UInt8>& list, bool events);
// The translation itself: readerProtocol 0 makes packet lists, 1 or 2 event lists of that
// protocol; rule applies the path rule for MIDI 1.0 readers. State is kept for (from, to).
std::vector<std::vector<UInt8>> TranslateLocked(MIDIObjectRef from, MIDIObjectRef to,
                                                SInt32 readerProtocol,
                                                const std::vector<UInt8>& list, bool events,
                                                bool rule);
// Splits an event list by due time as SplitByDue does a packet list (due 0: now).
std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> SplitEventsByDue(std::vector<UInt8> list,
                                                                           MIDITimeStamp now);
// Forgets the translation state of streams from or to ref (when it is destroyed).
void ForgetStreamsLocked(MIDIObjectRef ref);
size_t EventListSize(const MIDIEventList* list);

// Creating input ports and virtual endpoints (midi_client.cpp): a read procedure
// (readerProtocol 0) or a receive block of that protocol; protocol is a virtual endpoint's own.
OSStatus CreateInputPort(MIDIClientRef client, CFStringRef portName, MIDIReadProc readProc,
                         void* refCon, SInt32 readerProtocol,
                         std::shared_ptr<MIDIReceiveBlock> block, MIDIPortRef* outPort);
OSStatus CreateVirtual(MIDIClientRef client, CFStringRef name, bool source, MIDIReadProc readProc,
                       void* refCon, MIDIEndpointRef* out, SInt32 protocol = kMIDIProtocol_1_0,
                       SInt32 readerProtocol = 0,
                       std::shared_ptr<MIDIReceiveBlock> block = nullptr);

// Strings.
std::string ToStd(CFStringRef s);
CFStringRef ToCF(const std::string& s);

}  // namespace midi
}  // namespace pf
