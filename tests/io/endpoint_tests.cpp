// MidiEndpointVKT: virtual sources fed with Received, virtual destinations raising Read,
// FlushOutput of scheduled output, Close of owned and looked-up endpoints, and destination
// objects that go away while their input waits for the main thread.
#include <string>
#include <vector>

#include "io/ports_fixture.h"
#include "pf/clock.h"
#include "support/clock.h"

namespace midi_test {
namespace {

using EndpointTest = PortsTest;

// Received on a virtual source reaches an input port of this process connected to it; the Read
// event names the endpoint object given to ConnectSource.
TEST_F(EndpointTest, ReceivedFeedsListenersOfAVirtualSource) {
  Obj c = Client();
  Obj source = Call(c, "CreateSource", {Value(Str("virtual out"))}).o;
  ASSERT_TRUE(source);
  EXPECT_EQ(Byte(source, kOwnsEndpointOffset), 1);
  Obj in = InputPort(c);
  Obj other = Endpoint(c, HandleOf(source));  // a second wrapper of the same source
  ListenRead(in);
  Call(in, "ConnectSource", {Value(other)});
  ASSERT_EQ(Lasterror(in), 0);
  const std::vector<Pkt> packets = {{77, "\x90\x10\x20"}, {78, std::string("\x80\x10\x00", 3)}};
  Call(source, "Received", {Value(List(packets))});
  EXPECT_EQ(Lasterror(source), 0);
  Deliver();
  ASSERT_EQ(reads_.size(), 1u);
  EXPECT_EQ(reads_[0].endpoint, other);
  EXPECT_EQ(reads_[0].packets, packets);
}

TEST_F(EndpointTest, ReceivedStatuses) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj source = Call(c, "CreateSource", {Value(Str("virtual out"))}).o;
  Obj unopened = Make("MidiEndpointVKT");
  Obj device = Endpoint(c, s.loopbackSource);
  Obj destination = Endpoint(c, s.loopbackDestination);
  Obj list = List({{0, "\xF8"}});
  struct Case {
    const char* what;
    Obj endpoint;
    Value packets;
    int64_t lasterror;
  };
  const Case cases[] = {
      {"nil packet list", source, Value(nullptr), -1},
      {"endpoint without Handle", unopened, Value(list), -1},
      {"a destination", destination, Value(list), kMIDIWrongEndpointType},
      {"a device source", device, Value(list), kMIDINotPermitted},
      {"an empty list", source, Value(Make("MidiPacketListVKT")), 0},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(H().Set(k.endpoint, "Lasterror", Value(12345)).exception);
    Call(k.endpoint, "Received", {k.packets});
    EXPECT_EQ(Lasterror(k.endpoint), k.lasterror) << k.what;
  }
}

// One Read event per platform list, on the target object, with nil as endpoint.
TEST_F(EndpointTest, VirtualDestinationRaisesReadPerList) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj target = Make("MidiEndpointVKT");
  Call(c, "CreateDestination", {Value(Str("virtual in")), Value(target)});
  ASSERT_EQ(Lasterror(c), 0);
  EXPECT_EQ(Byte(target, kOwnsEndpointOffset), 1);
  ListenRead(target);

  // Another client of the process sends to it, list by list.
  MIDIClientRef other = 0;
  CFStringRef name = CFStringCreateWithCString(nullptr, "other", kCFStringEncodingUTF8);
  ASSERT_EQ(MIDIClientCreate(name, nullptr, nullptr, &other), 0);
  MIDIPortRef out = 0;
  ASSERT_EQ(MIDIOutputPortCreate(other, name, &out), 0);
  CFRelease(name);
  for (UInt8 note : {60, 61, 62}) {
    MIDIPacketList list;
    const UInt8 bytes[] = {0x90, note, 0x40};
    MIDIPacketListAdd(&list, sizeof list, MIDIPacketListInit(&list), note, 3, bytes);
    ASSERT_EQ(MIDISend(out, HandleOf(target), &list), 0);
  }
  MIDIPacketList empty;
  MIDIPacketListInit(&empty);
  ASSERT_EQ(MIDISend(out, HandleOf(target), &empty), 0);
  Deliver();
  ASSERT_EQ(reads_.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reads_[i].self, target);
    EXPECT_FALSE(reads_[i].endpoint);
    ASSERT_EQ(reads_[i].packets.size(), 1u);
    EXPECT_EQ(reads_[i].packets[0].bytes[1], static_cast<char>(60 + i));
  }
  EXPECT_TRUE(reads_[3].listNil);
  EXPECT_EQ(MIDIClientDispose(other), 0);
  (void)s;
}

TEST_F(EndpointTest, CloseDisposesOnlyOwnedEndpoints) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj source = Call(c, "CreateSource", {Value(Str("virtual out"))}).o;
  Obj destination = Make("MidiEndpointVKT");
  Call(c, "CreateDestination", {Value(Str("virtual in")), Value(destination)});
  Obj looked = Call(c, "GetSource", {Value(0)}).o;
  ASSERT_TRUE(looked);
  const MIDIEndpointRef sourceRef = HandleOf(source), destRef = HandleOf(destination),
                        lookedRef = HandleOf(looked);
  Obj fresh = Make("MidiEndpointVKT");
  struct Case {
    const char* what;
    Obj endpoint;
    int64_t lasterror;
    MIDIEndpointRef ref;
    bool disposed;
  };
  const Case cases[] = {
      {"never given an endpoint", fresh, -1, 0, false},
      {"looked up", looked, 0, lookedRef, false},
      {"virtual source", source, 0, sourceRef, true},
      {"virtual destination", destination, 0, destRef, true},
      {"closed twice", source, -1, 0, false},
  };
  for (const Case& k : cases) {
    Call(k.endpoint, "Close");
    EXPECT_EQ(Lasterror(k.endpoint), k.lasterror) << k.what;
    EXPECT_EQ(HandleOf(k.endpoint), 0u) << k.what;
    if (k.ref) {
      EXPECT_EQ(pf::Exists(k.ref), !k.disposed) << k.what;
    }
  }
  (void)s;
}

// FlushOutput drops what still waits for its time stamp at that destination.
TEST_F(EndpointTest, FlushOutputDropsScheduledOutput) {
  auto [s, c, out, dst] = ToDevice();
  const uint64_t later = clock_test::FromNow(std::chrono::hours(1));
  Call(c, "Send", {Value(out), Value(dst), Value(List({{later, "\x90\x30\x40"}}))});
  ASSERT_EQ(Lasterror(c), 0);
  EXPECT_EQ(pf::PendingOutput(s.externalDestination), 1u);
  Call(dst, "FlushOutput");
  EXPECT_EQ(Lasterror(dst), 0);
  EXPECT_EQ(pf::PendingOutput(s.externalDestination), 0u);

  struct Case {
    const char* what;
    Obj endpoint;
    int64_t lasterror;
  };
  const Case cases[] = {
      {"endpoint without Handle", Make("MidiEndpointVKT"), -1},
      {"a source", Endpoint(c, s.externalSource), kMIDIWrongEndpointType},
      {"unknown endpoint", Wrap("MidiEndpointVKT", 0x7FFFFFF0u), kMIDIUnknownEndpoint},
      {"nothing scheduled", dst, 0},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(H().Set(k.endpoint, "Lasterror", Value(12345)).exception);
    Call(k.endpoint, "FlushOutput");
    EXPECT_EQ(Lasterror(k.endpoint), k.lasterror) << k.what;
  }
}

// Lists that reached the destination before its Close are still raised; once the object is
// destroyed, nothing queued for it touches it.
TEST_F(EndpointTest, QueuedInputOutlivesCloseButNotTheObject) {
  Obj c = Client();
  Obj out = OutputPort(c);
  for (bool destroy : {false, true}) {
    Obj target = Make("MidiEndpointVKT");
    Call(c, "CreateDestination", {Value(Str("virtual in")), Value(target)});
    ASSERT_EQ(Lasterror(c), 0);
    ListenRead(target);
    Obj dst = Endpoint(c, HandleOf(target));
    Call(c, "Send", {Value(out), Value(dst), Value(List({{0, "\xF8"}}))});
    ASSERT_TRUE(pf::WaitMidiIdle());  // the read procedure has run; its event waits
    if (destroy) {
      target.reset();
    } else {
      Call(target, "Close");
    }
    dst.reset();
    Pump();
    EXPECT_EQ(reads_.size(), destroy ? 0u : 1u) << destroy;
    reads_.clear();
  }
}

}  // namespace
}  // namespace midi_test
