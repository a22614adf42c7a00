// What arrives in the soak run: each receiver (an input port or a virtual destination) parses
// the packets of its Read events and keeps, per stream, what came, what was lost and what came
// out of order; the first faults are kept in words for the report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "payload.h"

namespace soak {

// One stream as one receiver sees it.
struct Track {
  bool expected = false;
  bool fromStart = true;  // sees the stream from its first record; else from where it joined
  bool started = false;
  uint32_t next = 0;
  uint64_t got = 0, lost = 0, reordered = 0;

  void Expect(bool fromTheStart) {
    *this = Track();
    expected = true;
    fromStart = fromTheStart;
  }
  void See(uint32_t seq) {
    ++got;
    if (!started) {
      started = true;
      if (!fromStart) next = seq;
    }
    if (seq == next) {
      ++next;
    } else if (seq > next) {
      lost += seq - next;
      next = seq + 1;
    } else {
      ++reordered;  // late or doubled
    }
  }
  // What a receiver that should have seen everything up to sent lacks.
  void Close(uint32_t sent) {
    if (fromStart && sent > next) lost += sent - next;
  }
};

// The first few faults in words, for the report.
void Note(const std::string& receiver, const std::string& what);
const std::vector<std::string>& Notes();

struct Faults {
  uint64_t lost = 0, reordered = 0, malformed = 0, misdelivered = 0, wrongEndpoint = 0;
  uint64_t sysexCorrupt = 0, statusErrors = 0, callbackMismatch = 0, exceptions = 0;
  uint64_t wrongStamp = 0;
  uint64_t Total() const {
    return lost + reordered + malformed + misdelivered + wrongEndpoint + sysexCorrupt +
           statusErrors + callbackMismatch + exceptions + wrongStamp;
  }
  void Add(const Faults& f) {
    lost += f.lost;
    reordered += f.reordered;
    malformed += f.malformed;
    misdelivered += f.misdelivered;
    wrongEndpoint += f.wrongEndpoint;
    sysexCorrupt += f.sysexCorrupt;
    statusErrors += f.statusErrors;
    callbackMismatch += f.callbackMismatch;
    exceptions += f.exceptions;
    wrongStamp += f.wrongStamp;
  }
};

// Whatever gets Read events: an input port or a virtual destination. Packets are parsed as the
// platform delivers them: a system-exclusive message may span packets (and other lists may come
// between its pieces), channel messages carry their status.
struct Receiver {
  std::string name;
  Track tracks[16];
  Track sysex[kSysexStreams];
  uint64_t lists = 0, packets = 0, records = 0, sysexMessages = 0;
  Faults faults;
  // For an input port: the endpoint object each stream's source was connected as.
  std::array<void*, 16> sourceOf{};

  bool highSeen[16] = {};
  uint32_t high[16] = {};
  bool inSysex = false;
  std::vector<uint8_t> sysexBytes;

  explicit Receiver(std::string n) : name(std::move(n)) {}

  // One packet of a Read event's list; stamp: its time stamp, which the sender set from its
  // first record.
  void Packet(const uint8_t* d, size_t n, void* endpoint, uint64_t stamp);
  // Counts a fault and notes it under this receiver's name.
  void Fault(uint64_t* counter, const std::string& what);
  // Counts what the tracks found; sent: records sent per stream, sysexSent per sysex stream
  // (either may be null: nothing known to be owed).
  void Close(const uint32_t* sent, const uint32_t* sysexSent);

 private:
  void See(Track& t, const std::string& what, uint32_t seq);
  void EndSysex();
};

}  // namespace soak
