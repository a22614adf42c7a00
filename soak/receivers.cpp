// What each receiver of the soak run checks (see receivers.h).
#include "receivers.h"

namespace soak {

namespace {
std::vector<std::string> gNotes;
}  // namespace

void Note(const std::string& receiver, const std::string& what) {
  // The limit is for all receivers together, so one noisy receiver can use up the twenty; the
  // fault counters go on regardless.
  if (gNotes.size() < 20) gNotes.push_back(receiver + ": " + what);
}

const std::vector<std::string>& Notes() {
  return gNotes;
}

// A record is two three-byte messages on its stream's channel, a 0xA0 head and then a 0xE0 tail. A
// head without its tail and an open system-exclusive message are kept in members, so a later
// packet can complete them.
void Receiver::Packet(const uint8_t* d, size_t n, void* endpoint, uint64_t stamp) {
  ++packets;
  bool first = true;
  // A packet that goes on with data bytes (or only the end byte) continues the open message;
  // one that starts with any other status byte is other traffic between its pieces.
  bool sysexHere = inSysex && n > 0 && (d[0] < 0x80 || d[0] == 0xF7);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = d[i];
    if (b >= 0xF8) continue;  // real time, anywhere
    if (b == 0xF0) {
      if (inSysex) Fault(&faults.sysexCorrupt, "a system-exclusive message never ended");
      inSysex = sysexHere = true;
      sysexBytes.assign(1, b);
      continue;
    }
    if (sysexHere) {
      if (b < 0x80) {
        sysexBytes.push_back(b);
        continue;
      }
      if (b == 0xF7) {
        sysexBytes.push_back(b);
        EndSysex();
        inSysex = sysexHere = false;
        continue;
      }
      Fault(&faults.sysexCorrupt, "a system-exclusive message cut short by " + Hex(b));
      // No continue here: the byte that cut the message short is still parsed below, as it may
      // begin a head or tail.
      inSysex = sysexHere = false;
    }
    const uint8_t kind = b & 0xF0;
    // The length test comes before the two reads and keeps them inside the packet. A failure skips
    // one byte only, so a stray 0x90 0x3C 0x40 counts as three faults.
    if ((kind != 0xA0 && kind != 0xE0) || i + 2 >= n || d[i + 1] >= 0x80 || d[i + 2] >= 0x80) {
      Fault(&faults.malformed, "unexpected byte " + Hex(b) + " at " + std::to_string(i) +
                                   " of a packet of " + std::to_string(n));
      continue;
    }
    const int ch = b & 0x0F;
    const uint32_t value = d[i + 1] | static_cast<uint32_t>(d[i + 2]) << 7;
    i += 2;
    if (kind == 0xA0) {
      if (highSeen[ch]) Fault(&faults.malformed, "two record heads in a row");
      highSeen[ch] = true;
      high[ch] = value;
      continue;
    }
    if (!highSeen[ch]) {
      Fault(&faults.malformed, "a record tail without its head");
      continue;
    }
    highSeen[ch] = false;
    ++records;
    if (!tracks[ch].expected) {
      Fault(&faults.misdelivered, "a record of stream " + std::to_string(ch));
      continue;
    }
    if (sourceOf[ch] && sourceOf[ch] != endpoint)
      Fault(&faults.wrongEndpoint, "stream " + std::to_string(ch) + " from another endpoint");
    // Each half carries 14 bits, so head 1 and tail 5 give 16384 + 5 = 16389.
    const uint32_t seq = high[ch] << 14 | value;
    // SendList stamps a packet with the number of its first record, so the later ones are not
    // compared.
    if (first && stamp != StampOf(seq))
      Fault(&faults.wrongStamp, "stream " + std::to_string(ch) + " record " + std::to_string(seq) +
                                    " in a packet stamped " + std::to_string(stamp));
    first = false;
    See(tracks[ch], "stream " + std::to_string(ch), seq);
  }
}

void Receiver::Fault(uint64_t* counter, const std::string& what) {
  ++*counter;
  Note(name, what);
}

void Receiver::See(Track& t, const std::string& what, uint32_t seq) {
  // Taken before t.See moves them on: with 5 expected and 8 arriving, lost grows by 3, the note
  // names 5 and 8, and next becomes 9.
  const uint32_t next = t.next;
  const uint64_t lost = t.lost, reordered = t.reordered;
  t.See(seq);
  if (t.lost != lost)
    Note(name, what + ": " + std::to_string(next) + " expected, " + std::to_string(seq) + " came");
  if (t.reordered != reordered)
    Note(name, what + ": " + std::to_string(seq) + " came after " + std::to_string(next - 1));
}

void Receiver::EndSysex() {
  const std::vector<uint8_t>& b = sysexBytes;
  // Size is tested before indexing, and the stream number before it picks a track. The length
  // field counts the whole message with its 0xF0 and 0xF7: 72 and 1 mean 72 + 128 = 200 bytes.
  if (b.size() < kSysexHeader + 1 || b[1] != 0x7D || b[2] >= kSysexStreams ||
      !sysex[b[2]].expected || (b[7] | b[8] << 7) != static_cast<int>(b.size())) {
    Fault(&faults.sysexCorrupt,
          "a system-exclusive message of " + std::to_string(b.size()) + " bytes with a wrong head");
    return;
  }
  uint32_t seq = 0;
  for (int k = 0; k < 4; ++k) seq |= static_cast<uint32_t>(b[3 + k]) << (7 * k);
  for (size_t at = kSysexHeader; at + 1 < b.size(); ++at)
    if (b[at] != Filler(seq, at)) {
      Fault(&faults.sysexCorrupt, "system-exclusive message " + std::to_string(seq) +
                                      " wrong at byte " + std::to_string(at));
      // A corrupt message never reaches its track, so its number can also show up as lost.
      return;
    }
  ++sysexMessages;
  See(sysex[b[2]], "sysex stream " + std::to_string(b[2]), seq);
}

void Receiver::Close(const uint32_t* sent, const uint32_t* sysexSent) {
  for (int ch = 0; ch < 16; ++ch) {
    Track& t = tracks[ch];
    if (!t.expected) continue;
    if (sent && t.fromStart && sent[ch] > t.next)
      Note(name, "stream " + std::to_string(ch) + ": " + std::to_string(sent[ch] - t.next) +
                     " records never came");
    // Must precede the two sums: it adds the missing end of the stream, say 3 when 100 were sent
    // and next is 97.
    if (sent) t.Close(sent[ch]);
    faults.lost += t.lost;
    faults.reordered += t.reordered;
  }
  for (int s = 0; s < kSysexStreams; ++s) {
    Track& t = sysex[s];
    if (!t.expected) continue;
    if (sysexSent) t.Close(sysexSent[s]);
    faults.lost += t.lost;
    faults.reordered += t.reordered;
  }
  if (inSysex) Fault(&faults.sysexCorrupt, "a system-exclusive message open at the end");
}

}  // namespace soak
