// The demo's file command: a Standard MIDI File loaded with MidiFileVKT.Load and listed through
// the file, track and event classes, as a script reads one.
#include "file_listing.h"

#include <cstdio>
#include <string>
#include <vector>

#include "midi_text.h"

namespace demo {

namespace {

using host::Obj;
using host::Value;

// Loads a MIDI file through the host's script calls and prints it, either as a readable table or
// as machine lines followed by a Write and Read comparison. ListFile drives both forms and walks
// tracks and then events by index; Describe words an event for the table, while EventLines builds
// the machine form on FileBytes. Host calls on the file, its tracks and events go through one
// Lister, which prints an exception when it happens and remembers it. Listing therefore continues
// after a failed member, and the remembered flag decides the exit status at the end.
struct Lister {
  host::Host& h;
  // Set by Call and Get and not cleared again, so one failure anywhere makes the listing return 1.
  bool failed = false;

  // Returns the result's value even after an exception, so callers carry on with whatever it holds
  // and need not check each step.
  Value Call(const Obj& o, const char* member, std::vector<Value> args = {}) {
    host::Result r = h.Call(o, member, std::move(args));
    if (r.exception) {
      std::printf("  %s: failed: %s %s\n", member, r.exception->className.c_str(),
                  r.exception->message.c_str());
      failed = true;
    }
    return r.value;
  }
  Value Get(const Obj& o, const char* property) {
    host::Result r = h.Get(o, property);
    if (r.exception) {
      std::printf("  %s: failed: %s\n", property, r.exception->className.c_str());
      failed = true;
    }
    return r.value;
  }
  std::string Text(const Value& v) { return v.s ? v.s.Bytes() : std::string(); }
  // Gives an empty vector when the event has no data block, so callers can append or print the
  // result without a test.
  std::vector<uint8_t> Data(const Obj& e) {
    Value d = Get(e, "Data");
    return d.o ? h.MemoryBlockBytes(d.o) : std::vector<uint8_t>();
  }
};

// The event's bytes as the file holds them, for the machine listing: the MIDI bytes of channel,
// sysex (F0 first) and escape (F7 first) events, FF and the type before a meta event's data.
std::vector<uint8_t> FileBytes(Lister& l, const Obj& e) {
  const int64_t kind = l.Get(e, "Kind").i;
  std::vector<uint8_t> out;
  std::vector<uint8_t> data = l.Data(e);
  if (kind == 3) {
    // Kind 3 is the meta event. Its Data lacks the type, so a tempo of 500000 comes out as FF 51
    // 07 A1 20; the length that a file stores between type and data is left out.
    out = {0xFF, static_cast<uint8_t>(l.Get(e, "MetaType").i)};
  } else {
    // The other kinds keep their first byte in Status and the rest in Data.
    out = {static_cast<uint8_t>(l.Get(e, "Status").i)};
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

const char* MetaName(int64_t type) {
  switch (type) {
    case 0x00:
      return "sequence number";
    case 0x01:
      return "text";
    case 0x02:
      return "copyright";
    case 0x03:
      return "track name";
    case 0x04:
      return "instrument";
    case 0x05:
      return "lyric";
    case 0x06:
      return "marker";
    case 0x07:
      return "cue point";
    case 0x20:
      return "channel prefix";
    case 0x21:
      return "port";
    case 0x51:
      return "tempo";
    case 0x54:
      return "SMPTE offset";
    case 0x58:
      return "time signature";
    case 0x59:
      return "key signature";
    case 0x7F:
      return "sequencer specific";
    default:
      // Describe prints the type number beside this name unless the type is one it formats itself,
      // so unknown types can still be told apart.
      return "meta";
  }
}

// Picks the wording by kind: meta events by type, escapes as plain hex, and everything else
// through the MIDI decoder.
std::string Describe(Lister& l, const Obj& e) {
  const int64_t kind = l.Get(e, "Kind").i;
  char buf[160];
  if (kind == 3) {
    const int64_t type = l.Get(e, "MetaType").i;
    std::string what = MetaName(type);
    // Types 1 to 15 are the text events. Those from 8 up have no name of their own in MetaName and
    // appear as "meta" with their text.
    if (type >= 1 && type <= 15) return what + "  \"" + l.Text(l.Get(e, "Text")) + "\"";
    if (type == 0x51) {
      const int64_t us = l.Get(e, "Tempo").i;
      // 60e6 microseconds make a minute, so 500000 us a quarter prints as 120.00. A tempo of 0
      // prints 0.00 instead of dividing by zero.
      std::snprintf(buf, sizeof buf, "tempo  %lld us a quarter (%.2f a minute)",
                    static_cast<long long>(us), us ? 60e6 / static_cast<double>(us) : 0.0);
      return buf;
    }
    if (type == 0x58) {
      std::snprintf(buf, sizeof buf, "time signature  %lld/%lld",
                    static_cast<long long>(l.Get(e, "Numerator").i),
                    static_cast<long long>(l.Get(e, "Denominator").i));
      return buf;
    }
    if (type == 0x59) {
      const int64_t key = l.Get(e, "Key").i;
      // The sign tells flats from sharps and the size gives their number: -3 prints "3 flats", and
      // 0 prints "0 sharps".
      std::snprintf(buf, sizeof buf, "key signature  %lld %s, %s",
                    static_cast<long long>(key < 0 ? -key : key), key < 0 ? "flats" : "sharps",
                    l.Get(e, "Minor").b ? "minor" : "major");
      return buf;
    }
    std::snprintf(buf, sizeof buf, "%s (type %02llX)  %s", what.c_str(),
                  static_cast<unsigned long long>(type), Hex(l.Data(e), 12).c_str());
    return buf;
  }
  if (kind == 2) return "escape  " + Hex(l.Data(e), 12);
  std::vector<uint8_t> bytes = FileBytes(l, e);
  // A new decoder for each event keeps one event's bytes from affecting how the next is read.
  Decoder d;
  std::vector<Decoder::Decoded> out = d.Feed(bytes);
  // Adds what the decoder still holds at the end of the input, so an event that Feed alone does
  // not complete can still be described.
  for (const auto& x : d.Finish()) out.push_back(x);
  // Bytes that decode to nothing are shown as hex, so the row is not left blank.
  if (out.empty()) return Hex(bytes, 12);
  const Decoder::Decoded& m = out.front();
  // A channel of 0 stands for a message without one, so the prefix is dropped.
  std::string ch = m.channel ? "ch " + std::to_string(m.channel) + "  " : "";
  return ch + m.name + "  " + m.values;
}

// Every event of a file as machine lines: "event TRACK TICK SECONDS HEX" (SECONDS "-" where the
// file's time does not apply: tracks after the first of a format 2 file).
std::vector<std::string> EventLines(Lister& l, const Obj& f) {
  std::vector<std::string> out;
  const int64_t format = l.Get(f, "Format").i;
  const int64_t tracks = l.Get(f, "TrackCount").i;
  char buf[96];
  for (int64_t t = 0; t < tracks; ++t) {
    Obj track = l.Call(f, "Track", {Value(t)}).o;
    const int64_t n = l.Get(track, "EventCount").i;
    for (int64_t i = 0; i < n; ++i) {
      Obj e = l.Call(track, "Event", {Value(i)}).o;
      const uint64_t tick = l.Get(e, "Tick").u;
      std::string seconds = "-";
      if (format != 2 || t == 0) {
        // The text is copied into a string at once, since buf is reused for the line's head and
        // then for every byte.
        std::snprintf(buf, sizeof buf, "%.9f", l.Call(f, "TicksToSeconds", {Value::U64(tick)}).d);
        seconds = buf;
      }
      std::snprintf(buf, sizeof buf, "event %lld %llu %s ", static_cast<long long>(t),
                    static_cast<unsigned long long>(tick), seconds.c_str());
      std::string line = buf;
      // The bytes are appended one at a time to the string, so a long system-exclusive event is
      // not limited by the size of buf.
      for (uint8_t b : FileBytes(l, e)) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
      }
      out.push_back(line);
    }
    // Recorded per track because the end can lie after the last event; it also makes a changed
    // track end show up in the comparison.
    std::snprintf(buf, sizeof buf, "end %lld %llu", static_cast<long long>(t),
                  static_cast<unsigned long long>(l.Get(track, "EndTick").u));
    out.push_back(buf);
  }
  return out;
}

}  // namespace

// Returns 0 on success and 1 when the object cannot be made, the load fails, the round trip
// differs or a member raised an exception.
int ListFile(host::Host& h, const std::string& path, bool machine) {
  Lister l{h};
  Obj f = h.New("MidiFileVKT");
  if (!f) return std::printf("MidiFileVKT: failed: no object\n"), 1;
  // Load reports an unusable file by returning false, with the reason in Lasterror and
  // ErrorMessage; an exception is printed by Call as well.
  if (!l.Call(f, "Load", {Value(h.MakeString(path))}).b) {
    std::printf("%s: Load: Lasterror %lld: %s\n", path.c_str(),
                static_cast<long long>(l.Get(f, "Lasterror").i),
                l.Text(l.Get(f, "ErrorMessage")).c_str());
    return 1;
  }
  const int64_t format = l.Get(f, "Format").i;
  const int64_t tracks = l.Get(f, "TrackCount").i;
  const int64_t tpq = l.Get(f, "TicksPerQuarter").i;
  if (machine) {
    std::printf("file %lld %lld %lld %lld %lld %.9f\n", static_cast<long long>(format),
                static_cast<long long>(tpq), static_cast<long long>(l.Get(f, "SMPTEFormat").i),
                static_cast<long long>(l.Get(f, "TicksPerFrame").i), static_cast<long long>(tracks),
                l.Get(f, "Duration").d);
    std::vector<std::string> lines = EventLines(l, f);
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    // Written and read back: the same events.
    Obj again = h.New("MidiFileVKT");
    Value bytes = l.Call(f, "Write");
    // The order matters: Read runs only once there is both an object to read into and a block to
    // read from.
    if (!again || !bytes.o || !l.Call(again, "Read", {Value(bytes.o)}).b) {
      std::printf("round trip: failed: %s\n", l.Text(l.Get(again, "ErrorMessage")).c_str());
      return 1;
    }
    // Covers each event's track, tick, seconds and bytes as well as the track ends. The header
    // line printed above is not part of it.
    if (EventLines(l, again) != lines) {
      std::printf("round trip: failed: other events after Write and Read\n");
      return 1;
    }
    std::printf("round trip: the same events\n");
    // The lines can match even though a member raised an exception, so the flag still counts here.
    return l.failed ? 1 : 0;
  }
  // A TicksPerQuarter of 0 selects the SMPTE wording: 480 gives "480 ticks a quarter", while 0
  // with format 25 and 40 ticks gives "25 frames a second of 40 ticks".
  std::string division = tpq ? std::to_string(tpq) + " ticks a quarter"
                             : std::to_string(l.Get(f, "SMPTEFormat").i) + " frames a second of " +
                                   std::to_string(l.Get(f, "TicksPerFrame").i) + " ticks";
  std::printf("%s: format %lld, %s, %lld track%s, %.3f s\n", path.c_str(),
              static_cast<long long>(format), division.c_str(), static_cast<long long>(tracks),
              tracks == 1 ? "" : "s", l.Get(f, "Duration").d);
  for (int64_t t = 0; t < tracks; ++t) {
    Obj track = l.Call(f, "Track", {Value(t)}).o;
    const int64_t n = l.Get(track, "EventCount").i;
    const uint64_t end = l.Get(track, "EndTick").u;
    const std::string name = l.Text(l.Get(track, "Name"));
    // The joined name is a temporary that lives until the end of this statement, so its c_str() is
    // valid for the call but must not be kept.
    std::printf("\nTrack %lld%s: %lld event%s, ends at tick %llu\n", static_cast<long long>(t),
                name.empty() ? "" : (" \"" + name + "\"").c_str(), static_cast<long long>(n),
                n == 1 ? "" : "s", static_cast<unsigned long long>(end));
    std::printf("  %10s  %10s  %s\n", "tick", "seconds", "event");
    for (int64_t i = 0; i < n; ++i) {
      Obj e = l.Call(track, "Event", {Value(i)}).o;
      const uint64_t tick = l.Get(e, "Tick").u;
      // The dash stays for later tracks of a format 2 file, where TicksToSeconds is not called.
      char seconds[32] = "-";
      if (format != 2 || t == 0)
        std::snprintf(seconds, sizeof seconds, "%.3f",
                      l.Call(f, "TicksToSeconds", {Value::U64(tick)}).d);
      std::printf("  %10llu  %10s  %s\n", static_cast<unsigned long long>(tick), seconds,
                  Describe(l, e).c_str());
    }
  }
  return l.failed ? 1 : 0;
}

}  // namespace demo
