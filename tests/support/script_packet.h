// One packet as a script reads and writes it: its time stamp and the bytes of its DataString.
// Shared by the tests that drive packet lists through the plugin and those that check the
// conversion to and from the platform's list.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace midi_test {

// The host's string encoding for bytes taken as they are.
constexpr uint32_t kRawBytes = 0xFFFF;

struct Pkt {
  uint64_t timeStamp;
  std::string bytes;
  bool operator==(const Pkt& o) const { return timeStamp == o.timeStamp && bytes == o.bytes; }
};
// The time stamp, the first 16 bytes in hex and the length.
inline std::ostream& operator<<(std::ostream& os, const Pkt& p) {
  os << "{" << p.timeStamp << ",";
  for (unsigned char c : p.bytes.substr(0, 16)) os << " " << std::hex << int(c) << std::dec;
  return os << (p.bytes.size() > 16 ? " ... " : "") << " (" << p.bytes.size() << ")}";
}

}  // namespace midi_test
