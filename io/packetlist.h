// Packets and packet lists: their instance records, the item array a list owns, and the
// conversion between packet list objects and the platform's packed packet list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/rb.h"
#include "plugin/sys_midi.h"

// Output: a MidiPacketListVKT as platform lists of at most packet_rule::kMaxListBytes each, one
// after another in one calloc'd block (the caller frees first), to go to the platform in order.
// Packets with no data are left out; a list object without data gives one list of no packets.
// Only a packet that fits in no list is cut, and only between messages or inside a
// system-exclusive message (which is then alone in each of its packets); its pieces keep its time
// stamp. Main thread.
struct OutputLists {
  MIDIPacketList* first = nullptr;  // null: nil list object, no memory, or refused
  size_t count = 0;                 // lists in the block (1 or more when first is set)
  bool refused = false;             // data that cannot be cut soundly: nothing may be sent
};
OutputLists MakeMIDIPacketList(REALobject list);
// The list that follows list in an OutputLists block.
const MIDIPacketList* NextOutputList(const MIDIPacketList* list);
// Hands each list of out to send in order, stopping at the first status that is not 0; returns
// that status, or 0.
template <class Send>
OSStatus SendOutputLists(const OutputLists& out, Send send) {
  const MIDIPacketList* list = out.first;
  for (size_t i = 0; i < out.count; ++i, list = NextOutputList(list)) {
    const OSStatus status = send(list);
    if (status != 0) return status;
  }
  return 0;
}
// The status of data that cannot be cut soundly (the platform's generic parameter error).
constexpr OSStatus kRefusedListStatus = -50;

// A deep copy of a platform list in one allocated block (the caller frees it), or null. Receive
// thread: calls no host function.
MIDIPacketList* CopyPacketList(const MIDIPacketList* list);
// A new MidiPacketListVKT (one reference for the caller) of new MidiPacketVKT objects, or nil for
// a null or empty list. Main thread.
REALobject MakeMyPacketList(const MIDIPacketList* list);

// Bytes of a platform list with numPackets packets, walked by the processor's packet rule.
size_t PacketListBytes(const MIDIPacketList* list);

// ---- Instance records

// MidiPacketVKT, declared as 24 bytes.
struct MidiPacketData {
  uint64_t timeStamp;  // host clock ticks
  REALstring data;     // the MIDI bytes (encoding 0xFFFF), one lock held by the packet; nil = none
  uint64_t reserved;
};
static_assert(sizeof(MidiPacketData) == 24, "MidiPacketVKT is declared as 24 bytes");
static_assert(offsetof(MidiPacketData, data) == 8, "field-backed DataString");

// MidiPacketListVKT, declared as 16 bytes. Count is field-backed, so a script can write any value
// there: readers use ListEntries(), which never reaches past the slots the item array has.
struct MidiPacketListData {
  REALobject* items;  // item array (see NewItemArray), one lock per non-nil entry; null = empty
  int64_t count;      // entries in use
};
static_assert(sizeof(MidiPacketListData) == 16, "MidiPacketListVKT is declared as 16 bytes");
static_assert(offsetof(MidiPacketListData, count) == 8, "field-backed Count");

extern REALclassDefinition MidiPacketClass;
extern REALclassDefinition MidiPacketListClass;

inline MidiPacketData* PacketData(REALobject packet) {
  return ClassData<MidiPacketData>(packet, MidiPacketClass);
}
inline MidiPacketListData* PacketListData(REALobject list) {
  return ClassData<MidiPacketListData>(list, MidiPacketListClass);
}

// ---- Item arrays. The block keeps its number of slots in a word just before entry 0, so the
// slot count travels with the array and not with the script-writable Count.

// A zero-filled item array of slots entries (slots >= 1), or null when no memory is left.
REALobject* NewItemArray(size_t slots);
// Slots of an item array (0 for null).
size_t ItemArraySlots(const REALobject* items);
// Frees an item array without touching its entries (null is fine).
void FreeItemArray(REALobject* items);
// The entries of a list that readers may look at: min(Count, slots), 0 for a negative Count.
size_t ListEntries(const MidiPacketListData* d);
// Unlocks every non-nil entry in every slot, frees the item array, leaves the list empty.
void EmptyPacketList(MidiPacketListData* d);
