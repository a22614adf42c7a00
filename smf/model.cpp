// Standard MIDI Files in memory: reading, writing, play order and time. See model.h.
#include "smf/model.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace smf {

namespace {

using u128 = unsigned __int128;

constexpr uint32_t kDefaultTempo = 500000;  // 120 quarters per minute until a tempo event
// WriteTrack checks deltas and event lengths against this before PutNumber, because Reader::Number
// refuses a fifth byte.
constexpr uint64_t kMaxDelta = 0x0FFFFFFF;  // the largest 4-byte variable-length number
constexpr uint8_t kEndOfTrack = 0x2F;
constexpr uint8_t kTempo = 0x51;
constexpr uint8_t kTrackName = 0x03;

// A plain cast would wrap a huge time round to a small one; the largest value keeps the order of
// times intact.
uint64_t Saturate(u128 v) {
  return v > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max()
                                                  : static_cast<uint64_t>(v);
}

// a / b rounded to nearest, halves up; b > 0.
u128 DivRound(u128 a, u128 b) {
  // The remainder is doubled instead of adding b / 2 first, which is exact for odd b as well: 7 /
  // 2 leaves 1, and 2 >= 2 gives 4; 4 / 3 leaves 1, and 2 < 3 gives 1.
  return a / b + ((a % b) * 2 >= b ? 1 : 0);
}

// The bytes of one chunk being read, with the absolute offset of its first byte for messages.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size, size_t base) : data_(data), size_(size), base_(base) {}
  bool AtEnd() const { return pos_ >= size_; }
  // Relies on pos_ never passing size_; beyond it the subtraction would wrap to a huge count.
  size_t Left() const { return size_ - pos_; }
  size_t Offset() const { return base_ + pos_; }
  bool Byte(uint8_t* b) {
    if (pos_ >= size_) return false;
    *b = data_[pos_++];
    return true;
  }
  bool Peek(uint8_t* b) const {
    if (pos_ >= size_) return false;
    *b = data_[pos_];
    return true;
  }
  // A variable-length number of at most 4 bytes. kTruncated when the data ends inside it,
  // kBadLength when a fifth byte would follow.
  Error Number(uint64_t* value) {
    // Seven bits per byte, highest first, with the top bit meaning that another byte follows. 0x81
    // 0x48 gives 1, then 1 * 128 + 72 = 200. `value` is written only on success.
    uint64_t v = 0;
    for (int i = 0; i < 4; ++i) {
      uint8_t b;
      if (!Byte(&b)) return kTruncated;
      v = (v << 7) | (b & 0x7F);
      if (!(b & 0x80)) {
        *value = v;
        return kOk;
      }
    }
    return kBadLength;
  }
  const uint8_t* Take(size_t n) {
    // No bounds check here: the caller compares n with Left() first, as ReadTrack does for sysex
    // and meta data. The pointer looks into the input and owns nothing.
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  void SkipRest() { pos_ = size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t base_;
  size_t pos_ = 0;
};

struct Failure {
  Error code = kOk;
  std::string message;
  size_t offset = 0;
};

// Returns false in every case, so a parser can record the error and leave in one statement.
bool Fail(Failure* f, Error code, std::string message, size_t offset) {
  f->code = code;
  f->message = std::move(message);
  f->offset = offset;
  return false;
}

uint32_t Be32(const uint8_t* p) {
  // The casts come before the shifts because a byte promotes to signed int, where a top byte of
  // 0x80 or more shifted by 24 would not fit.
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t Be16(const uint8_t* p) {
  return uint16_t((p[0] << 8) | p[1]);
}

// Reads the events of one track chunk. `truncatedChunk`: the chunk's length went past the data,
// so the data's end is the chunk's end and must fall between events.
bool ReadTrack(Reader* r, Track* track, Failure* f) {
  // Deltas add up to absolute ticks here, and WriteTrack turns them back into differences. As a
  // delta is never negative, the events come out in tick order, which Insert and End depend on.
  uint64_t tick = 0;
  uint8_t running = 0;  // 0: no running status
  bool ended = false;
  while (!r->AtEnd()) {
    size_t eventStart = r->Offset();
    uint64_t delta = 0;
    Error e = r->Number(&delta);
    if (e == kTruncated) return Fail(f, e, "the data ends inside a delta time", eventStart);
    if (e != kOk) return Fail(f, e, "a delta time longer than 4 bytes", eventStart);
    tick += delta;  // at most 2^28 per event and 2^32 events: no overflow
    size_t statusAt = r->Offset();
    uint8_t b;
    // Only a look: without the top bit this byte is the first data byte of an event under running
    // status, and the loop below must still read it.
    if (!r->Peek(&b)) return Fail(f, kTruncated, "the data ends after a delta time", statusAt);
    uint8_t status;
    if (b & 0x80) {
      r->Byte(&status);
    } else {
      if (running == 0) return Fail(f, kBadEvent, "a data byte without running status", statusAt);
      // The event stores the full status, so later code never has to know that the file left it
      // out. After 90 3C 40, the bytes 00 3E 40 are a delta of 0 and another event with status
      // 0x90.
      status = running;
    }
    Event ev;
    ev.tick = tick;
    ev.status = status;
    if (status < 0xF0) {
      ev.kind = Kind::Channel;
      int n = ChannelDataLength(status);
      uint8_t d[2];
      for (int i = 0; i < n; ++i) {
        size_t at = r->Offset();
        if (!r->Byte(&d[i])) return Fail(f, kTruncated, "the data ends inside a channel event", at);
        // A byte with the top bit set cannot be channel data. Accepting it would swallow the start
        // of the next event and misread the rest of the track.
        if (d[i] & 0x80) return Fail(f, kBadEvent, "a status byte inside a channel event", at);
      }
      ev.data.assign(d, d + n);  // one allocation
      running = status;
    } else if (status == 0xF0 || status == 0xF7) {
      ev.kind = status == 0xF0 ? Kind::SysEx : Kind::Escape;
      size_t at = r->Offset();
      uint64_t len = 0;
      e = r->Number(&len);
      if (e == kTruncated) return Fail(f, e, "the data ends inside a sysex length", at);
      if (e != kOk) return Fail(f, e, "a sysex length longer than 4 bytes", at);
      // Must stand before Take, which trusts its argument. It also keeps a false length from
      // causing a large allocation, since the copy never exceeds the bytes present.
      if (len > r->Left())
        return Fail(f, kTruncated, "a sysex event longer than the data left", r->Offset());
      const uint8_t* p = r->Take(static_cast<size_t>(len));
      ev.data.assign(p, p + len);
      running = 0;  // sysex and escape events end running status
    } else if (status == 0xFF) {
      ev.kind = Kind::Meta;
      size_t at = r->Offset();
      if (!r->Byte(&ev.metaType))
        return Fail(f, kTruncated, "the data ends inside a meta event", at);
      at = r->Offset();
      uint64_t len = 0;
      e = r->Number(&len);
      if (e == kTruncated) return Fail(f, e, "the data ends inside a meta length", at);
      if (e != kOk) return Fail(f, e, "a meta length longer than 4 bytes", at);
      if (len > r->Left())
        return Fail(f, kTruncated, "a meta event longer than the data left", r->Offset());
      const uint8_t* p = r->Take(static_cast<size_t>(len));
      if (ev.metaType == kEndOfTrack) {
        // The end-of-track is kept as endTick and not as an event; WriteTrack adds the event
        // again. Its tick may lie after the last event, which preserves silence at the end of a
        // track.
        track->endTick = tick;
        ended = true;
        r->SkipRest();  // bytes after the end-of-track are not part of the track
        break;
      }
      ev.data.assign(p, p + len);
      // Running status continues across meta events: many files rely on it and nothing else
      // could be meant.
    } else {
      return Fail(f, kBadEvent, "a status byte a file may not hold", statusAt);
    }
    track->events.push_back(std::move(ev));
  }
  if (!ended) track->endTick = tick;  // no end-of-track: the track ends with its last event
  return true;
}

bool ParseAll(const uint8_t* data, size_t size, File* out, Failure* f) {
  // The size test comes first, so the compare and the length field stay inside the data, and size
  // - 8 below cannot wrap.
  if (size < 8 || std::memcmp(data, "MThd", 4) != 0)
    return Fail(f, kNotMidiFile, "no header chunk \"MThd\" at the start", 0);
  uint32_t headerLen = Be32(data + 4);
  if (headerLen < 6) return Fail(f, kBadHeader, "a header chunk shorter than 6 bytes", 4);
  // Together with the minimum of 6 this guarantees that bytes 8 to 13, read next as format, track
  // count and division, exist.
  if (headerLen > size - 8)
    return Fail(f, kTruncated, "the data ends inside the header chunk", size);
  File file;
  uint16_t format = Be16(data + 8);
  if (format > 2) return Fail(f, kBadHeader, "a format other than 0, 1 or 2", 8);
  file.format = format;
  file.division = Be16(data + 12);
  if (!ValidDivision(file.division))
    return Fail(f, kBadHeader, "a division that times nothing", 12);
  // The announced count neither limits nor demands tracks: further MTrk chunks are still read, and
  // fewer are no error. It only decides how an overlong unknown chunk is treated.
  const size_t promised = Be16(data + 10);          // tracks the header announces
  size_t pos = 8 + static_cast<size_t>(headerLen);  // extra header bytes are skipped
  // `pos` never passes `size`, so the subtraction cannot wrap. Fewer than 8 bytes cannot hold a
  // chunk's type and length and are ignored.
  while (size - pos >= 8) {
    const uint8_t* h = data + pos;
    uint64_t len = Be32(h + 4);
    size_t body = pos + 8;
    size_t left = size - body;
    if (std::memcmp(h, "MTrk", 4) == 0) {
      // A length past the data: the track is what the data holds, and must end cleanly.
      size_t n = static_cast<size_t>(std::min<uint64_t>(len, left));
      // `body` as the base makes the offsets in error messages count from the start of the data,
      // not of the chunk.
      Reader r(data + body, n, body);
      Track track;
      // Room for the events the bytes can hold at 3 bytes each, bounded by the data present
      // (never by a length field) and by a million events (40 MB), past which growth takes over.
      track.events.reserve(std::min<size_t>(n / 3, size_t(1) << 20));
      if (!ReadTrack(&r, &track, f)) return false;
      file.tracks.push_back(std::move(track));
      pos = body + n;
    } else if (std::memcmp(h, "MThd", 4) == 0) {
      return Fail(f, kBadHeader, "a second header chunk", pos);
    } else {
      if (len > left) {
        // Once every announced track is read, what follows that is no whole chunk is trailing
        // junk, as real files have: ignored.
        if (file.tracks.size() >= promised) break;
        return Fail(f, kTruncated, "a chunk longer than the data left", pos + 4);
      }
      Chunk c;
      std::memcpy(c.type, h, 4);
      c.data.assign(data + body, data + body + len);
      // The number of tracks read so far is the index of the track that follows, so a chunk ahead
      // of the first track gets 0. Serialize uses it to put the chunk back.
      c.beforeTrack = file.tracks.size();
      file.chunks.push_back(std::move(c));
      pos = body + static_cast<size_t>(len);
    }
  }
  *out = std::move(file);
  return true;
}

void PutNumber(std::vector<uint8_t>* out, uint64_t v) {
  // Collects groups of 7 bits from the low end, then writes them in reverse. For 200: 0x48, then
  // 0x80 | 1 = 0x81, written as 81 48. Five bytes hold 35 bits; callers pass at most 28.
  uint8_t buf[5];
  int n = 0;
  buf[n++] = v & 0x7F;
  while (v >>= 7) buf[n++] = 0x80 | (v & 0x7F);
  while (n) out->push_back(buf[--n]);
}
void Put32(std::vector<uint8_t>* out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(uint8_t(v >> s));
}
void Put16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(uint8_t(v >> 8));
  out->push_back(uint8_t(v));
}

void PutChunk(std::vector<uint8_t>* out, const char* type, const uint8_t* p, size_t n) {
  out->insert(out->end(), type, type + 4);
  // The length field has 32 bits and the cast would cut a larger size, so WriteTrack and Serialize
  // refuse such sizes beforehand.
  Put32(out, static_cast<uint32_t>(n));
  out->insert(out->end(), p, p + n);
}

bool WriteTrack(const Track& track, std::vector<uint8_t>* body, std::string* error) {
  uint64_t last = 0;
  uint8_t running = 0;
  for (const Event& ev : track.events) {
    // An end-of-track event inside the list would make a reader stop there; the one at the end of
    // this function is written from endTick.
    if (ev.kind == Kind::Meta && ev.metaType == kEndOfTrack) continue;
    // An event earlier than its predecessor gets a delta of 0, as a delta cannot be negative:
    // ticks 100, 90, 120 give 100, 0, 20, so the second event moves to 100.
    uint64_t delta = ev.tick >= last ? ev.tick - last : 0;
    if (delta > kMaxDelta) {
      *error = "a gap of more than 268435455 ticks between events";
      return false;
    }
    PutNumber(body, delta);
    last = std::max(last, ev.tick);
    switch (ev.kind) {
      case Kind::Channel: {
        int n = ChannelDataLength(ev.status);
        if (n == 0) {
          *error = "a channel event without a channel status byte";
          return false;
        }
        // Running status: a repeated status byte is left out. `running` is 0 at the start and
        // after other kinds of events, and no channel status is 0, so the status is written there.
        if (ev.status != running) body->push_back(ev.status);
        running = ev.status;
        // The count comes from the status and not from the data: missing bytes are written as 0,
        // extra ones dropped, and the mask clears the top bit, which would read as a status.
        for (int i = 0; i < n; ++i)
          body->push_back(i < static_cast<int>(ev.data.size()) ? ev.data[i] & 0x7F : 0);
        break;
      }
      case Kind::SysEx:
      case Kind::Escape:
      case Kind::Meta:
        if (ev.data.size() > kMaxDelta) {
          *error = "an event longer than 268435455 bytes";
          return false;
        }
        if (ev.kind == Kind::Meta) {
          body->push_back(0xFF);
          body->push_back(ev.metaType);
          // A meta event leaves running status alone for a reader; writing the next status
          // byte again keeps strict readers, which end running status here, in step.
        } else {
          body->push_back(ev.kind == Kind::SysEx ? 0xF0 : 0xF7);
        }
        running = 0;
        PutNumber(body, ev.data.size());
        body->insert(body->end(), ev.data.begin(), ev.data.end());
        break;
    }
  }
  // The end may not lie before the last event. With endTick 0 and the last event at 960, the end
  // is written at 960 with a delta of 0.
  uint64_t end = std::max(last, track.endTick);
  if (end - last > kMaxDelta) {
    *error = "a gap of more than 268435455 ticks before the end of a track";
    return false;
  }
  PutNumber(body, end - last);
  body->insert(body->end(), {0xFF, kEndOfTrack, 0x00});
  if (body->size() > 0xFFFFFFFFull) {
    *error = "a track longer than 4294967295 bytes";
    return false;
  }
  return true;
}

}  // namespace

// ---- Events and tracks -----------------------------------------------------------------------

int ChannelDataLength(uint8_t status) {
  if (status < 0x80 || status >= 0xF0) return 0;
  // The mask drops the bit that separates 0xC0 from 0xD0, program change and channel pressure,
  // which carry one byte; the others carry two. 0 means no channel status, and WriteTrack takes it
  // as an error.
  return (status & 0xE0) == 0xC0 ? 1 : 2;
}

size_t Insert(Track* track, Event event) {
  // upper_bound finds the first later event, so the new one goes after those at its tick: with
  // ticks 0, 10, 10, 20, a new 10 lands at index 3. The list must be in tick order already.
  auto at = std::upper_bound(track->events.begin(), track->events.end(), event.tick,
                             [](uint64_t t, const Event& e) { return t < e.tick; });
  size_t index = static_cast<size_t>(at - track->events.begin());
  track->events.insert(at, std::move(event));
  return index;
}

uint64_t End(const Track& track) {
  uint64_t end = track.endTick;
  // An event may lie past endTick, for instance after an insert, so the later of the two counts.
  // Looking at the last event is enough because the list is in tick order.
  if (!track.events.empty()) end = std::max(end, track.events.back().tick);
  return end;
}

uint64_t End(const File& file, int track) {
  if (track >= 0)
    return static_cast<size_t>(track) < file.tracks.size() ? End(file.tracks[track]) : 0;
  uint64_t end = 0;
  for (const Track& t : file.tracks) end = std::max(end, End(t));
  return end;
}

std::string TextOf(const std::vector<uint8_t>& b) {
  // Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
  size_t i = 0, n = b.size();
  bool valid = true;
  while (i < n && valid) {
    uint8_t c = b[i];
    int extra;
    uint32_t min;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000;
    } else {
      valid = false;
      break;
    }
    // All continuation bytes must be present before they are read below. C3 as the last byte has i
    // + 1 == n and is refused.
    if (i + extra >= n) {
      valid = false;
      break;
    }
    // Keeps the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 continuation bytes.
    uint32_t cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (b[i + k] & 0x3F);
    }
    if (!valid) break;
    // `min` is the smallest code point that needs this many bytes, so a smaller one is an overlong
    // form: C0 80 gives 0, below 0x80.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) valid = false;
    i += extra + 1;
  }
  if (valid) return std::string(b.begin(), b.end());
  std::string s;
  // Text that is not UTF-8 is taken as Latin-1, where each byte is its own code point: E9 becomes
  // C3 A9. Any byte string thus yields valid UTF-8.
  for (uint8_t c : b) {
    if (c < 0x80) {
      s.push_back(static_cast<char>(c));
    } else {
      s.push_back(static_cast<char>(0xC0 | (c >> 6)));
      s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return s;
}

std::string TrackName(const Track& track) {
  for (const Event& e : track.events)
    if (e.kind == Kind::Meta && e.metaType == kTrackName) return TextOf(e.data);
  return std::string();
}

uint32_t TempoOf(const Event& e) {
  // 0 means no tempo. An event that holds a tempo of 0 gives the same result and so never reaches
  // the tempo map, which divides by the tempo.
  if (e.kind != Kind::Meta || e.metaType != kTempo || e.data.size() < 3) return 0;
  // Three bytes, highest first, in microseconds per quarter: 07 A1 20 is 500000, or 120 quarters
  // per minute.
  return (uint32_t(e.data[0]) << 16) | (uint32_t(e.data[1]) << 8) | e.data[2];
}

// ---- Division --------------------------------------------------------------------------------

int TicksPerQuarter(uint16_t division) {
  return (division & 0x8000) ? 0 : division;
}

int SmpteFormat(uint16_t division) {
  if (!(division & 0x8000)) return 0;
  // The high byte holds the negated rate, so reading it as signed and negating gives the rate:
  // 0xE7 is -25, returned as 25.
  return -static_cast<int8_t>(division >> 8);
}

int TicksPerFrame(uint16_t division) {
  return (division & 0x8000) ? (division & 0xFF) : 0;
}

bool ValidDivision(uint16_t division) {
  if (!(division & 0x8000)) return division != 0;
  int fps = SmpteFormat(division);
  return (fps == 24 || fps == 25 || fps == 29 || fps == 30) && TicksPerFrame(division) > 0;
}

// ---- Time ------------------------------------------------------------------------------------

TempoMap TempoMap::Of(const File& file, int track) {
  TempoMap m;
  uint16_t div = file.division;
  // The map returned here has no segments and no tick rate; the conversions test for that and
  // return 0 instead of dividing by zero.
  if (!ValidDivision(div)) return m;
  if (div & 0x8000) {
    int fps = SmpteFormat(div);
    uint64_t tpf = TicksPerFrame(div);
    // 29 stands for the 30000/1001 frames per second of drop-frame time code. Keeping it as a
    // fraction avoids drift: 40 ticks per frame make 1200000/1001 ticks per second.
    if (fps == 29) {
      m.ticksPerSecondNum_ = 30000 * tpf;
      m.ticksPerSecondDen_ = 1001;
    } else {
      m.ticksPerSecondNum_ = fps * tpf;
      m.ticksPerSecondDen_ = 1;
    }
    // Time code has a fixed tick rate, so tempo events are not collected. tpq_ stays 0, which is
    // how the conversions recognize this case.
    return m;
  }
  m.tpq_ = div;
  // (tick, tempo) in play order: merged by tick, equal ticks by track index then order.
  std::vector<std::pair<uint64_t, uint32_t>> changes;
  auto collect = [&changes](const Track& t) {
    for (const Event& e : t.events)
      if (uint32_t tempo = TempoOf(e)) changes.emplace_back(e.tick, tempo);
  };
  if (track < 0) {
    for (const Track& t : file.tracks) collect(t);
  } else if (static_cast<size_t>(track) < file.tracks.size()) {
    collect(file.tracks[track]);
  }
  // The sort has to be stable: among changes at one tick the last wins below, and their order by
  // track and place in the track decides which one that is.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // A segment at tick 0 is always there, so the searches by tick or time find at least one start
  // at or before their value, and std::prev never steps before the beginning.
  m.segments_.push_back({0, 0, kDefaultTempo});
  for (const auto& [tick, tempo] : changes) {
    Segment& last = m.segments_.back();
    if (tick == last.tick) {
      last.tempo = tempo;  // the later event at one tick wins
      continue;
    }
    // Units are ticks times microseconds per quarter, summed without division so that no rounding
    // error builds up. A change at tick 960 after the default tempo starts at 960 * 500000 =
    // 480000000 units, 1 second at 480 ticks per quarter.
    u128 units = last.units + u128(tick - last.tick) * last.tempo;
    m.segments_.push_back({tick, units, tempo});
  }
  return m;
}

uint32_t TempoMap::TempoAt(uint64_t tick) const {
  if (segments_.empty()) return 0;
  auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                             [](uint64_t t, const Segment& s) { return t < s.tick; });
  return std::prev(it)->tempo;
}

uint64_t TempoMap::TicksToNanoseconds(uint64_t tick) const {
  if (tpq_ == 0) {
    if (ticksPerSecondNum_ == 0) return 0;
    return Saturate(
        DivRound(u128(tick) * ticksPerSecondDen_ * 1000000000u, u128(ticksPerSecondNum_)));
  }
  auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                             [](uint64_t t, const Segment& s) { return t < s.tick; });
  const Segment& s = *std::prev(it);
  u128 units = s.units + u128(tick - s.tick) * s.tempo;  // microsecond-ticks
  // units / tpq microseconds = units * 1000 / tpq nanoseconds. units < 2^88: x1000 fits.
  return Saturate(DivRound(units * 1000u, u128(tpq_)));
}

double TempoMap::TicksToSeconds(uint64_t tick) const {
  if (tpq_ == 0) {
    if (ticksPerSecondNum_ == 0) return 0.0;
    return static_cast<double>(static_cast<long double>(tick) * ticksPerSecondDen_ /
                               ticksPerSecondNum_);
  }
  auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                             [](uint64_t t, const Segment& s) { return t < s.tick; });
  const Segment& s = *std::prev(it);
  // With 480 ticks per quarter and the default tempo, tick 1200 is 600000000 units. One second is
  // 480000000 units, so the whole part is 1 and the rest 0.25, together 1.25.
  u128 units = s.units + u128(tick - s.tick) * s.tempo;
  // Whole seconds exactly, then the remainder: no precision lost for long files.
  u128 per = u128(tpq_) * 1000000u;
  const u128 whole = units / per;  // NOLINT(bugprone-integer-division): whole seconds, exactly
  return static_cast<double>(static_cast<long double>(whole) +
                             static_cast<long double>(units % per) / static_cast<long double>(per));
}

uint64_t TempoMap::SecondsToTicks(double seconds) const {
  if (!(seconds > 0)) return 0;  // negative, zero and NaN
  if (std::isinf(seconds)) return std::numeric_limits<uint64_t>::max();
  // Converting a floating value outside the range of uint64_t is undefined, so both branches
  // compare with this limit before the cast.
  const long double kMax = 18446744073709551615.0L;
  if (tpq_ == 0) {
    if (ticksPerSecondNum_ == 0) return 0;
    long double t =
        std::nearbyint(static_cast<long double>(seconds) * ticksPerSecondNum_ / ticksPerSecondDen_);
    return t >= kMax ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(t);
  }
  long double units = static_cast<long double>(seconds) * 1e6L * tpq_;
  // The last segment starting at or before that time.
  auto it = std::upper_bound(
      segments_.begin(), segments_.end(), units,
      [](long double u, const Segment& s) { return u < static_cast<long double>(s.units); });
  const Segment& s = *std::prev(it);
  // Adding 0.5 before floor rounds to the nearest tick, halves up. The division is defined because
  // no segment has a tempo of 0.
  long double ticks =
      std::floor((units - static_cast<long double>(s.units)) / s.tempo + 0.5L) + s.tick;
  return ticks >= kMax ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(ticks);
}

uint64_t TempoMap::NanosecondsToTicks(uint64_t ns) const {
  if (tpq_ == 0) {
    if (ticksPerSecondNum_ == 0) return 0;
    return Saturate(
        DivRound(u128(ns) * ticksPerSecondNum_, u128(ticksPerSecondDen_) * 1000000000u));
  }
  // Nanoseconds times ticks per quarter over 1000 gives the unit of the segments. One second at
  // 480 is 480000000 units; divided by the default tempo of 500000 that is tick 960.
  u128 units = DivRound(u128(ns) * tpq_, 1000);  // microsecond-ticks
  auto it = std::upper_bound(segments_.begin(), segments_.end(), units,
                             [](u128 u, const Segment& s) { return u < s.units; });
  // The search compares start units instead of ticks. These rise strictly from segment to segment,
  // since both the tick distance and the tempo are above 0, so exactly one segment fits.
  const Segment& s = *std::prev(it);
  return Saturate(DivRound(units - s.units, s.tempo) + s.tick);
}

// ---- Play order ------------------------------------------------------------------------------

std::vector<const Event*> Merged(const File& file, int track) {
  std::vector<const Event*> out;
  if (track >= 0) {
    // An index past the last track gives an empty list. The pointers refer to the events inside
    // `file` and hold only while its tracks and their event lists stay unchanged.
    if (static_cast<size_t>(track) < file.tracks.size())
      for (const Event& e : file.tracks[track].events) out.push_back(&e);
    return out;
  }
  size_t n = 0;
  for (const Track& t : file.tracks) n += t.events.size();
  out.reserve(n);
  for (const Track& t : file.tracks)
    for (const Event& e : t.events) out.push_back(&e);
  // Gathered by track, then a stable sort by tick: equal ticks stay by track, then by order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Event* a, const Event* b) { return a->tick < b->tick; });
  return out;
}

bool MessageBytes(const Event& e, std::vector<uint8_t>* out) {
  out->clear();
  switch (e.kind) {
    case Kind::Channel:
      out->push_back(e.status);
      out->insert(out->end(), e.data.begin(), e.data.end());
      return true;
    case Kind::SysEx:
      out->push_back(0xF0);
      out->insert(out->end(), e.data.begin(), e.data.end());
      return true;
    case Kind::Escape:
      // An escape event's data goes out as it is, without the 0xF7 that marks it in a file. Meta
      // events have no bytes to send, so the function returns false for them and `out` is empty.
      out->assign(e.data.begin(), e.data.end());
      return true;
    case Kind::Meta:
      return false;
  }
  return false;
}

// ---- Bytes -----------------------------------------------------------------------------------

bool Parse(const uint8_t* data, size_t size, File* file, std::string* error, size_t* offset,
           Error* code) {
  Failure f;
  File parsed;
  // Parsing goes into a local file that is moved out only on success, so the caller's file is
  // untouched by a failure. `error`, `offset` and `code` may each be null.
  bool ok = data != nullptr && ParseAll(data, size, &parsed, &f);
  if (data == nullptr) Fail(&f, kNotMidiFile, "no data", 0);
  if (ok) *file = std::move(parsed);
  if (error) *error = ok ? std::string() : f.message;
  if (offset) *offset = ok ? 0 : f.offset;
  if (code) *code = ok ? kOk : f.code;
  return ok;
}

bool Parse(const uint8_t* data, size_t size, File* file, std::string* error, size_t* offset) {
  return Parse(data, size, file, error, offset, nullptr);
}

bool Serialize(const File& file, std::vector<uint8_t>* out, std::string* error) {
  std::string err;
  // The track count below is cast to 16 bits, so one track more than 65535 would be written as 0.
  if (file.tracks.size() > 0xFFFF) {
    if (error) *error = "more than 65535 tracks";
    return false;
  }
  for (const Chunk& c : file.chunks)
    if (c.data.size() > 0xFFFFFFFFull) {
      if (error) *error = "a chunk longer than 4294967295 bytes";
      return false;
    }
  // The output is built here and handed over at the very end, so `out` keeps its former contents
  // when a track cannot be written.
  std::vector<uint8_t> bytes;
  bytes.insert(bytes.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6});
  Put16(&bytes, static_cast<uint16_t>(file.format));
  Put16(&bytes, static_cast<uint16_t>(file.tracks.size()));
  Put16(&bytes, file.division);
  // Unknown chunks in place: by the track they preceded, in their order among themselves.
  std::vector<size_t> order(file.chunks.size());
  // Indices are sorted, not the chunks, because the file is const and copying the chunk data would
  // be wasteful.
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&file](size_t a, size_t b) {
    return file.chunks[a].beforeTrack < file.chunks[b].beforeTrack;
  });
  size_t chunk = 0;
  auto putChunksBefore = [&](size_t track) {
    // `chunk` only moves forward through the calls, so each chunk is written once. One with
    // beforeTrack 1 is passed over at track 0 and written just before track 1.
    while (chunk < order.size() && file.chunks[order[chunk]].beforeTrack <= track) {
      const Chunk& c = file.chunks[order[chunk++]];
      PutChunk(&bytes, c.type, c.data.data(), c.data.size());
    }
  };
  std::vector<uint8_t> body;
  for (size_t i = 0; i < file.tracks.size(); ++i) {
    putChunksBefore(i);
    body.clear();
    // WriteTrack sets its message without a null check, so it gets the local `err`; the caller's
    // `error` may be null.
    if (!WriteTrack(file.tracks[i], &body, &err)) {
      if (error) *error = err;
      return false;
    }
    PutChunk(&bytes, "MTrk", body.data(), body.size());
  }
  // The largest index lets every chunk still waiting go out after the last track, or right after
  // the header when there are no tracks.
  putChunksBefore(std::numeric_limits<size_t>::max());
  *out = std::move(bytes);
  if (error) error->clear();
  return true;
}

std::vector<uint8_t> Serialize(const File& file) {
  std::vector<uint8_t> out;
  // The result is ignored: a file that cannot be written gives an empty vector, as `out` is filled
  // only on success. Callers that need the reason use the other overload.
  Serialize(file, &out, nullptr);
  return out;
}

}  // namespace smf
