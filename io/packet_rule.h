// The platform's packet rule for the processor the plugin is built for: where the fields of a
// packet lie, where the next packet starts, and how large a list may be. Everything in the plugin
// that reads or writes a platform packet list goes through these helpers; nothing else knows the
// layout. Every function in this file: [any] [no refs].
//
// A packet is an 8-byte time stamp at 0, a 2-byte length at 8 and the data at 10, the first one
// at byte 4 of its list. On Intel the next packet follows the data with no gap; on arm64 the
// platform's MIDIPacketNext rounds the address after the data up to a multiple of 4, and
// MIDIPacketListAdd lays lists out the same way. PLATFORM_PACKET_ALIGNMENT (1 or 4), when the
// build gives it, picks the rule; otherwise the target processor does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "plugin/sys_midi.h"

namespace packet_rule {

#if defined(PLATFORM_PACKET_ALIGNMENT)
constexpr size_t kAlignment = PLATFORM_PACKET_ALIGNMENT;
#elif defined(__aarch64__) || defined(__arm64__)
constexpr size_t kAlignment = 4;
#else
constexpr size_t kAlignment = 1;
#endif
static_assert(kAlignment == 1 || kAlignment == 4, "packets are packed or 4-byte aligned");

constexpr size_t kTimeStampAt = 0;
constexpr size_t kLengthAt = 8;
constexpr size_t kDataAt = 10;
constexpr size_t kFirstPacketAt = 4;
// The 16-bit length field.
constexpr size_t kMaxPacketData = 0xFFFF;
// "The maximum size of a packet list is 65536 bytes": from the list's start to the end of its
// last packet's data.
constexpr size_t kMaxListBytes = 65536;

// An offset within a list rounded up to where a packet may start. Lists themselves start on a
// 4-byte boundary (the record's own alignment), so rounding offsets and rounding addresses agree.
constexpr size_t Align(size_t offset) {
  return (offset + kAlignment - 1) & ~(kAlignment - 1);
}

// Where the packet after this one starts, as the platform's MIDIPacketNext computes it.
inline const uint8_t* NextPacket(const uint8_t* packet, uint16_t length) {
  const uint8_t* end = packet + kDataAt + length;
  if (kAlignment == 1) return end;
  const auto at = reinterpret_cast<uintptr_t>(end);
  return end + (((at + kAlignment - 1) & ~static_cast<uintptr_t>(kAlignment - 1)) - at);
}
inline uint8_t* NextPacket(uint8_t* packet, uint16_t length) {
  return const_cast<uint8_t*>(NextPacket(static_cast<const uint8_t*>(packet), length));
}

// Packets after the first need not be 4-byte aligned (on Intel), so fields are read bytewise.
inline uint16_t Length(const uint8_t* packet) {
  uint16_t length;
  memcpy(&length, packet + kLengthAt, sizeof length);
  return length;
}
inline uint64_t TimeStamp(const uint8_t* packet) {
  uint64_t stamp;
  memcpy(&stamp, packet + kTimeStampAt, sizeof stamp);
  return stamp;
}

inline const uint8_t* FirstPacket(const MIDIPacketList* list) {
  return reinterpret_cast<const uint8_t*>(list) + kFirstPacketAt;
}

// Where a packet of length data bytes put after the last packet of a list of listBytes bytes ends
// (an empty list has kFirstPacketAt bytes, an offset that is aligned under either rule). A list's
// bytes run to the end of its last packet's data: the gap after it is no part of the list.
constexpr size_t ListBytesAfter(size_t listBytes, size_t length) {
  return Align(listBytes) + kDataAt + length;
}

// Bytes of a platform list, walked as the platform lays it out.
inline size_t ListBytes(const MIDIPacketList* list) {
  const auto* base = reinterpret_cast<const uint8_t*>(list);
  const UInt32 n = list->numPackets;
  if (n == 0) return kFirstPacketAt;
  const uint8_t* p = base + kFirstPacketAt;
  for (UInt32 i = 1; i < n; ++i) p = NextPacket(p, Length(p));
  return static_cast<size_t>(p - base) + kDataAt + Length(p);
}

}  // namespace packet_rule

// [any] [no refs] Bytes of a platform list with numPackets packets, walked by the packet rule.
inline size_t PacketListBytes(const MIDIPacketList* list) {
  return packet_rule::ListBytes(list);
}

#if !defined(__APPLE__)
// The stand-in states the same rule in its own header, as the platform's headers do.
static_assert(packet_rule::kAlignment == PF_MIDI_PACKET_ALIGNMENT,
              "the plugin and the stand-in follow one packet rule");
#endif
