// Output, from a script's packet list object to the platform: Send (through a port to a
// destination), Received (a virtual source hands MIDI to its listeners) and FlushOutput. One path:
//
//   SendPackets / SourceReceived
//     MakeMIDIPacketList   sizing pass (PacketView per packet object, LayOut into MeasureSink),
//                          one calloc'd block, filling pass (LayOut into WriteSink)
//       LayOut             packets that fit a list go whole; an over-long one is cut (PieceEnd)
//     SendOutputLists      each list in order to MIDISend / MIDIReceived until one is refused
//
// The platform record is laid out here by hand, by the processor's packet rule (io/packet_rule.h):
// packets after the first may be unaligned, so every field is read and written bytewise.
#include "io/output.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "io/packet_rule.h"
#include "io/packetlist.h"
#include "midi/object.h"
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
// ends. Real-time bytes inside a message stay where they are, binding the message together. A
// real-time byte stands between messages only when, past it and any real-time bytes after it, a
// status byte or the packet's end follows: data bytes there (running status, against the rule)
// would start the next piece without their status.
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
  size_t realTimeEnd = 0;  // the first byte past the run of real-time bytes last looked at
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
      if (allowed) {
        if (realTimeEnd <= p) {
          realTimeEnd = p;
          while (realTimeEnd < v.length && v.bytes[realTimeEnd] >= 0xF8) ++realTimeEnd;
        }
        allowed = realTimeEnd == v.length || v.bytes[realTimeEnd] >= 0x80;
      }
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
    if (!DebugOn()) return;
    const PacketView& v = views[view];
    DebugLog("data", static_cast<const void*>(v.bytes));
    DebugLog("data Length", static_cast<unsigned long long>(v.length));
    DebugLog("me->timeStamp", static_cast<unsigned long long>(v.timeStamp));
  }
  void EndView(size_t) {
    if (!DebugOn()) return;
    DebugLog("MIDIPacketListAdd returned",
             static_cast<const void*>(list + packet_rule::Align(listBytes)));
    DebugLog("PacketList->numPackets", Current()->numPackets);
  }
  MIDIPacketList* Current() const { return reinterpret_cast<MIDIPacketList*>(list); }
};

}  // namespace

// ---- host list to platform lists

OutputLists MakeMIDIPacketList(REALobject list) {
  TAG_MAIN_THREAD();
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

const MIDIPacketList* NextOutputList(const MIDIPacketList* list) {
  return reinterpret_cast<const MIDIPacketList*>(reinterpret_cast<const uint8_t*>(list) +
                                                 ListBoundary(PacketListBytes(list)));
}

// ---- the members' paths

void SendPackets(MidiObjectData* d, REALobject port, REALobject endpoint, REALobject packets) {
  TAG_MAIN_THREAD();
  MidiObjectData* p = MidiData(port);
  MidiObjectData* e = MidiData(endpoint);
  if (!p || !e) return;
  const OutputLists lists = MakeMIDIPacketList(packets);
  if (lists.refused) {
    StoreStatus(d, kRefusedListStatus);
    return;
  }
  if (!lists.first) return;
  const OSStatus status = SendOutputLists(lists, [&](const MIDIPacketList* list) {
    DebugLog("Sending... list->numPackets", list->numPackets);
    return MIDISend(HandleRef(p), HandleRef(e), list);
  });
  free(lists.first);
  StoreStatus(d, status);
}

void SourceReceived(MidiObjectData* d, REALobject packets) {
  TAG_MAIN_THREAD();
  const OutputLists lists = MakeMIDIPacketList(packets);
  if (lists.refused) {
    StoreStatus(d, kRefusedListStatus);
    return;
  }
  if (!lists.first) return;
  const MIDIEndpointRef source = HandleRef(d);
  StoreStatus(d, SendOutputLists(lists, [source](const MIDIPacketList* list) {
                return MIDIReceived(source, list);
              }));
  free(lists.first);
}

void FlushSourceOutput(MidiObjectData* d) {
  TAG_MAIN_THREAD();
  if (HandleRef(d) != 0) StoreStatus(d, MIDIFlushOutput(HandleRef(d)));
}
