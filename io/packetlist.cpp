// Packet-list conversion: packet list objects to the platform's packed lists for output, a deep
// copy of an incoming platform list on the receive thread, and the copy back to packet objects.
// The platform record is laid out here by hand, by the processor's packet rule (io/packet_rule.h):
// packets after the first may be unaligned, so every field is read and written bytewise.
#include "io/packetlist.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "io/packet_rule.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_midi.h"

namespace {

using packet_rule::kDataAt;
using packet_rule::kFirstPacketAt;
using packet_rule::kLengthAt;
using packet_rule::kMaxListBytes;
using packet_rule::kMaxPacketData;
using packet_rule::kTimeStampAt;
using packet_rule::ListBytesAfter;

// The largest packet a list can hold whole.
constexpr size_t kMaxWholePacket = kMaxListBytes - kFirstPacketAt - kDataAt;
// Lists of one output block start on the list record's own boundary.
constexpr size_t kListBoundary = alignof(MIDIPacketList);
constexpr size_t ListBoundary(size_t offset) {
  return (offset + kListBoundary - 1) & ~(kListBoundary - 1);
}
// Room after the last list, so that even a reader that takes a list as a whole platform record
// (a packet of 256 data bytes) stays inside the block.
constexpr size_t kOutputSlack = 280;

inline void WritePacket(uint8_t* packet, uint64_t timeStamp, const uint8_t* data, uint16_t length) {
  memcpy(packet + kTimeStampAt, &timeStamp, sizeof timeStamp);
  memcpy(packet + kLengthAt, &length, sizeof length);
  memcpy(packet + kDataAt, data, length);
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

// ---- where an over-long packet may be cut

// A packet holds complete messages, except that a system-exclusive message may be split over
// packets, and then stands alone in each of them; running status is not allowed. So a cut goes
// before a status byte, before a real-time byte that stands between messages, or inside a
// system-exclusive message that the piece began with; a piece that continues one ends where it
// ends. Real-time bytes inside a message stay where they are, binding the message together.
struct CutState {
  bool inSysex = false;
  bool unknown = false;  // data bytes whose message is not known (running status, strays)
  uint8_t pending = 0;   // data bytes the current message still needs
};

uint8_t DataBytesOf(uint8_t status) {
  if (status < 0xF0) {
    const uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
  }
  switch (status) {
    case 0xF1:  // time code quarter frame
    case 0xF3:  // song select
      return 1;
    case 0xF2:  // song position
      return 2;
    default:  // tune request, end of exclusive, undefined
      return 0;
  }
}

void Consume(CutState& s, uint8_t b) {
  if (b >= 0xF8) return;  // real time changes nothing around it
  if (b < 0x80) {
    if (s.inSysex) return;
    if (s.pending > 0) {
      --s.pending;
    } else {
      s.unknown = true;
    }
    return;
  }
  // A status byte ends whatever came before it, a system-exclusive message too.
  s.inSysex = b == 0xF0;
  s.unknown = false;
  s.pending = b == 0xF0 ? 0 : DataBytesOf(b);
}

// True when no sysex may be open from the packets before views[i] in this list object: the last
// status byte (other than real time) before it, if any, is not F0.
bool SysexOpenBefore(const PacketView* views, size_t i) {
  while (i-- > 0) {
    const PacketView& v = views[i];
    for (size_t k = v.length; k-- > 0;) {
      const uint8_t b = v.bytes[k];
      if (b >= 0x80 && b < 0xF8) return b == 0xF0;
    }
  }
  return false;
}

// Where a piece of v that starts at `at` (in state s) and may hold up to cap bytes ends: past
// `at`, or `at` itself when no sound cut lies within cap. *next gets the state at the end.
size_t PieceEnd(const PacketView& v, size_t at, const CutState& s, size_t cap, CutState* next) {
  const uint8_t first = v.bytes[at];
  // A piece that begins inside a system-exclusive message (or with one) holds only that one
  // until it ends.
  const bool continues = s.inSysex && (first < 0x80 || first >= 0xF8 || first == 0xF7);
  bool ownSysex = continues || first == 0xF0;
  if (!continues && v.length - at <= cap) return v.length;
  const size_t limit = v.length - at < cap ? v.length : at + cap;
  CutState state = s;
  Consume(state, first);
  size_t best = at;
  for (size_t p = at + 1; p <= limit; ++p) {
    if (p == v.length) return p;
    const uint8_t b = v.bytes[p];
    if (ownSysex && (!state.inSysex || (b >= 0x80 && b < 0xF8 && b != 0xF7))) {
      // The piece's own message ended with the byte before, or ends with this status byte.
      if (continues) {
        *next = state;
        return p;  // nothing else shares a packet with the end of a continued message
      }
      ownSysex = false;
    }
    bool allowed;
    if (state.inSysex) {
      allowed = ownSysex || (b >= 0x80 && b < 0xF8 && b != 0xF7);
    } else if (b >= 0x80 && b < 0xF8) {
      allowed = true;
    } else if (b >= 0xF8) {
      allowed = state.pending == 0 && !state.unknown;
    } else {
      allowed = false;
    }
    if (allowed) {
      best = p;
      *next = state;
    }
    Consume(state, b);
  }
  return best;
}

// Lays the views out as platform lists, calling sink.NewList() before each list and
// sink.Packet(view, offset, length) for each packet in it. False: data that cannot be cut soundly
// (nothing is to be sent then).
template <class Sink>
bool LayOut(const PacketView* views, size_t used, Sink& sink) {
  size_t listBytes = kFirstPacketAt;
  size_t inList = 0;
  sink.NewList();
  auto newList = [&] {
    sink.NewList();
    listBytes = kFirstPacketAt;
    inList = 0;
  };
  auto put = [&](size_t view, size_t offset, size_t length) {
    sink.Packet(view, offset, length);
    listBytes = ListBytesAfter(listBytes, length);
    ++inList;
  };
  // Data bytes a packet in the current list may still take.
  auto room = [&]() -> size_t {
    const size_t used = ListBytesAfter(listBytes, 0);
    if (used >= kMaxListBytes) return 0;
    return kMaxListBytes - used < kMaxPacketData ? kMaxListBytes - used : kMaxPacketData;
  };
  for (size_t i = 0; i < used; ++i) {
    const PacketView& v = views[i];
    sink.BeginView(i);
    if (v.length <= kMaxWholePacket) {
      // It fits a list whole: never cut, never looked into.
      if (v.length > room() && inList > 0) newList();
      put(i, 0, v.length);
      sink.EndView(i);
      continue;
    }
    CutState state;
    size_t firstKnown = 0;
    while (firstKnown < v.length && v.bytes[firstKnown] >= 0xF8) ++firstKnown;
    if (firstKnown < v.length && v.bytes[firstKnown] < 0x80) {
      // Data bytes first: only a system-exclusive message carried on from the packet before
      // explains them; anything else may not be cut, as where its message ends is unknown.
      if (!SysexOpenBefore(views, i)) return false;
      state.inSysex = true;
    }
    for (size_t at = 0; at < v.length;) {
      CutState next;
      const size_t end = PieceEnd(v, at, state, room(), &next);
      if (end == at) {
        if (inList == 0) return false;  // no sound cut within a whole list
        newList();
        continue;
      }
      put(i, at, end - at);
      state = next;
      at = end;
    }
    sink.EndView(i);
  }
  return true;
}

// Measures the block a layout takes.
struct MeasureSink {
  size_t blockBytes = 0;  // lists closed so far, each up to its boundary
  size_t listBytes = 0;   // the open list; 0 before the first
  size_t lists = 0;
  void NewList() {
    blockBytes += ListBoundary(listBytes);
    listBytes = kFirstPacketAt;
    ++lists;
  }
  void Packet(size_t, size_t, size_t length) { listBytes = ListBytesAfter(listBytes, length); }
  void BeginView(size_t) {}
  void EndView(size_t) {}
  size_t Total() const { return blockBytes + ListBoundary(listBytes); }
};

// Writes a layout into a block the MeasureSink sized.
struct WriteSink {
  const PacketView* views;
  uint8_t* block;
  uint8_t* list = nullptr;  // the open list
  size_t listBytes = 0;
  void NewList() {
    list = list ? list + ListBoundary(listBytes) : block;
    MIDIPacketListInit(reinterpret_cast<MIDIPacketList*>(list));
    listBytes = kFirstPacketAt;
    if (list == block) DebugLog("PacketList->numPackets", Current()->numPackets);
  }
  void Packet(size_t view, size_t offset, size_t length) {
    const PacketView& v = views[view];
    uint8_t* packet = list + packet_rule::Align(listBytes);
    WritePacket(packet, v.timeStamp, v.bytes + offset, static_cast<uint16_t>(length));
    listBytes = ListBytesAfter(listBytes, length);
    Current()->numPackets++;
  }
  void BeginView(size_t view) {
    if (DebuggingEnabled != 1) return;
    const PacketView& v = views[view];
    DebugLog("data", static_cast<const void*>(v.bytes));
    DebugLog("data Length", static_cast<unsigned long long>(v.length));
    DebugLog("me->timeStamp", static_cast<unsigned long long>(v.timeStamp));
  }
  void EndView(size_t) {
    if (DebuggingEnabled != 1) return;
    DebugLog("MIDIPacketListAdd returned",
             static_cast<const void*>(list + packet_rule::Align(listBytes)));
    DebugLog("PacketList->numPackets", Current()->numPackets);
  }
  MIDIPacketList* Current() const { return reinterpret_cast<MIDIPacketList*>(list); }
};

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
  return packet_rule::ListBytes(list);
}

const MIDIPacketList* NextOutputList(const MIDIPacketList* list) {
  return reinterpret_cast<const MIDIPacketList*>(reinterpret_cast<const uint8_t*>(list) +
                                                 ListBoundary(PacketListBytes(list)));
}

// ---- host list to platform lists

OutputLists MakeMIDIPacketList(REALobject list) {
  DebugLog("MakeMIDIPacketList");
  OutputLists result;
  if (!list) return result;
  MidiPacketListData* d = PacketListData(list);
  const size_t entries = ListEntries(d);

  PacketView stackViews[kStackViews];
  std::unique_ptr<PacketView[]> heapViews;
  PacketView* views = stackViews;
  if (entries > kStackViews) {
    heapViews.reset(new (std::nothrow) PacketView[entries]);
    if (!heapViews) return result;
    views = heapViews.get();
  }

  // Sizing pass: one byte view per packet object, then the layout measured.
  size_t used = 0;
  for (size_t i = 0; i < entries; ++i) {
    REALobject packet = d->items[i];
    if (!packet) continue;
    const MidiPacketData* p = PacketData(packet);
    if (!p->data) continue;
    rbData data(p->data);
    if (data.length <= 0) continue;
    views[used++] = {data.bytes, static_cast<size_t>(data.length), p->timeStamp};
  }
  MeasureSink measure;
  if (!LayOut(views, used, measure)) {
    DebugLog("refused: cannot be cut between messages");
    result.refused = true;
    return result;
  }
  const size_t size = measure.Total() + kOutputSlack;
  DebugLog("c", d->count, static_cast<int64_t>(used));
  DebugLog("size", static_cast<unsigned long long>(size));

  auto* block = static_cast<uint8_t*>(calloc(size, 1));
  if (!block) return result;
  // Filling pass, in list order; no merging, no sorting.
  WriteSink write{views, block};
  LayOut(views, used, write);
  result.first = reinterpret_cast<MIDIPacketList*>(block);
  result.count = measure.lists;
  return result;
}

// ---- platform list to copy (receive thread: no host call, one allocation)

MIDIPacketList* CopyPacketList(const MIDIPacketList* list) {
  DebugLog("CopyPacketList");
  if (!list) return nullptr;
  const UInt32 n = list->numPackets;
  if (DebuggingEnabled == 1) {
    const uint8_t* p = packet_rule::FirstPacket(list);
    for (UInt32 i = 0; i < n; ++i) {
      const uint16_t length = packet_rule::Length(p);
      DebugLog("Packet", static_cast<int64_t>(i), static_cast<int64_t>(length));
      p = packet_rule::NextPacket(p, length);
    }
  }
  // The packets are position-independent (the copy starts on a boundary at least as coarse as the
  // list's own), so the copy is the source's bytes taken as they are.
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
  const uint8_t* p = packet_rule::FirstPacket(list);
  for (UInt32 i = 0; i < n; ++i) {
    const uint16_t length = packet_rule::Length(p);
    const uint8_t* data = p + kDataAt;
    const uint64_t timeStamp = packet_rule::TimeStamp(p);
    p = packet_rule::NextPacket(p, length);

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
