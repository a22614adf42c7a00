// The client's Send: a script's packet list through an output port to a device destination, a
// virtual destination and the loopback; statuses of wrong arguments; packets longer than one
// platform packet can say.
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

// A packet's length field holds at most 65535 bytes: longer data goes out whole, as consecutive
// packets with the packet's time stamp, in order, never shortened.
TEST_F(SendTest, LongPacketsAreSplitNeverShortened) {
  auto [s, c, out, dst] = ToDevice();
  struct Case {
    size_t length;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {
      {65535, {65535}},
      {65536, {65535, 1}},
      {200000, {65535, 65535, 65535, 3395}},
  };
  for (const Case& k : cases) {
    const std::string data = Bytes(k.length, static_cast<uint8_t>(k.length));
    Call(c, "Send", {Value(out), Value(dst), Value(List({{42, data}, {43, "\xF8"}}))});
    EXPECT_EQ(Lasterror(c), 0) << k.length;
    ASSERT_TRUE(pf::WaitMidiIdle());
    std::vector<Pkt> sent = Sent(s.externalDestination);
    ASSERT_EQ(sent.size(), k.pieces.size() + 1) << k.length;
    std::string joined;
    for (size_t i = 0; i < k.pieces.size(); ++i) {
      EXPECT_EQ(sent[i].bytes.size(), k.pieces[i]) << k.length << " piece " << i;
      EXPECT_EQ(sent[i].timeStamp, 42u) << k.length << " piece " << i;
      joined += sent[i].bytes;
    }
    EXPECT_TRUE(joined == data) << k.length;
    EXPECT_EQ(sent.back(), (Pkt{43, "\xF8"})) << k.length;
  }
}

}  // namespace
}  // namespace midi_test
