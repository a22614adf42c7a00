// Notifications reach clients through the main queue, only live ones, and not the client that
// made the change.
#include "midi_fixture.h"

using namespace midi_test;

namespace {

// Changes to the MIDI setup are queued as notifications on the main queue, and the tests run that
// queue by hand to see what each client is told. A Recorder is one client together with the
// records it received. The usual course is to make a change, run the main queue, compare the
// identifiers in order and then look at the fields. Records left over from preparing a test have
// to be delivered and cleared before the change that matters.
class MidiNotifyTest : public MidiTest {};

TEST_F(MidiNotifyTest, AddAndRemoveOfVirtualEndpointsReachOnlyTheOtherClients) {
  Recorder a("a"), b("b");
  MIDIEndpointRef src = 0;
  ASSERT_EQ(MIDISourceCreate(a.client, CF("vs"), &src), 0);
  EXPECT_TRUE(b.seen.empty()) << "nothing is delivered inside the call";
  pf::RunMainQueue();
  // One change gives two records: the specific one first, then the general one saying that the
  // setup changed.
  ASSERT_EQ(b.Ids(), (std::vector<SInt32>{kMIDIMsgObjectAdded, kMIDIMsgSetupChanged}));
  const Seen& added = b.seen[0];
  EXPECT_TRUE(added.onMainThread);
  EXPECT_EQ(added.size, sizeof(MIDIObjectAddRemoveNotification));
  // A virtual endpoint belongs to no entity, so its parent is 0 with the type for other objects.
  EXPECT_EQ(added.a, 0u);
  EXPECT_EQ(added.aType, kMIDIObjectType_Other);
  EXPECT_EQ(added.child, src);
  EXPECT_EQ(added.childType, kMIDIObjectType_Source);
  EXPECT_EQ(b.seen[1].size, sizeof(MIDINotification));
  EXPECT_TRUE(a.seen.empty()) << "the creating client is not told";

  // Also ends the use of the reference to the first record taken above, since clearing destroys
  // what it refers to.
  b.seen.clear();
  ASSERT_EQ(MIDIEndpointDispose(src), 0);
  pf::RunMainQueue();
  ASSERT_EQ(b.Ids(), (std::vector<SInt32>{kMIDIMsgObjectRemoved, kMIDIMsgSetupChanged}));
  EXPECT_EQ(b.seen[0].child, src);
  EXPECT_EQ(b.seen[0].childType, kMIDIObjectType_Source);
  EXPECT_TRUE(a.seen.empty());
  a.Dispose();
  b.Dispose();
}

TEST_F(MidiNotifyTest, ControlApiChangesReachEveryClientWithParents) {
  Recorder a;
  // These calls come from outside any client, so there is no originator to leave out. Each one
  // queues two records, and four calls give the eight rows below.
  MIDIDeviceRef dev = pf::AddDevice("New");
  MIDIEntityRef ent = pf::AddEntity(dev, "E");
  MIDIEndpointRef dst = pf::AddDestination(ent, "D");
  MIDIDeviceRef ext = pf::AddDevice("Ext", true);
  pf::RunMainQueue();
  struct Want {
    // The general setup record carries no object, so its rows expect 0 in the remaining fields.
    SInt32 id;
    MIDIObjectRef parent;
    SInt32 parentType;
    MIDIObjectRef child;
    SInt32 childType;
  };
  const std::vector<Want> want = {
      {kMIDIMsgObjectAdded, 0, kMIDIObjectType_Other, dev, kMIDIObjectType_Device},
      {kMIDIMsgSetupChanged, 0, 0, 0, 0},
      {kMIDIMsgObjectAdded, dev, kMIDIObjectType_Device, ent, kMIDIObjectType_Entity},
      {kMIDIMsgSetupChanged, 0, 0, 0, 0},
      {kMIDIMsgObjectAdded, ent, kMIDIObjectType_Entity, dst, kMIDIObjectType_Destination},
      {kMIDIMsgSetupChanged, 0, 0, 0, 0},
      {kMIDIMsgObjectAdded, 0, kMIDIObjectType_Other, ext, kMIDIObjectType_ExternalDevice},
      {kMIDIMsgSetupChanged, 0, 0, 0, 0},
  };
  ASSERT_EQ(a.seen.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(a.seen[i].id, want[i].id) << i;
    EXPECT_EQ(a.seen[i].a, want[i].parent) << i;
    EXPECT_EQ(a.seen[i].aType, want[i].parentType) << i;
    EXPECT_EQ(a.seen[i].child, want[i].child) << i;
    EXPECT_EQ(a.seen[i].childType, want[i].childType) << i;
  }
  a.seen.clear();
  // The entity still holds the destination added above. Its removal is reported for the entity
  // alone, with the device as parent, and the destination gets no record of its own.
  ASSERT_EQ(pf::RemoveObject(ent), 0);
  pf::RunMainQueue();
  ASSERT_EQ(a.Ids(), (std::vector<SInt32>{kMIDIMsgObjectRemoved, kMIDIMsgSetupChanged}))
      << "one removal for the entity and what it holds";
  EXPECT_EQ(a.seen[0].a, dev);
  EXPECT_EQ(a.seen[0].child, ent);
  EXPECT_EQ(a.seen[0].childType, kMIDIObjectType_Entity);
  a.Dispose();
}

TEST_F(MidiNotifyTest, PropertyChangeNamesThePropertyWithAStringReleasedAfterTheCallback) {
  Recorder a("a"), b("b");
  MIDIEndpointRef v = 0;
  ASSERT_EQ(MIDIDestinationCreate(a.client, CF("v"), nullptr, nullptr, &v), 0);
  pf::RunMainQueue();
  a.seen.clear();
  b.seen.clear();
  // Counted after the creation records have been delivered and cleared, so that a difference later
  // can come only from the three changes below.
  const long before = pf::LiveCFObjects();
  ASSERT_EQ(MIDIObjectSetIntegerProperty(v, kMIDIPropertyPrivate, 1), 0);
  ASSERT_EQ(pf::SetStringProperty(setup.loopbackDevice, "model", "Renamed"), 0);
  ASSERT_EQ(pf::RemoveProperty(setup.loopbackDevice, "model"), 0);
  pf::RunMainQueue();
  // Each property record carries a string for the name. Had one not been released after its
  // callback, the count would be higher than before.
  EXPECT_EQ(pf::LiveCFObjects(), before) << "the names handed out were released";
  // The owner of the virtual destination made the first change: only b hears of it.
  ASSERT_EQ(b.Ids(), (std::vector<SInt32>{kMIDIMsgPropertyChanged, kMIDIMsgPropertyChanged,
                                          kMIDIMsgPropertyChanged}));
  // Client a made the first change itself and misses that record. The two changes to the loopback
  // device came from no client, so both a and b get them.
  ASSERT_EQ(a.Ids(), (std::vector<SInt32>{kMIDIMsgPropertyChanged, kMIDIMsgPropertyChanged}));
  EXPECT_EQ(b.seen[0].a, v);
  EXPECT_EQ(b.seen[0].aType, kMIDIObjectType_Destination);
  EXPECT_EQ(b.seen[0].property, "private");
  // Taken during the callback. A count of 1 means that a client wanting to keep the name must
  // retain it, because it goes away once the callback returns.
  EXPECT_EQ(b.seen[0].propertyRetainCount, 1) << "the platform's only reference";
  EXPECT_EQ(b.seen[1].a, setup.loopbackDevice);
  EXPECT_EQ(b.seen[1].property, "model");
  EXPECT_EQ(b.seen[2].property, "model");
  EXPECT_EQ(b.seen[1].size, sizeof(MIDIObjectPropertyChangeNotification));
  a.Dispose();
  b.Dispose();
}

TEST_F(MidiNotifyTest, UnitsForADisposedClientAreDropped) {
  Recorder a, b;
  // The change is made while both clients exist, so a record for b is already waiting when b is
  // disposed.
  ASSERT_EQ(pf::SetProperty(setup.loopbackSource, "offline", 1), 0);
  // The reference is saved before the dispose, for the check at the end that the client no longer
  // exists.
  MIDIClientRef gone = b.client;
  b.Dispose();
  // Disposing does not take the waiting units out of the queue. They are dropped when their turn
  // comes, which is why the queue is not empty here.
  EXPECT_GT(pf::PendingMainQueue(), 0u);
  pf::RunMainQueue();
  EXPECT_EQ(a.Ids(), (std::vector<SInt32>{kMIDIMsgPropertyChanged}));
  EXPECT_TRUE(b.seen.empty());
  EXPECT_FALSE(pf::Exists(gone));
  a.Dispose();
}

TEST_F(MidiNotifyTest, ANotifyProcMayDisposeAnotherClient) {
  Recorder a, b;
  a.onNotify = [&](const MIDINotification*) {
    // The check keeps a later notification from disposing b a second time.
    if (b.client) b.Dispose();
  };
  ASSERT_EQ(MIDIRestart(), 0);
  pf::RunMainQueue();
  EXPECT_EQ(a.Ids(), (std::vector<SInt32>{kMIDIMsgSetupChanged}));
  EXPECT_TRUE(b.seen.empty()) << "b was disposed before its unit ran";
  a.Dispose();
}

TEST_F(MidiNotifyTest, PostedRecordsAreCopiedToEveryClient) {
  Recorder a, b;
  MIDIIOErrorNotification err{kMIDIMsgIOError, sizeof(MIDIIOErrorNotification),
                              setup.loopbackDevice, -42};
  // The cast works because the records share the same beginning, an identifier and a size. The
  // size tells how much has to be copied.
  pf::PostNotification(reinterpret_cast<const MIDINotification*>(&err));
  err.errorCode = 0;  // the platform has its own copy
  // 99 is not a named identifier, but the enumeration has a fixed underlying type, so the cast is
  // valid. Unknown records must be passed on and not filtered out.
  MIDINotification odd{static_cast<MIDINotificationMessageID>(99), sizeof(MIDINotification)};
  pf::PostNotification(&odd);
  CFStringRef name = CFStringCreateWithCString(nullptr, "custom", kCFStringEncodingUTF8);
  MIDIObjectPropertyChangeNotification pc{kMIDIMsgPropertyChanged,
                                          sizeof(MIDIObjectPropertyChangeNotification),
                                          setup.loopbackSource, kMIDIObjectType_Source, name};
  pf::PostNotification(reinterpret_cast<const MIDINotification*>(&pc));
  // The test gives up its own reference before the queue runs, so copying the record's bytes is
  // not enough: the string has to be retained as well.
  CFRelease(name);  // kept alive by the platform until delivered
  pf::RunMainQueue();
  for (Recorder* r : {&a, &b}) {
    ASSERT_EQ(r->Ids(), (std::vector<SInt32>{kMIDIMsgIOError, 99, kMIDIMsgPropertyChanged}));
    EXPECT_EQ(r->seen[0].a, setup.loopbackDevice);
    // An I/O error record has a device and an error code where others have an object and its type,
    // so the recorder shows -42 in the type field.
    EXPECT_EQ(r->seen[0].aType, -42);
    EXPECT_EQ(r->seen[2].property, "custom");
  }
  a.Dispose();
  b.Dispose();
}

TEST_F(MidiNotifyTest, DisposingAClientEndsItsPortsAndEndpointsAndTellsTheOthers) {
  Recorder a("a"), b("b");
  MIDIPortRef in = 0, out = 0;
  MIDIEndpointRef vs = 0, vd = 0;
  ASSERT_EQ(MIDIInputPortCreate(a.client, CF("in"), nullptr, nullptr, &in), 0);
  ASSERT_EQ(MIDIOutputPortCreate(a.client, CF("out"), &out), 0);
  ASSERT_EQ(MIDISourceCreate(a.client, CF("vs"), &vs), 0);
  ASSERT_EQ(MIDIDestinationCreate(a.client, CF("vd"), nullptr, nullptr, &vd), 0);
  MIDIPortRef bin = 0;
  ASSERT_EQ(MIDIInputPortCreate(b.client, CF("bin"), nullptr, nullptr, &bin), 0);
  ASSERT_EQ(MIDIPortConnectSource(bin, vs, nullptr), 0);
  // Two clients, the four objects of a and the one input port of b make 7.
  EXPECT_EQ(pf::LiveClientObjects(), 7u);
  pf::RunMainQueue();
  b.seen.clear();
  a.Dispose();
  for (MIDIObjectRef r : {in, out, vs, vd}) EXPECT_FALSE(pf::Exists(r));
  // What is left is b and its port. The port outlives the source it was connected to.
  EXPECT_EQ(pf::LiveClientObjectList(), (std::vector<MIDIObjectRef>{b.client, bin}));
  // The status speaks of an unknown endpoint and not of a missing connection, because the source
  // itself no longer exists.
  EXPECT_EQ(MIDIPortDisconnectSource(bin, vs), kMIDIUnknownEndpoint);
  pf::RunMainQueue();
  // Two endpoints went away but the general record comes once, after both removals. The ports of a
  // are private to it and are not reported.
  ASSERT_EQ(b.Ids(), (std::vector<SInt32>{kMIDIMsgObjectRemoved, kMIDIMsgObjectRemoved,
                                          kMIDIMsgSetupChanged}));
  EXPECT_EQ(b.seen[0].child, vs);
  EXPECT_EQ(b.seen[1].child, vd);
  EXPECT_TRUE(a.seen.empty());
  b.Dispose();
}

TEST_F(MidiNotifyTest, ResetEndsWhatTestsLeftBehind) {
  MIDIClientRef c = 0;
  // Made with the plain call and not through a Recorder, so that nothing but the reset cleans it
  // up.
  ASSERT_EQ(MIDIClientCreate(CF("leaky"), nullptr, nullptr, &c), 0);
  MIDIEndpointRef v = 0;
  ASSERT_EQ(MIDISourceCreate(c, nullptr, &v), 0);
  // The client and its virtual source. A source may be created without a name.
  EXPECT_EQ(pf::LiveClientObjects(), 2u);
  pf::ResetMidi();
  EXPECT_EQ(pf::LiveClientObjects(), 0u);
  EXPECT_FALSE(pf::Exists(c));
  EXPECT_EQ(MIDIGetNumberOfDevices(), 1u);
  // The reset builds new objects with new references, so the fixture's copy of the setup is out of
  // date from here on and serves just for comparison.
  EXPECT_NE(pf::Default().loopbackSource, setup.loopbackSource) << "a fresh setup";
}

}  // namespace
