// The routing core of thru connections. Every choice made where the platform documents nothing is
// marked "our choice".
#include "midi_thru_route.h"

#include <algorithm>
#include <cstring>

#include "midi_internal.h"

namespace pf {
namespace midi {

// ---- the stream parser ----

namespace {

// Size of a message by its status byte (0x80..0xF6).
uint8_t MessageSize(UInt8 status) {
  if (status < 0xF0) {
    UInt8 kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
  }
  switch (status) {
    case 0xF1:  // time code quarter frame
    case 0xF3:  // song select
      return 2;
    case 0xF2:  // song position
      return 3;
    default:  // tune request; F4 and F5, undefined, carry no data (our choice)
      return 1;
  }
}

}  // namespace

void StreamParser::Feed(const UInt8* data, size_t size, std::vector<StreamEvent>& out) {
  // The piece of system-exclusive data collected in this packet so far.
  size_t chunkBegin = 0;
  bool chunkStart = false;
  auto flushChunk = [&](size_t endAt, bool end) {
    if (endAt == chunkBegin && !end) return;
    StreamEvent e;
    e.kind = StreamEvent::Sysex;
    e.offset = chunkBegin;
    e.length = endAt - chunkBegin;
    e.start = chunkStart;
    e.end = end;
    out.push_back(e);
    chunkStart = false;
  };
  auto emit = [&](StreamEvent::Kind kind, const UInt8* m, uint8_t n) {
    StreamEvent e;
    e.kind = kind;
    std::memcpy(e.msg, m, n);
    e.size = n;
    out.push_back(e);
  };
  for (size_t i = 0; i < size; ++i) {
    UInt8 b = data[i];
    if (b >= 0xF8) {
      // Real time: goes out where it arrives, interrupting nothing.
      if (inSysex_) flushChunk(i, false);
      emit(StreamEvent::RealTime, &b, 1);
      chunkBegin = i + 1;
      continue;
    }
    if (inSysex_) {
      if (b < 0x80) continue;
      if (b == 0xF7) {
        flushChunk(i + 1, true);
        inSysex_ = false;
        continue;
      }
      // Any other status byte ends the message without its F7; the bytes go on as they came
      // (our choice: no F7 is added).
      flushChunk(i, true);
      inSysex_ = false;
    }
    if (b >= 0x80) {
      // A new status abandons a message still missing data bytes (our choice: it is dropped).
      need_ = have_ = 0;
      if (b == 0xF0) {
        running_ = 0;
        inSysex_ = true;
        chunkBegin = i;
        chunkStart = true;
      } else if (b == 0xF7) {
        running_ = 0;  // an end without a start: dropped (our choice)
      } else if (b > 0xF0) {
        running_ = 0;
        msg_[0] = b;
        have_ = 1;
        need_ = MessageSize(b);
        if (need_ == 1) {
          emit(StreamEvent::Common, msg_, 1);
          need_ = have_ = 0;
        }
      } else {
        running_ = b;
        msg_[0] = b;
        have_ = 1;
        need_ = MessageSize(b);
      }
      continue;
    }
    // A data byte.
    if (need_ == 0) {
      if (!running_) continue;  // no status in force: stray, dropped (our choice)
      msg_[0] = running_;
      have_ = 1;
      need_ = MessageSize(running_);
    }
    msg_[have_++] = b;
    if (have_ == need_) {
      emit(msg_[0] < 0xF0 ? StreamEvent::Channel : StreamEvent::Common, msg_, need_);
      need_ = have_ = 0;
    }
  }
  if (inSysex_) flushChunk(size, false);
}

// ---- the parameter record ----

OSStatus CheckThruRecord(const UInt8* bytes, size_t size, ThruParams* out) {
  const size_t fixedSize = sizeof(MIDIThruConnectionParams);
  if (!bytes || size < fixedSize) return kParamErr;
  MIDIThruConnectionParams p;
  std::memcpy(&p, bytes, fixedSize);
  if (p.version != 0) return kParamErr;
  if (p.numSources > kMIDIThruConnection_MaxEndpoints ||
      p.numDestinations > kMIDIThruConnection_MaxEndpoints)
    return kParamErr;
  for (UInt8 r : p.reserved2)
    if (r) return kParamErr;
  for (UInt16 r : p.reserved3)
    if (r) return kParamErr;
  const size_t want = fixedSize + sizeof(MIDIControlTransform) * p.numControlTransforms +
                      sizeof(MIDIValueMap) * p.numMaps;
  if (size != want) return kParamErr;
  if (out) {
    out->fixed = p;
    out->controls.resize(p.numControlTransforms);
    out->maps.resize(p.numMaps);
    const UInt8* at = bytes + fixedSize;
    if (p.numControlTransforms) std::memcpy(out->controls.data(), at, 8u * p.numControlTransforms);
    at += 8u * p.numControlTransforms;
    if (p.numMaps) std::memcpy(out->maps.data(), at, 128u * p.numMaps);
    out->record.assign(bytes, bytes + size);
  }
  return kOk;
}

// ---- the router ----

namespace {

// Builds the packet lists that go out for one list that came in. A packet holds at most 65535
// bytes (its length is 16 bits) and a list at most kMaxPacketListBytes ("The maximum size of a
// packet list is 65536 bytes", the platform's header), its size running to the end of its last
// packet's data; where either runs full, the writer goes on in another packet with the same time
// stamp, in the next list when the list is full, so lists go out in order. Where it cuts follows
// the platform's rule for packets (complete messages in a packet, except that a sysex may be
// split over packets, and is then alone in its packet): a whole message is never cut, it starts
// the next packet; a sysex piece about to be cut first gets a packet of its own, and what follows
// the piece after the cut starts another packet.
class ListWriter {
 public:
  ListWriter() : buf_(sizeof(UInt32), 0) {}
  void Begin(MIDITimeStamp t) {
    time_ = t;
    open_ = false;
  }
  // A whole message (real time, system common, channel): never cut.
  void Message(const UInt8* d, size_t n) {
    if (!open_ || alone_ || len_ + n > kMaxData || buf_.size() + n > kMaxPacketListBytes) Open(n);
    Put(d, n);
  }
  // A piece of a sysex; start: it begins with its F0.
  void Sysex(const UInt8* d, size_t n, bool start) {
    if (n == 0) return;
    if (!open_ || (alone_ && start) || (len_ > 0 && Room() < n)) Open(1);
    while (n > 0) {
      if (Room() == 0) {
        Open(1);
        alone_ = true;
      }
      const size_t take = std::min(n, Room());
      Put(d, take);
      d += take;
      n -= take;
    }
  }
  std::vector<std::vector<UInt8>> Take() {
    if (count_ > 0) Close();
    return std::move(lists_);
  }

 private:
  static constexpr size_t kMaxData = 0xFFFF;
  size_t Room() const { return std::min(kMaxData - len_, kMaxPacketListBytes - buf_.size()); }
  // A packet with room for need bytes, in the next list when this one has none.
  void Open(size_t need) {
    if (count_ > 0 &&
        AlignPacket(buf_.size()) + offsetof(MIDIPacket, data) + need > kMaxPacketListBytes)
      Close();
    size_t at = AlignPacket(buf_.size());
    buf_.resize(at + offsetof(MIDIPacket, data));
    std::memcpy(buf_.data() + at, &time_, sizeof time_);
    lenAt_ = at + offsetof(MIDIPacket, length);
    len_ = 0;
    open_ = true;
    alone_ = false;
    ++count_;
  }
  void Put(const UInt8* d, size_t n) {
    buf_.insert(buf_.end(), d, d + n);
    len_ += n;
    UInt16 len16 = static_cast<UInt16>(len_);
    std::memcpy(buf_.data() + lenAt_, &len16, sizeof len16);
  }
  void Close() {
    std::memcpy(buf_.data(), &count_, sizeof count_);
    lists_.push_back(std::move(buf_));
    buf_.assign(sizeof(UInt32), 0);
    count_ = 0;
    open_ = false;
  }
  std::vector<std::vector<UInt8>> lists_;
  std::vector<UInt8> buf_;
  UInt32 count_ = 0;
  MIDITimeStamp time_ = 0;
  size_t lenAt_ = 0, len_ = 0;
  bool open_ = false;
  bool alone_ = false;  // the open packet holds the rest of a sysex piece cut before it
};

int Clamp(long v, long hi) {
  return static_cast<int>(v < 0 ? 0 : v > hi ? hi : v);
}

// One of the six transforms on a value of 0..hi (127, or 16383 for pitch bend). False: drop.
bool ApplyTransform(const ThruParams& p, const MIDITransform& t, int& v, int hi) {
  long x = v;
  switch (t.transform) {
    case kMIDITransform_FilterOut:
      return false;
    case kMIDITransform_Add:
      x += t.param;
      break;
    case kMIDITransform_Scale:
      // Fixed point with 12 fraction bits, 0x1000 = 1.0; truncated toward zero (our choice).
      x = x * t.param / 0x1000;
      break;
    case kMIDITransform_MinValue:
      x = std::max<long>(x, t.param);
      break;
    case kMIDITransform_MaxValue:
      x = std::min<long>(x, t.param);
      break;
    case kMIDITransform_MapValue:
      // A map index the record does not hold leaves the value as it is (our choice). On the
      // 14-bit pitch bend the most significant 7 bits go through the map, the rest stays.
      if (t.param >= 0 && static_cast<size_t>(t.param) < p.maps.size()) {
        const UInt8* map = p.maps[static_cast<size_t>(t.param)].value;
        if (hi == 127)
          x = map[x];
        else
          x = (static_cast<long>(std::min<UInt8>(map[x >> 7], 127)) << 7) | (x & 0x7F);
      }
      break;
    default:
      // None, map control (meaningful only for controllers) and kinds the platform does not
      // define change nothing (our choice).
      break;
  }
  v = Clamp(x, hi);  // results stay in the field's range (our choice)
  return true;
}

// Control transforms of a controller change. The platform asks callers to order the entries
// filter out, remap, then value changes; the stand-in applies them in that order whatever the
// record's order (our choice): a filter drops the controller, the first usable remap renames it,
// then the value changes of 7-bit entries apply in record order. Every entry is matched against
// the incoming controller number, also after a remap (our choice).
// Values are worked on as 14-bit values, a 7-bit value v as v << 7, and, as the platform
// documents it, the parameter of add, min and max is already on that scale (to add 10 to a 7-bit
// value, param is 10 << 7 = 1280); the result is shifted back, so what is below one 7-bit step
// is dropped. Scale is a factor, map value an index: neither is scaled.
// An entry for a 14-bit controller n (0..31) covers both halves, n and its LSB n + 32: it
// filters them out or remaps them to another 14-bit controller, halves kept apart; its value
// changes, and entries of the RPN and NRPN types, are not applied by the stand-in (our choice).
bool ApplyControls(const ThruParams& p, UInt8& number, UInt8& value) {
  const UInt8 in = number;
  auto matches7 = [&](const MIDIControlTransform& c) {
    return c.controlType == kMIDIControlType_7Bit && c.controlNumber == in;
  };
  auto matches14 = [&](const MIDIControlTransform& c) {
    return c.controlType == kMIDIControlType_14Bit && c.controlNumber < 32 && in < 64 &&
           c.controlNumber == (in & 31);
  };
  for (const auto& c : p.controls)
    if ((matches7(c) || matches14(c)) && c.transform == kMIDITransform_FilterOut) return false;
  for (const auto& c : p.controls) {
    if (c.transform != kMIDITransform_MapControl) continue;
    // The new number is the entry's param; a remap to a type other than a plain controller, or
    // to a number outside the type's range, is ignored (our choice).
    if (matches7(c)) {
      bool plain = c.remappedControlType == kMIDIControlType_7Bit ||
                   c.remappedControlType == kMIDIControlType_14Bit;
      if (plain && c.param >= 0 && c.param <= 127) {
        number = static_cast<UInt8>(c.param);
        break;
      }
    } else if (matches14(c) && c.remappedControlType == kMIDIControlType_14Bit && c.param >= 0 &&
               c.param < 32) {
      number = static_cast<UInt8>(c.param + (in & 32));
      break;
    }
  }
  long v = static_cast<long>(value) * 128;
  for (const auto& c : p.controls) {
    if (!matches7(c)) continue;
    const long param = c.param;
    switch (c.transform) {
      case kMIDITransform_Add:
        v += param;
        break;
      case kMIDITransform_Scale:
        v = v * param / 0x1000;
        break;
      case kMIDITransform_MinValue:
        v = std::max(v, param);
        break;
      case kMIDITransform_MaxValue:
        v = std::min(v, param);
        break;
      case kMIDITransform_MapValue:
        if (param >= 0 && static_cast<size_t>(param) < p.maps.size())
          v = static_cast<long>(p.maps[static_cast<size_t>(param)].value[v >> 7]) * 128;
        break;
      default:
        continue;
    }
    v = Clamp(v, 16383);  // each step stays in range (our choice)
  }
  value = static_cast<UInt8>(v >> 7);
  return true;
}

bool NoteInRange(const MIDIThruConnectionParams& f, UInt8 note) {
  if (f.highNote >= f.lowNote) return note >= f.lowNote && note <= f.highNote;
  return note < f.highNote || note > f.lowNote;
}

// A channel message through the parameters; false: it is dropped.
bool RouteChannel(const ThruParams& p, UInt8* m) {
  const MIDIThruConnectionParams& f = p.fixed;
  const UInt8 kind = m[0] & 0xF0;
  if (kind == 0xB0 && f.filterOutAllControls) return false;
  // Channel map: 0xFF drops the channel; any other value above 15 drops it too (our choice).
  UInt8 ch = f.channelMap[m[0] & 0x0F];
  if (ch > 15) return false;
  m[0] = static_cast<UInt8>(kind | ch);
  int v;
  switch (kind) {
    case 0x80:
    case 0x90: {
      const bool on = kind == 0x90 && m[2] > 0;
      // Filtering out note numbers or velocities drops note messages altogether (our choice).
      if (f.noteNumber.transform == kMIDITransform_FilterOut ||
          f.velocity.transform == kMIDITransform_FilterOut)
        return false;
      // The range looks at the incoming note; a value map on note numbers replaces it.
      if (f.noteNumber.transform != kMIDITransform_MapValue && !NoteInRange(f, m[1])) return false;
      // Note-offs pass the velocity range whatever their velocity (our choice: no hanging
      // notes).
      if (on && (m[2] < f.lowVelocity || (f.highVelocity != 0 && m[2] > f.highVelocity)))
        return false;
      v = m[1];
      ApplyTransform(p, f.noteNumber, v, 127);
      m[1] = static_cast<UInt8>(v);
      if (on) {
        // Only note-ons change velocity, and one never turns into a note-off (our choice).
        v = m[2];
        ApplyTransform(p, f.velocity, v, 127);
        m[2] = static_cast<UInt8>(std::max(v, 1));
      }
      return true;
    }
    case 0xA0:
      if (f.noteNumber.transform != kMIDITransform_MapValue && !NoteInRange(f, m[1])) return false;
      // The pressure follows its note through the note transform (our choice).
      v = m[1];
      if (!ApplyTransform(p, f.noteNumber, v, 127)) return false;
      m[1] = static_cast<UInt8>(v);
      v = m[2];
      if (!ApplyTransform(p, f.keyPressure, v, 127)) return false;
      m[2] = static_cast<UInt8>(v);
      return true;
    case 0xB0:
      return ApplyControls(p, m[1], m[2]);
    case 0xC0:
      v = m[1];
      if (!ApplyTransform(p, f.programChange, v, 127)) return false;
      m[1] = static_cast<UInt8>(v);
      return true;
    case 0xD0:
      v = m[1];
      if (!ApplyTransform(p, f.channelPressure, v, 127)) return false;
      m[1] = static_cast<UInt8>(v);
      return true;
    default:  // 0xE0, pitch bend, on its 14-bit value (our choice)
      v = m[1] | (m[2] << 7);
      if (!ApplyTransform(p, f.pitchBend, v, 16383)) return false;
      m[1] = static_cast<UInt8>(v & 0x7F);
      m[2] = static_cast<UInt8>(v >> 7);
      return true;
  }
}

bool PassSystem(const MIDIThruConnectionParams& f, UInt8 status) {
  switch (status) {
    case 0xF1:
      return !f.filterOutMTC;
    case 0xF6:
      return !f.filterOutTuneRequest;
    case 0xF8:
    case 0xFA:
    case 0xFB:
    case 0xFC:
      return !f.filterOutBeatClock;
    default:
      return true;
  }
}

// A full-frame time code message: F0 7F <device> 01 01 ... (filtered with MTC: our choice).
bool IsFullFrame(const std::vector<UInt8>& b) {
  return b.size() >= 5 && b[0] == 0xF0 && b[1] == 0x7F && b[3] == 0x01 && b[4] == 0x01;
}

void RouteSysex(const ThruParams& p, ThruStream& st, const StreamEvent& e, const UInt8* data,
                ListWriter& w) {
  const MIDIThruConnectionParams& f = p.fixed;
  if (e.start) {
    st.held.clear();
    st.sysexFate = f.filterOutSysEx ? ThruStream::Drop
                   : f.filterOutMTC ? ThruStream::Undecided
                                    : ThruStream::Pass;
  }
  const UInt8* d = data + e.offset;
  if (st.sysexFate == ThruStream::Undecided) {
    // Held back until the first five bytes show whether it is a full frame; what is held goes
    // out with the packet that settles it. Real-time bytes arriving meanwhile are not held, so
    // they go out ahead of it (our choice: their timing matters more than their place).
    st.held.insert(st.held.end(), d, d + e.length);
    if (st.held.size() >= 5 || e.end) {
      st.sysexFate = IsFullFrame(st.held) ? ThruStream::Drop : ThruStream::Pass;
      if (st.sysexFate == ThruStream::Pass) w.Sysex(st.held.data(), st.held.size(), true);
      st.held.clear();
    }
  } else if (st.sysexFate == ThruStream::Pass) {
    w.Sysex(d, e.length, e.start);
  }
  if (e.end) {
    st.sysexFate = ThruStream::Pass;
    st.held.clear();
  }
}

}  // namespace

std::vector<std::vector<UInt8>> RouteThruList(const ThruParams& params, ThruStream& stream,
                                              const UInt8* list, size_t size) {
  ListWriter w;
  if (!list || size < sizeof(UInt32)) return {};
  UInt32 count;
  std::memcpy(&count, list, sizeof count);
  size_t at = offsetof(MIDIPacketList, packet);
  std::vector<StreamEvent> events;
  // Messages go out with full status bytes: no running status in what the router writes (our
  // choice, as packets on the platform should not rely on it).
  for (UInt32 i = 0; i < count; ++i) {
    if (size - at < offsetof(MIDIPacket, data)) break;
    MIDITimeStamp t;
    UInt16 length;
    std::memcpy(&t, list + at, sizeof t);
    std::memcpy(&length, list + at + offsetof(MIDIPacket, length), sizeof length);
    at += offsetof(MIDIPacket, data);
    if (size - at < length) break;
    const UInt8* data = list + at;
    at = AlignPacket(at + length);
    if (at > size) at = size;  // the last packet needs no room after it
    events.clear();
    stream.parser.Feed(data, length, events);
    w.Begin(t);  // time stamps are kept
    for (const StreamEvent& e : events) {
      if (e.kind == StreamEvent::Sysex) {
        RouteSysex(params, stream, e, data, w);
      } else if (e.kind == StreamEvent::Channel) {
        UInt8 m[3];
        std::memcpy(m, e.msg, sizeof m);
        if (RouteChannel(params, m)) w.Message(m, e.size);
      } else if (PassSystem(params.fixed, e.msg[0])) {
        w.Message(e.msg, e.size);
      }
    }
  }
  return w.Take();
}

}  // namespace midi
}  // namespace pf
