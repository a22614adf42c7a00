// MidiDeviceVKT, MidiEntityVKT and the endpoint's Entity: walking the setup down and up.
#include <string>

#include "midi_test.h"

namespace midi_test {
namespace {

// Walks a small MIDI setup through the wrappers, from client to device to entity to endpoint and
// back up, and compares the Handles found with the references the platform gave out. The fixture
// clears the setup and builds one device with two entities, of which the first has two sources and
// one destination and the second has none. The other tests probe the edges: indexes out of range,
// wrappers without a Handle, and wrappers whose object has been removed. They differ in the
// Lasterror they expect: 0, -1 and a negative platform status.
class TreeTest : public MidiTest {
 protected:
  void SetUp() override {
    MidiTest::SetUp();
    // Clearing comes first, because the tests expect exactly one device and find it at index 0.
    pf::ClearSetup();
    device_ = pf::AddDevice("Rack");
    entity_ = pf::AddEntity(device_, "Rack Port 1");
    empty_ = pf::AddEntity(device_, "Rack Port 2");
    src_[0] = pf::AddSource(entity_, "Rack Out 1");
    src_[1] = pf::AddSource(entity_, "Rack Out 2");
    dst_ = pf::AddDestination(entity_, "Rack In");
    Pump();
  }
  MIDIDeviceRef device_ = 0;
  MIDIEntityRef entity_ = 0, empty_ = 0;
  MIDIEndpointRef src_[2] = {0, 0};
  MIDIEndpointRef dst_ = 0;
};

TEST_F(TreeTest, DownAndUpAgain) {
  // Init is not called on this client; the counts and lookups used here work without it.
  Obj c = Make("MidiClientVKT");
  ASSERT_EQ(Call(c, "NumberOfDevices").i, 1);
  Obj dev = Call(c, "GetDevice", {Value(0)}).o;
  ASSERT_TRUE(dev);
  EXPECT_EQ(HandleOf(dev), device_);
  EXPECT_EQ(Call(dev, "NumberOfEntities").i, 2);
  EXPECT_EQ(Lasterror(dev), 0);

  Obj ent = Call(dev, "GetEntity", {Value(0)}).o;
  ASSERT_TRUE(ent);
  EXPECT_EQ(ent.ClassName(), "MidiEntityVKT");
  EXPECT_EQ(HandleOf(ent), entity_);
  EXPECT_EQ(Lasterror(ent), 0);
  EXPECT_EQ(Text(Get(ent, "Name")), "Rack Port 1");

  EXPECT_EQ(Call(ent, "NumberOfSources").i, 2);
  EXPECT_EQ(Call(ent, "NumberOfDestinations").i, 1);
  for (int i = 0; i < 2; ++i) {
    Obj s = Call(ent, "GetSource", {Value(i)}).o;
    ASSERT_TRUE(s);
    EXPECT_EQ(s.ClassName(), "MidiEndpointVKT");
    // Index order is the order in which SetUp added the sources.
    EXPECT_EQ(HandleOf(s), src_[i]);
    // The byte is 0 because a looked-up endpoint is not owned by its wrapper. This is what lets
    // Close and the destructor leave the platform's endpoint in place.
    EXPECT_EQ(Byte(s, kOwnsEndpointOffset), 0);
    EXPECT_EQ(Lasterror(s), 0);
    // Up: endpoint → entity → device.
    Obj up = Call(s, "Entity").o;
    EXPECT_EQ(Lasterror(s), 0);
    ASSERT_TRUE(up);
    EXPECT_EQ(up.ClassName(), "MidiEntityVKT");
    EXPECT_EQ(HandleOf(up), entity_);
    // Each lookup makes a new wrapper. Two wrappers for the same entity are compared by Handle,
    // not by object identity.
    EXPECT_NE(up.get(), ent.get());
  }
  Obj d = Call(ent, "GetDestination", {Value(0)}).o;
  ASSERT_TRUE(d);
  EXPECT_EQ(HandleOf(d), dst_);

  Obj back = Call(ent, "Device").o;
  EXPECT_EQ(Lasterror(ent), 0);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.ClassName(), "MidiDeviceVKT");
  EXPECT_EQ(HandleOf(back), HandleOf(dev));
  EXPECT_NE(back.get(), dev.get());

  // Closing or destroying an endpoint from an entity leaves the platform endpoint alone.
  Call(d, "Close");
  EXPECT_EQ(Lasterror(d), 0);
  // Dropping the last script reference runs the endpoint's destructor, so the check below covers
  // both Close and destruction.
  d.reset();
  EXPECT_TRUE(pf::Exists(dst_));

  Obj bare = Wrap("MidiEntityVKT", empty_);
  EXPECT_EQ(Call(bare, "NumberOfSources").i, 0);
  // With no sources, even index 0 is out of range.
  EXPECT_FALSE(Call(bare, "GetSource", {Value(0)}).o);
}

TEST_F(TreeTest, ChildLookupsOutOfRangeGiveNilWithStatusZero) {
  Obj dev = Wrap("MidiDeviceVKT", device_);
  Obj ent = Wrap("MidiEntityVKT", entity_);
  struct Case {
    Obj* self;
    const char* method;
    long long index;
  };
  // Each lookup is tried just below and just past its range. The device has 2 entities, so 2 is
  // the first bad index; the entity has 1 destination, so there it is 1.
  const Case cases[] = {{&dev, "GetEntity", -1},      {&dev, "GetEntity", 2},
                        {&ent, "GetSource", -1},      {&ent, "GetSource", 2},
                        {&ent, "GetDestination", -1}, {&ent, "GetDestination", 1}};
  for (const Case& k : cases) {
    // The marker -5 proves that the call itself writes 0. An index out of range is not an error,
    // unlike a missing Handle, which gives -1.
    H().Set(*k.self, "Lasterror", Value(-5));
    EXPECT_FALSE(Call(*k.self, k.method, {Value(k.index)}).o) << k.method << " " << k.index;
    EXPECT_EQ(Lasterror(*k.self), 0) << k.method << " " << k.index;
  }
}

// Without a Handle every lookup is nil and every count 0, with Lasterror -1.
TEST_F(TreeTest, UnwrappedObjectsAnswerNothing) {
  Obj dev = Make("MidiDeviceVKT");
  Obj ent = Make("MidiEntityVKT");
  Obj ep = Make("MidiEndpointVKT");
  // indexed says whether the method takes an index argument, count whether it answers with an
  // integer instead of an object.
  struct Case {
    Obj* self;
    const char* method;
    bool indexed;
    bool count;
  };
  const Case cases[] = {
      {&dev, "GetEntity", true, false},       {&dev, "NumberOfEntities", false, true},
      {&ent, "GetSource", true, false},       {&ent, "GetDestination", true, false},
      {&ent, "NumberOfSources", false, true}, {&ent, "NumberOfDestinations", false, true},
      {&ent, "Device", false, false},         {&ep, "Entity", false, false}};
  for (const Case& k : cases) {
    std::vector<Value> args;
    if (k.indexed) args.push_back(Value(0));
    Value v = Call(*k.self, k.method, args);
    EXPECT_EQ(Lasterror(*k.self), -1) << k.method;
    if (k.count) {
      EXPECT_EQ(v.i, 0) << k.method;
    } else {
      EXPECT_FALSE(v.o) << k.method;
    }
  }
}

TEST_F(TreeTest, ParentLookupOfAStaleReferenceReportsThePlatformStatus) {
  Obj ent = Wrap("MidiEntityVKT", entity_);
  Obj src = Wrap("MidiEndpointVKT", src_[0]);
  // Removing the device takes its entity and endpoints with it, while the two wrappers keep their
  // old Handles. That makes both of them stale.
  ASSERT_EQ(pf::RemoveObject(device_), 0);
  Pump();
  EXPECT_FALSE(Call(ent, "Device").o);
  // The exact code is left open; what matters is that the status is an error, which the platform
  // reports as a negative number.
  EXPECT_LT(Lasterror(ent), 0);
  EXPECT_FALSE(Call(src, "Entity").o);
  EXPECT_LT(Lasterror(src), 0);
}

}  // namespace
}  // namespace midi_test
