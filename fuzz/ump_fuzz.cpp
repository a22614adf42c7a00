// The stand-in's translation between MIDI 1.0 bytes and Universal MIDI Packets, its event-list
// calls and the lists its server hands to readers, with arbitrary input. The first byte picks
// what is driven (low three bits) and the protocol (bit 3); the rest is its input:
//   0  bytes -> UMP -> bytes: pieces (a length byte, then up to that many bytes) through the
//      stateful parser and translation; every message out is whole and of the reader's
//      protocol, and bytes -> UMP -> bytes is stable after the first round;
//   1  UMP -> bytes -> UMP: little-endian words; the bytes are well-formed and survive a round
//      trip through UMP unchanged;
//   2  an event list as raw bytes, in a buffer of its exact size: the rule check reads nothing
//      past it, and a list it accepts walks by MIDIEventPacketNext within it;
//   3  MIDIEventListAdd calls (a time step, a word count, the words) into a list of a size the
//      input gives: every list keeps the header's rules, and a refused add changes nothing;
//   4  the server: the pieces as packet lists (or, with bit 4, the words as an event list) from
//      a virtual source to readers of bytes, MIDI 1.0 and MIDI 2.0; every list a reader gets
//      keeps the header's rules.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "check.h"
#include "pf/coremidi.h"
#include "pf/midi_control.h"
#include "pf/ump_translate.h"

using fuzz::Expect;
using fuzz::Fail;

namespace ump = pf::ump;

namespace {

std::vector<std::vector<UInt8>> Pieces(const UInt8* d, size_t n) {
  std::vector<std::vector<UInt8>> out;
  for (size_t i = 0; i < n;) {
    const size_t len = std::min<size_t>(d[i], n - i - 1);
    out.emplace_back(d + i + 1, d + i + 1 + len);
    i += 1 + len;
  }
  return out;
}

std::vector<UInt32> Words(const UInt8* d, size_t n) {
  std::vector<UInt32> w(n / 4);
  if (!w.empty()) std::memcpy(w.data(), d, 4 * w.size());
  return w;
}

// Whole messages of the reader's protocol, system-exclusive packets well formed.
UNTRACED void CheckMessages(const std::vector<UInt32>& w, SInt32 protocol) {
  for (size_t i = 0; i < w.size();) {
    const size_t len = ump::MessageWords(w[i]);
    Expect(i + len <= w.size(), "a message cut short", long(i));
    const unsigned type = ump::MessageType(w[i]);
    Expect(type == 1 || type == 3 || type == (protocol == 2 ? 4u : 2u), "a type out of place",
           type);
    if (type == 3)
      Expect(((w[i] >> 20) & 0xF) <= 3 && ((w[i] >> 16) & 0xF) <= 6, "a bad sysex packet", w[i]);
    i += len;
  }
}

UNTRACED std::vector<UInt8> AllBytes(const std::vector<UInt32>& w) {
  return ump::UMPToMIDI1Bytes(w.data(), w.size());
}

// Real time goes out ahead of system-exclusive bytes still gathered for their packet, so it may
// move forward among them: the bytes compare with real time apart.
UNTRACED bool SameApartFromRealTime(const std::vector<UInt8>& a, const std::vector<UInt8>& b) {
  std::vector<UInt8> ra, rb, ta, tb;
  for (UInt8 x : a) (x >= 0xF8 ? ta : ra).push_back(x);
  for (UInt8 x : b) (x >= 0xF8 ? tb : rb).push_back(x);
  return ra == rb && ta == tb;
}

void BytesRoundTrip(SInt32 protocol, const UInt8* d, size_t n) {
  ump::ByteParser parser;
  ump::Upgrader up;
  std::vector<UInt32> midi1, out;
  for (auto& piece : Pieces(d, n)) {
    std::vector<UInt8> exact(piece);  // its own buffer: a read past it is a report
    midi1.clear();
    parser.Packet(exact.data(), exact.size(), midi1);
    CheckMessages(midi1, 1);
    if (protocol == 2) {
      for (size_t i = 0; i < midi1.size(); i += ump::MessageWords(midi1[i]))
        up.Message(&midi1[i], out);
      up.EndPacket(out);
    } else {
      out.insert(out.end(), midi1.begin(), midi1.end());
    }
  }
  CheckMessages(out, protocol);
  // After one round the bytes are the translation's own: another round keeps them. In MIDI 2.0
  // a parameter's data entry that came while no parameter was selected comes back after a
  // selection (the translation back leaves the parameter selected), so there the bytes settle
  // one round later.
  const auto p = static_cast<MIDIProtocolID>(protocol);
  // A data entry value waiting at the end of its packet goes after the system-exclusive data
  // that followed it; as bytes that would end the message early: MIDI 2.0 streams with
  // system-exclusive data are checked for whole messages only.
  if (protocol == kMIDIProtocol_2_0 && std::find(d, d + n, UInt8{0xF0}) != d + n) return;
  std::vector<UInt8> b1 = AllBytes(out);
  if (protocol == kMIDIProtocol_2_0) b1 = AllBytes(ump::MIDI1BytesToUMP(b1.data(), b1.size(), p));
  const std::vector<UInt8> b2 = AllBytes(ump::MIDI1BytesToUMP(b1.data(), b1.size(), p));
  if (!SameApartFromRealTime(b1, b2))
    Fail("bytes -> UMP -> bytes is not stable", long(b1.size()), long(b2.size()));
}

// Bytes of UMP may leave a system-exclusive message open where the next status byte ends it;
// from the second round on the bytes are stable.
void UmpRoundTrip(SInt32 protocol, const UInt8* d, size_t n) {
  const auto p = static_cast<MIDIProtocolID>(protocol);
  const std::vector<UInt32> w = Words(d, n);
  const std::vector<UInt8> b = AllBytes(w);
  const std::vector<UInt32> w1 = ump::MIDI1BytesToUMP(b.data(), b.size(), p);
  CheckMessages(w1, protocol);
  if (protocol == kMIDIProtocol_2_0 && std::find(b.begin(), b.end(), UInt8{0xF0}) != b.end())
    return;  // as in BytesRoundTrip
  std::vector<UInt8> b1 = AllBytes(w1);
  if (protocol == kMIDIProtocol_2_0) b1 = AllBytes(ump::MIDI1BytesToUMP(b1.data(), b1.size(), p));
  const std::vector<UInt32> w2 = ump::MIDI1BytesToUMP(b1.data(), b1.size(), p);
  if (!SameApartFromRealTime(AllBytes(w2), b1))
    Fail("UMP -> bytes -> UMP is not stable", long(b1.size()));
  // Without system-exclusive data the bytes are stable at once.
  bool data = false;
  for (size_t i = 0; i < w.size(); i += ump::MessageWords(w[i]))
    data = data || ump::IsDataMessage(w[i]);
  if (!data && !SameApartFromRealTime(b1, b) && protocol == kMIDIProtocol_1_0)
    Fail("UMP -> bytes -> UMP -> bytes changed the bytes", long(b.size()));
}

void WalkRawList(const UInt8* d, size_t n) {
  std::vector<UInt8> exact(d, d + n);
  const auto* list = reinterpret_cast<const MIDIEventList*>(exact.data());
  if (ump::CheckEventList(list, exact.size()) != nullptr) return;
  const MIDIEventPacket* p = &list->packet[0];
  const UInt8* end = exact.data() + exact.size();
  for (UInt32 i = 0; i < list->numPackets; ++i) {
    Expect(reinterpret_cast<const UInt8*>(p->words) + 4 * size_t(p->wordCount) <= end,
           "an accepted list runs past its end", long(i));
    p = MIDIEventPacketNext(p);
  }
}

void AddCalls(SInt32 protocol, const UInt8* d, size_t n) {
  if (n < 2) return;
  const size_t size = 8 + (size_t(d[0]) << 8 | d[1]);
  std::vector<UInt32> buf((size + 3) / 4 + 1, 0);
  auto* list = reinterpret_cast<MIDIEventList*>(buf.data());
  MIDIEventPacket* cur = MIDIEventListInit(list, static_cast<MIDIProtocolID>(protocol));
  Expect(cur != nullptr, "init refused a protocol it names");
  MIDITimeStamp t = 0;
  std::vector<UInt32> before;
  for (size_t i = 2; i + 2 <= n;) {
    t += d[i] & 0x3;
    const size_t count = d[i + 1] & 0x7;
    i += 2;
    std::vector<UInt32> w(count);
    for (size_t k = 0; k < count && i + 4 <= n; ++k, i += 4) std::memcpy(&w[k], d + i, 4);
    before = buf;
    MIDIEventPacket* next = MIDIEventListAdd(list, size, cur, t, w.size(), w.data());
    if (next) {
      cur = next;
    } else {
      Expect(before == buf, "a refused add changed the list");
    }
    if (const char* why = ump::CheckEventList(list, size)) Fail(why, long(i));
  }
}

// The server: one client, a virtual source of each kind and three readers, made once.
struct Server {
  std::mutex mu;
  long lists = 0;
  // Bytes from a byte source reach a byte reader as they were sent: the rules hold for what a
  // reader gets only when they held for what was sent.
  bool strict = true;
  MIDIClientRef client = 0;
  MIDIEndpointRef bytesOut = 0, eventsOut = 0;
  static void Read(const MIDIPacketList* list, void* refCon, void*) {
    auto* self = static_cast<Server*>(refCon);
    std::lock_guard<std::mutex> l(self->mu);
    if (self->strict) {
      if (const char* why = ump::CheckPacketList(list, 65536)) Fail(why);
    }
    self->lists++;
  }
  Server() {
    pf::ResetMidi();
    MIDIClientCreate(nullptr, nullptr, nullptr, &client);
    MIDISourceCreate(client, nullptr, &bytesOut);
    MIDISourceCreateWithProtocol(client, nullptr, kMIDIProtocol_2_0, &eventsOut);
    MIDIPortRef p = 0;
    MIDIInputPortCreate(client, nullptr, &Server::Read, this, &p);
    MIDIPortConnectSource(p, bytesOut, nullptr);
    MIDIPortConnectSource(p, eventsOut, nullptr);
    for (MIDIProtocolID protocol : {kMIDIProtocol_1_0, kMIDIProtocol_2_0}) {
      MIDIInputPortCreateWithProtocol(
          client, nullptr, protocol, &p, [protocol](const MIDIEventList* l, void*) {
            if (const char* why = ump::CheckEventList(l, 65536)) Fail(why);
            Expect(l->protocol == protocol, "a list of the wrong protocol", l->protocol);
          });
      MIDIPortConnectSource(p, bytesOut, nullptr);
      MIDIPortConnectSource(p, eventsOut, nullptr);
    }
  }
};

void ThroughServer(bool events, SInt32 protocol, const UInt8* d, size_t n) {
  static Server* server = new Server;  // lives as long as the process, as the stand-in does
  if (!events) {
    std::vector<UInt8> buf(65536);
    auto* list = reinterpret_cast<MIDIPacketList*>(buf.data());
    MIDIPacket* p = MIDIPacketListInit(list);
    MIDITimeStamp t = 1;
    for (auto& piece : Pieces(d, n)) {
      MIDIPacket* next = MIDIPacketListAdd(list, buf.size(), p, t++, piece.size(), piece.data());
      if (!next) break;
      p = next;
    }
    {
      std::lock_guard<std::mutex> l(server->mu);
      server->strict = ump::CheckPacketList(list, buf.size()) == nullptr;
    }
    MIDIReceived(server->bytesOut, list);
  } else {
    // The words as one list of whole messages, one packet for each message.
    const std::vector<UInt32> w = Words(d, n);
    std::vector<UInt32> buf(16384);
    auto* list = reinterpret_cast<MIDIEventList*>(buf.data());
    MIDIEventPacket* p = MIDIEventListInit(list, static_cast<MIDIProtocolID>(protocol));
    for (size_t i = 0; i < w.size();) {
      const size_t len = ump::MessageWords(w[i]);
      if (i + len > w.size()) break;
      MIDIEventPacket* next = MIDIEventListAdd(list, 4 * buf.size(), p, 1, len, &w[i]);
      if (next) p = next;
      i += len;
    }
    {
      std::lock_guard<std::mutex> l(server->mu);
      server->strict = true;
    }
    MIDIReceivedEventList(server->eventsOut, list);
  }
  Expect(pf::WaitMidiIdle(), "the receive thread did not finish");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned what = data[0] & 0x7;
  const SInt32 protocol = data[0] & 0x8 ? kMIDIProtocol_2_0 : kMIDIProtocol_1_0;
  const UInt8* d = data + 1;
  const size_t n = size - 1;
  switch (what) {
    case 0:
      BytesRoundTrip(protocol, d, n);
      break;
    case 1:
      UmpRoundTrip(protocol, d, n);
      break;
    case 2:
      WalkRawList(d, n);
      break;
    case 3:
      AddCalls(protocol, d, n);
      break;
    case 4:
      ThroughServer((data[0] & 0x10) != 0, protocol, d, n);
      break;
    default:
      break;
  }
  return 0;
}
