// The client's Send: a script's packet list through an output port to a device destination, a
// virtual destination and the loopback; statuses of wrong arguments; data over the platform's
// list size, through Send and a virtual source's Received.
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "io/ports_fixture.h"

namespace midi_test {
namespace {

using SendTest = PortsTest;

std::vector<Pkt> Sent(MIDIEndpointRef deviceDestination) {
  std::vector<Pkt> out;
  for (const pf::SentPacket& p : pf::TakeOutput(deviceDestination))
    out.push_back({p.timeStamp, std::string(p.bytes.begin(), p.bytes.end())});
  return out;
}

std::string Bytes(size_t n, uint8_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + seed) & 0x7F);
  return s;
}

TEST_F(SendTest, SendsToADeviceDestinationInListOrder) {
  auto [s, c, out, dst] = ToDevice();
  const std::vector<Pkt> packets = {{0, "\x90\x40\x50"}, {0, "\xC0\x05"}, {0, "\xF8"}};
  Call(c, "Send", {Value(out), Value(dst), Value(List(packets))});
  EXPECT_EQ(Lasterror(c), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  std::vector<Pkt> sent = Sent(s.externalDestination);
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].bytes, packets[i].bytes) << i;
}

// Through the loopback device the list comes back at its source, to an input port of the same
// client, with the packets' own time stamps.
TEST_F(SendTest, LoopbackComesBackAsARead) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj out = OutputPort(c);
  Obj in = InputPort(c);
  Obj src = Endpoint(c, s.loopbackSource);
  Obj dst = Endpoint(c, s.loopbackDestination);
  ListenRead(in);
  Call(in, "ConnectSource", {Value(src)});
  const uint64_t past = 5;  // in the past: sent now, stamp kept
  Call(c, "Send", {Value(out), Value(dst), Value(List({{past, "\xB0\x07\x64"}, {past, "\xFC"}}))});
  EXPECT_EQ(Lasterror(c), 0);
  Deliver();
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0].endpoint, src);
  EXPECT_EQ(reads_[0].packets, (std::vector<Pkt>{{past, "\xB0\x07\x64"}, {past, "\xFC"}}));
}

TEST_F(SendTest, ReachesAVirtualDestinationOfAnotherClient) {
  Obj sender = Client("sender");
  Obj receiver = Client("receiver");
  Obj target = Make("MidiEndpointVKT");
  Call(receiver, "CreateDestination", {Value(Str("virtual in")), Value(target)});
  ASSERT_EQ(Lasterror(receiver), 0);
  ListenRead(target);
  Obj out = OutputPort(sender);
  Obj dst = Endpoint(sender, HandleOf(target));
  Call(sender, "Send", {Value(out), Value(dst), Value(List({{0, "\x92\x30\x40"}}))});
  EXPECT_EQ(Lasterror(sender), 0);
  Deliver();
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0].self, target);
  EXPECT_FALSE(reads_[0].endpoint);  // a destination has no connection reference
  ASSERT_EQ(reads_[0].packets.size(), 1u);
  EXPECT_EQ(reads_[0].packets[0].bytes, "\x92\x30\x40");
}

TEST_F(SendTest, StatusesOfWrongArguments) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj out = OutputPort(c);
  Obj in = InputPort(c);
  Obj noPort = Make("MidiPortVKT");
  Obj dst = Endpoint(c, s.externalDestination);
  Obj src = Endpoint(c, s.externalSource);
  Obj noEndpoint = Make("MidiEndpointVKT");
  Obj list = List({{0, "\xF8"}});
  struct Case {
    const char* what;
    Value port, endpoint, packets;
    int64_t lasterror;
  };
  const Case cases[] = {
      {"nil port", Value(nullptr), Value(dst), Value(list), -1},
      {"nil endpoint", Value(out), Value(nullptr), Value(list), -1},
      {"nil packet list", Value(out), Value(dst), Value(nullptr), -1},
      {"port without Handle", Value(noPort), Value(dst), Value(list), kMIDIInvalidPort},
      {"input port", Value(in), Value(dst), Value(list), kMIDIInvalidPort},
      {"endpoint without Handle", Value(out), Value(noEndpoint), Value(list), kMIDIUnknownEndpoint},
      {"source as destination", Value(out), Value(src), Value(list), kMIDIWrongEndpointType},
  };
  for (const Case& k : cases) {
    Call(c, "Send", {k.port, k.endpoint, k.packets});
    EXPECT_EQ(Lasterror(c), k.lasterror) << k.what;
  }
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_TRUE(Sent(s.externalDestination).empty());
}

// Packets whose data are all empty go out as a list of no packets; the platform's status counts.
TEST_F(SendTest, EmptyDataSendsAnEmptyList) {
  auto [s, c, out, dst] = ToDevice();
  Call(c, "Send", {Value(out), Value(dst), Value(List({{0, ""}, {7, ""}}))});
  EXPECT_EQ(Lasterror(c), 0);
  Call(c, "Send", {Value(out), Value(dst), Value(Make("MidiPacketListVKT"))});
  EXPECT_EQ(Lasterror(c), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_TRUE(Sent(s.externalDestination).empty());
}

// ---- Lists over the platform's size limit

// Every list the platform is handed, as its size in bytes and its packets, recorded by a read
// procedure of a raw client: a virtual destination's (for Send) or an input port's connected to
// the script's virtual source (for Received).
struct ListRecorder {
  struct List {
    size_t bytes;
    std::vector<Pkt> packets;
  };
  static void Read(const MIDIPacketList* list, void* refCon, void*) {
    auto* self = static_cast<ListRecorder*>(refCon);
    List l;
    const MIDIPacket* p = &list->packet[0];
    const auto* base = reinterpret_cast<const uint8_t*>(list);
    const uint8_t* end = base + 4;
    for (UInt32 i = 0; i < list->numPackets; ++i) {
      const auto* at = reinterpret_cast<const uint8_t*>(p);
      MIDITimeStamp t;
      UInt16 n;
      memcpy(&t, at, sizeof t);
      memcpy(&n, at + 8, sizeof n);
      l.packets.push_back({t, std::string(reinterpret_cast<const char*>(at + 10), n)});
      end = at + 10 + n;
      p = MIDIPacketNext(p);
    }
    l.bytes = static_cast<size_t>(end - base);
    std::lock_guard<std::mutex> lock(self->mu);
    self->lists.push_back(std::move(l));
  }
  std::vector<List> Take() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<List> out;
    out.swap(lists);
    return out;
  }
  std::mutex mu;
  std::vector<List> lists;
};

// Where a packet of MIDI bytes may be cut, read independently of the plugin: outside a
// system-exclusive message, before a status byte, or before a real-time byte that no message is
// waiting for data around and that a status byte or the end follows (past real-time bytes);
// inside a system-exclusive message anywhere.
struct CutRules {
  explicit CutRules(const std::string& bytes, bool sysexBefore)
      : sysexAt(bytes.size() + 1, false), betweenMessages(bytes.size() + 1, false) {
    // Whether a status byte or the end comes first after byte i, real-time bytes passed over.
    std::vector<bool> statusAfter(bytes.size() + 1, true);
    for (size_t i = bytes.size(); i-- > 0;) {
      const auto next = i + 1 < bytes.size() ? static_cast<uint8_t>(bytes[i + 1]) : 0xFF;
      statusAfter[i] = i + 1 == bytes.size() || (next >= 0xF8 ? statusAfter[i + 1] : next >= 0x80);
    }
    bool sysex = sysexBefore;
    int missing = 0;
    bool known = !sysexBefore;
    for (size_t i = 0; i <= bytes.size(); ++i) {
      sysexAt[i] = sysex;
      if (i == bytes.size()) {
        betweenMessages[i] = true;
        break;
      }
      const auto b = static_cast<uint8_t>(bytes[i]);
      // A status byte starts a message (F7 only outside a sysex, as it ends one); a real-time
      // byte stands between messages when none waits for data.
      betweenMessages[i] = (b >= 0x80 && b < 0xF8 && !(sysex && b == 0xF7)) ||
                           (!sysex && b >= 0xF8 && missing == 0 && known && statusAfter[i]);
      if (b >= 0xF8) continue;
      if (b >= 0x80) {
        sysex = b == 0xF0;
        known = true;
        const uint8_t kind = b & 0xF0;
        missing = b == 0xF0                  ? 0
                  : b < 0xF0                 ? (kind == 0xC0 || kind == 0xD0 ? 1 : 2)
                  : b == 0xF2                ? 2
                  : (b == 0xF1 || b == 0xF3) ? 1
                                             : 0;
      } else if (!sysex) {
        if (missing > 0) {
          --missing;
        } else {
          known = false;
        }
      }
    }
  }
  std::vector<bool> sysexAt;          // a system-exclusive message is open before byte i
  std::vector<bool> betweenMessages;  // byte i starts a message, or i is the end
};

// What a script sends in one call, and whether it must be refused.
struct LimitCase {
  const char* what;
  std::vector<Pkt> packets;  // distinct time stamps, so each one's pieces are found again
  bool refused;
};

std::string SysexOf(size_t n) {
  std::string s = Bytes(n, 3);
  s.front() = '\xF0';
  s.back() = '\xF7';
  return s;
}

// Notes, every seventh with a clock byte between its status and its data.
std::string ChannelRun(size_t messages) {
  std::string s;
  for (size_t i = 0; i < messages; ++i) {
    s += static_cast<char>(0x90 | (i & 0x0F));
    if (i % 7 == 3) s += '\xF8';
    s += static_cast<char>(i % 128);
    s += static_cast<char>(1 + i % 127);
    if (i % 11 == 5) s += '\xFE';  // between messages
  }
  return s;
}

std::vector<LimitCase> LimitCases() {
  std::vector<LimitCase> cases;
  cases.push_back({"a 200000-byte sysex", {{42, SysexOf(200000)}, {43, "\xF8"}}, false});
  std::vector<Pkt> small;
  for (uint64_t i = 0; i < 12000; ++i)
    small.push_back({1 + i, std::string{'\x90', static_cast<char>(i % 128), '\x40'}});
  cases.push_back({"many small packets that together pass 65536", small, false});
  cases.push_back(
      {"a long run of channel messages in one packet", {{7, ChannelRun(60000)}}, false});
  cases.push_back({"a sysex amid channel messages",
                   {{5, ChannelRun(1000) + SysexOf(150000) + ChannelRun(30000)}},
                   false});
  cases.push_back({"the longest packet a list holds whole", {{3, SysexOf(65522)}}, false});
  cases.push_back({"a packet the length field holds but no list", {{3, SysexOf(65535)}}, false});
  cases.push_back(
      {"a sysex carried on from the packet before",
       {{1, "\x80\x3C\x00"}, {2, SysexOf(300).substr(0, 299)}, {3, Bytes(70000, 1) + "\xF7"}},
       false});
  cases.push_back({"a packet starting with a data byte", {{9, Bytes(70000, 9)}}, true});
  cases.push_back({"data bytes first, after packets that fit",
                   {{1, "\x90\x3C\x7F"}, {2, "\xF8"}, {3, Bytes(66000, 2) + ChannelRun(10)}},
                   true});
  std::string notes;
  for (int i = 0; i < 21000; ++i) notes += "\x90\x3C\x64";
  std::string runningStatus;
  for (int i = 0; i < 1500; ++i) runningStatus += "\x3C\x64";
  cases.push_back({"running-status data after a clock byte stay with their status",
                   {{6, notes + "\xF8" + runningStatus}},
                   false});
  cases.push_back(
      {"running-status data after a clock byte, no status byte in reach",
       {{8, "\x90" + std::string(30000, '\xF8') + "\x3C\x64\xF8\xFE" + std::string(40000, '\x3C')}},
       true});
  cases.push_back({"one message held open by real-time bytes past a list",
                   {{4, "\x90" + std::string(70000, '\xF8') + "\x3C\x7F"}},
                   true});
  return cases;
}

// Checks what arrived against what was sent: every list within the limit, each packet's pieces
// in order and whole, every cut where the rules allow one, and a split sysex alone in its
// packets.
void CheckArrived(const LimitCase& c, const std::vector<ListRecorder::List>& lists) {
  std::vector<Pkt> arrived;
  for (const auto& l : lists) {
    EXPECT_LE(l.bytes, 65536u) << c.what;
    arrived.insert(arrived.end(), l.packets.begin(), l.packets.end());
  }
  size_t k = 0;
  for (size_t i = 0; i < c.packets.size(); ++i) {
    const Pkt& sent = c.packets[i];
    std::vector<std::string> pieces;
    std::string joined;
    while (k < arrived.size() && arrived[k].timeStamp == sent.timeStamp) {
      pieces.push_back(arrived[k].bytes);
      joined += arrived[k++].bytes;
    }
    ASSERT_TRUE(joined == sent.bytes) << c.what << ": packet " << i << " arrived as "
                                      << pieces.size() << " pieces of " << joined.size();
    if (pieces.size() < 2) continue;
    // A sysex is open before this packet when the last status byte before it is its F0.
    bool sysexBefore = false;
    bool found = false;
    for (size_t j = i; j-- > 0 && !found;) {
      const std::string& b = c.packets[j].bytes;
      for (size_t q = b.size(); q-- > 0 && !found;) {
        const auto byte = static_cast<uint8_t>(b[q]);
        if (byte >= 0x80 && byte < 0xF8) {
          sysexBefore = byte == 0xF0;
          found = true;
        }
      }
    }
    const CutRules rules(sent.bytes, sysexBefore);
    size_t at = 0;
    for (size_t p = 0; p < pieces.size(); ++p) {
      const size_t end = at + pieces[p].size();
      if (p > 0) {
        EXPECT_TRUE(rules.sysexAt[at] || rules.betweenMessages[at])
            << c.what << ": cut at " << at << " inside a message";
      }
      // A piece that begins or ends inside a sysex holds nothing but that sysex (and real-time
      // bytes within it).
      const bool startsInside = p > 0 && rules.sysexAt[at] && !rules.betweenMessages[at];
      const bool endsInside =
          p + 1 < pieces.size() && rules.sysexAt[end] && !rules.betweenMessages[end];
      if (startsInside || endsInside) {
        for (size_t q = at + 1; q < end; ++q) {
          if (!rules.sysexAt[q] || rules.betweenMessages[q]) {
            ADD_FAILURE() << c.what << ": a split sysex shares piece " << p << " (byte " << q
                          << ")";
            break;
          }
        }
      }
      at = end;
    }
  }
  EXPECT_EQ(k, arrived.size()) << c.what << ": packets that were not sent";
}

class OverLimitTest : public PortsTest {
 protected:
  void SetUp() override {
    PortsTest::SetUp();
    CFStringRef name = CFStringCreateWithCString(nullptr, "raw", kCFStringEncodingUTF8);
    ASSERT_EQ(MIDIClientCreate(name, nullptr, nullptr, &raw_), 0);
    ASSERT_EQ(MIDIDestinationCreate(raw_, name, ListRecorder::Read, &recorder_, &rawDest_), 0);
    ASSERT_EQ(MIDIInputPortCreate(raw_, name, ListRecorder::Read, &recorder_, &rawIn_), 0);
    CFRelease(name);
  }
  void TearDown() override {
    if (raw_) {
      EXPECT_EQ(MIDIClientDispose(raw_), 0);
    }
    PortsTest::TearDown();
  }
  // Sends the case through Send (or the virtual source's Received) and checks what the platform
  // was handed.
  void Run(const LimitCase& c, const std::function<int64_t(const Obj&)>& send) {
    SCOPED_TRACE(c.what);
    Obj list = List(c.packets);
    const int64_t status = send(list);
    ASSERT_TRUE(pf::WaitMidiIdle());
    const std::vector<ListRecorder::List> lists = recorder_.Take();
    if (c.refused) {
      EXPECT_EQ(status, -50);
      EXPECT_TRUE(lists.empty()) << lists.size() << " lists sent";
      return;
    }
    EXPECT_EQ(status, 0);
    CheckArrived(c, lists);
  }
  MIDIClientRef raw_ = 0;
  MIDIEndpointRef rawDest_ = 0;
  MIDIPortRef rawIn_ = 0;
  ListRecorder recorder_;
};

TEST_F(OverLimitTest, SendHandsOverListsWithinTheLimitCutBetweenMessages) {
  Obj c = Client();
  Obj out = OutputPort(c);
  Obj dst = Endpoint(c, rawDest_);
  for (const LimitCase& k : LimitCases()) {
    Run(k, [&](const Obj& list) {
      Call(c, "Send", {Value(out), Value(dst), Value(list)});
      return Lasterror(c);
    });
  }
}

TEST_F(OverLimitTest, ReceivedHandsOverListsWithinTheLimitCutBetweenMessages) {
  Obj c = Client();
  Obj src = Call(c, "CreateSource", {Value(Str("big source"))}).o;
  ASSERT_TRUE(src);
  ASSERT_EQ(MIDIPortConnectSource(rawIn_, HandleOf(src), nullptr), 0);
  for (const LimitCase& k : LimitCases()) {
    Run(k, [&](const Obj& list) {
      Call(src, "Received", {Value(list)});
      return Lasterror(src);
    });
  }
}

}  // namespace
}  // namespace midi_test
