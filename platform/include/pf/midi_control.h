// Control API of the in-process MIDI system (not part of the system API; the plugin never
// includes it). The host, the tests and the tools use it to build a MIDI setup, change it at run
// time, play hardware input and watch hardware output.
// Tags (plugin/rb.h): [main]/[any] thread; [returns +1] caller releases, [keeps +1] kept, [no refs]
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pf/coremidi.h"

namespace pf {

// A property value (what becomes of dict: the tags of SetProperty and GetProperty).
struct PropertyValue {
  enum Kind { Integer, String, Data, Dictionary } kind = Integer;
  SInt32 i = 0;
  std::string s;  // UTF-8
  std::vector<UInt8> d;
  CFDictionaryRef dict = nullptr;
};

// Setup.
// [main] [no refs] Disposes every client, port, virtual endpoint and thru connection still alive
// (they count as leaks in LiveClientObjects before the reset), removes all devices and builds the
// default setup. It waits until no read procedure runs and the system-exclusive worker has let
// go of every request: the thread that drives the runs calls it between them.
void ResetMidi();
// [any] [no refs] Removes every device (for tests that build their own setup); clients stay.
void ClearSetup();

// Building and changing the setup. Every change notifies all live clients.
// [any] [no refs]
MIDIDeviceRef AddDevice(const std::string& name, bool external = false);
// [any] [no refs] 0 if not a device.
MIDIEntityRef AddEntity(MIDIDeviceRef device, const std::string& name);
// [any] [no refs] 0 if not an entity.
MIDIEndpointRef AddSource(MIDIEntityRef entity, const std::string& name);
// [any] [no refs] 0 if not an entity.
MIDIEndpointRef AddDestination(MIDIEntityRef entity, const std::string& name);
// [any] [no refs] A device, entity or device endpoint, with its children, as a driver removes
// what it no longer has: the objects end (kMIDIMsgObjectRemoved, then setup changed), and input
// ports lose their connections to the sources that went. Clients, ports and virtual endpoints
// belong to their clients: kMIDINotPermitted.
OSStatus RemoveObject(MIDIObjectRef obj);

// Unplugging and plugging back in, as the system treats hardware that goes away and comes back:
// the device stays in the setup with the same objects and unique IDs, and only its "offline"
// property changes (1 unplugged, 0 plugged in; inherited by its entities and endpoints). While
// it is offline its endpoints are left out of MIDIGetNumberOfSources/MIDIGetSource and
// MIDIGetNumberOfDestinations/MIDIGetDestination (the device and entity lists keep them), its
// sources send nothing (InjectInput answers kMIDINotPermitted) and what is sent to its
// destinations is accepted and lost (nothing recorded, nothing looped back). Input ports stay
// connected to its sources, and connecting to one is allowed: input flows again once it is
// plugged back in (our choice). Every client hears a property change of "offline" on the device,
// then setup changed (our choice). A device already in that state: 0, nothing told.
// kMIDIObjectNotFound for an unknown reference, kMIDINotPermitted for one that is not a device.
// [any] [no refs]
OSStatus UnplugDevice(MIDIDeviceRef device);
// [any] [no refs]
OSStatus PlugInDevice(MIDIDeviceRef device);

// [any] [no refs]
OSStatus SetProperty(MIDIObjectRef obj, const std::string& name, SInt32 value);
// [any] [no refs]
OSStatus SetStringProperty(MIDIObjectRef obj, const std::string& name, const std::string& value);
// [any] [no refs]
OSStatus SetDataProperty(MIDIObjectRef obj, const std::string& name,
                         const std::vector<UInt8>& value);
// [any] [keeps +1] A mutable dictionary is copied: changing it later does not change the property.
OSStatus SetDictionaryProperty(MIDIObjectRef obj, const std::string& name, CFDictionaryRef value);
// [any] [keeps +1] of a dictionary value, as SetDictionaryProperty.
OSStatus SetProperty(MIDIObjectRef obj, const std::string& name, const PropertyValue& value);
// [any] [no refs]
OSStatus RemoveProperty(MIDIObjectRef obj, const std::string& name);
// [any] [returns +1] out->dict of a dictionary value. The object's own value (no inheritance, no
// derived display name); kMIDIUnknownProperty if unset.
OSStatus GetProperty(MIDIObjectRef obj, const std::string& name, PropertyValue* out);

// [any] [keeps +1] of a property-change record's propertyName, one per delivery until it is done.
// A raw record (any message ID, messageSize bytes, at least the 8-byte header) to every live
// client, copied.
void PostNotification(const MIDINotification* record);

// [any] [no refs] Wires a device destination to a device source: what the destination receives
// comes back from the source (the default loopback is wired so). source 0 unwires.
OSStatus SetLoopback(MIDIEndpointRef destination, MIDIEndpointRef source);

// Hardware input: the packets arrive at a device source, as if the hardware sent them, and reach
// the input ports connected to it. kMIDIUnknownEndpoint / kMIDIWrongEndpointType on a wrong ref,
// kMIDINotPermitted for a virtual source or the source of a device that is unplugged, -50 for a
// list MIDIReceived refuses (over 65536 bytes, or time stamps that go back).
// [any] [no refs] The list is copied.
OSStatus InjectInput(MIDIEndpointRef deviceSource, const MIDIPacketList* list);
// [any] [no refs] The bytes as one packet stamped time (0: stamped on arrival).
OSStatus InjectInput(MIDIEndpointRef deviceSource, const std::vector<UInt8>& bytes,
                     MIDITimeStamp time = 0);

// Hardware output: every packet delivered to a device destination is recorded, in order.
struct SentPacket {
  MIDITimeStamp timeStamp;
  std::vector<UInt8> bytes;
};
// [any] [no refs] Clears the record.
std::vector<SentPacket> TakeOutput(MIDIEndpointRef deviceDestination);
// [any] [no refs]
size_t OutputCount(MIDIEndpointRef deviceDestination);

// The default setup, as ResetMidi builds it.
struct DefaultSetup {
  MIDIDeviceRef loopbackDevice;
  MIDIEntityRef loopbackEntity;
  MIDIEndpointRef loopbackSource, loopbackDestination;
  MIDIDeviceRef externalDevice;
  MIDIEntityRef externalEntity;
  MIDIEndpointRef externalSource, externalDestination;
};
// [any] [no refs]
DefaultSetup Default();

// Audit: clients, ports, virtual endpoints and thru connections without persistent owner alive.
// [any] [no refs]
size_t LiveClientObjects();
// [any] [no refs]
std::vector<MIDIObjectRef> LiveClientObjectList();

// Unique IDs. What clients make (clients, ports, virtual endpoints, thru connections) gets IDs
// that differ from process to process; the devices, entities and endpoints the setup calls above
// add get the same in every run. [any] [no refs] For tests that need fixed values: the IDs of what
// clients make from now on follow from seed, the same in every run (0 counts as 1). ResetMidi
// leaves the stream where it is.
void SetUniqueIDSeed(UInt32 seed);

// [any] [no refs] kMIDIObjectType_* of a device, entity or endpoint; kMIDIObjectType_Other for
// clients, ports and thru connections and for unknown references (use Exists to tell them apart).
MIDIObjectType TypeOf(MIDIObjectRef obj);
// [any] [no refs]
bool Exists(MIDIObjectRef obj);

// [any] [no refs] Lists sent to a destination (0: to any) that still wait for their time stamp.
size_t PendingOutput(MIDIEndpointRef destination = 0);

// [any] [no refs] How often the receive thread has woken from a wait (for work, or for the time
// stamp of a list that waits) since the library was loaded: a thread that waits idly wakes
// rarely, one that spins wakes all the time.
size_t ReceiveThreadWakeups();

// [any] [no refs] Waits (with a timeout in milliseconds) until the receive thread has delivered
// everything queued so far; true when it did. Read procedures then have run; their main-queue
// halves may not have. On the receive thread it cannot wait for itself: false at once.
bool WaitMidiIdle(int timeoutMs = 5000);

// System-exclusive output. MIDISendSysex queues the request for one worker thread that sends the
// requests one after the other, each in chunks of kSysexChunkBytes (one packet list per chunk, to
// the destination as MIDISend would), paced to the destination's speed (SysexPace); when a
// request has ended (all bytes delivered, complete set by the client, or the destination gone) its
// completion procedure runs on that thread. While it sends, the worker advances the request's data
// and counts its bytesToSend down; complete turns 1 when all bytes are out. A refused request
// (null, null data, a destination that is unknown or not a destination, a record already in flight)
// gets a status and never completes. MIDIRestart, and MIDIClientDispose of the last live client,
// end every request accepted before them: each stops where it stands (held at the gate or not),
// complete turns 1 with bytesToSend telling what was left, and its completion runs once (our
// choice). ResetMidi drops every request without calling its completion, waits until the worker has
// let go of them, opens the gate and turns the test rate off.
constexpr UInt32 kSysexChunkBytes = 256;  // our choice
// The pace of a destination whose maxSysExSpeed is set nowhere: "The default value is 3125" bytes
// per second (the header; a DIN cable's 31250 baud, ten bits a byte).
constexpr UInt32 kDefaultSysexByteRate = 3125;
// A test rate that turns pacing off altogether.
constexpr UInt32 kSysexUnpaced = 0xFFFFFFFFu;
// The gate: while it is held, the request being sent stops before each chunk, its first included.
// It notices a stop (complete set to 1) only once it passes the gate.
// [any] [no refs]
void HoldSysex();
// [any] [no refs] Opens the gate.
void ReleaseSysex();
// [any] [no refs] Lets that many chunks through the held gate.
void StepSysex(size_t chunks = 1);
// [any] [no refs] True when a request waits at the held gate.
bool WaitSysexHeld(int timeoutMs = 5000);
// [any] [no refs] For tests only: system-exclusive data goes out at least this fast, whatever a
// destination's speed; never slower than that speed. 0 (the default): the destination's speed
// alone, as on a Mac; kSysexUnpaced: no pacing at all. A new rate applies at once, also to the
// chunk being waited out.
void SetSysexTestRate(UInt32 bytesPerSecond);
// [any] [no refs]
UInt32 SysexTestRate();
// [any] [no refs] The bytes per second a request to destination goes out at now: its
// maxSysExSpeed, its own or else its entity's or its device's (a value of 0 or less counts as
// unset: our choice), kDefaultSysexByteRate where none has one; the test rate when that is
// faster; kSysexUnpaced with pacing off. 0 for a reference that is no destination.
UInt32 SysexPace(MIDIEndpointRef destination);
// [any] [no refs] Accepted requests whose completion has not returned yet.
size_t SysexInFlight();
// [any] [no refs] Waits until no request is in flight, completions returned; false on timeout, or
// when called on the worker or the receive thread. A completion follows the delivery of the
// request's last chunk; what the loopback then returns at its source may still wait for
// WaitMidiIdle.
bool WaitSysexIdle(int timeoutMs = 5000);

// The system's age. By default the stand-in is a system of macOS 11 or later: MIDI moves as
// Universal MIDI Packets and the protocol functions are present. SetSystemBefore11(true) plays
// an older system (ResetMidi turns it off again): PFMIDIProtocolsPresent() is false, bytes pass
// from sender to reader unchanged, the endpoints have no protocol property, and any call of a
// protocol function aborts the process with a message (on a Mac, calling a weak import that is
// absent crashes; here it is loud so tests catch it).
// [any] [no refs]
void SetSystemBefore11(bool before11);
// [any] [no refs]
bool SystemBefore11();

}  // namespace pf
