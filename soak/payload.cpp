// The soak run's records and system-exclusive messages (see payload.h).
#include "payload.h"

#include <cstdio>

namespace soak {

// Stream 1 with sequence number 300 gives A1 00 00 E1 2C 02, as 300 is 2 * 128 + 44. The stream
// must stay within 0 to 15 or it would alter the status bits.
void PutRecord(std::string* out, int stream, uint32_t seq) {
  const char bytes[kRecordBytes] = {
      static_cast<char>(0xA0 | stream),      static_cast<char>((seq >> 14) & 0x7F),
      static_cast<char>((seq >> 21) & 0x7F), static_cast<char>(0xE0 | stream),
      static_cast<char>(seq & 0x7F),         static_cast<char>((seq >> 7) & 0x7F)};
  out->append(bytes, kRecordBytes);
}

// The length must be at least 10, nine header bytes and the closing F7, and fit 14 bits: 200 is
// stored as 48 01.
std::vector<uint8_t> SysexMessage(int stream, uint32_t seq, size_t length) {
  std::vector<uint8_t> b(length);
  b[0] = 0xF0;
  b[1] = 0x7D;
  b[2] = static_cast<uint8_t>(stream);
  for (int k = 0; k < 4; ++k) b[3 + k] = static_cast<uint8_t>((seq >> (7 * k)) & 0x7F);
  b[7] = static_cast<uint8_t>(length & 0x7F);
  b[8] = static_cast<uint8_t>((length >> 7) & 0x7F);
  for (size_t at = kSysexHeader; at + 1 < length; ++at) b[at] = Filler(seq, at);
  b[length - 1] = 0xF7;
  return b;
}

std::string Hex(uint8_t b) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", b);
  return text;
}

}  // namespace soak
