// The stand-in's thru router: a parameter record and packet lists, all taken from the input, each
// in a buffer of its own exact size so that a read past it is a sanitizer report.
//
// Input: one mode byte, then the record, then the lists.
//   mode bit 0 clear: a shaped record: the next 204 bytes (zero-filled when the input ends) made
//     well formed (version and reserved 0, endpoint counts up to 8, up to 32 control transforms
//     and 4 maps, whose bytes follow); it must pass the record check.
//   mode bit 0 set: a raw record: a 16-bit length, then that many bytes; the check must agree
//     with the platform's rules for a well-formed record.
//   mode bit 1 clear: raw lists: each a 16-bit length and that many bytes, routed as given.
//   mode bit 1 set: shaped lists: pieces of one length byte and that many bytes, each a packet
//     stamped with its index; a length byte of 0 starts the next list, and one of 255 makes a
//     big packet (so that output packets reach their 16-bit limit): a 16-bit size, a head and a
//     tail (each a length byte, 0 to 15, and its bytes) and a fill byte; the packet is the head,
//     the fill byte repeated and the tail, that size in all.
// The output must be well-formed packet lists, each within the platform's list limit, of whole
// messages with full status bytes, stamped as the input packets were and in their order, and
// without what the record's filters drop.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "check.h"
#include "midi_internal.h"
#include "midi_thru_route.h"

using pf::midi::CheckThruRecord;
using pf::midi::RouteThruList;
using pf::midi::ThruParams;
using pf::midi::ThruStream;

using fuzz::Expect;
using fuzz::Fail;

namespace {

constexpr size_t kFixed = sizeof(MIDIThruConnectionParams);
constexpr size_t kHeader = offsetof(MIDIPacket, data);

class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  bool Done() const { return at_ >= n_; }
  uint8_t Byte() { return at_ < n_ ? d_[at_++] : 0; }
  uint16_t U16() {
    const uint8_t lo = Byte();
    return static_cast<uint16_t>(lo | Byte() << 8);
  }
  // Up to n bytes, fewer at the end of the input.
  std::vector<UInt8> Take(size_t n) {
    n = std::min(n, n_ - std::min(at_, n_));
    std::vector<UInt8> out(d_ + at_, d_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* d_;
  size_t n_, at_ = 0;
};

UNTRACED std::vector<UInt8> ShapedRecord(Reader& in) {
  std::vector<UInt8> fixed = in.Take(kFixed);
  fixed.resize(kFixed, 0);
  MIDIThruConnectionParams p;
  memcpy(&p, fixed.data(), kFixed);
  p.version = 0;
  p.numSources %= kMIDIThruConnection_MaxEndpoints + 1;
  p.numDestinations %= kMIDIThruConnection_MaxEndpoints + 1;
  memset(p.reserved2, 0, sizeof p.reserved2);
  memset(p.reserved3, 0, sizeof p.reserved3);
  p.numControlTransforms %= 33;
  p.numMaps %= 5;
  std::vector<UInt8> record(kFixed);
  memcpy(record.data(), &p, kFixed);
  const size_t rest =
      sizeof(MIDIControlTransform) * p.numControlTransforms + sizeof(MIDIValueMap) * p.numMaps;
  std::vector<UInt8> tail = in.Take(rest);
  tail.resize(rest, 0);
  record.insert(record.end(), tail.begin(), tail.end());
  return record;
}

// The platform's rules for a well-formed record.
UNTRACED bool WellFormed(const std::vector<UInt8>& b) {
  if (b.size() < kFixed) return false;
  MIDIThruConnectionParams p;
  memcpy(&p, b.data(), kFixed);
  if (p.version != 0 || p.numSources > 8 || p.numDestinations > 8) return false;
  for (UInt8 r : p.reserved2)
    if (r) return false;
  for (UInt16 r : p.reserved3)
    if (r) return false;
  return b.size() == kFixed + sizeof(MIDIControlTransform) * p.numControlTransforms +
                         sizeof(MIDIValueMap) * p.numMaps;
}

UNTRACED void CheckTaken(const ThruParams& t, const std::vector<UInt8>& b) {
  Expect(memcmp(&t.fixed, b.data(), kFixed) == 0, "fixed part taken apart");
  Expect(t.controls.size() == t.fixed.numControlTransforms, "control transforms taken apart");
  Expect(t.maps.size() == t.fixed.numMaps, "maps taken apart");
  const UInt8* at = b.data() + kFixed;
  if (!t.controls.empty())
    Expect(memcmp(t.controls.data(), at, t.controls.size() * sizeof(MIDIControlTransform)) == 0,
           "control transform bytes");
  at += t.controls.size() * sizeof(MIDIControlTransform);
  if (!t.maps.empty())
    Expect(memcmp(t.maps.data(), at, t.maps.size() * sizeof(MIDIValueMap)) == 0, "map bytes");
  Expect(t.record == b, "record kept as given");
}

// What the output stream must look like, across packets and lists.
class OutputCheck {
 public:
  explicit OutputCheck(const MIDIThruConnectionParams& f) : f_(f) {}

  // outs: the lists routed from one input list; stamps: the time stamps of its packets, in order.
  UNTRACED void Lists(const std::vector<std::vector<UInt8>>& outs,
                      const std::vector<MIDITimeStamp>& stamps) {
    size_t stamp = 0;
    for (const std::vector<UInt8>& out : outs) List(out, stamps, stamp);
  }

 private:
  UNTRACED void List(const std::vector<UInt8>& out, const std::vector<MIDITimeStamp>& stamps,
                     size_t& stamp) {
    Expect(out.size() >= sizeof(UInt32), "list shorter than its count");
    Expect(out.size() <= pf::midi::kMaxPacketListBytes, "a list over the platform's limit",
           static_cast<long>(out.size()));
    UInt32 count;
    memcpy(&count, out.data(), sizeof count);
    Expect(count > 0, "an empty list instead of none");
    size_t at = sizeof(UInt32);
    for (UInt32 i = 0; i < count; ++i) {
      Expect(out.size() - at >= kHeader, "packet header past the list", static_cast<long>(i));
      MIDITimeStamp t;
      UInt16 length;
      memcpy(&t, out.data() + at, sizeof t);
      memcpy(&length, out.data() + at + offsetof(MIDIPacket, length), sizeof length);
      at += kHeader;
      Expect(length > 0, "an empty packet", static_cast<long>(i));
      Expect(out.size() - at >= length, "packet data past the list", static_cast<long>(i));
      // Output packets keep the input's stamps and order (one may be split into several).
      while (stamp < stamps.size() && stamps[stamp] != t) ++stamp;
      Expect(stamp < stamps.size(), "a time stamp out of order or not in the input",
             static_cast<long>(t));
      Packet(out.data() + at, length);
      at += length;
      // The next packet starts where the processor's packet rule puts it.
      if (i + 1 < count) at = std::min(pf::midi::AlignPacket(at), out.size());
    }
    Expect(at == out.size(), "bytes after the last packet", static_cast<long>(out.size() - at));
  }

  UNTRACED void Packet(const UInt8* d, size_t n) {
    for (size_t i = 0; i < n;) {
      const UInt8 b = d[i];
      if (b >= 0xF8) {
        Expect(!(f_.filterOutBeatClock && (b == 0xF8 || (b >= 0xFA && b <= 0xFC))),
               "beat clock passed its filter", b);
        ++i;
        continue;
      }
      if (inSysex_) {
        if (b < 0x80) {
          Sysex(b);
          ++i;
          continue;
        }
        inSysex_ = false;
        if (b == 0xF7) {
          Sysex(b);
          ++i;
          continue;
        }
        // Cut short by a status byte: that byte begins the next message.
      }
      Expect(b >= 0x80, "a data byte without its status (running status or stray)", b);
      Expect(b != 0xF7, "an end of sysex without a start");
      if (b == 0xF0) {
        Expect(!f_.filterOutSysEx, "sysex passed its filter");
        inSysex_ = true;
        head_.clear();
        Sysex(b);
        ++i;
        continue;
      }
      size_t size = 1;
      if (b < 0xF0) {
        size = (b & 0xF0) == 0xC0 || (b & 0xF0) == 0xD0 ? 2 : 3;
        Expect(!(f_.filterOutAllControls && (b & 0xF0) == 0xB0), "control change passed");
        bool mapped = false;
        for (UInt8 c : f_.channelMap) mapped = mapped || c == (b & 0x0F);
        Expect(mapped, "a channel no channel maps to", b);
      } else if (b == 0xF1 || b == 0xF3) {
        size = 2;
      } else if (b == 0xF2) {
        size = 3;
      }
      Expect(!(f_.filterOutMTC && b == 0xF1), "time code passed its filter");
      Expect(!(f_.filterOutTuneRequest && b == 0xF6), "tune request passed its filter");
      Expect(n - i >= size, "a message cut at the end of its packet", b);
      for (size_t k = 1; k < size; ++k) Expect(d[i + k] < 0x80, "data byte out of range", d[i + k]);
      if (b < 0xF0) Channel(d + i);
      i += size;
    }
  }

  // What the parameters say of a channel message that passed.
  UNTRACED void Channel(const UInt8* m) {
    const UInt8 kind = m[0] & 0xF0;
    auto filtered = [](const MIDITransform& t) { return t.transform == kMIDITransform_FilterOut; };
    Expect(!(kind == 0xA0 && filtered(f_.keyPressure)), "key pressure passed its filter");
    Expect(!(kind == 0xC0 && filtered(f_.programChange)), "program change passed its filter");
    Expect(!(kind == 0xD0 && filtered(f_.channelPressure)), "channel pressure passed its filter");
    Expect(!(kind == 0xE0 && filtered(f_.pitchBend)), "pitch bend passed its filter");
    if (kind != 0x80 && kind != 0x90 && kind != 0xA0) return;
    if (kind != 0xA0) {
      Expect(!filtered(f_.noteNumber) && !filtered(f_.velocity), "a note passed its filter");
    }
    // Notes that no transform moves keep to the note range.
    if (f_.noteNumber.transform == kMIDITransform_None) {
      const bool inRange = f_.highNote >= f_.lowNote ? m[1] >= f_.lowNote && m[1] <= f_.highNote
                                                     : m[1] < f_.highNote || m[1] > f_.lowNote;
      Expect(inRange, "a note outside the note range", m[1]);
    }
    // Note-ons whose velocity no transform changes keep to the velocity range.
    if (kind == 0x90 && m[2] > 0 && f_.velocity.transform == kMIDITransform_None) {
      Expect(m[2] >= f_.lowVelocity && (f_.highVelocity == 0 || m[2] <= f_.highVelocity),
             "a note-on outside the velocity range", m[2]);
    }
  }

  UNTRACED void Sysex(UInt8 b) {
    if (head_.size() < 5) {
      head_.push_back(b);
      const bool fullFrame =
          head_.size() == 5 && head_[1] == 0x7F && head_[3] == 0x01 && head_[4] == 0x01;
      Expect(!(f_.filterOutMTC && fullFrame), "full-frame time code passed its filter");
    }
  }

  const MIDIThruConnectionParams& f_;
  bool inSysex_ = false;
  std::vector<UInt8> head_;
};

// A packet list laid out from packets stamped with their index.
UNTRACED std::vector<UInt8> LayOut(const std::vector<std::vector<UInt8>>& packets) {
  std::vector<UInt8> list(sizeof(UInt32));
  const UInt32 count = static_cast<UInt32>(packets.size());
  memcpy(list.data(), &count, sizeof count);
  for (size_t i = 0; i < packets.size(); ++i) {
    const size_t at = pf::midi::AlignPacket(list.size());
    list.resize(at + kHeader + packets[i].size());
    const MIDITimeStamp t = i;
    const UInt16 length = static_cast<UInt16>(packets[i].size());
    memcpy(&list[at], &t, sizeof t);
    memcpy(&list[at + offsetof(MIDIPacket, length)], &length, sizeof length);
    std::copy(packets[i].begin(), packets[i].end(), list.begin() + at + kHeader);
  }
  return list;
}

struct WholePacket {
  MIDITimeStamp stamp;
  const UInt8* data;
  UInt16 length;
};

// The packets that a list holds whole, as the router reads them.
UNTRACED std::vector<WholePacket> WholePackets(const std::vector<UInt8>& list) {
  std::vector<WholePacket> out;
  if (list.size() < sizeof(UInt32)) return out;
  UInt32 count;
  memcpy(&count, list.data(), sizeof count);
  size_t at = sizeof(UInt32);
  for (UInt32 i = 0; i < count && list.size() - at >= kHeader; ++i) {
    WholePacket p;
    memcpy(&p.stamp, &list[at], sizeof p.stamp);
    memcpy(&p.length, &list[at + offsetof(MIDIPacket, length)], sizeof p.length);
    at += kHeader;
    if (list.size() - at < p.length) break;
    p.data = list.data() + at;
    at = std::min(pf::midi::AlignPacket(at + p.length), list.size());
    out.push_back(p);
  }
  return out;
}

// Parameters that change nothing: every message passes as it came.
UNTRACED bool Identity(const ThruParams& p) {
  const MIDIThruConnectionParams& f = p.fixed;
  for (int i = 0; i < 16; ++i)
    if (f.channelMap[i] != i) return false;
  for (const MIDITransform* t : {&f.noteNumber, &f.velocity, &f.keyPressure, &f.channelPressure,
                                 &f.programChange, &f.pitchBend})
    if (t->transform != kMIDITransform_None) return false;
  return f.lowNote == 0 && f.highNote == 127 && f.lowVelocity == 0 &&
         (f.highVelocity == 0 || f.highVelocity == 127) && !f.filterOutSysEx && !f.filterOutMTC &&
         !f.filterOutBeatClock && !f.filterOutTuneRequest && !f.filterOutAllControls &&
         p.controls.empty();
}

// A stream as the parser reads it, written out again: whole messages with their status bytes,
// system-exclusive bytes as they came, stray bytes gone.
class Canonical {
 public:
  UNTRACED void Feed(const UInt8* d, size_t n) {
    events_.clear();
    parser_.Feed(d, n, events_);
    for (const pf::midi::StreamEvent& e : events_) {
      if (e.kind == pf::midi::StreamEvent::Sysex)
        bytes_.insert(bytes_.end(), d + e.offset, d + e.offset + e.length);
      else
        bytes_.insert(bytes_.end(), e.msg, e.msg + e.size);
    }
  }
  const std::vector<UInt8>& Bytes() const { return bytes_; }

 private:
  pf::midi::StreamParser parser_;
  std::vector<pf::midi::StreamEvent> events_;
  std::vector<UInt8> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  const uint8_t mode = in.Byte();
  const bool rawRecord = mode & 1, rawLists = !(mode & 2);

  // Each record in a buffer of its exact size.
  const std::vector<UInt8> record = rawRecord ? in.Take(in.U16()) : ShapedRecord(in);
  ThruParams params;
  const OSStatus status =
      CheckThruRecord(record.empty() ? nullptr : record.data(), record.size(), &params);
  Expect(status == (WellFormed(record) ? pf::midi::kOk : pf::midi::kParamErr), "record check",
         status, static_cast<long>(record.size()));
  if (status != pf::midi::kOk) return 0;
  CheckTaken(params, record);

  std::vector<std::vector<UInt8>> lists;
  if (rawLists) {
    while (!in.Done()) lists.push_back(in.Take(in.U16()));
  } else {
    std::vector<std::vector<UInt8>> packets;
    while (!in.Done()) {
      const uint8_t n = in.Byte();
      if (n == 0) {
        lists.push_back(LayOut(packets));
        packets.clear();
      } else if (n == 0xFF) {
        const size_t bigSize = in.U16();
        std::vector<UInt8> big = in.Take(in.Byte() % 16);
        const std::vector<UInt8> tail = in.Take(in.Byte() % 16);
        const UInt8 fill = in.Byte();
        if (big.size() + tail.size() < bigSize) big.resize(bigSize - tail.size(), fill);
        big.insert(big.end(), tail.begin(), tail.end());
        packets.push_back(std::move(big));
      } else {
        packets.push_back(in.Take(n));
      }
    }
    if (!packets.empty()) lists.push_back(LayOut(packets));
  }

  ThruStream stream;
  OutputCheck check(params.fixed);
  // With parameters that change nothing, what goes out is what came in.
  const bool identity = Identity(params);
  Canonical came, went;
  for (const std::vector<UInt8>& list : lists) {
    const std::vector<std::vector<UInt8>> outs =
        RouteThruList(params, stream, list.empty() ? nullptr : list.data(), list.size());
    std::vector<MIDITimeStamp> stamps;
    for (const WholePacket& p : WholePackets(list)) {
      stamps.push_back(p.stamp);
      if (identity) came.Feed(p.data, p.length);
    }
    check.Lists(outs, stamps);
    if (identity) {
      for (const std::vector<UInt8>& out : outs)
        for (const WholePacket& p : WholePackets(out)) went.Feed(p.data, p.length);
    }
  }
  if (identity) {
    Expect(came.Bytes() == went.Bytes(), "parameters that change nothing changed the stream",
           static_cast<long>(came.Bytes().size()), static_cast<long>(went.Bytes().size()));
  }
  return 0;
}
