// Standard MIDI Files in memory: the model behind MidiFileVKT, MidiFileTrackVKT, MidiFileEventVKT
// and the player. Pure C++: no host call, no platform call, no global state, so any thread may use
// it on data it owns. The host classes keep one File shared between the file object and the track
// and event objects made from it; code that plays a File on another thread works on its own copy
// (File is a plain value: copy it on the main thread, then hand the copy over).
//
// The format: the MIDI 1.0 file format chapter (header chunk "MThd", track chunks "MTrk",
// variable-length delta times, running status, sysex F0/F7 and meta FF events).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace smf {

// What an event is. The numbers are the script's kKind constants.
enum class Kind : uint8_t { Channel = 0, SysEx = 1, Escape = 2, Meta = 3 };

// One event of a track, at an absolute tick.
//   Channel: `status` is the whole status byte (0x80..0xEF, channel included), `data` its 1 or 2
//            data bytes (ChannelDataLength), each 0..127.
//   SysEx:   `status` 0xF0; `data` the bytes the event's length covers, without the leading F0
//            (a complete message ends with F7; a first piece of a divided one does not).
//   Escape:  `status` 0xF7; `data` sent as is (continuation of a divided sysex, or any bytes).
//   Meta:    `status` 0xFF, `metaType` the type byte, `data` the meta event's data. The
//            end-of-track (type 0x2F) is never an event: it is Track::endTick.
// `metaType` is 0 for the other kinds.
struct Event {
  uint64_t tick = 0;
  Kind kind = Kind::Channel;
  uint8_t status = 0;
  uint8_t metaType = 0;
  std::vector<uint8_t> data;
};

// One track chunk. `events` are in tick order; events at equal ticks keep the order in which they
// were read or added (Insert keeps this). `endTick` is the tick of the end-of-track; it may be
// less than the last event's tick when a script set it so: End() gives the tick that counts.
struct Track {
  std::vector<Event> events;
  uint64_t endTick = 0;
};

// A chunk of a type other than "MThd" or "MTrk", kept as read and written back in place:
// `beforeTrack` is the number of track chunks that preceded it in the file (0: right after the
// header; tracks.size() or more: after the last track).
struct Chunk {
  char type[4] = {0, 0, 0, 0};
  std::vector<uint8_t> data;
  size_t beforeTrack = 0;
};

struct File {
  int format = 1;           // 0, 1 or 2
  uint16_t division = 480;  // the raw header word: ticks per quarter, or SMPTE when bit 15 is set
  std::vector<Track> tracks;
  std::vector<Chunk> chunks;  // unknown chunks, in file order
};

// ---- Events and tracks ---------------------------------------------------------------------

// The number of data bytes of a channel status byte: 1 for 0xC0..0xDF, else 2; 0 when `status`
// is not a channel status (below 0x80 or 0xF0 and above).
int ChannelDataLength(uint8_t status);

// Inserts `event` into `track` after every event at a tick <= event.tick (tick order, equal ticks
// in the order added). Returns its index.
size_t Insert(Track* track, Event event);

// The tick the track ends at: the later of endTick and its last event's tick.
uint64_t End(const Track& track);

// The end of what is played: format 0/1 (`track` -1) the latest End of all tracks; a track
// number (format 2) that track's End. 0 when there is no such track.
uint64_t End(const File& file, int track);

// The first track name meta event's (type 0x03) text of a track, as UTF-8 (TextOf); "" if none.
std::string TrackName(const Track& track);

// A text meta event's bytes as UTF-8: the bytes themselves when they are valid UTF-8, else read
// as ISO Latin 1.
std::string TextOf(const std::vector<uint8_t>& bytes);

// The microseconds per quarter of a tempo meta event (type 0x51 with at least 3 data bytes, big
// endian), 0 when `event` is not one.
uint32_t TempoOf(const Event& event);

// ---- Division --------------------------------------------------------------------------------

// Ticks per quarter of a metrical division; 0 for an SMPTE division.
int TicksPerQuarter(uint16_t division);
// Frames per second of an SMPTE division (24, 25, 29 for 29.97 drop-frame, 30); 0 when metrical.
int SmpteFormat(uint16_t division);
// Ticks per frame of an SMPTE division; 0 when metrical.
int TicksPerFrame(uint16_t division);
// True when the division can time a file: metrical with 1..32767 ticks per quarter, or SMPTE
// with 24, 25, 29 or 30 frames per second and 1..255 ticks per frame.
bool ValidDivision(uint16_t division);

// ---- Time ------------------------------------------------------------------------------------

// Tick <-> time for one sequence. Metrical division: the tempo events of the sequence, 500,000
// microseconds per quarter before the first one; a tempo of 0 is ignored (it would make time
// stand still). SMPTE division: a fixed rate of frames x ticks per frame per second (29 counts as
// 30000/1001 frames per second), tempo events do not matter. Time is exact: a tick's time is a
// rational number, rounded only when it is returned.
class TempoMap {
 public:
  // `track` -1: every tempo event of every track merged by tick (formats 0 and 1; at equal ticks
  // the later track wins, as in play order). `track` n: the tempo events of track n alone
  // (format 2). An invalid division times nothing: every tick is at 0 seconds.
  static TempoMap Of(const File& file, int track);

  double TicksToSeconds(uint64_t tick) const;
  // Nanoseconds from tick 0 to `tick`, to the nearest nanosecond (saturates at UINT64_MAX).
  uint64_t TicksToNanoseconds(uint64_t tick) const;
  // The nearest tick to a time; negative times and NaN give 0, times past the last tick
  // UINT64_MAX.
  uint64_t SecondsToTicks(double seconds) const;
  uint64_t NanosecondsToTicks(uint64_t nanoseconds) const;

  // The microseconds per quarter in force at `tick` (metrical), 0 for SMPTE.
  uint32_t TempoAt(uint64_t tick) const;

 private:
  struct Segment {
    uint64_t tick;            // where the tempo starts
    unsigned __int128 units;  // time at `tick` in microsecond-ticks: seconds x 1e6 x tpq_
    uint32_t tempo;           // microseconds per quarter from `tick` on
  };
  uint64_t tpq_ = 0;                // metrical: ticks per quarter; 0 for SMPTE or invalid
  uint64_t ticksPerSecondNum_ = 0;  // SMPTE: ticks per second as a fraction
  uint64_t ticksPerSecondDen_ = 1;
  std::vector<Segment> segments_;  // metrical: at least one, the first at tick 0
};

// ---- Play order -------------------------------------------------------------------------------

// The events of a sequence in play order. `track` -1 (formats 0 and 1): every track merged by
// tick, equal ticks by track index, then by their order in the track. `track` n (format 2): that
// track's events. The pointers point into `file` and are valid while it is not changed.
std::vector<const Event*> Merged(const File& file, int track);

// The MIDI bytes to send for an event: channel: status + data; sysex: F0 + data; escape: data.
// Meta events send nothing: false (and *out is cleared). *out is replaced, not appended to.
bool MessageBytes(const Event& event, std::vector<uint8_t>* out);

// ---- Bytes ----------------------------------------------------------------------------------

// Why reading or writing failed; the numbers are MidiFileVKT's Lasterror values.
enum Error : int {
  kOk = 0,
  kNotMidiFile = 1,  // the data does not start with a header chunk "MThd"
  kBadHeader = 2,  // header shorter than 6 bytes, format above 2, or a division that times nothing
  kTruncated = 3,  // the data ends inside a chunk header or an event
  kBadEvent = 4,   // a data byte with no running status, a status byte a file may not hold
                   // (F1..F6, F8..FE), or a data byte of 128 or more in a channel event
  kBadLength = 5,  // a variable-length number of more than 4 bytes, or a length past its chunk
  kCannotWrite = 6,  // Serialize: the file cannot be written as a file (see Serialize)
  kSystem = 7,       // Load/Save: the system refused (the message carries its reason)
};

// Reads a whole file. On success *file is replaced and true returned. On failure false, *file is
// untouched, *error says what was wrong and *offset is the byte offset where it was found.
// Untrusted input: never reads outside [data, data + size), never allocates more than the data
// holds, always ends. Lenient where a reader can still be sure (each kept in the reference):
//   - a track chunk without an end-of-track ends after its last complete event (its endTick is
//     that event's tick);
//   - running status continues across meta events (sysex and escape events end it);
//   - a chunk length past the end of the data: the track ends with the data, when the data ends
//     right after a complete event;
//   - bytes after a track's end-of-track inside its chunk are skipped;
//   - chunks of unknown type are kept (File::chunks); fewer than 8 bytes after the last chunk are
//     ignored, and so is what follows the tracks the header announces when it is no whole chunk;
//   - the header's track count is not trusted: the track chunks found are the tracks; a header
//     longer than 6 bytes has its extra bytes skipped.
// `error` and `offset` may be null.
bool Parse(const uint8_t* data, size_t size, File* file, std::string* error, size_t* offset);
// The same, also giving the Error (kOk on success). `code` may be null.
bool Parse(const uint8_t* data, size_t size, File* file, std::string* error, size_t* offset,
           Error* code);

// Writes a whole file: header, then for each track the unknown chunks that preceded it and its
// chunk. Channel events use running status between consecutive channel events of one status;
// each track ends with an end-of-track at End(track). Fails (false, *error set, *out untouched)
// only when the file cannot be written as a file: more than 65535 tracks, a gap between events
// of more than 0x0FFFFFFF ticks, an event longer than 0x0FFFFFFF bytes or a chunk longer than
// 0xFFFFFFFF bytes. Meta events of type 0x2F in the event list are not written (the track's end
// is).
bool Serialize(const File& file, std::vector<uint8_t>* out, std::string* error);
// The same, returning the bytes; empty when the file cannot be written.
std::vector<uint8_t> Serialize(const File& file);

}  // namespace smf
