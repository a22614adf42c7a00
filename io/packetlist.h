// Packets and packet lists: their instance records and the item array a list owns (defined with
// the list class, io/MidiPacketListVKT.cpp). The conversions to and from the platform's packed
// lists are io/output.h's and io/input.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/rb.h"
#include "plugin/sys_midi.h"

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

// [any] [returns borrowed] The record inside a packet object (not nil).
inline MidiPacketData* PacketData(REALobject packet) {
  return ClassData<MidiPacketData>(packet, MidiPacketClass);
}
// [any] [returns borrowed] The record inside a packet list object (not nil).
inline MidiPacketListData* PacketListData(REALobject list) {
  return ClassData<MidiPacketListData>(list, MidiPacketListClass);
}

// ---- Item arrays. The block keeps its number of slots in a word just before entry 0, so the
// slot count travels with the array and not with the script-writable Count.

// [any] [no refs] A zero-filled item array of slots entries (slots >= 1), or null when no memory
// is left.
REALobject* NewItemArray(size_t slots);
// [any] [no refs] Slots of an item array (0 for null).
size_t ItemArraySlots(const REALobject* items);
// [any] [no refs] Frees an item array without touching its entries (null is fine).
void FreeItemArray(REALobject* items);
// [any] [no refs] The entries of a list that readers may look at: min(Count, slots), 0 for a
// negative Count.
size_t ListEntries(const MidiPacketListData* d);
// [main] [releases kept] Unlocks every non-nil entry in every slot, frees the item array, leaves
// the list empty.
void EmptyPacketList(MidiPacketListData* d);
