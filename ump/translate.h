// Universal MIDI Packets without the host: a message's words and fields, the bit scaling of the
// MIDI 2.0 protocol, and the default translation between MIDI 1.0 byte streams and UMP in either
// protocol. Plain functions on plain values, so the classes, the benchmarks and the fuzz target
// share one copy. Every function here is [any] [no refs].
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ump {

// One message of 1 to 4 words; words past count are 0.
struct Message {
  uint32_t words[4] = {0, 0, 0, 0};
  uint32_t count = 0;
  bool operator==(const Message& o) const {
    return count == o.count && words[0] == o.words[0] && words[1] == o.words[1] &&
           words[2] == o.words[2] && words[3] == o.words[3];
  }
  bool operator!=(const Message& o) const { return !(*this == o); }
};

constexpr uint32_t kUtility = 0x0;
constexpr uint32_t kSystem = 0x1;
constexpr uint32_t kMIDI1ChannelVoice = 0x2;
constexpr uint32_t kSysEx7 = 0x3;
constexpr uint32_t kMIDI2ChannelVoice = 0x4;

// The words of a message of this type (the top nibble of its first word): 1, 2, 3 or 4.
uint32_t WordCountOfType(uint32_t type);
inline uint32_t TypeOf(uint32_t word0) {
  return word0 >> 28;
}
// A message of the type word0 names, from as many of the words as that type has.
Message FromWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);

// The fields a script reads; a field the message type does not carry reads 0.
struct Fields {
  uint32_t status = 0, channel = 0, note = 0, velocity = 0, attributeType = 0, attributeData = 0;
  uint32_t index = 0, bank = 0, value = 0, program = 0, bankMSB = 0, bankLSB = 0;
  bool bankValid = false;
};
Fields FieldsOf(const Message& m);
inline uint32_t GroupOf(const Message& m) {
  return (m.words[0] >> 24) & 0xF;
}

// Builders; the arguments are in range (the classes check them).
Message MIDI1ChannelVoice(uint32_t group, uint32_t status, uint32_t data1, uint32_t data2);
Message System(uint32_t group, uint32_t status, uint32_t data1, uint32_t data2);
// A MIDI 2.0 channel voice message: opcode (high nibble of the status byte), the two bytes after
// the status, and the second word.
Message MIDI2ChannelVoice(uint32_t group, uint32_t opcode, uint32_t channel, uint32_t byte2,
                          uint32_t byte3, uint32_t word1);
// The data bytes of one system-exclusive message (no F0/F7, each below 0x80) as packets of up to
// six bytes: one complete packet, or start, continue..., end.
void SysEx7(uint32_t group, const uint8_t* data, size_t length, std::vector<Message>& out);

// Bit scaling: min-center-max up (1 <= fromBits <= toBits <= 32), a plain shift down
// (1 <= toBits <= fromBits <= 32). The value must fit in fromBits.
uint32_t ScaleUp(uint32_t value, unsigned fromBits, unsigned toBits);
uint32_t ScaleDown(uint32_t value, unsigned fromBits, unsigned toBits);

// MIDI 1.0 bytes to UMP messages in one protocol (1: MIDI 1.0 channel voice, 2: MIDI 2.0 channel
// voice), as the platform translates one packet of bytes for a reader of that protocol: fed byte
// by byte, Finish ends the packet. Running status is accepted within the packet.
class FromMIDI1 {
 public:
  FromMIDI1(uint32_t group, int protocol);
  void Feed(uint8_t byte, std::vector<Message>& out);
  void Finish(std::vector<Message>& out);

 private:
  struct Channel {
    uint8_t bankMSB = 0, bankLSB = 0;    // the last bank select, kept as a MIDI 1.0 receiver does
    bool bankPending = false;            // a bank select waits for its program change
    uint8_t selMSB = 127, selLSB = 127;  // the RPN or NRPN selected; 127/127: none
    bool assignable = false;             // NRPN rather than RPN
    uint8_t dataMSB = 0;                 // the last data entry MSB
    bool pending = false;                // dataMSB not sent yet
  };
  // A MIDI 1.0 message in UMP, upgraded for a MIDI 2.0 reader.
  void Emit(const Message& m, std::vector<Message>& out);
  void ControlChange(uint32_t ch, uint8_t index, uint8_t value, std::vector<Message>& out);
  void SendController(uint32_t ch, uint8_t lsb, std::vector<Message>& out);
  void FlushSysEx(uint32_t status, std::vector<Message>& out);
  void FlushPendingControllers(std::vector<Message>& out);

  uint32_t group_;
  int protocol_;
  uint8_t running_ = 0;  // channel status in force, 0 none
  uint8_t status_ = 0;   // the status of the message being gathered, 0 none
  uint8_t data_[2] = {0, 0};
  int have_ = 0;
  bool inSysEx_ = false, sysExStarted_ = false;
  uint8_t sysEx_[6] = {0, 0, 0, 0, 0, 0};
  int sysExCount_ = 0;
  Channel channels_[16];
  uint8_t pendingOrder_[16];  // channels with a data entry MSB waiting, in the order they began
  int pendingCount_ = 0;
};

// The whole of data translated as one packet.
std::vector<Message> TranslateFromMIDI1(uint32_t group, const uint8_t* data, size_t length,
                                        int protocol);

// The MIDI 1.0 bytes of one message (at most kMaxMIDI1Bytes); false when it has no MIDI 1.0 form.
constexpr size_t kMaxMIDI1Bytes = 12;
bool ToMIDI1(const Message& m, uint8_t* out, size_t* length);

}  // namespace ump
