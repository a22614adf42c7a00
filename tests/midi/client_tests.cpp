// MidiClientVKT: opening and closing, enumeration, lookup by unique ID, port and virtual endpoint
// creation into target objects, the class constants and Restart.
#include <algorithm>
#include <string>
#include <vector>

#include "midi_test.h"
#include "support/host_options.h"

namespace midi_test {
namespace {

// An opened client with an input port and a destination it made into new objects.
struct Receiving {
  Obj client, port, dest;
};

class ClientTest : public MidiTest {
 protected:
  Receiving ClientWithPortAndDestination() {
    Receiving r{Client(), Make("MidiPortVKT"), Make("MidiEndpointVKT")};
    Call(r.client, "CreateInputPort", {Value(Str("i")), Value(r.port)});
    Call(r.client, "CreateDestination", {Value(Str("d")), Value(r.dest)});
    return r;
  }
};

bool Alive(MIDIObjectRef ref) {
  return ref != 0 && pf::Exists(ref);
}

TEST_F(ClientTest, AvailableTouchesNothing) {
  Obj c = Make("MidiClientVKT");
  Value v = Call(c, "Available");
  EXPECT_TRUE(v.b);
  EXPECT_EQ(Lasterror(c), 0);
  EXPECT_EQ(HandleOf(c), 0u);
}

TEST_F(ClientTest, InitTwiceDisposesTheFirstClient) {
  Obj c = Client("first");
  MIDIClientRef first = HandleOf(c);
  Call(c, "Init", {Value(Str("second"))});
  EXPECT_EQ(Lasterror(c), 0);
  MIDIClientRef second = HandleOf(c);
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  EXPECT_FALSE(pf::Exists(first));
  EXPECT_EQ(pf::LiveClientObjects(), 1u);

  // Init with a nil name closes the client and opens none; the status is the disposal's.
  Call(c, "Init", {Value(nullptr)});
  EXPECT_EQ(HandleOf(c), 0u);
  EXPECT_EQ(Lasterror(c), 0);
  EXPECT_FALSE(pf::Exists(second));
  EXPECT_EQ(pf::LiveClientObjects(), 0u);
}

TEST_F(ClientTest, InitWithNilNameOnFreshClientStops) {
  Obj c = Make("MidiClientVKT");
  Call(c, "Init", {Value(nullptr)});
  EXPECT_EQ(Lasterror(c), -1);
  EXPECT_EQ(HandleOf(c), 0u);
}

TEST_F(ClientTest, CloseNeverOpenedAndCloseTwice) {
  Obj c = Make("MidiClientVKT");
  Call(c, "Close");
  EXPECT_EQ(Lasterror(c), -1);
  EXPECT_EQ(HandleOf(c), 0u);

  Obj open = Client();
  MIDIClientRef ref = HandleOf(open);
  Call(open, "Close");
  EXPECT_EQ(Lasterror(open), 0);
  EXPECT_EQ(HandleOf(open), 0u);
  EXPECT_FALSE(pf::Exists(ref));
  Call(open, "Close");
  EXPECT_EQ(Lasterror(open), -1);
}

TEST_F(ClientTest, DestroyingTheObjectDisposesTheClient) {
  Obj c = Client();
  MIDIClientRef ref = HandleOf(c);
  c.reset();
  EXPECT_FALSE(pf::Exists(ref));
  EXPECT_EQ(pf::LiveClientObjects(), 0u);
}

// Enumeration needs no open client and reports no status.
TEST_F(ClientTest, EnumerationBeforeInit) {
  pf::AddDevice("Extra");
  pf::AddDevice("Outboard", true);
  Pump();
  Obj c = Make("MidiClientVKT");
  struct Case {
    const char* count;
    const char* item;
    ItemCount (*platformCount)();
    MIDIObjectRef (*platformItem)(ItemCount);
    const char* itemClass;
  };
  const Case cases[] = {
      {"NumberOfDevices", "GetDevice", MIDIGetNumberOfDevices, MIDIGetDevice, "MidiDeviceVKT"},
      {"NumberOfExternalDevices", "GetExternalDevice", MIDIGetNumberOfExternalDevices,
       MIDIGetExternalDevice, "MidiDeviceVKT"},
      {"NumberOfSources", "GetSource", MIDIGetNumberOfSources, MIDIGetSource, "MidiEndpointVKT"},
      {"NumberOfDestinations", "GetDestination", MIDIGetNumberOfDestinations, MIDIGetDestination,
       "MidiEndpointVKT"},
  };
  for (const Case& k : cases) {
    H().Set(c, "Lasterror", Value(-5));
    int64_t n = Call(c, k.count).i;
    EXPECT_EQ(Lasterror(c), 0) << k.count;
    ASSERT_EQ(n, static_cast<int64_t>(k.platformCount())) << k.count;
    ASSERT_GT(n, 0) << k.count;
    for (int64_t i = 0; i < n; ++i) {
      Obj item = Call(c, k.item, {Value(static_cast<long long>(i))}).o;
      ASSERT_TRUE(item) << k.item << " " << i;
      EXPECT_EQ(item.ClassName(), k.itemClass);
      EXPECT_EQ(HandleOf(item), k.platformItem(static_cast<ItemCount>(i)));
      EXPECT_EQ(Lasterror(item), 0);
      EXPECT_EQ(Byte(item, kOwnsEndpointOffset), 0);
    }
    // Out of range, either way: nil with status 0, no exception.
    for (long long bad : {-1LL, static_cast<long long>(n), 1LL << 40}) {
      H().Set(c, "Lasterror", Value(-5));
      EXPECT_FALSE(Call(c, k.item, {Value(bad)}).o) << k.item << " " << bad;
      EXPECT_EQ(Lasterror(c), 0);
    }
  }
}

TEST_F(ClientTest, EndpointFromEnumerationIsNotDisposedByClose) {
  Obj c = Make("MidiClientVKT");
  Obj src = Call(c, "GetSource", {Value(0)}).o;
  ASSERT_TRUE(src);
  MIDIEndpointRef ref = HandleOf(src);
  Call(src, "Close");
  EXPECT_EQ(Lasterror(src), 0);
  EXPECT_EQ(HandleOf(src), 0u);
  EXPECT_TRUE(Alive(ref));
  Call(src, "Close");
  EXPECT_EQ(Lasterror(src), -1);
}

// Objects of every kind by unique ID; clients, ports and the invalid ID give nil, not found.
TEST_F(ClientTest, FindObjectByUniqueIDChoosesTheClassByType) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj port = Make("MidiPortVKT");
  Call(c, "CreateOutputPort", {Value(Str("out")), Value(port)});
  ASSERT_NE(HandleOf(port), 0u);
  struct Case {
    const char* what;
    MIDIObjectRef ref;
    const char* cls;  // null: nil
  };
  const Case cases[] = {
      {"device", s.loopbackDevice, "MidiDeviceVKT"},
      {"external device", s.externalDevice, "MidiDeviceVKT"},
      {"entity", s.loopbackEntity, "MidiEntityVKT"},
      {"external entity", s.externalEntity, "MidiEntityVKT"},
      {"source", s.loopbackSource, "MidiEndpointVKT"},
      {"destination", s.loopbackDestination, "MidiEndpointVKT"},
      {"external source", s.externalSource, "MidiEndpointVKT"},
      {"external destination", s.externalDestination, "MidiEndpointVKT"},
      {"port", HandleOf(port), nullptr},
      {"client", HandleOf(c), nullptr},
  };
  for (const Case& k : cases) {
    SInt32 id = UniqueID(k.ref);
    ASSERT_NE(id, 0) << k.what;
    Obj found = Call(c, "FindObjectByUniqueID", {Value(static_cast<long long>(id))}).o;
    if (k.cls) {
      EXPECT_EQ(Lasterror(c), 0) << k.what;
      ASSERT_TRUE(found) << k.what;
      EXPECT_EQ(found.ClassName(), k.cls) << k.what;
      EXPECT_EQ(HandleOf(found), k.ref) << k.what;
      EXPECT_EQ(Lasterror(found), 0);
      EXPECT_EQ(Byte(found, kOwnsEndpointOffset), 0);
    } else {
      EXPECT_FALSE(found) << k.what;
      EXPECT_EQ(Lasterror(c), kMIDIObjectNotFound) << k.what << ": no such object, for the system";
    }
    // Only the low 32 bits are the ID.
    long long high = (3LL << 32) | static_cast<uint32_t>(id);
    Obj again = Call(c, "FindObjectByUniqueID", {Value(high)}).o;
    EXPECT_EQ(static_cast<bool>(again), k.cls != nullptr) << k.what;
  }
  Obj none = Call(c, "FindObjectByUniqueID", {Value(static_cast<int>(kMIDIInvalidUniqueID))}).o;
  EXPECT_FALSE(none);
  MIDIObjectRef o = 0;
  MIDIObjectType t = kMIDIObjectType_Other;
  OSStatus expected = MIDIObjectFindByUniqueID(kMIDIInvalidUniqueID, &o, &t);
  EXPECT_NE(expected, 0);
  EXPECT_EQ(Lasterror(c), expected);
}

TEST_F(ClientTest, CreatingNeedsNameTargetAndOpenClient) {
  Obj closed = Make("MidiClientVKT");
  Obj open = Client();
  Obj port = Make("MidiPortVKT");
  Obj endpoint = Make("MidiEndpointVKT");
  struct Case {
    const char* what;
    Obj* client;
    bool name;
    bool target;
  };
  const Case cases[] = {{"unopened client", &closed, true, true},
                        {"nil name", &open, false, true},
                        {"nil target", &open, true, false}};
  for (const Case& k : cases) {
    for (const char* method : {"CreateOutputPort", "CreateInputPort", "CreateDestination"}) {
      Obj& target = std::string(method) == "CreateDestination" ? endpoint : port;
      Value name = k.name ? Value(Str("n")) : Value(nullptr);
      Value tgt = k.target ? Value(target) : Value(nullptr);
      Call(*k.client, method, {name, tgt});
      EXPECT_EQ(Lasterror(*k.client), -1) << method << ": " << k.what;
      EXPECT_EQ(HandleOf(target), 0u) << method << ": " << k.what;
      EXPECT_EQ(Byte(target, kOwnsPortOffset), 0) << method << ": " << k.what;
      EXPECT_EQ(Byte(target, kOwnsEndpointOffset), 0) << method << ": " << k.what;
    }
  }
  EXPECT_FALSE(Call(closed, "CreateSource", {Value(Str("s"))}).o);
  EXPECT_EQ(Lasterror(closed), -1);
  EXPECT_EQ(pf::LiveClientObjects(), 1u);
}

TEST_F(ClientTest, PortRecreationDisposesOnlyOwnedPorts) {
  Obj c = Client();
  for (const char* method : {"CreateOutputPort", "CreateInputPort"}) {
    Obj port = Make("MidiPortVKT");
    Call(c, method, {Value(Str("p1")), Value(port)});
    EXPECT_EQ(Lasterror(c), 0) << method;
    MIDIPortRef first = HandleOf(port);
    ASSERT_TRUE(Alive(first)) << method;
    EXPECT_EQ(Byte(port, kOwnsPortOffset), 1);

    Call(c, method, {Value(Str("p2")), Value(port)});
    MIDIPortRef second = HandleOf(port);
    EXPECT_TRUE(Alive(second)) << method;
    EXPECT_NE(second, first);
    EXPECT_FALSE(pf::Exists(first)) << method;

    // A port the target did not create (OwnsPort 0) is left alone, only replaced.
    Obj other = Make("MidiPortVKT");
    H().Set(other, "Handle", Value(static_cast<long long>(second)));
    H().Set(other, "Lasterror", Value(-7));
    Call(c, method, {Value(Str("p3")), Value(other)});
    EXPECT_TRUE(Alive(second)) << method;
    EXPECT_NE(HandleOf(other), second);
    EXPECT_TRUE(Alive(HandleOf(other)));
    EXPECT_EQ(Lasterror(other), -7);  // nothing disposed, nothing reported
    Call(other, "Close");
    Call(port, "Close");
    EXPECT_EQ(Lasterror(port), 0);
    EXPECT_FALSE(pf::Exists(second));
  }
  EXPECT_EQ(pf::LiveClientObjects(), 1u);
}

// CreateOutputPort reports the disposal of the target's earlier port in the target's Lasterror;
// CreateInputPort does not.
TEST_F(ClientTest, PortCreationDifferences) {
  Obj c = Client();
  Obj out = Make("MidiPortVKT");
  Obj in = Make("MidiPortVKT");
  Call(c, "CreateOutputPort", {Value(Str("o")), Value(out)});
  Call(c, "CreateInputPort", {Value(Str("i")), Value(in)});
  H().Set(out, "Lasterror", Value(-7));
  H().Set(in, "Lasterror", Value(-7));
  Call(c, "CreateOutputPort", {Value(Str("o2")), Value(out)});
  Call(c, "CreateInputPort", {Value(Str("i2")), Value(in)});
  EXPECT_EQ(Lasterror(out), 0);
  EXPECT_EQ(Lasterror(in), -7);

  // A failed output port creation still marks the target as owning a port; an input port's
  // does not. Make the platform fail by handing it a stale client reference.
  Obj stale = Make("MidiClientVKT");
  H().Set(stale, "Handle", Value(static_cast<long long>(0x7FFFFFF0)));
  Obj out2 = Make("MidiPortVKT");
  Obj in2 = Make("MidiPortVKT");
  Call(stale, "CreateOutputPort", {Value(Str("o")), Value(out2)});
  EXPECT_EQ(Lasterror(stale), kMIDIInvalidClient);
  EXPECT_EQ(HandleOf(out2), 0u);
  EXPECT_EQ(Byte(out2, kOwnsPortOffset), 1);
  Call(stale, "CreateInputPort", {Value(Str("i")), Value(in2)});
  EXPECT_EQ(Lasterror(stale), kMIDIInvalidClient);
  EXPECT_EQ(HandleOf(in2), 0u);
  EXPECT_EQ(Byte(in2, kOwnsPortOffset), 0);
}

TEST_F(ClientTest, PortCloseByOwnership) {
  Obj c = Client();
  Obj port = Make("MidiPortVKT");
  Call(port, "Close");
  EXPECT_EQ(Lasterror(port), -1);
  Call(c, "CreateInputPort", {Value(Str("i")), Value(port)});
  MIDIPortRef ref = HandleOf(port);
  Call(port, "Close");
  EXPECT_EQ(Lasterror(port), 0);
  EXPECT_EQ(HandleOf(port), 0u);
  EXPECT_FALSE(pf::Exists(ref));

  // A port the object did not create is only forgotten.
  Obj owner = Make("MidiPortVKT");
  Call(c, "CreateOutputPort", {Value(Str("o")), Value(owner)});
  Obj borrower = Wrap("MidiPortVKT", HandleOf(owner));
  Call(borrower, "Close");
  EXPECT_EQ(Lasterror(borrower), 0);
  EXPECT_EQ(HandleOf(borrower), 0u);
  EXPECT_TRUE(Alive(HandleOf(owner)));
}

TEST_F(ClientTest, VirtualSourceAndDestination) {
  Obj c = Client();
  size_t sources = MIDIGetNumberOfSources();
  Obj src = Call(c, "CreateSource", {Value(Str("virtual out"))}).o;
  ASSERT_TRUE(src);
  EXPECT_EQ(Lasterror(c), 0);
  EXPECT_EQ(src.ClassName(), "MidiEndpointVKT");
  EXPECT_EQ(Byte(src, kOwnsEndpointOffset), 1);
  EXPECT_EQ(Lasterror(src), 0);
  EXPECT_EQ(MIDIGetNumberOfSources(), sources + 1);
  EXPECT_EQ(Text(Get(src, "Name")), "virtual out");
  EXPECT_FALSE(Call(src, "Entity").o);  // a virtual source belongs to no entity
  MIDIEndpointRef ref = HandleOf(src);
  Call(src, "Close");
  EXPECT_EQ(Lasterror(src), 0);
  EXPECT_FALSE(pf::Exists(ref));

  // A nil name is passed on: the source is still made.
  Obj unnamed = Call(c, "CreateSource", {Value(nullptr)}).o;
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(Alive(HandleOf(unnamed)));

  // Destinations go into the target; re-creation disposes only what the target created.
  Obj dest = Make("MidiEndpointVKT");
  Call(c, "CreateDestination", {Value(Str("in 1")), Value(dest)});
  EXPECT_EQ(Lasterror(c), 0);
  MIDIEndpointRef d1 = HandleOf(dest);
  EXPECT_TRUE(Alive(d1));
  EXPECT_EQ(Byte(dest, kOwnsEndpointOffset), 1);
  Call(c, "CreateDestination", {Value(Str("in 2")), Value(dest)});
  MIDIEndpointRef d2 = HandleOf(dest);
  EXPECT_TRUE(Alive(d2));
  EXPECT_FALSE(pf::Exists(d1));

  Obj lookedUp = Make("MidiEndpointVKT");
  H().Set(lookedUp, "Handle", Value(static_cast<long long>(d2)));
  Call(c, "CreateDestination", {Value(Str("in 3")), Value(lookedUp)});
  EXPECT_TRUE(Alive(d2));
  EXPECT_TRUE(Alive(HandleOf(lookedUp)));
  EXPECT_NE(HandleOf(lookedUp), d2);
}

// Destroying a port, destination or client object never leaves a platform object behind that
// would call back into the destroyed object, even when the script overwrote its Handle.
TEST_F(ClientTest, DestructorsDisposeDetachedPlatformObjects) {
  auto [c, port, dest] = ClientWithPortAndDestination();
  MIDIPortRef p = HandleOf(port);
  MIDIEndpointRef d = HandleOf(dest);
  H().Set(port, "Handle", Value(0));
  H().Set(dest, "Handle", Value(0));
  Call(port, "Close");
  Call(dest, "Close");
  EXPECT_TRUE(Alive(p));  // Close follows Handle
  EXPECT_TRUE(Alive(d));
  port.reset();
  dest.reset();
  EXPECT_FALSE(pf::Exists(p));
  EXPECT_FALSE(pf::Exists(d));

  MIDIClientRef k = HandleOf(c);
  H().Set(c, "Handle", Value(0));
  c.reset();
  EXPECT_FALSE(pf::Exists(k));
  EXPECT_EQ(pf::LiveClientObjects(), 0u);
}

// A dispose that fails (the Handle named something else) disposed nothing: the object that is
// the callback context of the platform object named there must still dispose it when it dies.
TEST_F(ClientTest, FailedDisposeKeepsTheContextRecord) {
  auto [c, port, dest] = ClientWithPortAndDestination();
  const MIDIPortRef p = HandleOf(port);
  const MIDIEndpointRef d = HandleOf(dest);

  // A client object, an owning port object and an owning endpoint object, each pointed at the
  // wrong kind of object, try to dispose it and fail.
  Obj wrongClient = Wrap("MidiClientVKT", p);
  Call(wrongClient, "Close");
  EXPECT_EQ(Lasterror(wrongClient), kMIDIInvalidClient);
  Obj wrongPort = Make("MidiPortVKT");
  Call(c, "CreateOutputPort", {Value(Str("o")), Value(wrongPort)});
  H().Set(wrongPort, "Handle", Value(static_cast<long long>(d)));
  Call(wrongPort, "Close");
  EXPECT_NE(Lasterror(wrongPort), 0);
  Obj wrongEndpoint = Make("MidiEndpointVKT");
  Call(c, "CreateDestination", {Value(Str("d2")), Value(wrongEndpoint)});
  const MIDIEndpointRef d2 = HandleOf(wrongEndpoint);
  H().Set(wrongEndpoint, "Handle", Value(static_cast<long long>(p)));
  Call(wrongEndpoint, "Close");
  EXPECT_NE(Lasterror(wrongEndpoint), 0);
  for (const char* method : {"CreateInputPort", "CreateOutputPort"}) {
    Call(c, method, {Value(Str("again")), Value(wrongPort)});
    H().Set(wrongPort, "Handle", Value(static_cast<long long>(d)));
  }
  Call(c, "CreateDestination", {Value(Str("again")), Value(wrongEndpoint)});
  H().Set(wrongEndpoint, "Handle", Value(static_cast<long long>(p)));
  Call(c, "CreateDestination", {Value(Str("again")), Value(wrongEndpoint)});
  ASSERT_TRUE(Alive(p));
  ASSERT_TRUE(Alive(d));

  // The real owners, detached from their Handles, still end their platform objects.
  H().Set(port, "Handle", Value(0));
  H().Set(dest, "Handle", Value(0));
  port.reset();
  dest.reset();
  EXPECT_FALSE(pf::Exists(p));
  EXPECT_FALSE(pf::Exists(d));
  EXPECT_TRUE(Alive(d2));
}

// Port and endpoint destructors revoke hand-off units still queued for the dying object (one
// barrier unit each); Close does not, so records queued before it are still delivered.
TEST_F(ClientTest, PortAndEndpointDestructorsRevokeHandoffs) {
  auto [c, port, dest] = ClientWithPortAndDestination();
  Pump();
  Call(port, "Close");
  Call(dest, "Close");
  Pump();
  EXPECT_EQ(pf::PendingMainQueue(), 0u);
  port.reset();
  EXPECT_EQ(pf::PendingMainQueue(), 1u);
  dest.reset();
  EXPECT_EQ(pf::PendingMainQueue(), 2u);
  Pump();
}

TEST_F(ClientTest, ClosingTheClientEndsItsPorts) {
  Obj c = Client();
  Obj port = Make("MidiPortVKT");
  Call(c, "CreateInputPort", {Value(Str("i")), Value(port)});
  MIDIPortRef p = HandleOf(port);
  Call(c, "Close");
  EXPECT_FALSE(pf::Exists(p));
  // The port object still names the ended port; closing it reports the platform's status.
  Call(port, "Close");
  EXPECT_EQ(Lasterror(port), kMIDIInvalidPort);
  EXPECT_EQ(HandleOf(port), 0u);
}

TEST_F(ClientTest, RestartReturnsThePlatformStatus) {
  host::Result r = H().CallShared("MidiClientVKT", "Restart");
  EXPECT_FALSE(r.exception);
  EXPECT_EQ(r.value.i, MIDIRestart());
}

// When the host makes no MIDI result objects, every lookup yields nil and keeps its status, and
// events are still raised, with nil in place of the objects that could not be made.
host::Options NoMidiObjects() {
  return hosts::FailingNew({"MidiDeviceVKT", "MidiEntityVKT", "MidiEndpointVKT"});
}
using NoMidiObjectTest = UnderHost<MidiTest, NoMidiObjects>;

TEST_F(NoMidiObjectTest, LookupsYieldNilAndEventsStillRaise) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj dev = Wrap("MidiDeviceVKT", s.loopbackDevice);
  Obj ent = Wrap("MidiEntityVKT", s.loopbackEntity);
  Obj src = Wrap("MidiEndpointVKT", s.loopbackSource);
  struct Case {
    Obj* self;
    const char* method;
    std::vector<Value> args;
  };
  const Case cases[] = {
      {&c, "GetDevice", {Value(0)}},
      {&c, "GetExternalDevice", {Value(0)}},
      {&c, "GetSource", {Value(0)}},
      {&c, "GetDestination", {Value(0)}},
      {&c, "FindObjectByUniqueID", {Value(static_cast<int>(UniqueID(s.loopbackEntity)))}},
      {&c, "FindObjectByUniqueID", {Value(static_cast<int>(UniqueID(s.loopbackDevice)))}},
      {&c, "FindObjectByUniqueID", {Value(static_cast<int>(UniqueID(s.loopbackSource)))}},
      {&dev, "GetEntity", {Value(0)}},
      {&ent, "GetSource", {Value(0)}},
      {&ent, "GetDestination", {Value(0)}},
      {&ent, "Device", {}},
      {&src, "Entity", {}},
      {&c, "CreateSource", {Value(Str("unwrapped"))}},
  };
  for (const Case& k : cases) {
    H().Set(*k.self, "Lasterror", Value(-5));
    EXPECT_FALSE(Call(*k.self, k.method, k.args).o) << k.method;
    EXPECT_EQ(Lasterror(*k.self), 0) << k.method;
  }

  std::vector<std::string> seen;
  auto record = [&](const Obj&, const std::vector<Value>& args) {
    std::string line;
    for (const Value& a : args) line += (a.o ? a.o.ClassName() : std::string("nil")) + ";";
    seen.push_back(line);
  };
  H().SetHandler(c, "ObjectAdded", record);
  H().SetHandler(c, "PropertyChanged", record);
  pf::AddEntity(s.loopbackDevice, "Unwrapped");
  pf::SetProperty(s.loopbackDevice, "offline", 1);
  Pump();
  EXPECT_EQ(seen, (std::vector<std::string>{"nil;nil;", "nil;CFStringVKT;"}));
}

}  // namespace
}  // namespace midi_test
