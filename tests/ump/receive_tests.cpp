// MIDI 2.0 input and output through the host: event ports and virtual endpoints of each protocol
// receive what MIDI 1.0 and MIDI 2.0 senders send, translated to their own protocol; ReadEvents
// names the source's endpoint object; lists queued before a Close or a disconnect still arrive
// with their endpoint, none reaches a destroyed object, and a handler may release anything.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "support/host_options.h"
#include "ump/ump_fixture.h"

namespace midi_test {
namespace {

// One ReadEvents as the handler saw it.
struct EventsRead {
  Obj self, endpoint;
  bool listNil = true;
  int64_t protocol = 0;
  std::vector<std::pair<uint64_t, Words>> packets;
};

class ReceiveTest : public UmpTest {
 protected:
  void TearDown() override {
    events_.clear();
    UmpTest::TearDown();
  }
  Obj EventClient() {
    Obj c = Make("MidiEventClientVKT");
    Call(c, "Init", {Value(Str("event client"))});
    EXPECT_EQ(Lasterror(c), 0);
    return c;
  }
  Obj EventPort(const Obj& c, int protocol) {
    Obj port = Make("MidiEventPortVKT");
    Call(c, "CreateInputPortWithProtocol", {Value(Str("in")), Value(protocol), Value(port)});
    EXPECT_EQ(Lasterror(c), 0);
    EXPECT_EQ(Get(port, "Protocol").i, protocol);
    ListenEvents(port);
    return port;
  }
  void ListenEvents(const Obj& obj) {
    H().SetHandler(obj, "ReadEvents", [this](const Obj& self, const std::vector<Value>& args) {
      EventsRead e;
      e.self = self;
      ASSERT_EQ(args.size(), 2u);
      e.endpoint = args[0].o;
      e.listNil = !args[1].o;
      if (args[1].o) {
        e.protocol = Get(args[1].o, "Protocol").i;
        e.packets = PacketsOf(args[1].o);
      }
      events_.push_back(std::move(e));
    });
  }
  // Every word that arrived at obj, in order.
  Words WordsAt(const Obj& obj) {
    Words out;
    for (const EventsRead& e : events_)
      if (e.self == obj)
        for (const auto& p : e.packets) out.insert(out.end(), p.second.begin(), p.second.end());
    return out;
  }
  std::vector<EventsRead> events_;
};

const Words kNote2 = {0x40903C00, 0xC1230000};  // velocity 0xC123: its low bits are lost in 1.0
const Words kCC2 = {0x40B04A00, 0x87654321};
const Words kBend2 = {0x40E00000, 0x80000000};

TEST_F(ReceiveTest, ADeviceSourceArrivesInEachPortsProtocol) {
  pf::DefaultSetup s = pf::Default();
  Obj c = EventClient();
  Obj p1 = EventPort(c, 1), p2 = EventPort(c, 2);
  Obj src = Endpoint(c, s.loopbackSource);
  for (const Obj& p : {p1, p2}) {
    Call(p, "ConnectSource", {Value(src)});
    EXPECT_EQ(Lasterror(p), 0);
  }
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x90, 0x3C, 0x40, 0xB0, 0x4A, 0x7F}, 1234), 0);
  Deliver();
  ASSERT_EQ(events_.size(), 2u);
  for (const EventsRead& e : events_) {
    EXPECT_EQ(e.endpoint, src) << "the very object given to ConnectSource";
    EXPECT_EQ(e.protocol, Get(e.self, "Protocol").i);
    ASSERT_FALSE(e.packets.empty());
    EXPECT_EQ(e.packets[0].first, 1234u);
  }
  EXPECT_EQ(WordsAt(p1), (Words{0x20903C40, 0x20B04A7F}));
  EXPECT_EQ(WordsAt(p2), (Words{0x40903C00, 0x80000000, 0x40B04A00, 0xFFFFFFFF}));
  // The inherited Read is never raised on an event port.
  int reads = 0;
  H().SetHandler(p2, "Read", [&](const Obj&, const std::vector<Value>&) { ++reads; });
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0xF8}), 0);
  Deliver();
  EXPECT_EQ(reads, 0);
  for (const Obj& p : {p1, p2}) Call(p, "Close");
}

// The demonstration as a test: a MIDI 2.0 source's 16-bit velocity, 32-bit controller
// and pitch bend reach a MIDI 2.0 port as sent, a MIDI 1.0 event port and a packet-list port
// scaled down.
TEST_F(ReceiveTest, AMIDI2SourceReachesEachReaderInItsProtocol) {
  Obj c = EventClient();
  Obj source = Call(c, "CreateSourceWithProtocol", {Value(Str("2.0 source")), Value(2)}).o;
  ASSERT_TRUE(source);
  EXPECT_EQ(source.ClassName(), "MidiEventEndpointVKT");
  EXPECT_EQ(Get(source, "Protocol").i, 2);
  Obj p1 = EventPort(c, 1), p2 = EventPort(c, 2);
  Obj old = InputPort(c);
  ListenRead(old);
  for (const Obj& p : {p1, p2, old}) Call(p, "ConnectSource", {Value(source)});
  Obj events = EventList(2, {{500, kNote2}, {500, kCC2}, {600, kBend2}});
  Call(source, "ReceivedEventList", {Value(events)});
  EXPECT_EQ(Lasterror(source), 0);
  Deliver();
  EXPECT_EQ(WordsAt(p2),
            (Words{0x40903C00, 0xC1230000, 0x40B04A00, 0x87654321, 0x40E00000, 0x80000000}));
  EXPECT_EQ(WordsAt(p1), (Words{0x20903C60, 0x20B04A43, 0x20E00040}));
  std::string bytes;
  for (const ReadEvent& r : reads_)
    for (const Pkt& p : r.packets) bytes += p.bytes;
  EXPECT_EQ(bytes, std::string("\x90\x3C\x60\xB0\x4A\x43\xE0\x00\x40", 9));
  for (const EventsRead& e : events_) EXPECT_EQ(e.endpoint, source);
  for (const Obj& p : {p1, p2, old}) Call(p, "Close");
  Call(source, "Close");
  EXPECT_EQ(Lasterror(source), 0);
}

TEST_F(ReceiveTest, AVirtualDestinationReceivesEventListsAndPacketLists) {
  Obj c = EventClient();
  Obj dest = Make("MidiEventEndpointVKT");
  Call(c, "CreateDestinationWithProtocol", {Value(Str("2.0 in")), Value(2), Value(dest)});
  ASSERT_EQ(Lasterror(c), 0);
  EXPECT_EQ(Get(dest, "Protocol").i, 2);
  ListenEvents(dest);
  Obj out = OutputPort(c);
  Call(c, "SendEventList", {Value(out), Value(dest), Value(EventList(2, {{0, kNote2}}))});
  EXPECT_EQ(Lasterror(c), 0);
  // MIDI 1.0 bytes from the packet-list Send arrive scaled up.
  Call(c, "Send", {Value(out), Value(dest), Value(List({{0, "\xB0\x4A\x40"}}))});
  EXPECT_EQ(Lasterror(c), 0);
  // A MIDI 1.0 event list too.
  Call(c, "SendEventList", {Value(out), Value(dest), Value(EventList(1, {{0, {0x20E00040}}}))});
  Deliver();
  ASSERT_EQ(events_.size(), 3u);
  for (const EventsRead& e : events_) {
    EXPECT_FALSE(e.endpoint) << "a destination does not learn the sender";
    EXPECT_EQ(e.protocol, 2);
  }
  EXPECT_EQ(WordsAt(dest),
            (Words{0x40903C00, 0xC1230000, 0x40B04A00, 0x80000000, 0x40E00000, 0x80000000}));
  // An empty list goes as a list of no packets.
  Call(c, "SendEventList", {Value(out), Value(dest), Value(Make("MidiEventListVKT"))});
  EXPECT_EQ(Lasterror(c), 0);
  Deliver();
  Call(dest, "Close");
  EXPECT_EQ(Lasterror(dest), 0);
}

// Protocol is that of the platform object in Handle: none after Close, or once the object holds
// a port or endpoint made without a protocol.
TEST_F(ReceiveTest, ProtocolIsThatOfWhatHandleHolds) {
  Obj c = EventClient();
  Obj port = EventPort(c, 2);
  Call(port, "Close");
  EXPECT_EQ(Get(port, "Protocol").i, 0);
  Call(c, "CreateInputPortWithProtocol", {Value(Str("again")), Value(1), Value(port)});
  EXPECT_EQ(Get(port, "Protocol").i, 1);
  Call(c, "CreateInputPort", {Value(Str("bytes")), Value(port)});
  EXPECT_EQ(Lasterror(c), 0);
  EXPECT_EQ(Get(port, "Protocol").i, 0);
  Call(port, "Close");
  Obj dest = Make("MidiEventEndpointVKT");
  Call(c, "CreateDestinationWithProtocol", {Value(Str("d")), Value(2), Value(dest)});
  EXPECT_EQ(Get(dest, "Protocol").i, 2);
  Call(c, "CreateDestination", {Value(Str("d bytes")), Value(dest)});
  EXPECT_EQ(Get(dest, "Protocol").i, 0);
  Call(dest, "Close");
  Obj source = Call(c, "CreateSourceWithProtocol", {Value(Str("s")), Value(1)}).o;
  EXPECT_EQ(Get(source, "Protocol").i, 1);
  Call(source, "Close");
  EXPECT_EQ(Get(source, "Protocol").i, 0);
}

TEST_F(ReceiveTest, QueuedListsKeepTheirEndpointAndNoneReachesADestroyedPort) {
  pf::DefaultSetup s = pf::Default();
  Obj c = EventClient();
  enum Action { Nothing, Disconnect, Close, Destroy };
  struct Case {
    const char* what;
    Action action;
    size_t events;
    bool endpointHeldAfter;
  };
  const Case cases[] = {
      {"still connected", Nothing, 2, true},
      {"disconnected", Disconnect, 2, false},
      {"port closed", Close, 2, false},
      {"port destroyed", Destroy, 0, false},
  };
  for (const Case& k : cases) {
    Obj port = EventPort(c, 2);
    const int64_t before = H().LiveObjects();
    Obj src = Endpoint(c, s.loopbackSource);
    Call(port, "ConnectSource", {Value(src)});
    ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x90, 1, 2}), 0);
    ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x80, 1, 0}), 0);
    ASSERT_TRUE(pf::WaitMidiIdle());  // both receive blocks ran; their events wait
    switch (k.action) {
      case Nothing:
        break;
      case Disconnect:
        Call(port, "DisconnectSource", {Value(src)});
        EXPECT_EQ(Lasterror(port), 0) << k.what;
        break;
      case Close:
        Call(port, "Close");
        EXPECT_EQ(Lasterror(port), 0) << k.what;
        break;
      case Destroy:
        port.reset();
        break;
    }
    src.reset();
    Pump();
    ASSERT_EQ(events_.size(), k.events) << k.what;
    for (const EventsRead& e : events_) {
      ASSERT_TRUE(e.endpoint) << k.what;
      EXPECT_EQ(HandleOf(e.endpoint), s.loopbackSource) << k.what;
      EXPECT_FALSE(e.listNil);
    }
    events_.clear();
    EXPECT_EQ(H().LiveObjects(), before + (k.endpointHeldAfter ? 1 : 0) - (port ? 0 : 1)) << k.what;
    if (port) Call(port, "Close");
  }
}

// A handler may end anything: here the first list's handler drops the port, the source object
// and the list itself, which were the last references; the second list, already queued, finds
// the port gone and is not raised. A destination's handler closes and drops its own object.
TEST_F(ReceiveTest, AHandlerMayReleaseWhatTheEventNames) {
  pf::DefaultSetup s = pf::Default();
  Obj c = EventClient();
  const int64_t before = H().LiveObjects();
  Obj port = Make("MidiEventPortVKT");
  Call(c, "CreateInputPortWithProtocol", {Value(Str("in")), Value(2), Value(port)});
  Obj src = Endpoint(c, s.loopbackSource);
  Call(port, "ConnectSource", {Value(src)});
  int raised = 0;
  Obj kept;  // the list, kept past the handler as a script may keep it
  H().SetHandler(port, "ReadEvents", [&](const Obj&, const std::vector<Value>& args) {
    ++raised;
    kept = args[1].o;
    port.reset();
    src.reset();
  });
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x90, 1, 2}), 0);
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x80, 1, 0}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  Pump();
  EXPECT_EQ(raised, 1);
  ASSERT_TRUE(kept);
  EXPECT_EQ(WordsOf(Call(kept, "Message", {0}).o), (Words{0x40900100, 0x04000000}));
  kept.reset();
  EXPECT_EQ(H().LiveObjects(), before);

  Obj dest = Make("MidiEventEndpointVKT");
  Call(c, "CreateDestinationWithProtocol", {Value(Str("in")), Value(1), Value(dest)});
  H().SetHandler(dest, "ReadEvents", [&](const Obj&, const std::vector<Value>&) {
    ++raised;
    Call(dest, "Close");
    dest.reset();
  });
  Obj out = OutputPort(c);
  Obj target = dest;
  Call(c, "SendEventList", {Value(out), Value(target), Value(EventList(1, {{0, {0x20903C40}}}))});
  Call(c, "SendEventList", {Value(out), Value(target), Value(EventList(1, {{0, {0x20803C40}}}))});
  target.reset();
  Deliver();
  EXPECT_EQ(raised, 2);
}

}  // namespace
}  // namespace midi_test

namespace midi_test {
namespace {

// Hosts that fall short: one that cannot make event lists still raises ReadEvents, with a nil
// list; one that cannot make messages gives nil translations; one without event lookup raises
// nothing. Either way everything queued is given back.
struct FaultyHost {
  const char* name;
  std::set<std::string> failNew, refused;
  size_t events;
};
const FaultyHost kFaultyHosts[] = {
    {"NoEventLists", {"MidiEventListVKT"}, {}, 1},
    {"NoMessages", {"MidiUMPMessageVKT"}, {}, 1},
    {"NoEventLookup", {}, {"GetEventInstance"}, 0},
};

host::Options HostOf(const FaultyHost& f) {
  host::Options o = hosts::Refusing(f.refused);
  o.failNew = f.failNew;
  return o;
}
using FaultyHostTest = UnderHostParam<ReceiveTest, FaultyHost>;

TEST_P(FaultyHostTest, ReadEventsAndWhatIsGivenBack) {
  pf::DefaultSetup s = pf::Default();
  Obj c = EventClient();
  Obj port = EventPort(c, 2);
  const int64_t before = H().LiveObjects();
  Obj src = Endpoint(c, s.loopbackSource);
  Call(port, "ConnectSource", {Value(src)});
  ASSERT_EQ(pf::InjectInput(s.loopbackSource, {0x90, 1, 1}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  Call(port, "Close");
  src.reset();
  Pump();
  ASSERT_EQ(events_.size(), GetParam().events);
  const bool noLists = GetParam().failNew.count("MidiEventListVKT") != 0;
  for (const EventsRead& e : events_) {
    EXPECT_EQ(e.listNil, noLists);
    EXPECT_TRUE(e.endpoint);
  }
  events_.clear();
  EXPECT_EQ(H().LiveObjects(), before);
  // A translation that cannot make all its messages gives none.
  if (GetParam().failNew.count("MidiUMPMessageVKT")) {
    EXPECT_TRUE(Shared("FromMIDI1Bytes", {0, Block({0x90, 1, 1}), 2}).IsNil());
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, FaultyHostTest, ::testing::ValuesIn(kFaultyHosts),
                         [](const ::testing::TestParamInfo<FaultyHost>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace midi_test
