// The instance records of the three data classes of MIDI 2.0 (a message, a packet of an event
// list, an event list) and the helpers the classes share. The tags are those of plugin/rb.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/rb.h"
#include "plugin/sys_midi.h"
#include "ump/translate.h"

extern REALclassDefinition MidiUMPMessageClass;
extern REALclassDefinition MidiEventPacketClass;
extern REALclassDefinition MidiEventListClass;

// MidiUMPMessageVKT, declared as 24 bytes: one message, count 0 for one the script made with New.
struct UMPMessageData {
  uint32_t words[4];
  uint32_t count;
  uint32_t reserved;
};
static_assert(sizeof(UMPMessageData) == 24, "MidiUMPMessageVKT is declared as 24 bytes");

// MidiEventPacketVKT, declared as 24 bytes: a copy of one packet's words.
struct EventPacketData {
  uint64_t timeStamp;
  uint32_t* words;  // malloc'd, wordCount words; null when there are none
  uint32_t wordCount;
  uint32_t reserved;
};
static_assert(sizeof(EventPacketData) == 24, "MidiEventPacketVKT is declared as 24 bytes");

// Where a walk through a list's messages stands: message number `message` starts at word `word`
// of packet number `packet`, which lies at byte `packetOffset` of the list (0: no position).
struct EventCursor {
  uint32_t message, packet, packetOffset, word;
};

// MidiEventListVKT, declared as 48 bytes: the list in the platform's own layout, so that it goes
// to the platform as it is and a received list is one copy of bytes.
struct EventListData {
  MIDIEventList* list;  // malloc'd, capacity bytes of which size are the list; null when empty
  uint32_t size;        // bytes of the list: 8 and its packets
  uint32_t capacity;
  uint32_t lastPacket;  // offset of the last packet (0: none)
  int32_t protocol;     // 1 or 2; 0 stands for the default, 2
  EventCursor cursor;   // the last Message lookup, so that a walk in order costs one step each
  uint64_t reserved;
};
static_assert(sizeof(EventListData) == 48, "MidiEventListVKT is declared as 48 bytes");

// The platform's record layout: 4-byte packing, the words 12 bytes into a packet.
static_assert(offsetof(MIDIEventList, numPackets) == 4, "event list layout");
static_assert(offsetof(MIDIEventList, packet) == 8, "event list layout");
static_assert(offsetof(MIDIEventPacket, wordCount) == 8, "event packet layout");
static_assert(offsetof(MIDIEventPacket, words) == 12, "event packet layout");

constexpr uint32_t kEventListHeaderBytes = 8;
constexpr uint32_t kEventPacketHeaderBytes = 12;
constexpr uint32_t kMaxEventListBytes = 65536;  // the platform's largest list

// [any] [returns borrowed]
inline UMPMessageData* UMPData(REALobject obj) {
  return ClassData<UMPMessageData>(obj, MidiUMPMessageClass);
}
inline EventPacketData* EventPacketOf(REALobject obj) {
  return ClassData<EventPacketData>(obj, MidiEventPacketClass);
}
inline EventListData* EventListOf(REALobject obj) {
  return ClassData<EventListData>(obj, MidiEventListClass);
}

// [main] [returns +1] A new MidiUMPMessageVKT holding m, or nil when the host makes none.
REALobject NewUMPMessage(const ump::Message& m);
// [main] [returns +1] A new MidiUMPMessageVKT() array of the messages, or nil.
REALarray NewUMPMessageArray(const ump::Message* messages, size_t count);

// [any] [no refs] The bytes of a platform event list, walked as its packets say, stopping at
// kMaxEventListBytes; *packets gets the packets that lie whole within them.
uint32_t EventListBytes(const MIDIEventList* list, uint32_t* packets);
// [any] [no refs] A copy of a platform event list in one malloc'd block of exactly its bytes (the
// caller frees it), its packet count bounded as EventListBytes says; null for a null list or when
// no memory is left.
MIDIEventList* CopyEventList(const MIDIEventList* list, uint32_t* bytes);
// [main] [returns +1] A new MidiEventListVKT holding a copy of list (bytes long, as CopyEventList
// made it), or nil when the host makes none or no memory is left.
REALobject NewEventListFrom(const MIDIEventList* list, uint32_t bytes);
// [main] [no refs] The list a MidiEventListVKT holds, as the platform takes it: *empty is set to
// an empty list of the object's protocol when it holds none.
const MIDIEventList* PlatformEventList(REALobject events, MIDIEventList* empty);

// ---- Reading a packet in the platform's layout (any alignment)
// [any] [no refs]
uint64_t PacketTimeStamp(const uint8_t* packet);
uint32_t PacketWordCount(const uint8_t* packet);
uint32_t PacketWord(const uint8_t* packet, uint32_t index);

// [main] [returns +1] A new MidiEventPacketVKT holding a copy of the packet at packet (in the
// platform's layout), or nil when the host makes none or no memory is left for the words.
REALobject NewEventPacket(const uint8_t* packet);
// [any] [no refs] Message number index of wordCount words (messages lie whole within them; a
// partial one at the end is none): its first word's position in *at, false when there is none.
bool MessageAt(const uint32_t* words, uint32_t wordCount, uint32_t index, uint32_t* at);
// [any] [no refs] The whole messages in wordCount words.
uint32_t MessagesIn(const uint32_t* words, uint32_t wordCount);
