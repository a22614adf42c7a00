// Universal MIDI Packets without the host (ump/translate.h). The layouts and the default
// translation are those of the MIDI 2.0 UMP and protocol document; the scaling is that of its
// bit-scaling document. Where those leave a choice, the comment says "our choice".
#include "ump/translate.h"

namespace ump {

uint32_t WordCountOfType(uint32_t type) {
  switch (type & 0xF) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x6:
    case 0x7:
      return 1;
    case 0x3:
    case 0x4:
    case 0x8:
    case 0x9:
    case 0xA:
      return 2;
    case 0xB:
    case 0xC:
      return 3;
    default:  // 0x5, 0xD, 0xE, 0xF
      return 4;
  }
}

Message FromWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  Message m;
  m.count = WordCountOfType(TypeOf(w0));
  const uint32_t all[4] = {w0, w1, w2, w3};
  for (uint32_t i = 0; i < m.count; ++i) m.words[i] = all[i];
  return m;
}

Fields FieldsOf(const Message& m) {
  Fields f;
  const uint32_t w0 = m.words[0], w1 = m.words[1];
  const uint32_t op = (w0 >> 20) & 0xF;
  const uint32_t b2 = (w0 >> 8) & 0xFF, b3 = w0 & 0xFF;
  switch (TypeOf(w0)) {
    case kUtility:
    case kSysEx7:
    case 0x5:
      f.status = op;
      break;
    case kSystem:
      f.status = (w0 >> 16) & 0xFF;
      // Our choice: the data a system message carries reads as its Value.
      if (f.status == 0xF1 || f.status == 0xF3) f.value = b2 & 0x7F;
      if (f.status == 0xF2) f.value = (b3 & 0x7F) << 7 | (b2 & 0x7F);
      break;
    case kMIDI1ChannelVoice: {
      f.status = (w0 >> 16) & 0xFF;
      f.channel = (w0 >> 16) & 0xF;
      const uint32_t d1 = b2 & 0x7F, d2 = b3 & 0x7F;
      switch (op) {
        case 0x8:
        case 0x9:
          f.note = d1;
          f.velocity = d2;
          break;
        case 0xA:
          f.note = d1;
          f.value = d2;
          break;
        case 0xB:
          f.index = d1;
          f.value = d2;
          break;
        case 0xC:
          f.program = d1;
          break;
        case 0xD:
          f.value = d1;
          break;
        case 0xE:
          f.value = d2 << 7 | d1;
          break;
        default:
          break;
      }
      break;
    }
    case kMIDI2ChannelVoice:
      f.status = (w0 >> 16) & 0xFF;
      f.channel = (w0 >> 16) & 0xF;
      switch (op) {
        case 0x8:
        case 0x9:
          f.note = b2 & 0x7F;
          f.attributeType = b3;
          f.velocity = w1 >> 16;
          f.attributeData = w1 & 0xFFFF;
          break;
        case 0x0:  // registered and assignable per-note controllers
        case 0x1:
          f.note = b2 & 0x7F;
          f.index = b3;
          f.value = w1;
          break;
        case 0x2:  // registered and assignable controllers, and their relative forms
        case 0x3:
        case 0x4:
        case 0x5:
          f.bank = b2 & 0x7F;
          f.index = b3 & 0x7F;
          f.value = w1;
          break;
        case 0x6:  // per-note pitch bend
        case 0xA:  // poly pressure
          f.note = b2 & 0x7F;
          f.value = w1;
          break;
        case 0xB:
          f.index = b2 & 0x7F;
          f.value = w1;
          break;
        case 0xC:
          f.program = (w1 >> 24) & 0x7F;
          f.bankValid = (b3 & 1) != 0;
          f.bankMSB = (w1 >> 8) & 0x7F;
          f.bankLSB = w1 & 0x7F;
          break;
        case 0xD:
        case 0xE:
          f.value = w1;
          break;
        case 0xF:  // per-note management
          f.note = b2 & 0x7F;
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  return f;
}

Message MIDI1ChannelVoice(uint32_t group, uint32_t status, uint32_t data1, uint32_t data2) {
  Message m;
  m.count = 1;
  m.words[0] = kMIDI1ChannelVoice << 28 | (group & 0xF) << 24 | (status & 0xFF) << 16 |
               (data1 & 0x7F) << 8 | (data2 & 0x7F);
  return m;
}

Message System(uint32_t group, uint32_t status, uint32_t data1, uint32_t data2) {
  Message m;
  m.count = 1;
  m.words[0] = kSystem << 28 | (group & 0xF) << 24 | (status & 0xFF) << 16 | (data1 & 0x7F) << 8 |
               (data2 & 0x7F);
  return m;
}

Message MIDI2ChannelVoice(uint32_t group, uint32_t opcode, uint32_t channel, uint32_t byte2,
                          uint32_t byte3, uint32_t word1) {
  Message m;
  m.count = 2;
  m.words[0] = kMIDI2ChannelVoice << 28 | (group & 0xF) << 24 | (opcode & 0xF) << 20 |
               (channel & 0xF) << 16 | (byte2 & 0xFF) << 8 | (byte3 & 0xFF);
  m.words[1] = word1;
  return m;
}

namespace {

// One packet of system-exclusive bytes: status 0 complete, 1 start, 2 continue, 3 end.
Message SysExPacket(uint32_t group, uint32_t status, const uint8_t* bytes, uint32_t n) {
  uint8_t b[6] = {0, 0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < n && i < 6; ++i) b[i] = bytes[i] & 0x7F;
  Message m;
  m.count = 2;
  m.words[0] = kSysEx7 << 28 | (group & 0xF) << 24 | (status & 0xF) << 20 | (n & 0xF) << 16 |
               uint32_t{b[0]} << 8 | b[1];
  m.words[1] = uint32_t{b[2]} << 24 | uint32_t{b[3]} << 16 | uint32_t{b[4]} << 8 | b[5];
  return m;
}

}  // namespace

void SysEx7(uint32_t group, const uint8_t* data, size_t length, std::vector<Message>& out) {
  if (length <= 6) {
    out.push_back(SysExPacket(group, 0, data, static_cast<uint32_t>(length)));
    return;
  }
  for (size_t at = 0; at < length; at += 6) {
    const size_t n = length - at < 6 ? length - at : 6;
    const uint32_t status = at == 0 ? 1 : at + n == length ? 3 : 2;
    out.push_back(SysExPacket(group, status, data + at, static_cast<uint32_t>(n)));
  }
}

uint32_t ScaleUp(uint32_t value, unsigned fromBits, unsigned toBits) {
  const unsigned scaleBits = toBits - fromBits;
  if (scaleBits == 0) return value;
  const uint32_t shifted = static_cast<uint32_t>(uint64_t{value} << scaleBits);
  const uint32_t center = uint32_t{1} << (fromBits - 1);
  if (value <= center) return shifted;
  // Above the center the bits below the top one repeat into the new low bits, so that the
  // maximum reaches the new maximum.
  const unsigned repeatBits = fromBits - 1;
  if (repeatBits == 0)
    return static_cast<uint32_t>((uint64_t{1} << toBits) - 1);  // 1 bit: 1 is the top
  const uint32_t repeatMask = static_cast<uint32_t>((uint64_t{1} << repeatBits) - 1);
  uint64_t repeat = value & repeatMask;
  if (scaleBits > repeatBits)
    repeat <<= scaleBits - repeatBits;
  else
    repeat >>= repeatBits - scaleBits;
  uint64_t result = shifted;
  while (repeat != 0) {
    result |= repeat;
    repeat >>= repeatBits;
  }
  return static_cast<uint32_t>(result);
}

uint32_t ScaleDown(uint32_t value, unsigned fromBits, unsigned toBits) {
  return static_cast<uint32_t>(uint64_t{value} >> (fromBits - toBits));
}

// ---- MIDI 1.0 bytes to UMP

FromMIDI1::FromMIDI1(uint32_t group, int protocol) : group_(group & 0xF), protocol_(protocol) {}

void FromMIDI1::FlushSysEx(uint32_t status, std::vector<Message>& out) {
  out.push_back(SysExPacket(group_, status, sysEx_, static_cast<uint32_t>(sysExCount_)));
  sysExStarted_ = true;
  sysExCount_ = 0;
}

void FromMIDI1::Feed(uint8_t b, std::vector<Message>& out) {
  if (b >= 0xF8) {
    // Real-time bytes may come anywhere, also inside another message; they change nothing else
    // and go out at once, ahead of system-exclusive bytes still gathered for their packet (our
    // choice, the platform's too). The undefined ones (F9, FD) have no UMP form.
    if (b != 0xF9 && b != 0xFD) out.push_back(System(group_, b, 0, 0));
    return;
  }
  if (inSysEx_) {
    if (b < 0x80) {
      // A full packet goes once a seventh byte shows it is not the last.
      if (sysExCount_ == 6) FlushSysEx(sysExStarted_ ? 2 : 1, out);
      sysEx_[sysExCount_++] = b;
      return;
    }
    // Any other status byte ends the system-exclusive message: F7 as it should, another status
    // as if F7 had come first (our choice, the platform's: what came so far arrives, closed).
    FlushSysEx(sysExStarted_ ? 3 : 0, out);
    inSysEx_ = false;
    if (b == 0xF7) return;
  }
  if (b < 0x80) {
    if (status_ == 0) {
      if (running_ == 0) return;  // a data byte with no status in force belongs to nothing
      status_ = running_;
      have_ = 0;
    }
    data_[have_++] = b;
    const uint8_t op = status_ & 0xF0;
    const int need = status_ == 0xF2 ? 2 : status_ >= 0xF0 ? 1 : op == 0xC0 || op == 0xD0 ? 1 : 2;
    if (have_ == need) {
      const uint8_t d2 = need == 2 ? data_[1] : 0;
      if (status_ >= 0xF0)
        out.push_back(System(group_, status_, data_[0], d2));
      else
        Emit(MIDI1ChannelVoice(group_, status_, data_[0], d2), out);
      status_ = 0;
      have_ = 0;
    }
    return;
  }
  // A status byte: a message left without all its data is dropped.
  status_ = 0;
  have_ = 0;
  if (b < 0xF0) {
    running_ = b;
    status_ = b;
    return;
  }
  // System common messages end running status. F4 and F5 are undefined and F7 outside a system-
  // exclusive message ends nothing: none of them has a UMP form.
  running_ = 0;
  switch (b) {
    case 0xF0:
      inSysEx_ = true;
      sysExStarted_ = false;
      sysExCount_ = 0;
      break;
    case 0xF1:
    case 0xF2:
    case 0xF3:
      status_ = b;
      break;
    case 0xF6:
      out.push_back(System(group_, b, 0, 0));
      break;
    default:
      break;
  }
}

void FromMIDI1::Finish(std::vector<Message>& out) {
  // As the platform does at the end of a packet: a system-exclusive message still open sends
  // what it has so far as a start or continue packet (it may go on in the next packet), and a
  // data entry MSB still waiting goes with an LSB of 0 (nothing is held back). A message without
  // all its data bytes is dropped, and running status ends with the packet.
  if (inSysEx_ && sysExCount_ > 0) FlushSysEx(sysExStarted_ ? 2 : 1, out);
  FlushPendingControllers(out);
  status_ = 0;
  have_ = 0;
  running_ = 0;
}

void FromMIDI1::FlushPendingControllers(std::vector<Message>& out) {
  for (int i = 0; i < pendingCount_; ++i)
    if (channels_[pendingOrder_[i]].pending) SendController(pendingOrder_[i], 0, out);
  pendingCount_ = 0;
}

void FromMIDI1::Emit(const Message& m, std::vector<Message>& out) {
  if (protocol_ != 2) {
    out.push_back(m);
    return;
  }
  const uint32_t w0 = m.words[0];
  const uint32_t op = (w0 >> 20) & 0xF, ch = (w0 >> 16) & 0xF;
  const uint8_t d1 = (w0 >> 8) & 0x7F, d2 = w0 & 0x7F;
  Channel& c = channels_[ch];
  switch (op) {
    case 0x8:
      out.push_back(MIDI2ChannelVoice(group_, 0x8, ch, d1, 0, ScaleUp(d2, 7, 16) << 16));
      break;
    case 0x9:
      // A note-on of velocity 0 is a note-off; its velocity is the MIDI 1.0 default, 64, scaled.
      if (d2 == 0)
        out.push_back(MIDI2ChannelVoice(group_, 0x8, ch, d1, 0, 0x8000u << 16));
      else
        out.push_back(MIDI2ChannelVoice(group_, 0x9, ch, d1, 0, ScaleUp(d2, 7, 16) << 16));
      break;
    case 0xA:
      out.push_back(MIDI2ChannelVoice(group_, 0xA, ch, d1, 0, ScaleUp(d2, 7, 32)));
      break;
    case 0xB:
      ControlChange(ch, d1, d2, out);
      break;
    case 0xC:
      // A bank select since the last program change goes with this one (bank valid); the bank
      // itself is the last one selected, both halves kept as a MIDI 1.0 receiver keeps them.
      out.push_back(MIDI2ChannelVoice(group_, 0xC, ch, 0, c.bankPending ? 1 : 0,
                                      uint32_t{d1} << 24 | uint32_t{c.bankMSB} << 8 | c.bankLSB));
      c.bankPending = false;
      break;
    case 0xD:
      out.push_back(MIDI2ChannelVoice(group_, 0xD, ch, 0, 0, ScaleUp(d1, 7, 32)));
      break;
    case 0xE:
      out.push_back(
          MIDI2ChannelVoice(group_, 0xE, ch, 0, 0, ScaleUp(uint32_t{d2} << 7 | d1, 14, 32)));
      break;
    default:
      break;
  }
}

namespace {

// Registered controllers whose 14 bits are steps (semitones and cents, program and bank numbers,
// a depth range, a zone's channel count) rather than positions on a scale: zero-extended, not
// min-center-max scaled, so every step stays a step. Which ones is our reading of the
// bit-scaling document's exceptions, the platform's too: bank 0, indexes 0 and 2 to 6.
bool ZeroExtended(bool assignable, uint32_t bank, uint32_t index) {
  return !assignable && bank == 0 && (index == 0 || (index >= 2 && index <= 6));
}

}  // namespace

void FromMIDI1::SendController(uint32_t ch, uint8_t lsb, std::vector<Message>& out) {
  Channel& c = channels_[ch];
  const uint32_t value14 = uint32_t{c.dataMSB} << 7 | lsb;
  const uint32_t value =
      ZeroExtended(c.assignable, c.selMSB, c.selLSB) ? value14 << 18 : ScaleUp(value14, 14, 32);
  out.push_back(MIDI2ChannelVoice(group_, c.assignable ? 0x3 : 0x2, ch, c.selMSB, c.selLSB, value));
  c.pending = false;
}

void FromMIDI1::ControlChange(uint32_t ch, uint8_t index, uint8_t value,
                              std::vector<Message>& out) {
  Channel& c = channels_[ch];
  const bool selected = !(c.selMSB == 127 && c.selLSB == 127);
  switch (index) {
    case 0:
      c.bankMSB = value;
      c.bankPending = true;
      return;
    case 32:
      c.bankLSB = value;
      c.bankPending = true;
      return;
    case 101:
    case 100:
    case 99:
    case 98: {
      // A new selection sends what waits for the old one first; a change between RPN and NRPN
      // starts the selection from 0/0.
      if (c.pending) SendController(ch, 0, out);
      const bool assignable = index == 99 || index == 98;
      if (assignable != c.assignable) {
        c.assignable = assignable;
        c.selMSB = c.selLSB = 0;
      }
      if (index == 101 || index == 99)
        c.selMSB = value;
      else
        c.selLSB = value;
      return;
    }
    case 6:
      if (!selected) break;
      // A second MSB sends the first with an LSB of 0.
      if (c.pending) SendController(ch, 0, out);
      c.dataMSB = value;
      c.pending = true;
      // Sent at the end of the packet in the order the channels first waited.
      {
        bool listed = false;
        for (int i = 0; i < pendingCount_; ++i) listed = listed || pendingOrder_[i] == ch;
        if (!listed) pendingOrder_[pendingCount_++] = static_cast<uint8_t>(ch);
      }
      return;
    case 38:
      if (!selected) break;
      // With the last MSB (0 before any): an LSB after the MSB was sent sends the whole again.
      SendController(ch, value, out);
      return;
    default:
      break;
  }
  out.push_back(MIDI2ChannelVoice(group_, 0xB, ch, index, 0, ScaleUp(value, 7, 32)));
}

std::vector<Message> TranslateFromMIDI1(uint32_t group, const uint8_t* data, size_t length,
                                        int protocol) {
  std::vector<Message> out;
  FromMIDI1 t(group, protocol);
  for (size_t i = 0; i < length; ++i) t.Feed(data[i], out);
  t.Finish(out);
  return out;
}

// ---- UMP to MIDI 1.0 bytes

bool ToMIDI1(const Message& m, uint8_t* out, size_t* length) {
  size_t n = 0;
  auto put = [&](uint32_t b) { out[n++] = static_cast<uint8_t>(b); };
  const uint32_t w0 = m.words[0], w1 = m.words[1];
  const uint32_t op = (w0 >> 20) & 0xF, ch = (w0 >> 16) & 0xF;
  const uint32_t b2 = (w0 >> 8) & 0x7F, b3 = w0 & 0x7F;
  switch (TypeOf(w0)) {
    case kSystem: {
      const uint32_t status = (w0 >> 16) & 0xFF;
      switch (status) {
        case 0xF1:
        case 0xF3:
          put(status), put(b2);
          break;
        case 0xF2:
          put(status), put(b2), put(b3);
          break;
        case 0xF6:
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
          put(status);
          break;
        default:
          return false;
      }
      break;
    }
    case kMIDI1ChannelVoice:
      if (op < 0x8 || op > 0xE) return false;
      put(op << 4 | ch), put(b2);
      if (op != 0xC && op != 0xD) put(b3);
      break;
    case kSysEx7: {
      const uint32_t count = (w0 >> 16) & 0xF;
      if (op > 3 || count > 6) return false;
      const uint32_t bytes[6] = {(w0 >> 8) & 0xFF,  w0 & 0xFF,        w1 >> 24,
                                 (w1 >> 16) & 0xFF, (w1 >> 8) & 0xFF, w1 & 0xFF};
      if (op == 0 || op == 1) put(0xF0);
      for (uint32_t i = 0; i < count; ++i) put(bytes[i] & 0x7F);
      if (op == 0 || op == 3) put(0xF7);
      break;
    }
    case kMIDI2ChannelVoice: {
      const uint32_t cc = 0xB0 | ch;
      switch (op) {
        case 0x8:
          put(0x80 | ch), put(b2), put(ScaleDown(w1 >> 16, 16, 7));
          break;
        case 0x9: {
          // A note-on must stay a note-on: a velocity that shifts to 0 is sent as 1.
          const uint32_t v = ScaleDown(w1 >> 16, 16, 7);
          put(0x90 | ch), put(b2), put(v == 0 ? 1 : v);
          break;
        }
        case 0xA:
          put(0xA0 | ch), put(b2), put(ScaleDown(w1, 32, 7));
          break;
        case 0xB:
          put(cc), put(b2), put(ScaleDown(w1, 32, 7));
          break;
        case 0xC:
          if (b3 & 1) {
            put(cc), put(0), put((w1 >> 8) & 0x7F);
            put(cc), put(32), put(w1 & 0x7F);
          }
          put(0xC0 | ch), put((w1 >> 24) & 0x7F);
          break;
        case 0xD:
          put(0xD0 | ch), put(ScaleDown(w1, 32, 7));
          break;
        case 0xE: {
          const uint32_t v = ScaleDown(w1, 32, 14);
          put(0xE0 | ch), put(v & 0x7F), put(v >> 7);
          break;
        }
        case 0x2:
        case 0x3: {
          const uint32_t v = ScaleDown(w1, 32, 14);
          put(cc), put(op == 0x2 ? 101 : 99), put(b2);
          put(cc), put(op == 0x2 ? 100 : 98), put(b3);
          // Selection and data entry only: the selection stays (our choice, the platform's too).
          put(cc), put(6), put(v >> 7);
          put(cc), put(38), put(v & 0x7F);
          break;
        }
        default:
          // Per-note controllers, per-note pitch bend and management, relative controllers:
          // MIDI 1.0 has no form for them.
          return false;
      }
      break;
    }
    default:
      // Utility messages (no-op, jitter reduction) and the other types have no MIDI 1.0 form.
      return false;
  }
  *length = n;
  return true;
}

}  // namespace ump
