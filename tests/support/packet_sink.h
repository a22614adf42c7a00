// The bytes that arrive at a read procedure (a virtual destination's or an input port's), in the
// order they came, for tests that look at what the platform delivered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "pf/coremidi.h"

struct PacketSink {
  // A read procedure: refCon is the PacketSink. Runs on the platform's delivery thread.
  static void Read(const MIDIPacketList* list, void* refCon, void*) {
    auto* sink = static_cast<PacketSink*>(refCon);
    std::lock_guard<std::mutex> lock(sink->mu_);
    // Packets after the first need not be aligned: read their length with memcpy.
    const MIDIPacket* p = &list->packet[0];
    for (UInt32 i = 0; i < list->numPackets; ++i) {
      const Byte* at = reinterpret_cast<const Byte*>(p);
      UInt16 length;
      memcpy(&length, at + offsetof(MIDIPacket, length), sizeof length);
      const Byte* data = at + offsetof(MIDIPacket, data);
      sink->bytes_.insert(sink->bytes_.end(), data, data + length);
      p = MIDIPacketNext(p);
    }
  }
  // Everything so far.
  std::vector<uint8_t> Bytes() {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
  }
  // Everything so far; the sink starts empty again.
  std::vector<uint8_t> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<uint8_t> out;
    out.swap(bytes_);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<uint8_t> bytes_;
};
