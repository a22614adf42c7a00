// Small builders of Standard MIDI File bytes for the file tests: a header, chunks, tracks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace smf_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes Header(uint16_t format, uint16_t tracks, uint16_t division) {
  return {'M',
          'T',
          'h',
          'd',
          0,
          0,
          0,
          6,
          uint8_t(format >> 8),
          uint8_t(format),
          uint8_t(tracks >> 8),
          uint8_t(tracks),
          uint8_t(division >> 8),
          uint8_t(division)};
}

// A chunk of `type` holding `body`; `length` < 0: the body's length, else the length field as
// given (a lie, for the leniency and error cases).
inline Bytes Chunk(const char* type, const Bytes& body, long length = -1) {
  const uint32_t n = length < 0 ? uint32_t(body.size()) : uint32_t(length);
  Bytes out{uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3]),
            uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8),  uint8_t(n)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

inline Bytes Track(const Bytes& body, long length = -1) {
  return Chunk("MTrk", body, length);
}

}  // namespace smf_test
