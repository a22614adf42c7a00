// The translation between MIDI 1.0 bytes, MIDI 1.0 messages in UMP and MIDI 2.0 messages
// (pf/ump_translate.h), and the header's rules for lists.
#include "pf/ump_translate.h"

#include <cstring>

namespace pf {
namespace ump {

namespace {

UInt32 Mask(unsigned bits) {
  return bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
}

UInt32 Word0(unsigned type, unsigned group, unsigned status, unsigned b1, unsigned b2) {
  return (type & 0xF) << 28 | (group & 0xF) << 24 | (status & 0xFF) << 16 | (b1 & 0xFF) << 8 |
         (b2 & 0xFF);
}

// Data bytes after a channel voice status.
unsigned ChannelDataBytes(UInt8 status) {
  const unsigned op = status >> 4;
  return op == 0xC || op == 0xD ? 1 : 2;
}

// Registered controllers whose values are steps (semitones, program and bank numbers, channel
// counts) rather than positions on a scale: zero-extended into 32 bits and not min-center-max
// scaled, so that every step stays a step. Pitch bend sensitivity, coarse tuning, tuning program,
// tuning bank, modulation depth range and MPE configuration (bank 0, indexes 0 and 2..6): which
// ones is our reading of the scaling document's exceptions.
bool ZeroExtended(bool nrpn, UInt8 bank, UInt8 index) {
  return !nrpn && bank == 0 && (index == 0 || (index >= 2 && index <= 6));
}

}  // namespace

UInt32 ScaleUp(UInt32 value, unsigned fromBits, unsigned toBits) {
  if (fromBits == 0 || fromBits > 32 || toBits > 32 || toBits < fromBits) return 0;
  value &= Mask(fromBits);
  if (fromBits == toBits) return value;
  const unsigned scaleBits = toBits - fromBits;
  UInt32 shifted = value << scaleBits;
  const UInt32 center = 1u << (fromBits - 1);
  if (value <= center) return shifted;
  // Above the center the lower bits repeat the value's bits below its top one, so that the
  // largest value becomes the largest value.
  const unsigned repeatBits = fromBits - 1;
  if (repeatBits == 0) return shifted | Mask(scaleBits);
  UInt32 repeat = value & Mask(repeatBits);
  if (scaleBits > repeatBits)
    repeat <<= scaleBits - repeatBits;
  else
    repeat >>= repeatBits - scaleBits;
  while (repeat != 0) {
    shifted |= repeat;
    repeat >>= repeatBits;
  }
  return shifted;
}

UInt32 ScaleDown(UInt32 value, unsigned fromBits, unsigned toBits) {
  if (fromBits == 0 || fromBits > 32 || toBits > fromBits) return 0;
  value &= Mask(fromBits);
  return toBits == 0 ? 0 : value >> (fromBits - toBits);
}

// ---- bytes -> MIDI 1.0 UMP ----

void ByteParser::EmitSysex(unsigned status, std::vector<UInt32>& out) {
  UInt8 b[6] = {};
  std::memcpy(b, buf_, nbuf_);
  out.push_back(0x30000000u | UInt32(group_) << 24 | UInt32(status) << 20 | UInt32(nbuf_) << 16 |
                UInt32(b[0]) << 8 | b[1]);
  out.push_back(UInt32(b[2]) << 24 | UInt32(b[3]) << 16 | UInt32(b[4]) << 8 | b[5]);
  nbuf_ = 0;
}

void ByteParser::Packet(const UInt8* data, size_t n, std::vector<UInt32>& out) {
  UInt8 running = 0;  // running status, within this packet only
  UInt8 msg[3] = {};
  size_t have = 0, need = 0;
  for (size_t i = 0; i < n; ++i) {
    const UInt8 b = data[i];
    if (b >= 0xF8) {
      // Real time, anywhere, disturbing nothing. It goes out at once, ahead of the
      // system-exclusive bytes still gathered for their packet (our choice: timing first; the
      // order of real time among system-exclusive bytes carries no meaning).
      if (b != 0xF9 && b != 0xFD) out.push_back(Word0(1, group_, b, 0, 0));
      continue;
    }
    if (inSysex_) {
      if (b < 0x80) {
        if (nbuf_ == 6) {
          EmitSysex(started_ ? 2 : 1, out);
          started_ = true;
        }
        buf_[nbuf_++] = b;
        continue;
      }
      EmitSysex(started_ ? 3 : 0, out);
      inSysex_ = false;
      if (b == 0xF7) continue;
    }
    if (b < 0x80) {
      if (need == 0) {
        if (!running) continue;  // stray data
        msg[0] = running;
        have = 1;
        need = 1 + ChannelDataBytes(running);
      }
      msg[have++] = b;
      if (have == need) {
        if (msg[0] < 0xF0)
          out.push_back(Word0(2, group_, msg[0], msg[1], need == 3 ? msg[2] : 0));
        else
          out.push_back(Word0(1, group_, msg[0], msg[1], need == 3 ? msg[2] : 0));
        have = need = 0;
      }
      continue;
    }
    have = need = 0;  // a status byte: a message left unfinished is dropped
    if (b < 0xF0) {
      running = b;
      msg[0] = b;
      have = 1;
      need = 1 + ChannelDataBytes(b);
      continue;
    }
    running = 0;  // system common messages cancel running status
    switch (b) {
      case 0xF0:
        inSysex_ = true;
        started_ = false;
        nbuf_ = 0;
        break;
      case 0xF1:
      case 0xF3:
        msg[0] = b;
        have = 1;
        need = 2;
        break;
      case 0xF2:
        msg[0] = b;
        have = 1;
        need = 3;
        break;
      case 0xF6:
        out.push_back(Word0(1, group_, b, 0, 0));
        break;
      default:  // F4, F5, a stray F7
        break;
    }
  }
  if (inSysex_ && nbuf_ > 0) {
    EmitSysex(started_ ? 2 : 1, out);
    started_ = true;
  }
}

// ---- MIDI 1.0 UMP -> MIDI 2.0 UMP ----

void Upgrader::Controller(unsigned g, unsigned c, UInt8 lsb, std::vector<UInt32>& out) {
  Channel& ch = ch_[g][c];
  const UInt32 v14 = UInt32(ch.dataMsb) << 7 | lsb;
  const UInt32 value =
      ZeroExtended(ch.nrpn, ch.selMsb, ch.selLsb) ? v14 << 18 : ScaleUp(v14, 14, 32);
  out.push_back(0x40000000u | g << 24 | (ch.nrpn ? 3u : 2u) << 20 | c << 16 |
                UInt32(ch.selMsb) << 8 | ch.selLsb);
  out.push_back(value);
  ch.dataPending = false;
}

void Upgrader::EndPacket(std::vector<UInt32>& out) {
  for (UInt8 gc : pending_) {
    if (ch_[gc >> 4][gc & 0xF].dataPending) Controller(gc >> 4, gc & 0xF, 0, out);
  }
  pending_.clear();
}

void Upgrader::Message(const UInt32* w, std::vector<UInt32>& out) {
  const UInt32 w0 = w[0];
  if (MessageType(w0) != 2) {
    out.insert(out.end(), w, w + MessageWords(w0));
    return;
  }
  const unsigned g = (w0 >> 24) & 0xF;
  const unsigned op = (w0 >> 20) & 0xF;
  const unsigned c = (w0 >> 16) & 0xF;
  const UInt8 d1 = (w0 >> 8) & 0x7F;
  const UInt8 d2 = w0 & 0x7F;
  const UInt32 head = 0x40000000u | g << 24 | c << 16;
  Channel& ch = ch_[g][c];
  switch (op) {
    case 0x8:
      out.push_back(head | 0x8u << 20 | UInt32(d1) << 8);
      out.push_back(ScaleUp(d2, 7, 16) << 16);
      return;
    case 0x9:
      // A note-on of velocity 0 is a note-off; its velocity is 64 scaled up (our choice: some
      // translators give 0; this one gives what a Mac is reported to deliver, 80 nn 40).
      out.push_back(head | (d2 == 0 ? 0x8u : 0x9u) << 20 | UInt32(d1) << 8);
      out.push_back((d2 == 0 ? 0x8000u : ScaleUp(d2, 7, 16)) << 16);
      return;
    case 0xA:
      out.push_back(head | 0xAu << 20 | UInt32(d1) << 8);
      out.push_back(ScaleUp(d2, 7, 32));
      return;
    case 0xB:
      break;
    case 0xC:
      out.push_back(head | 0xCu << 20 | (ch.bankPending ? 1u : 0u));
      out.push_back(UInt32(d1) << 24 | UInt32(ch.bankMsb) << 8 | ch.bankLsb);
      ch.bankPending = false;
      return;
    case 0xD:
      out.push_back(head | 0xDu << 20);
      out.push_back(ScaleUp(d1, 7, 32));
      return;
    case 0xE:
      out.push_back(head | 0xEu << 20);
      out.push_back(ScaleUp(UInt32(d2) << 7 | d1, 14, 32));
      return;
    default:
      return;  // not a channel voice message
  }
  // Control change.
  const bool selected = !(ch.selMsb == 127 && ch.selLsb == 127);
  auto flush = [&] {
    if (ch.dataPending) Controller(g, c, 0, out);
  };
  switch (d1) {
    case 0:
      ch.bankMsb = d2;
      ch.bankPending = true;
      return;
    case 32:
      ch.bankLsb = d2;
      ch.bankPending = true;
      return;
    case 99:
    case 98:
    case 101:
    case 100:
      flush();
      if ((d1 == 99 || d1 == 98) != ch.nrpn) {
        // Switching between RPN and NRPN starts a new selection (our choice: the number byte
        // not sent yet reads 0).
        ch.nrpn = d1 == 99 || d1 == 98;
        ch.selMsb = ch.selLsb = 0;
      }
      if (d1 == 99 || d1 == 101)
        ch.selMsb = d2;
      else
        ch.selLsb = d2;
      return;
    case 6:
      if (!selected) break;
      flush();
      ch.dataMsb = d2;
      ch.dataPending = true;
      pending_.push_back(UInt8(g << 4 | c));
      return;
    case 38:
      if (!selected) break;
      Controller(g, c, d2, out);
      return;
    default:
      break;
  }
  out.push_back(head | 0xBu << 20 | UInt32(d1) << 8);
  out.push_back(ScaleUp(d2, 7, 32));
}

// ---- MIDI 2.0 UMP -> MIDI 1.0 UMP ----

void Downgrade(const UInt32* w, std::vector<UInt32>& out) {
  const UInt32 w0 = w[0];
  if (MessageType(w0) != 4) {
    out.insert(out.end(), w, w + MessageWords(w0));
    return;
  }
  const unsigned g = (w0 >> 24) & 0xF;
  const unsigned op = (w0 >> 20) & 0xF;
  const unsigned c = (w0 >> 16) & 0xF;
  const UInt8 b1 = (w0 >> 8) & 0x7F;
  const UInt8 b2 = w0 & 0x7F;
  const UInt32 v = w[1];
  auto emit = [&](unsigned status, unsigned d1, unsigned d2) {
    out.push_back(Word0(2, g, status, d1 & 0x7F, d2 & 0x7F));
  };
  switch (op) {
    case 0x8:
      emit(0x80 | c, b1, ScaleDown(v >> 16, 16, 7));
      return;
    case 0x9: {
      // A MIDI 2.0 note-on may have velocity 0; in MIDI 1.0 that would be a note-off.
      UInt32 vel = ScaleDown(v >> 16, 16, 7);
      emit(0x90 | c, b1, vel == 0 ? 1 : vel);
      return;
    }
    case 0xA:
      emit(0xA0 | c, b1, ScaleDown(v, 32, 7));
      return;
    case 0xB:
      emit(0xB0 | c, b1, ScaleDown(v, 32, 7));
      return;
    case 0xC:
      if (w0 & 1) {
        emit(0xB0 | c, 0, (v >> 8) & 0x7F);
        emit(0xB0 | c, 32, v & 0x7F);
      }
      emit(0xC0 | c, (v >> 24) & 0x7F, 0);
      return;
    case 0xD:
      emit(0xD0 | c, ScaleDown(v, 32, 7), 0);
      return;
    case 0xE: {
      const UInt32 v14 = ScaleDown(v, 32, 14);
      emit(0xE0 | c, v14 & 0x7F, v14 >> 7);
      return;
    }
    case 0x2:
    case 0x3: {
      // Zero-extended controllers shift down alike.
      const UInt32 v14 = ScaleDown(v, 32, 14);
      const bool nrpn = op == 0x3;
      emit(0xB0 | c, nrpn ? 99 : 101, b1);
      emit(0xB0 | c, nrpn ? 98 : 100, b2);
      emit(0xB0 | c, 6, v14 >> 7);
      emit(0xB0 | c, 38, v14 & 0x7F);
      return;
    }
    default:
      return;  // no MIDI 1.0 form
  }
}

// ---- MIDI 1.0 UMP -> bytes ----

void ToBytes(const UInt32* w, std::vector<UInt8>& out) {
  const UInt32 w0 = w[0];
  const UInt8 status = (w0 >> 16) & 0xFF;
  const UInt8 d1 = (w0 >> 8) & 0x7F;
  const UInt8 d2 = w0 & 0x7F;
  switch (MessageType(w0)) {
    case 1:
      switch (status) {
        case 0xF1:
        case 0xF3:
          out.insert(out.end(), {status, d1});
          return;
        case 0xF2:
          out.insert(out.end(), {status, d1, d2});
          return;
        case 0xF6:
        case 0xF8:
        case 0xFA:
        case 0xFB:
        case 0xFC:
        case 0xFE:
        case 0xFF:
          out.push_back(status);
          return;
        default:
          return;  // no system message
      }
    case 2:
      if (status < 0x80 || status >= 0xF0) return;
      out.insert(out.end(), {status, d1});
      if (ChannelDataBytes(status) == 2) out.push_back(d2);
      return;
    case 3: {
      const unsigned st = (w0 >> 20) & 0xF;
      const unsigned count = (w0 >> 16) & 0xF;
      if (st > 3 || count > 6) return;  // malformed: dropped (our choice)
      const UInt8 b[6] = {UInt8((w0 >> 8) & 0x7F),    UInt8(w0 & 0x7F),
                          UInt8((w[1] >> 24) & 0x7F), UInt8((w[1] >> 16) & 0x7F),
                          UInt8((w[1] >> 8) & 0x7F),  UInt8(w[1] & 0x7F)};
      if (st == 0 || st == 1) out.push_back(0xF0);
      out.insert(out.end(), b, b + count);
      if (st == 0 || st == 3) out.push_back(0xF7);
      return;
    }
    default:
      return;
  }
}

// ---- the path rule ----

void NoteOnZeroRule(UInt32* w0) {
  if (MessageType(*w0) == 2 && ((*w0 >> 20) & 0xF) == 0x9 && (*w0 & 0x7F) == 0)
    *w0 = (*w0 & 0xFF0FFF00u) | 0x8u << 20 | 0x40;
}

bool NoteOnZeroRule(const UInt8* d, size_t n, std::vector<UInt8>& out) {
  // A quick look first: most packets have no note-on with a 0 byte after it.
  bool on = false, zero = false;
  for (size_t i = 0; i < n && !zero; ++i) {
    on = on || (d[i] & 0xF0) == 0x90;
    zero = on && d[i] == 0;
  }
  if (!zero) return false;
  out.clear();
  bool changed = false;
  UInt8 running = 0;     // the input's running status
  UInt8 outRunning = 0;  // the status a reader of out has in force
  bool sysex = false;
  for (size_t i = 0; i < n;) {
    const UInt8 b = d[i];
    if (b >= 0xF8) {
      out.push_back(b);
      ++i;
      continue;
    }
    if (b >= 0x80) {
      sysex = b == 0xF0;
      if (b >= 0xF0) {
        running = outRunning = 0;
        out.push_back(b);
        ++i;
        continue;
      }
      running = b;
    } else if (sysex || !running) {
      out.push_back(b);
      ++i;
      continue;
    }
    // A channel message: status (explicit or running) and its data, real time skipped over.
    const bool explicitStatus = b >= 0x80;
    size_t j = explicitStatus ? i + 1 : i;
    UInt8 data[2] = {};
    std::vector<UInt8> realtime;
    size_t got = 0;
    const size_t need = ChannelDataBytes(running);
    while (j < n && got < need) {
      if (d[j] >= 0xF8) {
        realtime.push_back(d[j++]);
        continue;
      }
      if (d[j] >= 0x80) break;
      data[got++] = d[j++];
    }
    if (got < need) {  // unfinished: copied as it is
      out.insert(out.end(), d + i, d + j);
      i = j;
      continue;
    }
    if ((running & 0xF0) == 0x90 && data[1] == 0) {
      const UInt8 off = UInt8(0x80 | (running & 0xF));
      out.insert(out.end(), {off, data[0], 0x40});
      out.insert(out.end(), realtime.begin(), realtime.end());
      outRunning = off;
      changed = true;
    } else {
      if (explicitStatus || outRunning != running) out.push_back(running);
      outRunning = running;
      out.insert(out.end(), data, data + need);
      out.insert(out.end(), realtime.begin(), realtime.end());
    }
    i = j;
  }
  return changed;
}

// ---- plain translations ----

std::vector<UInt32> MIDI1BytesToUMP(const UInt8* data, size_t n, MIDIProtocolID protocol,
                                    UInt8 group) {
  std::vector<UInt32> midi1, out;
  if (protocol != kMIDIProtocol_1_0 && protocol != kMIDIProtocol_2_0) return out;
  ByteParser parser(group);
  parser.Packet(data, n, midi1);
  if (protocol == kMIDIProtocol_1_0) return midi1;
  Upgrader up;
  for (size_t i = 0; i < midi1.size(); i += MessageWords(midi1[i])) up.Message(&midi1[i], out);
  up.EndPacket(out);
  return out;
}

std::vector<UInt8> UMPToMIDI1Bytes(const UInt32* words, size_t n) {
  std::vector<UInt8> out;
  std::vector<UInt32> midi1;
  for (size_t i = 0; i < n;) {
    const size_t len = MessageWords(words[i]);
    if (i + len > n) break;
    midi1.clear();
    Downgrade(&words[i], midi1);
    for (size_t k = 0; k < midi1.size(); k += MessageWords(midi1[k])) ToBytes(&midi1[k], out);
    i += len;
  }
  return out;
}

// ---- the header's rules ----

const char* CheckEventList(const MIDIEventList* list, size_t available) {
  const size_t head = offsetof(MIDIEventList, packet);
  const size_t words = offsetof(MIDIEventPacket, words);
  if (available < head) return "shorter than its header";
  const UInt8* base = reinterpret_cast<const UInt8*>(list);
  MIDIProtocolID protocol;
  UInt32 count;
  std::memcpy(&protocol, base + offsetof(MIDIEventList, protocol), sizeof protocol);
  std::memcpy(&count, base + offsetof(MIDIEventList, numPackets), sizeof count);
  if (protocol != kMIDIProtocol_1_0 && protocol != kMIDIProtocol_2_0) return "unknown protocol";
  const size_t limit = available < 65536 ? available : 65536;
  size_t at = head;
  for (UInt32 p = 0; p < count; ++p) {
    if (at + words > limit) return "a packet runs past the end";
    UInt32 wc;
    std::memcpy(&wc, base + at + offsetof(MIDIEventPacket, wordCount), sizeof wc);
    if (wc > (limit - at - words) / 4) return "a packet runs past the end";
    const UInt8* w = base + at + words;
    bool data = false, closed = false;
    for (UInt32 i = 0; i < wc;) {
      UInt32 w0;
      std::memcpy(&w0, w + 4 * i, 4);
      const size_t len = MessageWords(w0);
      if (i + len > wc) return "a message is cut short";
      const unsigned type = MessageType(w0);
      if (type == 4 && protocol == kMIDIProtocol_1_0) return "MIDI 2.0 message in a 1.0 list";
      if (type == 2 && protocol == kMIDIProtocol_2_0) return "MIDI 1.0 message in a 2.0 list";
      if (IsDataMessage(w0) != (i == 0 ? IsDataMessage(w0) : data))
        return "a data packet mixed with other messages";
      if (i == 0) data = IsDataMessage(w0);
      if (data) {
        // Complete 0, start 1, continue 2, end 3: one message, or a portion of one.
        const unsigned st = (w0 >> 20) & 0xF;
        if (i > 0 && (closed || st == 0 || st == 1 || type != MessageType(w0)))
          return "a data packet holds more than one message";
        closed = st == 0 || st == 3;
      }
      i += static_cast<UInt32>(len);
    }
    at += words + 4 * size_t(wc);
  }
  return nullptr;
}

const char* CheckPacketList(const MIDIPacketList* list, size_t available) {
  const size_t head = offsetof(MIDIPacketList, packet);
  const size_t dataOff = offsetof(MIDIPacket, data);
  if (available < head) return "shorter than its header";
  const UInt8* base = reinterpret_cast<const UInt8*>(list);
  UInt32 count;
  std::memcpy(&count, base, sizeof count);
  const size_t limit = available < 65536 ? available : 65536;
  size_t at = head;
  for (UInt32 p = 0; p < count; ++p) {
    at = (at + PF_MIDI_PACKET_ALIGNMENT - 1) & ~size_t(PF_MIDI_PACKET_ALIGNMENT - 1);
    if (at + dataOff > limit) return "a packet runs past the end";
    UInt16 len;
    std::memcpy(&len, base + at + offsetof(MIDIPacket, length), sizeof len);
    if (at + dataOff + len > limit) return "a packet runs past the end";
    const UInt8* d = base + at + dataOff;
    // A system-exclusive packet: F0 first, or data first (a continuation); then data and real
    // time only, an F7 last if it ends there.
    size_t k = 0;
    while (k < len && d[k] >= 0xF8) ++k;
    // A lone F7 is the end portion of a message.
    const bool sysex = k < len && (d[k] == 0xF0 || d[k] < 0x80 || (d[k] == 0xF7 && k + 1 == len));
    if (sysex) {
      for (size_t i = k + 1; i < len; ++i) {
        if (d[i] >= 0xF8 || d[i] < 0x80) continue;
        if (d[i] == 0xF7 && i + 1 == len) break;
        return "a system-exclusive packet holds other messages";
      }
    } else {
      for (size_t i = k; i < len;) {
        const UInt8 s = d[i];
        if (s >= 0xF8) {
          ++i;
          continue;
        }
        if (s < 0x80) return "running status or stray data";
        size_t need = 0;
        if (s < 0xF0)
          need = ChannelDataBytes(s);
        else if (s == 0xF1 || s == 0xF3)
          need = 1;
        else if (s == 0xF2)
          need = 2;
        else if (s == 0xF6)
          need = 0;
        else
          return "not a message here";
        ++i;
        for (size_t got = 0; got < need; ++i) {
          if (i >= len) return "a message is cut short";
          if (d[i] >= 0xF8) continue;
          if (d[i] >= 0x80) return "a message is cut short";
          ++got;
        }
      }
    }
    at += dataOff + len;
  }
  return nullptr;
}

}  // namespace ump
}  // namespace pf
