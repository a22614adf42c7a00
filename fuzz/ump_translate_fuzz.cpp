// The plugin's translation between MIDI 1.0 bytes and UMP against the stand-in's, with arbitrary
// bytes, and the event lists the plugin builds from what comes out. The first input byte picks
// the group and the order of the time stamps; the rest is a byte stream and, read again as
// native 32-bit words, a stream of UMP messages. Checks:
//   - bytes -> UMP, for ports of both protocols: the plugin's FromMIDI1Bytes translation gives
//     the stand-in's words exactly;
//   - UMP -> bytes, message by message (those out of the byte stream and the arbitrary words):
//     the plugin's ToMIDI1Bytes gives the stand-in's bytes exactly;
//   - bytes -> UMP -> bytes -> UMP in protocol 1 gives the same messages again (real-time
//     messages may move to the front of a system-exclusive packet they interrupted: compared
//     apart);
//   - every event list MidiEventListVKT.Add builds from the messages keeps the header's rules
//     (the stand-in's check), holds every message it accepted in order, and walks the same way
//     by Message(index), and a received copy of it is the same bytes.
// Every run ends with the host's audits: no violation, no live object.
#include <cstdint>
#include <cstring>
#include <vector>

#include "check.h"
#include "host/host.h"
#include "pf/control.h"
#include "pf/ump_translate.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "ump/records.h"
#include "ump/translate.h"

using fuzz::Expect;
using fuzz::Fail;

namespace {

host::Host& TheHost() {
  static host::Host* h = [] {
    auto* made = new host::Host();
    if (!made->LoadLinked(&REALPluginMain)) Fail("the plugin did not load");
    return made;
  }();
  return *h;
}

UNTRACED std::vector<uint32_t> Flatten(const std::vector<ump::Message>& messages) {
  std::vector<uint32_t> out;
  for (const ump::Message& m : messages) out.insert(out.end(), m.words, m.words + m.count);
  return out;
}

UNTRACED std::vector<uint8_t> PluginBytes(const ump::Message& m) {
  uint8_t bytes[ump::kMaxMIDI1Bytes];
  size_t n = 0;
  if (!ump::ToMIDI1(m, bytes, &n)) return {};
  Expect(n <= ump::kMaxMIDI1Bytes, "too many bytes", static_cast<long>(n));
  return std::vector<uint8_t>(bytes, bytes + n);
}

UNTRACED void CheckToBytes(const ump::Message& m) {
  const std::vector<uint8_t> theirs = pf::ump::UMPToMIDI1Bytes(m.words, m.count);
  const std::vector<uint8_t> mine = PluginBytes(m);
  if (mine != theirs) {
    fprintf(stderr, "message %08x %08x: %zu bytes, the stand-in %zu\n", m.words[0], m.words[1],
            mine.size(), theirs.size());
    Fail("ToMIDI1Bytes differs from the stand-in's translation");
  }
}

// Real-time messages apart from the rest.
UNTRACED void Split(const std::vector<ump::Message>& in, std::vector<ump::Message>* realtime,
                    std::vector<ump::Message>* rest) {
  for (const ump::Message& m : in) {
    const bool rt = ump::TypeOf(m.words[0]) == ump::kSystem && ((m.words[0] >> 16) & 0xFF) >= 0xF8;
    (rt ? realtime : rest)->push_back(m);
  }
}

UNTRACED void CheckRoundTrip(uint32_t group, const std::vector<ump::Message>& first) {
  std::vector<uint8_t> bytes;
  for (const ump::Message& m : first) {
    const std::vector<uint8_t> b = PluginBytes(m);
    bytes.insert(bytes.end(), b.begin(), b.end());
  }
  const std::vector<ump::Message> again =
      ump::TranslateFromMIDI1(group, bytes.data(), bytes.size(), 1);
  std::vector<ump::Message> rt1, rest1, rt2, rest2;
  Split(first, &rt1, &rest1);
  Split(again, &rt2, &rest2);
  Expect(rt1 == rt2, "real-time messages changed in the round trip");
  Expect(rest1 == rest2, "messages changed in the round trip", static_cast<long>(rest1.size()),
         static_cast<long>(rest2.size()));
}

// The messages into a list through the class, as a script adds them; then the list's rules.
UNTRACED void CheckList(const std::vector<ump::Message>& messages, int protocol, bool sameStamps) {
  host::Host& h = TheHost();
  {
    host::Obj list = h.New("MidiEventListVKT");
    Expect(static_cast<bool>(list), "no list object");
    h.Set(list, "Protocol", host::Value(protocol));
    std::vector<uint32_t> accepted;
    uint64_t stamp = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
      const ump::Message& m = messages[i];
      if (!sameStamps) stamp += m.words[0] & 3;
      host::Obj msg = h.CallShared("MidiUMPMessageVKT", "FromWords",
                                   {host::Value::U64(m.words[0]), host::Value::U64(m.words[1]),
                                    host::Value::U64(m.words[2]), host::Value::U64(m.words[3])})
                          .value.o;
      const bool added = h.Call(list, "Add", {host::Value::U64(stamp), host::Value(msg)}).value.b;
      if (added) accepted.insert(accepted.end(), m.words, m.words + m.count);
    }
    MIDIEventList empty;
    const MIDIEventList* platform = PlatformEventList(static_cast<REALobject>(list.get()), &empty);
    uint32_t packets = 0;
    const uint32_t size = EventListBytes(platform, &packets);
    Expect(packets == platform->numPackets, "a packet past the list's bytes");
    if (const char* broken = pf::ump::CheckEventList(platform, size)) {
      fprintf(stderr, "the list breaks a rule: %s\n", broken);
      Fail("an event list out breaks the header's rules");
    }
    // Every accepted message, in order, by the packets and by Message(index).
    std::vector<uint32_t> walked, indexed;
    const auto* p = &platform->packet[0];
    for (uint32_t i = 0; i < platform->numPackets; ++i, p = MIDIEventPacketNext(p))
      walked.insert(walked.end(), p->words, p->words + p->wordCount);
    Expect(walked == accepted, "the list does not hold what Add accepted");
    const int64_t count = h.Get(list, "MessageCount").value.i;
    for (int64_t i = 0; i < count; ++i) {
      host::Obj m = h.Call(list, "Message", {host::Value(static_cast<long long>(i))}).value.o;
      const int64_t n = h.Get(m, "WordCount").value.i;
      for (int64_t k = 0; k < n; ++k)
        indexed.push_back(static_cast<uint32_t>(
            h.Call(m, "Word", {host::Value(static_cast<long long>(k))}).value.u));
    }
    Expect(indexed == accepted, "Message(index) walks another way");
    // A received copy is the same list.
    uint32_t copied = 0;
    MIDIEventList* copy = CopyEventList(platform, &copied);
    Expect(copy && copied == size && memcmp(copy, platform, size) == 0, "the copy differs");
    free(copy);
  }
  auto audit = h.TakeAudit();
  Expect(audit.violations.empty() && audit.liveObjects == 0, "host audit",
         static_cast<long>(audit.violations.size()), static_cast<long>(audit.liveObjects));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint32_t group = data[0] & 0xF;
  const bool sameStamps = (data[0] & 0x10) != 0;
  const uint8_t* bytes = data + 1;
  const size_t n = size - 1;
  if (n > 4096) return 0;

  for (int protocol = 1; protocol <= 2; ++protocol) {
    const std::vector<ump::Message> mine = ump::TranslateFromMIDI1(group, bytes, n, protocol);
    const std::vector<UInt32> theirs = pf::ump::MIDI1BytesToUMP(
        bytes, n, static_cast<MIDIProtocolID>(protocol), static_cast<UInt8>(group));
    if (Flatten(mine) != theirs)
      Fail("FromMIDI1Bytes differs from the stand-in's translation", protocol,
           static_cast<long>(theirs.size()));
    for (const ump::Message& m : mine) CheckToBytes(m);
    if (protocol == 1) CheckRoundTrip(group, mine);
    CheckList(mine, protocol, sameStamps);
  }

  // The same input as UMP words: whole messages, the last one cut short left out.
  std::vector<ump::Message> words;
  for (size_t at = 0; at + 4 <= n;) {
    uint32_t w[4] = {0, 0, 0, 0};
    memcpy(&w[0], bytes + at, 4);
    const uint32_t count = ump::WordCountOfType(ump::TypeOf(w[0]));
    if (at + 4 * size_t{count} > n) break;
    memcpy(w, bytes + at, 4 * size_t{count});
    words.push_back(ump::FromWords(w[0], w[1], w[2], w[3]));
    at += 4 * size_t{count};
  }
  for (const ump::Message& m : words) CheckToBytes(m);
  CheckList(words, 1 + (data[0] >> 7), sameStamps);
  return 0;
}
