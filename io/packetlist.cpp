// Packet-list conversion: packet list objects to the platform's packed list for output, a deep
// copy of an incoming platform list on the receive thread, and the copy back to packet objects.
// The platform record is laid out here by hand: on this processor a packet is an 8-byte time
// stamp, a 2-byte length and the data, and the next packet follows the data with no gap, so
// packets after the first are unaligned and every field is read and written bytewise.
#include "io/packetlist.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

namespace {

constexpr size_t kTimeStampAt = 0;
constexpr size_t kLengthAt = 8;
constexpr size_t kDataAt = 10;
constexpr size_t kFirstPacketAt = 4;
constexpr size_t kMaxPacketData = 0xFFFF;  // the platform's length field is 16 bits

// Block sizes: output gets 280 bytes plus 16 + data per packet (and a header per extra piece of
// an over-long packet); the copy gets exactly what the packets take.
constexpr size_t kOutputBase = 280;
constexpr size_t kOutputPerPacket = 16;

inline uint16_t ReadLength(const uint8_t* packet) {
  uint16_t length;
  memcpy(&length, packet + kLengthAt, sizeof length);
  return length;
}

inline uint8_t* WritePacket(uint8_t* packet, uint64_t timeStamp, const uint8_t* data,
                            uint16_t length) {
  memcpy(packet + kTimeStampAt, &timeStamp, sizeof timeStamp);
  memcpy(packet + kLengthAt, &length, sizeof length);
  memcpy(packet + kDataAt, data, length);
  return packet + kDataAt + length;
}

// One non-empty packet object as the sizing pass found it. The packet's own lock keeps its string
// (and so the bytes) alive until the filling pass is done: nothing between the passes runs script
// code or changes a packet.
struct PacketView {
  const uint8_t* bytes;
  size_t length;
  uint64_t timeStamp;
};

constexpr size_t kStackViews = 128;

}  // namespace

// ---- item arrays

REALobject* NewItemArray(size_t slots) {
  if (slots == 0 || slots > SIZE_MAX / sizeof(REALobject) - 1) return nullptr;
  auto* block = static_cast<REALobject*>(calloc(slots + 1, sizeof(REALobject)));
  if (!block) return nullptr;
  const uint64_t n = slots;
  memcpy(&block[0], &n, sizeof n);
  return block + 1;
}

size_t ItemArraySlots(const REALobject* items) {
  if (!items) return 0;
  uint64_t n;
  memcpy(&n, items - 1, sizeof n);
  return static_cast<size_t>(n);
}

void FreeItemArray(REALobject* items) {
  if (items) free(items - 1);
}

size_t ListEntries(const MidiPacketListData* d) {
  if (!d->items || d->count <= 0) return 0;
  const size_t slots = ItemArraySlots(d->items);
  const auto count = static_cast<uint64_t>(d->count);
  return count < slots ? static_cast<size_t>(count) : slots;
}

void EmptyPacketList(MidiPacketListData* d) {
  // Detach first: whatever a release sets off finds the list already empty. Every slot is ours,
  // also those a script hid by lowering Count.
  REALobject* items = d->items;
  const size_t slots = ItemArraySlots(items);
  d->items = nullptr;
  d->count = 0;
  for (size_t i = 0; i < slots; ++i) {
    if (items[i]) REALUnlockObject(items[i]);
    items[i] = nullptr;
  }
  FreeItemArray(items);
}

size_t PacketListBytes(const MIDIPacketList* list) {
  const auto* base = reinterpret_cast<const uint8_t*>(list);
  const uint8_t* p = base + kFirstPacketAt;
  for (UInt32 i = 0; i < list->numPackets; ++i) p += kDataAt + ReadLength(p);
  return static_cast<size_t>(p - base);
}

// ---- host list to platform list

MIDIPacketList* MakeMIDIPacketList(REALobject list) {
  DebugLog("MakeMIDIPacketList");
  if (!list) return nullptr;
  MidiPacketListData* d = PacketListData(list);
  const size_t entries = ListEntries(d);

  PacketView stackViews[kStackViews];
  std::unique_ptr<PacketView[]> heapViews;
  PacketView* views = stackViews;
  if (entries > kStackViews) {
    heapViews.reset(new (std::nothrow) PacketView[entries]);
    if (!heapViews) return nullptr;
    views = heapViews.get();
  }

  // Sizing pass: one byte view per packet object.
  size_t used = 0;
  size_t size = kOutputBase;
  for (size_t i = 0; i < entries; ++i) {
    REALobject packet = d->items[i];
    if (!packet) continue;
    const MidiPacketData* p = PacketData(packet);
    if (!p->data) continue;
    rbData data(p->data);
    if (data.length <= 0) continue;
    const auto length = static_cast<size_t>(data.length);
    views[used++] = {data.bytes, length, p->timeStamp};
    // Data the 16-bit length cannot say goes out in pieces, each with a header of its own.
    size += length + kOutputPerPacket + kDataAt * ((length - 1) / kMaxPacketData);
  }
  DebugLog("c", d->count, static_cast<int64_t>(used));
  DebugLog("size", static_cast<unsigned long long>(size));

  auto* block = static_cast<uint8_t*>(calloc(size, 1));
  if (!block) return nullptr;
  auto* out = reinterpret_cast<MIDIPacketList*>(block);
  auto* current = reinterpret_cast<uint8_t*>(MIDIPacketListInit(out));
  DebugLog("PacketList->numPackets", out->numPackets);

  // Filling pass, in list order; no merging, no sorting.
  UInt32 packets = 0;
  for (size_t i = 0; i < used; ++i) {
    const PacketView& v = views[i];
    if (DebuggingEnabled == 1) {
      DebugLog("data", static_cast<const void*>(v.bytes));
      DebugLog("data Length", static_cast<unsigned long long>(v.length));
      DebugLog("me->timeStamp", static_cast<unsigned long long>(v.timeStamp));
    }
    for (size_t done = 0; done < v.length;) {
      const size_t piece = v.length - done < kMaxPacketData ? v.length - done : kMaxPacketData;
      current = WritePacket(current, v.timeStamp, v.bytes + done, static_cast<uint16_t>(piece));
      done += piece;
      ++packets;
    }
    out->numPackets = packets;
    if (DebuggingEnabled == 1) {
      DebugLog("MIDIPacketListAdd returned", static_cast<const void*>(current));
      DebugLog("PacketList->numPackets", packets);
    }
  }
  return out;
}

// ---- platform list to copy (receive thread: no host call, one allocation)

MIDIPacketList* CopyPacketList(const MIDIPacketList* list) {
  DebugLog("CopyPacketList");
  if (!list) return nullptr;
  const UInt32 n = list->numPackets;
  if (DebuggingEnabled == 1) {
    const auto* p = reinterpret_cast<const uint8_t*>(list) + kFirstPacketAt;
    for (UInt32 i = 0; i < n; ++i) {
      DebugLog("Packet", static_cast<int64_t>(i), static_cast<int64_t>(ReadLength(p)));
      p += kDataAt + ReadLength(p);
    }
  }
  // The packets are position-independent, so the copy is the source's bytes taken as they are.
  const size_t bytes = PacketListBytes(list);
  // Exactly the list's bytes: the copy is read only by walking its packets (MakeMyPacketList),
  // never as a whole platform record, and padding it cost a fifth of the receive thread's time
  // for short lists.
  auto* copy = static_cast<MIDIPacketList*>(malloc(bytes));
  if (DebuggingEnabled == 1) {
    DebugLog("CopyPacketList count", n);
    DebugLog("CopyPacketList size", static_cast<unsigned long long>(bytes));
    DebugLog("CopyPacketList p", static_cast<const void*>(copy));
    DebugLog("CopyPacketList c", static_cast<const void*>(list));
  }
  if (!copy) return nullptr;
  memcpy(copy, list, bytes);
  if (DebuggingEnabled == 1) {
    DebugLog("CopyPacketList packet", n);
    DebugLog("CopyPacketList pa", static_cast<const void*>(copy));
    DebugLog("CopyPacketList p->numPackets", copy->numPackets);
    DebugLog("CopyPacketList end");
  }
  return copy;
}

// ---- platform list to host objects (main thread)

REALobject MakeMyPacketList(const MIDIPacketList* list) {
  DebugLog("MakeMyPacketList");
  const UInt32 n = list ? list->numPackets : 0;
  if (list) DebugLog("MakePacket numPackets", n);
  if (n == 0) {
    DebugLog("MakeMyPacketList fail");
    return nullptr;
  }
  REALobject* items = NewItemArray(n);
  if (!items) {
    DebugLog("MakeMyPacketList fail");
    return nullptr;
  }

  size_t appended = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(list) + kFirstPacketAt;
  for (UInt32 i = 0; i < n; ++i) {
    const uint16_t length = ReadLength(p);
    const uint8_t* data = p + kDataAt;
    uint64_t timeStamp;
    memcpy(&timeStamp, p + kTimeStampAt, sizeof timeStamp);
    p = data + length;

    DebugLog("MakePacket");
    REALobject packet = REALnewInstance("MidiPacketVKT");
    if (!packet) {
      DebugLog("MakePacket fail");
      continue;
    }
    MidiPacketData* pd = PacketData(packet);
    pd->timeStamp = timeStamp;
    pd->data = REALBuildUnicodeString(data, length, kRBEncodingRawBytes);
    if (DebuggingEnabled == 1) {
      DebugLog("MakePacket len", static_cast<uint32_t>(length));
      DebugLog("MakePacket dest", static_cast<const void*>(pd->data));
    }
    items[appended++] = packet;  // the creation reference is the list's lock
  }

  REALobject result = REALnewInstance("MidiPacketListVKT");
  if (!result) {
    for (size_t i = 0; i < appended; ++i) REALUnlockObject(items[i]);
    FreeItemArray(items);
    DebugLog("MakeMyPacketList fail");
    return nullptr;
  }
  MidiPacketListData* d = PacketListData(result);
  d->items = items;
  d->count = static_cast<int64_t>(appended);
  DebugLog("MakeMyPacketList end");
  return result;
}
