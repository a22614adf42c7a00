// The device tree, walked down and up, and the global source and destination lists.
#include "midi_fixture.h"

using namespace midi_test;

namespace {

// Adds nothing to the shared fixture; the type gives these tests a suite name of their own, and
// they reach the default tree through the inherited setup member.
class MidiTreeTest : public MidiTest {};

// Each parent-child link is read from both ends, so a tree that lists the right children but names
// a wrong parent fails too. The counts come first as ASSERTs, since the index reads after them
// mean little when a count is off.
TEST_F(MidiTreeTest, DefaultSetupWalksBothWays) {
  ASSERT_EQ(MIDIGetNumberOfDevices(), 1u);
  ASSERT_EQ(MIDIGetNumberOfExternalDevices(), 1u);
  EXPECT_EQ(MIDIGetDevice(0), setup.loopbackDevice);
  EXPECT_EQ(MIDIGetExternalDevice(0), setup.externalDevice);
  struct Dev {
    MIDIDeviceRef dev;
    MIDIEntityRef ent;
    MIDIEndpointRef src, dst;
  };
  // Both devices have the same shape, one entity with one source and one destination, so one loop
  // body checks both.
  for (const Dev& d : {Dev{setup.loopbackDevice, setup.loopbackEntity, setup.loopbackSource,
                           setup.loopbackDestination},
                       Dev{setup.externalDevice, setup.externalEntity, setup.externalSource,
                           setup.externalDestination}}) {
    ASSERT_EQ(MIDIDeviceGetNumberOfEntities(d.dev), 1u);
    EXPECT_EQ(MIDIDeviceGetEntity(d.dev, 0), d.ent);
    EXPECT_EQ(MIDIEntityGetNumberOfSources(d.ent), 1u);
    EXPECT_EQ(MIDIEntityGetSource(d.ent, 0), d.src);
    EXPECT_EQ(MIDIEntityGetNumberOfDestinations(d.ent), 1u);
    EXPECT_EQ(MIDIEntityGetDestination(d.ent, 0), d.dst);
    MIDIDeviceRef up = 0;
    EXPECT_EQ(MIDIEntityGetDevice(d.ent, &up), 0);
    EXPECT_EQ(up, d.dev);
    for (MIDIEndpointRef ep : {d.src, d.dst}) {
      MIDIEntityRef e = 0;
      EXPECT_EQ(MIDIEndpointGetEntity(ep, &e), 0);
      EXPECT_EQ(e, d.ent);
    }
  }
  // External devices' endpoints are not among the system's sources and destinations.
  ASSERT_EQ(MIDIGetNumberOfSources(), 1u);
  ASSERT_EQ(MIDIGetNumberOfDestinations(), 1u);
  EXPECT_EQ(MIDIGetSource(0), setup.loopbackSource);
  EXPECT_EQ(MIDIGetDestination(0), setup.loopbackDestination);
}

TEST_F(MidiTreeTest, IndexesOutOfRangeAndWrongKindsGiveNothing) {
  // ItemCount is unsigned, so this is its largest value. A bounds check written as index + 1 <=
  // count would wrap to 0 and let it through, which plain 1 would not reveal.
  const ItemCount huge = static_cast<ItemCount>(-1);  // what a script's -1 becomes
  // The default setup has one device, so 1 is the first index past the end.
  EXPECT_EQ(MIDIGetDevice(1), 0u);
  EXPECT_EQ(MIDIGetDevice(huge), 0u);
  EXPECT_EQ(MIDIGetExternalDevice(1), 0u);
  EXPECT_EQ(MIDIGetSource(huge), 0u);
  EXPECT_EQ(MIDIGetDestination(1), 0u);
  EXPECT_EQ(MIDIDeviceGetEntity(setup.loopbackDevice, 1), 0u);
  EXPECT_EQ(MIDIEntityGetSource(setup.loopbackEntity, huge), 0u);
  EXPECT_EQ(MIDIEntityGetDestination(setup.loopbackEntity, 1), 0u);
  // An entity is not a device, a device is not an entity.
  EXPECT_EQ(MIDIDeviceGetNumberOfEntities(setup.loopbackEntity), 0u);
  // Index 0 would be valid on a real device, so only the wrong kind of object can make this give
  // 0.
  EXPECT_EQ(MIDIDeviceGetEntity(setup.loopbackEntity, 0), 0u);
  EXPECT_EQ(MIDIEntityGetNumberOfSources(setup.loopbackDevice), 0u);
  EXPECT_EQ(MIDIEntityGetNumberOfDestinations(0), 0u);
}

TEST_F(MidiTreeTest, VirtualEndpointsJoinTheListsAndHaveNoEntity) {
  Recorder rec;
  MIDIEndpointRef vs = 0, vd = 0;
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("vs"), &vs), 0);
  ASSERT_EQ(MIDIDestinationCreate(rec.client, CF("vd"), nullptr, nullptr, &vd), 0);
  ASSERT_EQ(MIDIGetNumberOfSources(), 2u);
  EXPECT_EQ(MIDIGetSource(0), setup.loopbackSource);
  EXPECT_EQ(MIDIGetSource(1), vs);
  ASSERT_EQ(MIDIGetNumberOfDestinations(), 2u);
  EXPECT_EQ(MIDIGetDestination(1), vd);
  // Starts at a value that is neither 0 nor a likely answer: reading 0 afterwards proves the call
  // wrote it. Having no entity is reported as success with 0, not as an error.
  MIDIEntityRef e = 99;
  EXPECT_EQ(MIDIEndpointGetEntity(vs, &e), 0);
  EXPECT_EQ(e, 0u);
  // The endpoints are not disposed one by one; ending the client that owns them must take them out
  // of both lists.
  rec.Dispose();
  EXPECT_EQ(MIDIGetNumberOfSources(), 1u);
  EXPECT_EQ(MIDIGetNumberOfDestinations(), 1u);
  EXPECT_FALSE(pf::Exists(vs));
}

TEST_F(MidiTreeTest, BuiltSetupKeepsOrderAndRemovalTakesChildren) {
  pf::ClearSetup();
  EXPECT_EQ(MIDIGetNumberOfDevices(), 0u);
  EXPECT_EQ(MIDIGetNumberOfSources(), 0u);
  MIDIDeviceRef a = pf::AddDevice("A"), b = pf::AddDevice("B");
  MIDIEntityRef a1 = pf::AddEntity(a, "a1"), a2 = pf::AddEntity(a, "a2"),
                b1 = pf::AddEntity(b, "b1");
  MIDIEndpointRef s1 = pf::AddSource(a1, "s1"), s2 = pf::AddSource(a2, "s2"),
                  s3 = pf::AddSource(b1, "s3");
  // A refused add returns 0 and must leave nothing behind, which the source count of 3 below
  // confirms for the second one.
  EXPECT_EQ(pf::AddEntity(a1, "not under an entity"), 0u);
  EXPECT_EQ(pf::AddSource(a, "not under a device"), 0u);
  ASSERT_EQ(MIDIGetNumberOfSources(), 3u);
  EXPECT_EQ(MIDIGetSource(0), s1);
  EXPECT_EQ(MIDIGetSource(1), s2);
  EXPECT_EQ(MIDIGetSource(2), s3);

  // Takes s2 along with its entity, so the sources drop from 3 to 2 while a1 and s1 stay.
  ASSERT_EQ(pf::RemoveObject(a2), 0);
  EXPECT_FALSE(pf::Exists(a2));
  EXPECT_FALSE(pf::Exists(s2));
  EXPECT_EQ(MIDIDeviceGetNumberOfEntities(a), 1u);
  EXPECT_EQ(MIDIGetNumberOfSources(), 2u);
  // Removal reaches two levels down here: a1 and its source s1 go with the device, and B moves
  // from index 1 to 0.
  ASSERT_EQ(pf::RemoveObject(a), 0);
  EXPECT_FALSE(pf::Exists(s1));
  EXPECT_EQ(MIDIGetNumberOfDevices(), 1u);
  EXPECT_EQ(MIDIGetDevice(0), b);
  EXPECT_EQ(pf::RemoveObject(a), kMIDIObjectNotFound);

  Recorder rec;
  EXPECT_EQ(pf::RemoveObject(rec.client), kMIDINotPermitted) << "clients belong to their process";
  rec.Dispose();
}

// The "offline" property as read through the API; -1 when the object has none.
SInt32 Offline(MIDIObjectRef o) {
  // The -1 default keeps "not set" apart from 0, which a device that was unplugged and plugged in
  // again reports.
  SInt32 v = -1;
  return MIDIObjectGetIntegerProperty(o, kMIDIPropertyOffline, &v) == 0 ? v : -1;
}

SInt32 UniqueIDOf(MIDIObjectRef o) {
  SInt32 v = 0;
  EXPECT_EQ(MIDIObjectGetIntegerProperty(o, kMIDIPropertyUniqueID, &v), 0) << o;
  return v;
}

// The result ends with the 0 read past the end, so expected lists end with 0 as well. If the count
// were too low, a real endpoint would stand there instead and the comparison would fail.
std::vector<MIDIEndpointRef> Sources() {
  std::vector<MIDIEndpointRef> v;
  for (ItemCount i = 0; i < MIDIGetNumberOfSources(); ++i) v.push_back(MIDIGetSource(i));
  v.push_back(MIDIGetSource(v.size()));  // one past the end: nothing
  return v;
}

std::vector<MIDIEndpointRef> Destinations() {
  std::vector<MIDIEndpointRef> v;
  for (ItemCount i = 0; i < MIDIGetNumberOfDestinations(); ++i) v.push_back(MIDIGetDestination(i));
  v.push_back(MIDIGetDestination(v.size()));
  return v;
}

// An unplugged device stays in the setup with the same objects and unique IDs; only the system's
// source and destination lists leave its endpoints out, so the indexes after them shift.
TEST_F(MidiTreeTest, AnUnpluggedDeviceStaysButLeavesTheSystemLists) {
  Recorder rec;
  MIDIEndpointRef vs = 0;
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("vs"), &vs), 0);
  MIDIDeviceRef b = pf::AddDevice("B");
  MIDIEntityRef b1 = pf::AddEntity(b, "b1");
  MIDIEndpointRef bs = pf::AddSource(b1, "bs"), bd = pf::AddDestination(b1, "bd");
  const MIDIObjectRef tree[] = {setup.loopbackDevice, setup.loopbackEntity, setup.loopbackSource,
                                setup.loopbackDestination};
  // Taken before the device is unplugged and compared by position with tree after each change.
  std::vector<SInt32> ids;
  for (MIDIObjectRef o : tree) ids.push_back(UniqueIDOf(o));
  // vs was created before bs yet comes after it: endpoints of devices are listed ahead of virtual
  // ones, whatever the order of creation.
  const auto all = std::vector<MIDIEndpointRef>{setup.loopbackSource, bs, vs, 0};
  ASSERT_EQ(Sources(), all);

  ASSERT_EQ(pf::UnplugDevice(setup.loopbackDevice), 0);
  // With the loopback source left out, bs moves from index 1 to 0 and vs from 2 to 1.
  EXPECT_EQ(Sources(), (std::vector<MIDIEndpointRef>{bs, vs, 0}));
  EXPECT_EQ(Destinations(), (std::vector<MIDIEndpointRef>{bd, 0}));
  ASSERT_EQ(MIDIGetNumberOfDevices(), 2u);
  EXPECT_EQ(MIDIGetDevice(0), setup.loopbackDevice) << "the device list keeps offline devices";
  EXPECT_EQ(MIDIDeviceGetEntity(setup.loopbackDevice, 0), setup.loopbackEntity);
  EXPECT_EQ(MIDIEntityGetSource(setup.loopbackEntity, 0), setup.loopbackSource);
  EXPECT_EQ(MIDIEntityGetDestination(setup.loopbackEntity, 0), setup.loopbackDestination);
  // Unplugging names only the device; its entity and endpoints must report the state too, and each
  // must still be found by its old unique ID.
  for (size_t i = 0; i < std::size(tree); ++i) {
    EXPECT_EQ(Offline(tree[i]), 1) << "inherited from the device, " << i;
    EXPECT_EQ(UniqueIDOf(tree[i]), ids[i]) << i;
    MIDIObjectRef found = 0;
    MIDIObjectType type;
    EXPECT_EQ(MIDIObjectFindByUniqueID(ids[i], &found, &type), 0) << i;
    EXPECT_EQ(found, tree[i]) << i;
  }
  EXPECT_EQ(Offline(bs), -1) << "another device is not touched";

  ASSERT_EQ(pf::PlugInDevice(setup.loopbackDevice), 0);
  EXPECT_EQ(Sources(), all) << "back in its place";
  EXPECT_EQ(Destinations(), (std::vector<MIDIEndpointRef>{setup.loopbackDestination, bd, 0}));
  for (size_t i = 0; i < std::size(tree); ++i) {
    // 0 and not -1: plugging in leaves the property readable instead of taking it away.
    EXPECT_EQ(Offline(tree[i]), 0) << i;
    EXPECT_EQ(UniqueIDOf(tree[i]), ids[i]) << i;
  }
  // An external device's endpoints are never in the lists; unplugging one changes only the
  // property.
  ASSERT_EQ(pf::UnplugDevice(setup.externalDevice), 0);
  EXPECT_EQ(Offline(setup.externalSource), 1);
  EXPECT_EQ(Sources(), all);
  rec.Dispose();
}

// Every client hears the property change of "offline" on the device, then "setup changed";
// nothing is removed or added. A device already in the state asked for tells nothing.
TEST_F(MidiTreeTest, UnpluggingAndPluggingInTellEveryClient) {
  Recorder a, b;
  // Delivers whatever is already queued so that it can be thrown away; otherwise the first step
  // would count messages it did not cause.
  pf::RunMainQueue();
  a.seen.clear();
  b.seen.clear();
  // Compared as a whole list, so an extra message, a missing one or the reverse order fails.
  const std::vector<SInt32> told{kMIDIMsgPropertyChanged, kMIDIMsgSetupChanged};
  struct Step {
    const char* what;
    OSStatus (*call)(MIDIDeviceRef);
    std::vector<SInt32> ids;
  };
  // The order matters: each step starts from the state the one before left, so the second of each
  // pair asks for what already holds. The last two leave the device plugged in.
  const Step steps[] = {
      {"unplugged", pf::UnplugDevice, told},
      {"unplugged again", pf::UnplugDevice, {}},
      {"plugged in", pf::PlugInDevice, told},
      {"plugged in again", pf::PlugInDevice, {}},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(k.what);
    ASSERT_EQ(k.call(setup.loopbackDevice), 0);
    pf::RunMainQueue();
    for (Recorder* r : {&a, &b}) {
      EXPECT_EQ(r->Ids(), k.ids);
      // The property change comes first in told, so it is the first entry seen. The repeated steps
      // expect no messages and have no entry to look into.
      if (!k.ids.empty()) {
        EXPECT_EQ(r->seen[0].a, setup.loopbackDevice);
        EXPECT_EQ(r->seen[0].aType, kMIDIObjectType_Device);
        EXPECT_EQ(r->seen[0].property, "offline");
      }
      r->seen.clear();
    }
  }
  // Only devices are unplugged.
  struct Bad {
    MIDIObjectRef ref;
    OSStatus status;
  };
  // A reference that names no object is "not found"; one that names an object of another kind is
  // "not permitted". Both calls must answer alike.
  for (const Bad& k :
       {Bad{0, kMIDIObjectNotFound}, Bad{0x7FFFFFF0, kMIDIObjectNotFound},
        Bad{setup.loopbackEntity, kMIDINotPermitted}, Bad{setup.loopbackSource, kMIDINotPermitted},
        Bad{a.client, kMIDINotPermitted}}) {
    EXPECT_EQ(pf::UnplugDevice(k.ref), k.status) << k.ref;
    EXPECT_EQ(pf::PlugInDevice(k.ref), k.status) << k.ref;
  }
  // Messages arrive only when the queue runs, so without this the empty list would not prove that
  // refused calls tell nothing.
  pf::RunMainQueue();
  EXPECT_TRUE(a.seen.empty());
  a.Dispose();
  b.Dispose();
}

TEST_F(MidiTreeTest, AConnectionToARemovedSourceIsGone) {
  Recorder rec;
  MIDIPortRef in = 0;
  // No MIDI is sent in this test, so the port gets no read procedure.
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), nullptr, nullptr, &in), 0);
  ASSERT_EQ(MIDIPortConnectSource(in, setup.loopbackSource, nullptr), 0);
  // Removes the device, not the source itself, so the connection must end through the removal of a
  // child.
  ASSERT_EQ(pf::RemoveObject(setup.loopbackDevice), 0);
  EXPECT_EQ(MIDIPortDisconnectSource(in, setup.loopbackSource), kMIDIUnknownEndpoint);
  rec.Dispose();
}

}  // namespace
