// What the file classes keep beside the model, and the two ways bytes come in and go out besides
// Read and Write: recording packets into a track, and whole files on disk. Pure C++, no host
// call; [main] in use, as the classes' state is the main thread's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "smf/model.h"

namespace smf {

// What the classes keep per track, in step with File::tracks.
struct TrackSlot {
  uint64_t id = 0;  // never reused within one FileState
  // A system-exclusive message recorded by AddPacketList whose end (F7) has not arrived yet: the
  // event at index `openSysex` grows with the next pieces. Any other change to the track closes
  // it.
  bool sysexOpen = false;
  size_t openSysex = 0;
};

struct FileState {
  File file;
  std::vector<TrackSlot> slots;  // one per track
  uint64_t nextId = 1;
  // Counts every change of `file`: a reader that copied the file knows whether its copy is
  // still the file's contents.
  uint64_t generation = 0;
  std::string errorMessage;  // of the last Read, Write, Load or Save; "" after success

  // Adds slots for tracks [slots.size(), file.tracks.size()), each with a new id.
  void NumberNewTracks();
  // Gives every track a new id (after Read and Load: old track objects no longer find theirs).
  void RenumberAll();
  // The index of the track with `id`, or -1 when the file no longer has it.
  long IndexOf(uint64_t id) const;
  void Changed() { ++generation; }

  // The tempo map of a sequence (TempoMap::Of), made again only after a change.
  const TempoMap& Tempo(int track);

 private:
  TempoMap tempo_;
  uint64_t tempoGeneration_ = ~uint64_t{0};
  int tempoTrack_ = -2;
};

// Records the bytes of one packet into `track` at `tick`. Each message becomes an event: channel
// messages (running status inside the packet accepted) channel events; a system-exclusive
// message one SysEx event at the tick of its first piece, grown by the pieces of later packets
// until its F7 (a status byte other than real-time ends it as it stands); real-time and system
// common messages, and bytes that form no whole message, Escape events holding them as they
// came (nothing is dropped).
void RecordPacket(Track* track, TrackSlot* slot, uint64_t tick, const uint8_t* bytes, size_t n);

// The largest file Load reads (our choice: 1 GiB; a file's own lengths are 32-bit).
constexpr uint64_t kMaxLoadBytes = uint64_t(1) << 30;

// Reads the whole regular file at `path` (plain open and read; the path is used as given).
// False with *error ("<what> <path>: <reason>") when it cannot.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* out, std::string* error);
// Writes `bytes` to `path` atomically: a new file beside it in the same folder, flushed to disk,
// then renamed over `path`, so a failed save leaves the old file as it was. An existing file's
// permission bits are kept; a new file gets 0666 less the process's umask. False with *error.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

}  // namespace smf
