// The stand-in's translation between MIDI 1.0 byte streams and Universal MIDI Packets, and
// between the MIDI 1.0 and MIDI 2.0 protocols, as the MIDI system applies it on the way from a
// sender to each reader (not part of the system API; the plugin never includes it). Tests, tools
// and fuzz targets use it to compare other translations with the stand-in's.
//
// The default translation of the MIDI 2.0 documents (UMP and MIDI 2.0 Protocol; Bit Scaling and
// Resolution): bytes <-> MIDI 1.0 messages in UMP (channel voice type 2, system type 1,
// system-exclusive type 3, 6 bytes a packet), MIDI 1.0 <-> MIDI 2.0 channel voice (type 4) with
// min-center-max scaling up and plain shifts down, bank select into the program change,
// RPN/NRPN with data entry into registered/assignable controllers and back.
#pragma once

#include <cstddef>
#include <vector>

#include "pf/coremidi.h"

namespace pf {
namespace ump {

// The words of a message, by its message type (the top four bits of its first word).
inline size_t MessageWords(UInt32 word0) {
  static const UInt8 kWords[16] = {1, 1, 1, 2, 2, 4, 1, 1, 2, 2, 2, 3, 3, 4, 4, 4};
  return kWords[word0 >> 28];
}
inline unsigned MessageType(UInt32 word0) {
  return word0 >> 28;
}
// Data messages (system-exclusive 7-bit, type 3; 128-bit data, type 5) follow the header's
// system-exclusive packet rule.
inline bool IsDataMessage(UInt32 word0) {
  return MessageType(word0) == 3 || MessageType(word0) == 5;
}

// The Bit Scaling document's rules: min-center-max up, a plain shift down. Bits 1..32, from <= to
// for ScaleUp and from >= to for ScaleDown; the value is masked to fromBits.
UInt32 ScaleUp(UInt32 value, unsigned fromBits, unsigned toBits);
UInt32 ScaleDown(UInt32 value, unsigned fromBits, unsigned toBits);

// A MIDI 1.0 byte stream as MIDI 1.0 messages in UMP (types 1, 2, 3) of one group. Each call is
// one packet: running status holds within a packet only, a message left unfinished at the end of
// a packet is dropped, a system-exclusive message runs on into the next packet (what it has so
// far is sent on as a start or continue packet). Bytes that make no message (stray data, F4, F5,
// F9, FD, an F7 outside system-exclusive) are dropped; real time goes out at once, ahead of
// system-exclusive bytes still gathered for their packet (our choice); a status byte other than
// real time inside system-exclusive ends it, as F7 would (our choice: what came so far arrives,
// closed).
class ByteParser {
 public:
  explicit ByteParser(UInt8 group = 0) : group_(group & 0xF) {}
  void Packet(const UInt8* data, size_t n, std::vector<UInt32>& out);

 private:
  void EmitSysex(unsigned status, std::vector<UInt32>& out);
  UInt8 group_;
  bool inSysex_ = false, started_ = false;
  UInt8 buf_[6] = {};
  size_t nbuf_ = 0;
};

// MIDI 1.0 channel voice messages (type 2) -> MIDI 2.0 (type 4); other messages pass as they
// are. Keeps per group and channel the bank select and the RPN/NRPN selection. A data entry MSB
// is sent on by the data entry LSB, by the next data entry MSB or by a new selection; one still
// waiting at the end of its packet is sent on then, with LSB 0 (our choice: nothing is held back
// for a later list), and an LSB after that sends the value again, complete.
class Upgrader {
 public:
  // One whole message (MessageWords(words[0]) words).
  void Message(const UInt32* words, std::vector<UInt32>& out);
  void EndPacket(std::vector<UInt32>& out);

 private:
  struct Channel {
    UInt8 bankMsb = 0, bankLsb = 0;
    bool bankPending = false;
    UInt8 selMsb = 127, selLsb = 127;  // 127/127: no parameter selected
    bool nrpn = false;
    UInt8 dataMsb = 0;
    bool dataPending = false;
  };
  void Controller(unsigned group, unsigned channel, UInt8 lsb, std::vector<UInt32>& out);
  Channel ch_[16][16];
  std::vector<UInt8> pending_;  // group << 4 | channel of channels with a data entry waiting
};

// One MIDI 2.0 channel voice message (type 4) -> its MIDI 1.0 messages (type 2), none when it has
// no MIDI 1.0 form (per-note controllers and management, relative controllers, per-note pitch
// bend, unknown opcodes). A registered or assignable controller becomes its selection and data
// entry MSB and LSB (the selection stays: a later control change 6 or 38 of the MIDI 2.0 stream
// reads as more data for it at a MIDI 1.0 receiver). A
// program change with its bank valid becomes bank select MSB and LSB, then the program change.
// Other messages are copied.
void Downgrade(const UInt32* words, std::vector<UInt32>& out);

// One message of type 1, 2 or 3 -> its MIDI 1.0 bytes (reserved bits ignored); nothing for other
// types, system statuses that are no system message, and malformed system-exclusive packets.
void ToBytes(const UInt32* words, std::vector<UInt8>& out);

// The path rule for MIDI 1.0 readers: a note-on of velocity 0 arrives as a note-off of velocity
// 64 (the MIDI 2.0 round trip of the system's own UMP transport). Users report it from macOS 11
// on; the platform documents none of it, and that every path applies it is our choice. For a type 2
// message in place; for a packet's bytes into out (true when anything changed; running status
// is written out in full where it must be).
void NoteOnZeroRule(UInt32* word0);
bool NoteOnZeroRule(const UInt8* data, size_t n, std::vector<UInt8>& out);

// Plain translations of a whole stream (one packet, fresh state; no path rule):
// MIDI 1.0 bytes -> UMP words for a reader of protocol 1 or 2 (0 words for another protocol).
std::vector<UInt32> MIDI1BytesToUMP(const UInt8* data, size_t n, MIDIProtocolID protocol,
                                    UInt8 group = 0);
// UMP words (whole messages; a message cut short at the end is dropped) -> MIDI 1.0 bytes.
std::vector<UInt8> UMPToMIDI1Bytes(const UInt32* words, size_t n);

// The header's rules for a list, with the bytes that may be read from it: null when it keeps
// them, else what it breaks. Event lists: protocol 1 or 2, at most 65536 bytes, whole messages, no
// MIDI 2.0 channel voice in a MIDI 1.0 list nor MIDI 1.0 channel voice in a MIDI 2.0 one, a data
// packet holding one message or a portion of one and nothing else.
const char* CheckEventList(const MIDIEventList* list, size_t available);
// Packet lists: at most 65536 bytes, whole messages with explicit status, a system-exclusive
// packet holding one message or a portion of one and nothing else.
const char* CheckPacketList(const MIDIPacketList* list, size_t available);

}  // namespace ump
}  // namespace pf
