// MidiEventClientVKT, MidiEventPortVKT and MidiEventEndpointVKT on a system without the protocol
// functions (the Intel slice before macOS 11) and with arguments they refuse: every member that
// needs the functions checks first, calls nothing and leaves its documented status.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ump/ump_fixture.h"

namespace midi_test {
namespace {

constexpr int64_t kUnavailable = -4;       // unimpErr
constexpr int64_t kUnknownProtocol = -50;  // paramErr

class ProtocolTest : public UmpTest {
 protected:
  void TearDown() override {
    pf::SetSystemBefore11(false);
    UmpTest::TearDown();
  }
  Obj EventClient() {
    Obj c = Make("MidiEventClientVKT");
    Call(c, "Init", {Value(Str("event client"))});
    EXPECT_EQ(Lasterror(c), 0);
    return c;
  }

  // Each member that makes a port or endpoint of a protocol, called with it; the client's
  // Lasterror then tells. Nothing may be made.
  struct Member {
    const char* what;
    std::function<void(const Obj& client, int protocol)> call;
  };
  std::vector<Member> Members() {
    return {
        {"CreateInputPortWithProtocol",
         [this](const Obj& c, int protocol) {
           Obj port = Make("MidiEventPortVKT");
           Call(c, "CreateInputPortWithProtocol", {Value(Str("in")), Value(protocol), Value(port)});
           EXPECT_EQ(HandleOf(port), 0u);
           EXPECT_EQ(Get(port, "Protocol").i, 0);
         }},
        {"CreateDestinationWithProtocol",
         [this](const Obj& c, int protocol) {
           Obj dest = Make("MidiEventEndpointVKT");
           Call(c, "CreateDestinationWithProtocol",
                {Value(Str("dest")), Value(protocol), Value(dest)});
           EXPECT_EQ(HandleOf(dest), 0u);
         }},
        {"CreateSourceWithProtocol",
         [this](const Obj& c, int protocol) {
           EXPECT_TRUE(
               Call(c, "CreateSourceWithProtocol", {Value(Str("src")), Value(protocol)}).IsNil());
         }},
    };
  }
};

TEST_F(ProtocolTest, OnAnOlderSystemNothingIsCalledAndLasterrorIsMinus4) {
  pf::SetSystemBefore11(true);  // any protocol function called now stops the process
  Obj c = EventClient();
  EXPECT_FALSE(Call(c, "ProtocolsAvailable").b);
  for (const Member& m : Members()) {
    for (int protocol : {1, 2}) {
      m.call(c, protocol);
      EXPECT_EQ(Lasterror(c), kUnavailable) << m.what << " " << protocol;
    }
  }
  // Sending and feeding: an output port and a destination of the old kind, a list of the new.
  Obj out = OutputPort(c);
  Obj dst = Endpoint(c, pf::Default().externalDestination);
  Obj events = EventList(2, {{0, {0x40903C00, 0xC0000000}}});
  Call(c, "SendEventList", {Value(out), Value(dst), Value(events)});
  EXPECT_EQ(Lasterror(c), kUnavailable);
  Obj source = Wrap("MidiEventEndpointVKT", pf::Default().loopbackSource);
  Call(source, "ReceivedEventList", {Value(events)});
  EXPECT_EQ(Lasterror(source), kUnavailable);
  // What needs no system still works: the old classes and the data classes.
  Obj port = InputPort(c);
  EXPECT_NE(HandleOf(port), 0u);
  EXPECT_EQ(Translate({0x90, 0x3C, 0x00}, 2), (Words{0x40803C00, 0x80000000}));
}

TEST_F(ProtocolTest, ProtocolsAvailableOnTheSystemsThatHaveThem) {
  Obj c = EventClient();
  EXPECT_TRUE(Call(c, "ProtocolsAvailable").b);
  // Touches nothing, not even Lasterror.
  Call(c, "GetSource", {0});
  ASSERT_EQ(Lasterror(c), 0);
  H().Set(c, "Lasterror", Value(7));
  EXPECT_TRUE(Call(c, "ProtocolsAvailable").b);
  EXPECT_EQ(Lasterror(c), 7);
}

TEST_F(ProtocolTest, AProtocolOtherThan1Or2MakesNothing) {
  Obj c = EventClient();
  for (const Member& m : Members())
    for (int protocol : {0, 3, -1}) {
      m.call(c, protocol);
      EXPECT_EQ(Lasterror(c), kUnknownProtocol) << m.what << " " << protocol;
    }
}

// Nil arguments, a client that is not open: -1, as for the fifteen's members; nothing is made.
TEST_F(ProtocolTest, NilArgumentsAndAClosedClientLeaveMinus1) {
  Obj closed = Make("MidiEventClientVKT");
  for (const Member& m : Members()) {
    m.call(closed, 2);
    EXPECT_EQ(Lasterror(closed), -1) << m.what;
  }
  Obj c = EventClient();
  Call(c, "CreateInputPortWithProtocol",
       {Value(nullptr), Value(2), Value(Make("MidiEventPortVKT"))});
  EXPECT_EQ(Lasterror(c), -1);
  Call(c, "CreateInputPortWithProtocol", {Value(Str("in")), Value(2), Value(nullptr)});
  EXPECT_EQ(Lasterror(c), -1);
  Call(c, "SendEventList", {Value(nullptr), Value(nullptr), Value(nullptr)});
  EXPECT_EQ(Lasterror(c), -1);
  Obj source = Make("MidiEventEndpointVKT");
  Call(source, "ReceivedEventList", {Value(Make("MidiEventListVKT"))});
  EXPECT_EQ(Lasterror(source), -1);
}

}  // namespace
}  // namespace midi_test
