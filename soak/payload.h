// What travels in the soak run: the streams, the records and system-exclusive messages that carry
// a stream and a sequence number, and the time stamp that names a packet's first record. The
// senders write with these and the receivers check with the same, so a byte lost, moved or
// doubled anywhere shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace soak {

// Streams are MIDI channels, so a thru connection's router passes them as they are.
constexpr int kSources = 4;           // permanent virtual sources: streams 0 to 3
constexpr int kToFirstDest = 4;       // sent through the output port to the first destination
constexpr int kToSecondDest = 5;      // ... and to the second
constexpr int kTempSourceStream = 6;  // the virtual source that comes and goes
constexpr int kTempDestStream = 7;    // sent to the virtual destination that comes and goes
constexpr int kStreams = 8;

// System-exclusive streams (the byte after the manufacturer id).
constexpr int kSysexRequests = 0;  // requests to the second destination
constexpr int kSysexInSource = 1;  // whole messages inside the first source's lists
constexpr int kSysexStreams = 2;

// One record: poly pressure with bits 14-27 of the sequence number, then a pitch bend with bits
// 0-13. Both pass a thru connection with an identity channel map and the full note range.
constexpr size_t kRecordBytes = 6;
void PutRecord(std::string* out, int stream, uint32_t seq);

// F0 7D stream seq(4 x 7 bits) length(2 x 7 bits) filler... F7, the filler derived from the
// sequence number so that a byte out of place shows.
constexpr size_t kSysexHeader = 9;
inline uint8_t Filler(uint32_t seq, size_t at) {
  return static_cast<uint8_t>((seq * 31 + at) & 0x7F);
}
std::vector<uint8_t> SysexMessage(int stream, uint32_t seq, size_t length);

// A packet's time stamp names its first record: long past, so every list is due at once and
// arrives in sending order, yet a stamp lost or moved to another packet shows.
inline uint64_t StampOf(uint32_t seq) {
  return 1 + static_cast<uint64_t>(seq);
}

// "0x9A", for the notes on a fault.
std::string Hex(uint8_t b);

}  // namespace soak
