// The MIDI services API of the platform, by its own names, for the in-process MIDI system of the
// Linux stand-in. Declarations follow the documented names, types and signatures; record layouts
// are those of x86_64 and arm64 (checked below), which differ only in where a packet follows the
// one before it.
#pragma once

#include <stddef.h>
#include <string.h>

#include "pf/cf.h"

#ifdef __cplusplus
extern "C" {
#endif

// The platform declares its named enumerations with a fixed underlying type: in C++ they are
// distinct types, and an int does not convert to them implicitly. They are declared so here too,
// so code that would not compile against the platform's own headers does not compile here either.
#if defined(__cplusplus)
#define PF_MIDI_ENUM(type, name) \
  enum name : type;              \
  typedef enum name name;        \
  enum name : type
#else
// In C the name becomes a plain integer typedef and the constants go into an unnamed enum, so a
// record field keeps the stated width although the compiler no longer tells the types apart. The
// macro stops at "enum" because the brace list follows at the place of use.
#define PF_MIDI_ENUM(type, name) \
  typedef type name;             \
  enum
#endif

typedef unsigned char Byte;
// Eight bytes on the 64-bit targets this header accepts; the ItemCount assertion near the end
// stops a build where unsigned long is narrower.
typedef unsigned long ByteCount;
typedef unsigned long ItemCount;

// Object references: 32-bit, 0 means none.
typedef UInt32 MIDIObjectRef;
// These are aliases of one integer type, so the compiler accepts a port where an endpoint is
// expected. Such a mix-up shows only at run time, as a status code or a 0 result.
typedef MIDIObjectRef MIDIClientRef;
typedef MIDIObjectRef MIDIPortRef;
typedef MIDIObjectRef MIDIDeviceRef;
typedef MIDIObjectRef MIDIEntityRef;
typedef MIDIObjectRef MIDIEndpointRef;
typedef MIDIObjectRef MIDIThruConnectionRef;

// Signed, and negative values are valid IDs: test for 0, not for less than 0. Unlike an object
// reference, a unique ID is suitable for saving in a document.
typedef SInt32 MIDIUniqueID;
// Host clock ticks, not milliseconds or samples. Zero stands for "now".
typedef UInt64 MIDITimeStamp;

enum { kMIDIInvalidUniqueID = 0 };

PF_MIDI_ENUM(SInt32, MIDIObjectType){
    // This value is -1, which has every bit set, so a test against kMIDIObjectType_ExternalMask
    // also succeeds for it. Rule it out before looking at the mask. For the rest, clearing 0x10
    // gives the plain kind: 0x12, an external source, becomes 2.
    kMIDIObjectType_Other = -1,
    kMIDIObjectType_Device = 0,
    kMIDIObjectType_Entity = 1,
    kMIDIObjectType_Source = 2,
    kMIDIObjectType_Destination = 3,
    kMIDIObjectType_ExternalMask = 0x10,
    kMIDIObjectType_ExternalDevice = 0x10 | kMIDIObjectType_Device,
    kMIDIObjectType_ExternalEntity = 0x10 | kMIDIObjectType_Entity,
    kMIDIObjectType_ExternalSource = 0x10 | kMIDIObjectType_Source,
    kMIDIObjectType_ExternalDestination = 0x10 | kMIDIObjectType_Destination};

// Status codes.
enum {
  // Success is 0 and is not listed. Compare a status with 0 rather than with this range, because
  // other codes come back too, such as -50 for a packet list that is refused.
  kMIDIInvalidClient = -10830,
  kMIDIInvalidPort = -10831,
  kMIDIWrongEndpointType = -10832,
  kMIDINoConnection = -10833,
  kMIDIUnknownEndpoint = -10834,
  kMIDIUnknownProperty = -10835,
  kMIDIWrongPropertyType = -10836,
  kMIDINoCurrentSetup = -10837,
  kMIDIMessageSendErr = -10838,
  kMIDIServerStartErr = -10839,
  kMIDISetupFormatErr = -10840,
  kMIDIWrongThread = -10841,
  kMIDIObjectNotFound = -10842,
  kMIDIIDNotUnique = -10843,
  kMIDINotPermitted = -10844,
  kMIDIUnknownError = -10845
};

// Notifications.
PF_MIDI_ENUM(SInt32, MIDINotificationMessageID){kMIDIMsgSetupChanged = 1,
                                                kMIDIMsgObjectAdded = 2,
                                                kMIDIMsgObjectRemoved = 3,
                                                kMIDIMsgPropertyChanged = 4,
                                                kMIDIMsgThruConnectionsChanged = 5,
                                                kMIDIMsgSerialPortOwnerChanged = 6,
                                                kMIDIMsgIOError = 7};

// The header shared by the notification records. A receiver reads messageID first and casts to the
// longer record only for the matching ID. messageSize counts the whole record, header included: 8
// for a bare one, 24 for an object added or removed.
typedef struct MIDINotification {
  MIDINotificationMessageID messageID;
  UInt32 messageSize;
} MIDINotification;

// Starts with the same two fields as MIDINotification, which is what makes the cast from the
// header valid. New fields must not go in front of them.
typedef struct MIDIObjectAddRemoveNotification {
  MIDINotificationMessageID messageID;
  UInt32 messageSize;
  MIDIObjectRef parent;
  MIDIObjectType parentType;
  MIDIObjectRef child;
  MIDIObjectType childType;
} MIDIObjectAddRemoveNotification;

// Four 4-byte fields put the pointer at byte 16 with no padding. The record is 24 bytes long, the
// same as the add/remove record, so messageSize cannot tell the two apart; messageID has to.
typedef struct MIDIObjectPropertyChangeNotification {
  MIDINotificationMessageID messageID;
  UInt32 messageSize;
  MIDIObjectRef object;
  MIDIObjectType objectType;
  // Borrowed for the length of the notification call. A client that wants the name afterwards must
  // retain it.
  CFStringRef propertyName;
} MIDIObjectPropertyChangeNotification;

typedef struct MIDIIOErrorNotification {
  MIDINotificationMessageID messageID;
  UInt32 messageSize;
  MIDIDeviceRef driverDevice;
  OSStatus errorCode;
} MIDIIOErrorNotification;

// Packets: packed to 4 bytes, fields at 0/8/10, the first packet at byte 4 of its list. Where the
// next packet starts depends on the processor, as in the platform's own headers: on Intel it
// follows the data directly; on arm64 the address after the data is rounded up to a multiple of
// 4. PLATFORM_PACKET_ALIGNMENT (1 or 4) picks the rule for this machine; without it the target
// processor does.
#if defined(PLATFORM_PACKET_ALIGNMENT)
#define PF_MIDI_PACKET_ALIGNMENT PLATFORM_PACKET_ALIGNMENT
#elif defined(__aarch64__) || defined(__arm64__)
#define PF_MIDI_PACKET_ALIGNMENT 4
#else
// Makes the rounding in MIDIPacketNext do nothing. Code built with 1 and code built with 4 cannot
// exchange lists of several packets, since they would look for the second one at different bytes.
#define PF_MIDI_PACKET_ALIGNMENT 1
#endif
#if PF_MIDI_PACKET_ALIGNMENT != 1 && PF_MIDI_PACKET_ALIGNMENT != 4
#error "PLATFORM_PACKET_ALIGNMENT must be 1 or 4"
#endif

#pragma pack(push, 4)
// Without the 4-byte packing the 8-byte time stamp would move the first packet of a list from byte
// 4 to byte 8 and grow this record from 268 to 272 bytes. A real packet occupies 10 + length
// bytes, so copying the struct by value can read past the end of a short list or cut off a long
// packet.
typedef struct MIDIPacket {
  MIDITimeStamp timeStamp;
  // Counts data bytes without the 10-byte header. Being 16 bits wide, it limits one packet to
  // 65535 bytes.
  UInt16 length;
  // 256 is a nominal size, not a limit: in a large enough buffer the data runs on beyond the
  // array. Bound loops by length, not by sizeof data.
  Byte data[256];
} MIDIPacket;

// A header for a variable-length buffer. Only packet[0] can be reached by index; later packets
// start where the one before ends, so walk them with MIDIPacketNext.
typedef struct MIDIPacketList {
  // May be 0, as it is after MIDIPacketListInit, and then packet[0] holds nothing. Check the count
  // before reading the first packet.
  UInt32 numPackets;
  MIDIPacket packet[1];
} MIDIPacketList;
#pragma pack(pop)

// Universal MIDI Packets (macOS 11 on). The protocol of a list, a port or an endpoint.
PF_MIDI_ENUM(SInt32, MIDIProtocolID){kMIDIProtocol_1_0 = 1, kMIDIProtocol_2_0 = 2};

// Event lists: packed to 4 bytes on both processors (list fields at 0/4, the first packet at 8;
// packet fields at 0/8/12). A packet holds wordCount native-endian 32-bit words of whole
// messages, no running status; a system-exclusive packet holds one message or a portion of one
// and nothing else. The next packet starts right after the last word: no other rounding. A list
// is at most 65536 bytes.
#pragma pack(push, 4)
typedef struct MIDIEventPacket {
  MIDITimeStamp timeStamp;
  // Counts 32-bit words, not bytes. MIDIEventPacketNext uses it without checking it.
  UInt32 wordCount;
  UInt32 words[64];
} MIDIEventPacket;

// The list header is 8 bytes here against 4 in MIDIPacketList, so the two kinds of list cannot be
// cast to each other, even though their packet structs are both 268 bytes.
typedef struct MIDIEventList {
  // Stated once for the list, so packets of different protocols need separate lists.
  MIDIProtocolID protocol;
  UInt32 numPackets;
  MIDIEventPacket packet[1];
} MIDIEventList;
#pragma pack(pop)

// Steps over the 12-byte header and the words in use: with a wordCount of 2 the next packet is 20
// bytes further on. It knows nothing of numPackets, so the caller must stop after the last packet.
// The cast drops const, which lets the same function serve code that builds a list.
static inline MIDIEventPacket* MIDIEventPacketNext(const MIDIEventPacket* pkt) {
  return (MIDIEventPacket*)(&pkt->words[pkt->wordCount]);
}

// Packets after the first need not be 4-byte aligned on Intel, so the length is read bytewise.
static inline MIDIPacket* MIDIPacketNext(const MIDIPacket* pkt) {
  // Through a byte pointer the compiler may assume no alignment; reading pkt->length directly
  // would promise it the struct's 4 bytes.
  const Byte* p = (const Byte*)pkt;
  UInt16 length;
  memcpy(&length, p + offsetof(MIDIPacket, length), sizeof length);
  // Kept as an integer because the rounding below applies to the absolute address, not to the
  // offset in the list. With an alignment of 4 a list therefore has to begin on a 4-byte boundary,
  // and a copy of it must do so too, or the walk lands between packets.
  const size_t end = (size_t)p + offsetof(MIDIPacket, data) + length;
  // Adds alignment - 1 and clears the low bits. Three data bytes in the first packet of a list end
  // at byte 4 + 10 + 3 = 17: with an alignment of 4 the next packet starts at 20, with 1 at 17.
  const size_t next =
      (end + (PF_MIDI_PACKET_ALIGNMENT - 1)) & ~(size_t)(PF_MIDI_PACKET_ALIGNMENT - 1);
  // Adds the distance to p instead of casting the integer back, so the result stays a pointer
  // derived from the packet.
  return (MIDIPacket*)(p + (next - (size_t)p));
}

// System-exclusive send request.
typedef struct MIDISysexSendRequest MIDISysexSendRequest;
typedef void (*MIDICompletionProc)(MIDISysexSendRequest* request);
// The caller owns this record and the sender writes to it while sending. The record and the bytes
// it points to must stay alive until the completion procedure is called, so a local variable of a
// function that returns earlier will not do.
struct MIDISysexSendRequest {
  MIDIEndpointRef destination;
  // Moved forward as bytes go out. Whoever allocated the buffer must keep its start elsewhere in
  // order to free it.
  const Byte* data;
  UInt32 bytesToSend;
  // Used in both directions: start it at 0, set it to 1 to stop the request early, and read 1 once
  // the sender has finished.
  Boolean complete;
  Byte reserved[3];
  MIDICompletionProc completionProc;
  void* completionRefCon;
};

// Procedures.
typedef void (*MIDINotifyProc)(const MIDINotification* message, void* refCon);
// readProcRefCon is the value given when the port or destination was created, srcConnRefCon the
// one given to MIDIPortConnectSource, which lets one port tell its sources apart. The list belongs
// to the caller: copy what is needed after the call. The procedure runs on the receive thread, so
// state shared with the main thread needs synchronisation.
typedef void (*MIDIReadProc)(const MIDIPacketList* pktlist, void* readProcRefCon,
                             void* srcConnRefCon);

// Thru connections.
PF_MIDI_ENUM(UInt16, MIDITransformType){
    kMIDITransform_None = 0,      kMIDITransform_FilterOut = 1, kMIDITransform_MapControl = 2,
    kMIDITransform_Add = 8,       kMIDITransform_Scale = 9,     kMIDITransform_MinValue = 10,
    kMIDITransform_MaxValue = 11, kMIDITransform_MapValue = 12};

PF_MIDI_ENUM(UInt8, MIDITransformControlType){
    // Stored in one byte, so two of these fill the first two bytes of MIDIControlTransform and
    // controlNumber follows at offset 2.
    kMIDIControlType_7Bit = 0,     kMIDIControlType_14Bit = 1,    kMIDIControlType_7BitRPN = 2,
    kMIDIControlType_14BitRPN = 3, kMIDIControlType_7BitNRPN = 4, kMIDIControlType_14BitNRPN = 5};

// Fixes the size of both endpoint arrays in MIDIThruConnectionParams, 8 entries of 8 bytes each.
// Another value would shift each field after the first array and break the layout assertions.
enum { kMIDIThruConnection_MaxEndpoints = 8 };

// A lookup table with one entry for each 7-bit value: an incoming v becomes value[v].
typedef struct MIDIValueMap {
  UInt8 value[128];
} MIDIValueMap;

typedef struct MIDITransform {
  MIDITransformType transform;
  // Signed so that kMIDITransform_Add can also lower a value: -12 turns note 60 into 48.
  SInt16 param;
} MIDITransform;

typedef struct MIDIControlTransform {
  MIDITransformControlType controlType;
  MIDITransformControlType remappedControlType;
  // Sixteen bits because registered and non-registered parameter numbers go up to 16383, beyond
  // the 0 to 127 of a plain controller.
  UInt16 controlNumber;
  MIDITransformType transform;
  SInt16 param;
} MIDIControlTransform;

// Names an endpoint twice. The reference serves while the endpoint exists; the unique ID still
// identifies it when the reference is 0 because the endpoint is absent.
typedef struct MIDIThruConnectionEndpoint {
  MIDIEndpointRef endpointRef;
  MIDIUniqueID uniqueID;
} MIDIThruConnectionEndpoint;

// The fixed part of a variable-length record that travels inside a CFData. The full size is 204 +
// 8 * numControlTransforms + 128 * numMaps: two control transforms and one map make 204 + 16 + 128
// = 348 bytes. Passing sizeof alone is right only when both counts are 0.
typedef struct MIDIThruConnectionParams {
  UInt32 version;
  // At most kMIDIThruConnection_MaxEndpoints. The array keeps its full size whatever the count, so
  // the fields after it stay at fixed offsets.
  UInt32 numSources;
  MIDIThruConnectionEndpoint sources[kMIDIThruConnection_MaxEndpoints];
  UInt32 numDestinations;
  MIDIThruConnectionEndpoint destinations[kMIDIThruConnection_MaxEndpoints];
  // Indexed by the incoming channel, 0 to 15, and gives the outgoing one; 0xFF drops the channel.
  // A record that is merely zeroed would send all sixteen to channel 0, so begin with
  // MIDIThruConnectionParamsInitialize.
  UInt8 channelMap[16];
  UInt8 lowVelocity, highVelocity;
  UInt8 lowNote, highNote;
  MIDITransform noteNumber;
  MIDITransform velocity;
  MIDITransform keyPressure;
  MIDITransform channelPressure;
  MIDITransform programChange;
  MIDITransform pitchBend;
  UInt8 filterOutSysEx;
  UInt8 filterOutMTC;
  UInt8 filterOutBeatClock;
  UInt8 filterOutTuneRequest;
  // Fills bytes 188 to 190, which puts filterOutAllControls at 191 and the 16-bit counts at 192.
  UInt8 reserved2[3];
  UInt8 filterOutAllControls;
  UInt16 numControlTransforms;
  UInt16 numMaps;
  // Brings the fixed part to 196 + 8 = 204 bytes, where the first appended MIDIControlTransform
  // begins without a gap.
  UInt16 reserved3[4];
  // followed by numControlTransforms MIDIControlTransform, then numMaps MIDIValueMap
} MIDIThruConnectionParams;

// Property names.
extern const CFStringRef kMIDIPropertyName;
// These names are constants and are not released by their users. Compare a received name with
// CFEqual rather than by pointer, since equal text may come in a different string object.
extern const CFStringRef kMIDIPropertyManufacturer;
extern const CFStringRef kMIDIPropertyModel;
extern const CFStringRef kMIDIPropertyUniqueID;
extern const CFStringRef kMIDIPropertyDeviceID;
// A bit mask with channel 1 in the lowest bit: channels 1 and 10 together are 0x201.
extern const CFStringRef kMIDIPropertyReceiveChannels;
extern const CFStringRef kMIDIPropertyTransmitChannels;
// In bytes per second. At the default of 3125, a 600-byte message takes 192 milliseconds.
extern const CFStringRef kMIDIPropertyMaxSysExSpeed;
extern const CFStringRef kMIDIPropertyAdvanceScheduleTimeMuSec;
extern const CFStringRef kMIDIPropertyIsEmbeddedEntity;
extern const CFStringRef kMIDIPropertyIsBroadcast;
extern const CFStringRef kMIDIPropertySingleRealtimeEntity;
// Holds either an integer or a data value with one or more big-endian 32-bit unique IDs. A reader
// has to try both forms and swap the bytes on these little-endian machines.
extern const CFStringRef kMIDIPropertyConnectionUniqueID;
// 1 while the device is unplugged, and inherited by its entities and endpoints. The objects stay,
// but the endpoints drop out of the global source and destination lists.
extern const CFStringRef kMIDIPropertyOffline;
extern const CFStringRef kMIDIPropertyPrivate;
extern const CFStringRef kMIDIPropertyDriverOwner;
extern const CFStringRef kMIDIPropertyFactoryPatchNameFile;
extern const CFStringRef kMIDIPropertyUserPatchNameFile;
extern const CFStringRef kMIDIPropertyNameConfiguration;
extern const CFStringRef kMIDIPropertyImage;
extern const CFStringRef kMIDIPropertyDriverVersion;
extern const CFStringRef kMIDIPropertySupportsGeneralMIDI;
extern const CFStringRef kMIDIPropertySupportsMMC;
extern const CFStringRef kMIDIPropertyCanRoute;
extern const CFStringRef kMIDIPropertyReceivesClock;
extern const CFStringRef kMIDIPropertyReceivesMTC;
extern const CFStringRef kMIDIPropertyReceivesNotes;
extern const CFStringRef kMIDIPropertyReceivesProgramChanges;
extern const CFStringRef kMIDIPropertyReceivesBankSelectMSB;
extern const CFStringRef kMIDIPropertyReceivesBankSelectLSB;
extern const CFStringRef kMIDIPropertyTransmitsClock;
extern const CFStringRef kMIDIPropertyTransmitsMTC;
extern const CFStringRef kMIDIPropertyTransmitsNotes;
extern const CFStringRef kMIDIPropertyTransmitsProgramChanges;
extern const CFStringRef kMIDIPropertyTransmitsBankSelectMSB;
extern const CFStringRef kMIDIPropertyTransmitsBankSelectLSB;
extern const CFStringRef kMIDIPropertyPanDisruptsStereo;
extern const CFStringRef kMIDIPropertyIsSampler;
extern const CFStringRef kMIDIPropertyIsDrumMachine;
extern const CFStringRef kMIDIPropertyIsMixer;
extern const CFStringRef kMIDIPropertyIsEffectUnit;
extern const CFStringRef kMIDIPropertyMaxReceiveChannels;
extern const CFStringRef kMIDIPropertyMaxTransmitChannels;
extern const CFStringRef kMIDIPropertyDriverDeviceEditorApp;
extern const CFStringRef kMIDIPropertySupportsShowControl;
extern const CFStringRef kMIDIPropertyDisplayName;
extern const CFStringRef kMIDIPropertyProtocolID;  // macOS 11 on

// Clients.
OSStatus MIDIClientCreate(CFStringRef name, MIDINotifyProc notifyProc, void* notifyRefCon,
                          MIDIClientRef* outClient);
OSStatus MIDIClientDispose(MIDIClientRef client);
OSStatus MIDIRestart(void);

// Ports.
OSStatus MIDIInputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIReadProc readProc,
                             void* refCon, MIDIPortRef* outPort);
OSStatus MIDIOutputPortCreate(MIDIClientRef client, CFStringRef portName, MIDIPortRef* outPort);
OSStatus MIDIPortDispose(MIDIPortRef port);
// connRefCon comes back as srcConnRefCon with each list from this source. Whatever it points to
// must outlive the connection and a read procedure that is already running.
OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source, void* connRefCon);
OSStatus MIDIPortDisconnectSource(MIDIPortRef port, MIDIEndpointRef source);

// Enumeration.
ItemCount MIDIGetNumberOfDevices(void);
// Counts from 0. The count and this getter are separate calls and the setup may change between
// them, so handle a result of 0 even for an index below the count.
MIDIDeviceRef MIDIGetDevice(ItemCount deviceIndex0);
ItemCount MIDIGetNumberOfExternalDevices(void);
MIDIDeviceRef MIDIGetExternalDevice(ItemCount deviceIndex0);
ItemCount MIDIGetNumberOfSources(void);
// Unplugging a device removes its sources from this list and shifts the indexes behind them.
// Remember a source by its unique ID, not by its index.
MIDIEndpointRef MIDIGetSource(ItemCount sourceIndex0);
ItemCount MIDIGetNumberOfDestinations(void);
MIDIEndpointRef MIDIGetDestination(ItemCount destIndex0);

ItemCount MIDIDeviceGetNumberOfEntities(MIDIDeviceRef device);
MIDIEntityRef MIDIDeviceGetEntity(MIDIDeviceRef device, ItemCount entityIndex0);
ItemCount MIDIEntityGetNumberOfSources(MIDIEntityRef entity);
MIDIEndpointRef MIDIEntityGetSource(MIDIEntityRef entity, ItemCount sourceIndex0);
ItemCount MIDIEntityGetNumberOfDestinations(MIDIEntityRef entity);
MIDIEndpointRef MIDIEntityGetDestination(MIDIEntityRef entity, ItemCount destIndex0);
OSStatus MIDIEntityGetDevice(MIDIEntityRef inEntity, MIDIDeviceRef* outDevice);
// A virtual endpoint belongs to a client and has no entity, so check the status before using
// outEntity.
OSStatus MIDIEndpointGetEntity(MIDIEndpointRef inEndpoint, MIDIEntityRef* outEntity);

// Virtual endpoints.
OSStatus MIDISourceCreate(MIDIClientRef client, CFStringRef name, MIDIEndpointRef* outSrc);
OSStatus MIDIDestinationCreate(MIDIClientRef client, CFStringRef name, MIDIReadProc readProc,
                               void* refCon, MIDIEndpointRef* outDest);
OSStatus MIDIEndpointDispose(MIDIEndpointRef endpt);

// Objects and properties. Objects handed out by getters belong to the caller.
OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID inUniqueID, MIDIObjectRef* outObject,
                                  MIDIObjectType* outObjectType);
OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID, SInt32* outValue);
OSStatus MIDIObjectSetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID, SInt32 value);
OSStatus MIDIObjectGetStringProperty(MIDIObjectRef obj, CFStringRef propertyID, CFStringRef* str);
OSStatus MIDIObjectSetStringProperty(MIDIObjectRef obj, CFStringRef propertyID, CFStringRef str);
OSStatus MIDIObjectGetDataProperty(MIDIObjectRef obj, CFStringRef propertyID, CFDataRef* outData);
OSStatus MIDIObjectSetDataProperty(MIDIObjectRef obj, CFStringRef propertyID, CFDataRef data);
OSStatus MIDIObjectGetDictionaryProperty(MIDIObjectRef obj, CFStringRef propertyID,
                                         CFDictionaryRef* outDict);
OSStatus MIDIObjectSetDictionaryProperty(MIDIObjectRef obj, CFStringRef propertyID,
                                         CFDictionaryRef dict);
OSStatus MIDIObjectGetProperties(MIDIObjectRef obj, CFPropertyListRef* outProperties, Boolean deep);
OSStatus MIDIObjectRemoveProperty(MIDIObjectRef obj, CFStringRef propertyID);

// I/O.
OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef dest, const MIDIPacketList* pktlist);
// The counterpart of MIDISend for a client's own virtual source: it hands the packets to the ports
// connected to src. A list of more than 65536 bytes, or one whose time stamps go back, is refused.
OSStatus MIDIReceived(MIDIEndpointRef src, const MIDIPacketList* pktlist);
OSStatus MIDIFlushOutput(MIDIEndpointRef dest);
// Returns once the request is queued, not when the bytes are out. A refused request never reaches
// its completion procedure, so on a nonzero status the caller has to free the record itself.
OSStatus MIDISendSysex(MIDISysexSendRequest* request);
// Sets the count to 0 and returns the place of the first packet, which is the curPacket for the
// first MIDIPacketListAdd.
MIDIPacket* MIDIPacketListInit(MIDIPacketList* pktlist);
// listSize is the size of the whole buffer, header included, not the space left. Pass each
// returned pointer as the next curPacket. NULL means the data did not fit: send what the list
// holds, initialise it again and add the same data once more.
MIDIPacket* MIDIPacketListAdd(MIDIPacketList* pktlist, ByteCount listSize, MIDIPacket* curPacket,
                              MIDITimeStamp time, ByteCount nData, const Byte* data);

// Thru connections.
void MIDIThruConnectionParamsInitialize(MIDIThruConnectionParams* inConnectionParams);
// With a null owner the connection lives no longer than the client that made it; with an owner ID
// it persists and can be found again through MIDIThruConnectionFind.
OSStatus MIDIThruConnectionCreate(CFStringRef inPersistentOwnerID, CFDataRef inConnectionParams,
                                  MIDIThruConnectionRef* outConnection);
OSStatus MIDIThruConnectionDispose(MIDIThruConnectionRef connection);
OSStatus MIDIThruConnectionGetParams(MIDIThruConnectionRef connection,
                                     CFDataRef* outConnectionParams);
OSStatus MIDIThruConnectionSetParams(MIDIThruConnectionRef connection,
                                     CFDataRef inConnectionParams);
// The data is a packed array of 4-byte connection references, so its length divided by 4 is their
// number.
OSStatus MIDIThruConnectionFind(CFStringRef inPersistentOwnerID, CFDataRef* outConnectionList);

// Event lists (macOS 11 on). The functions that take a receive block are declared below, for
// C++ only.
MIDIEventPacket* MIDIEventListInit(MIDIEventList* evtlist, MIDIProtocolID protocol);
// Mixes units: listSize is in bytes, wordCount in 32-bit words. A packet of two words takes 12 + 8
// = 20 bytes of the buffer.
MIDIEventPacket* MIDIEventListAdd(MIDIEventList* evtlist, ByteCount listSize,
                                  MIDIEventPacket* curPacket, MIDITimeStamp time,
                                  ByteCount wordCount, const UInt32* words);
OSStatus MIDISendEventList(MIDIPortRef port, MIDIEndpointRef dest, const MIDIEventList* evtlist);
OSStatus MIDIReceivedEventList(MIDIEndpointRef src, const MIDIEventList* evtlist);
OSStatus MIDISourceCreateWithProtocol(MIDIClientRef client, CFStringRef name,
                                      MIDIProtocolID protocol, MIDIEndpointRef* outSrc);

// Not the platform's: whether the protocol functions above are present, as a weak import is
// on a Mac (true on macOS 11 and later). pf::SetSystemBefore11 plays an older system.
Boolean PFMIDIProtocolsPresent(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
#include <functional>

// The platform's receive block, for a C++ build without blocks: a callable that the stand-in
// copies when it is given one, as the platform copies a block. It runs on the receive thread.
typedef std::function<void(const MIDIEventList* evtlist, void* srcConnRefCon)> MIDIReceiveBlock;

// Declared outside extern "C" because it takes a std::function. Copying the callable copies its
// captures, but what a captured pointer or reference leads to must live as long as the port can
// still deliver.
OSStatus MIDIInputPortCreateWithProtocol(MIDIClientRef client, CFStringRef portName,
                                         MIDIProtocolID protocol, MIDIPortRef* outPort,
                                         MIDIReceiveBlock receiveBlock);
OSStatus MIDIDestinationCreateWithProtocol(MIDIClientRef client, CFStringRef name,
                                           MIDIProtocolID protocol, MIDIEndpointRef* outDest,
                                           MIDIReceiveBlock readBlock);
#endif

// Layouts the plugin and its records depend on (the same on x86_64 and arm64).
#ifdef __cplusplus
#define PF_MIDI_STATIC_ASSERT static_assert
#else
#define PF_MIDI_STATIC_ASSERT _Static_assert
#endif
PF_MIDI_STATIC_ASSERT(sizeof(MIDIObjectRef) == 4, "MIDIObjectRef is 32-bit");
PF_MIDI_STATIC_ASSERT(sizeof(MIDITimeStamp) == 8, "MIDITimeStamp is 64-bit");
// Fails on a target with a 32-bit unsigned long, where the pointer offsets asserted below would
// mostly not hold either.
PF_MIDI_STATIC_ASSERT(sizeof(ItemCount) == 8, "ItemCount is 64-bit");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIPacket, timeStamp) == 0, "MIDIPacket layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIPacket, length) == 8, "MIDIPacket layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIPacket, data) == 10, "MIDIPacket layout");
PF_MIDI_STATIC_ASSERT(sizeof(MIDIPacket) == 268, "MIDIPacket layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIPacketList, numPackets) == 0, "MIDIPacketList layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIPacketList, packet) == 4, "MIDIPacketList layout");
// Destination takes 4 bytes, then 4 of padding align the data pointer at 8; count, flag and
// reserved bytes fill 16 to 23, and two pointers end the record at 40.
PF_MIDI_STATIC_ASSERT(sizeof(MIDISysexSendRequest) == 40, "MIDISysexSendRequest layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDISysexSendRequest, data) == 8, "MIDISysexSendRequest layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDISysexSendRequest, bytesToSend) == 16, "sysex layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDISysexSendRequest, complete) == 20, "sysex layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDISysexSendRequest, reserved) == 21, "sysex layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDISysexSendRequest, completionProc) == 24, "sysex layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDISysexSendRequest, completionRefCon) == 32, "sysex layout");
PF_MIDI_STATIC_ASSERT(sizeof(MIDINotification) == 8, "notification layout");
PF_MIDI_STATIC_ASSERT(sizeof(MIDIObjectAddRemoveNotification) == 24, "notification layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIObjectAddRemoveNotification, parent) == 8, "add/remove");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIObjectAddRemoveNotification, parentType) == 12, "add/remove");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIObjectAddRemoveNotification, child) == 16, "add/remove");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIObjectAddRemoveNotification, childType) == 20, "add/remove");
PF_MIDI_STATIC_ASSERT(sizeof(MIDIObjectPropertyChangeNotification) == 24, "property change");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIObjectPropertyChangeNotification, object) == 8, "property");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIObjectPropertyChangeNotification, objectType) == 12, "prop");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIObjectPropertyChangeNotification, propertyName) == 16, "prop");
PF_MIDI_STATIC_ASSERT(sizeof(MIDIIOErrorNotification) == 16, "I/O error notification");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIIOErrorNotification, driverDevice) == 8, "I/O error");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIIOErrorNotification, errorCode) == 12, "I/O error");
PF_MIDI_STATIC_ASSERT(sizeof(MIDIThruConnectionEndpoint) == 8, "thru endpoint");
PF_MIDI_STATIC_ASSERT(sizeof(MIDITransform) == 4, "transform");
PF_MIDI_STATIC_ASSERT(sizeof(MIDIControlTransform) == 8, "control transform");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIControlTransform, controlNumber) == 2, "control transform");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIControlTransform, transform) == 4, "control transform");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIControlTransform, param) == 6, "control transform");
PF_MIDI_STATIC_ASSERT(sizeof(MIDIValueMap) == 128, "value map");
// The sum of the fields: 8 + 64 = 72 for the sources, + 4 + 64 = 140 for the destinations, + 16 +
// 4 = 160 for the channel map and limits, + 24 = 184 for six transforms, + 8 = 192 for the
// filters, + 12 = 204 for the counts and reserved words.
PF_MIDI_STATIC_ASSERT(sizeof(MIDIThruConnectionParams) == 204, "thru params");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, numDestinations) == 72, "thru params");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, destinations) == 76, "thru params");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, channelMap) == 140, "thru params");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, lowVelocity) == 156, "thru params");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, highNote) == 159, "thru params");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, noteNumber) == 160, "thru params");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, pitchBend) == 180, "thru params");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, filterOutSysEx) == 184, "thru params");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, reserved2) == 188, "thru params");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, filterOutAllControls) == 191, "thru");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, numControlTransforms) == 192, "thru");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, numMaps) == 194, "thru params");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIThruConnectionParams, reserved3) == 196, "thru params");
PF_MIDI_STATIC_ASSERT(sizeof(MIDIProtocolID) == 4, "MIDIProtocolID is 32-bit");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIEventPacket, timeStamp) == 0, "MIDIEventPacket layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIEventPacket, wordCount) == 8, "MIDIEventPacket layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIEventPacket, words) == 12, "MIDIEventPacket layout");
// The 12-byte header plus 64 words of 4 bytes. Unpacked, the 8-byte time stamp would round this up
// to 272.
PF_MIDI_STATIC_ASSERT(sizeof(MIDIEventPacket) == 268, "MIDIEventPacket layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIEventList, protocol) == 0, "MIDIEventList layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIEventList, numPackets) == 4, "MIDIEventList layout");
PF_MIDI_STATIC_ASSERT(offsetof(MIDIEventList, packet) == 8, "MIDIEventList layout");
#undef PF_MIDI_STATIC_ASSERT
