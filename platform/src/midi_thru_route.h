// The routing core of thru connections: a MIDI byte-stream parser, the check of a connection's
// parameter record, and the router that applies the parameters to a packet list. None of it
// touches the object store, so it can be driven with arbitrary bytes (tests, fuzz targets).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pf/coremidi.h"

namespace pf {
namespace midi {

// One message (or, for system-exclusive data, one piece of one) as the parser found it.
struct StreamEvent {
  enum Kind : uint8_t { Channel, Common, RealTime, Sysex } kind = Channel;
  UInt8 msg[3] = {0, 0, 0};  // Channel, Common, RealTime: the whole message with its status byte
  uint8_t size = 0;
  // Sysex: bytes [offset, offset + length) of the data given to Feed; start when they begin
  // with F0, end when the message ends after them (F7, or cut short by a status byte).
  size_t offset = 0, length = 0;
  bool start = false, end = false;
};

// Parses MIDI as it travels on a wire: running status, real-time bytes anywhere (also inside
// other messages), system-exclusive data spanning packets. State carries over from one Feed to
// the next, so a message split across packets completes in the packet that ends it.
class StreamParser {
 public:
  // Appends the events that the bytes complete, in stream order.
  void Feed(const UInt8* data, size_t size, std::vector<StreamEvent>& out);
  bool InSysex() const { return inSysex_; }

 private:
  UInt8 running_ = 0;  // channel status in force, 0 when none
  UInt8 msg_[3] = {0, 0, 0};
  uint8_t have_ = 0, need_ = 0;  // bytes of msg_ collected / its full size; need_ 0: none open
  bool inSysex_ = false;
};

// A connection's parameters, taken apart from its record.
struct ThruParams {
  MIDIThruConnectionParams fixed{};
  std::vector<MIDIControlTransform> controls;
  std::vector<MIDIValueMap> maps;
  std::vector<UInt8> record;  // the record as given, handed back by MIDIThruConnectionGetParams
};

// kOk and *out filled when the record is well formed: version 0, reserved fields 0, at most 8
// sources and 8 destinations, and exactly the length its counts give. kParamErr otherwise.
OSStatus CheckThruRecord(const UInt8* bytes, size_t size, ThruParams* out);

// What a connection remembers of one source's stream between packet lists.
struct ThruStream {
  StreamParser parser;
  enum Fate : uint8_t { Pass, Drop, Undecided } sysexFate = Pass;
  std::vector<UInt8> held;  // the start of a system-exclusive message while its fate is open
};

// Applies the parameters to a packet list (bytes as a packet list is laid out) that arrived at
// one source, and returns the packet lists that go to the destinations, in order, each within
// kMaxPacketListBytes; none when nothing passes. A list whose bytes end early is routed as far as
// it is whole.
std::vector<std::vector<UInt8>> RouteThruList(const ThruParams& params, ThruStream& stream,
                                              const UInt8* list, size_t size);

}  // namespace midi
}  // namespace pf
