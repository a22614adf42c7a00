// Unique IDs, typed properties with inheritance and derived display names, property lists.
#include <cstdio>
#include <set>

#include "midi_fixture.h"

using namespace midi_test;

namespace {

// Checks object IDs, typed property storage and property lookup against the objects the fixture
// provides in setup and against ones the tests make themselves. Values are written and read
// through the public MIDIObject calls, and in places through the pf control calls, so the tests
// also show that both routes reach the same store. Uid and StringProp do the repeated reads;
// StringProp also checks that the caller gets exactly one reference and gives it back. Tests that
// need client-made objects create a Recorder for its client and dispose it at the end.
class MidiPropertiesTest : public MidiTest {};

// EXPECT_EQ records a failed read but does not stop the test, so the caller carries on with
// whatever id holds, which is 0 if the getter wrote nothing.
SInt32 Uid(MIDIObjectRef o) {
  SInt32 id = 0;
  EXPECT_EQ(MIDIObjectGetIntegerProperty(o, kMIDIPropertyUniqueID, &id), 0);
  return id;
}

// A failure comes back as the status in angle brackets, for example "<-50>", so a comparison with
// an expected text fails and shows the code. A caller that expects the failure passes status and
// reads it there.
std::string StringProp(MIDIObjectRef o, CFStringRef key, OSStatus* status = nullptr) {
  CFStringRef s = nullptr;
  OSStatus st = MIDIObjectGetStringProperty(o, key, &s);
  if (status) *status = st;
  if (st != 0) return "<" + std::to_string(st) + ">";
  std::string out = Str(s);
  EXPECT_EQ(CFGetRetainCount(s), 1) << "a getter hands out one reference";
  CFRelease(s);
  return out;
}

// Devices, entities and endpoints are found by their IDs, with their types; clients and ports
// have IDs too, but are not found by them.
TEST_F(MidiPropertiesTest, EveryObjectHasAUniqueNonZeroIdFoundWithItsType) {
  Recorder rec;
  MIDIPortRef port = 0;
  MIDIEndpointRef vsrc = 0;
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("p"), &port), 0);
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("v"), &vsrc), 0);
  struct Row {
    MIDIObjectRef ref;
    MIDIObjectType type;
    bool found = true;
  };
  const std::vector<Row> rows = {
      {setup.loopbackDevice, kMIDIObjectType_Device},
      {setup.loopbackEntity, kMIDIObjectType_Entity},
      {setup.loopbackSource, kMIDIObjectType_Source},
      {setup.loopbackDestination, kMIDIObjectType_Destination},
      {setup.externalDevice, kMIDIObjectType_ExternalDevice},
      {setup.externalEntity, kMIDIObjectType_ExternalEntity},
      {setup.externalSource, kMIDIObjectType_ExternalSource},
      {setup.externalDestination, kMIDIObjectType_ExternalDestination},
      {vsrc, kMIDIObjectType_Source},
      {rec.client, kMIDIObjectType_Other, false},
      {port, kMIDIObjectType_Other, false},
  };
  // Sets drop duplicates, so comparing their sizes with the row count after the loop proves that
  // the 11 IDs and the 11 references all differ.
  std::set<SInt32> ids;
  std::set<MIDIObjectRef> refs;
  for (const auto& r : rows) {
    EXPECT_NE(r.ref, 0u);
    refs.insert(r.ref);
    SInt32 id = Uid(r.ref);
    EXPECT_NE(id, kMIDIInvalidUniqueID);
    ids.insert(id);
    MIDIObjectRef found = 0;
    // 99 is none of the object types, so a lookup that succeeds without writing the type fails the
    // comparison below.
    auto type = static_cast<MIDIObjectType>(99);
    EXPECT_EQ(MIDIObjectFindByUniqueID(id, &found, &type), r.found ? 0 : kMIDIObjectNotFound);
    EXPECT_EQ(found, r.found ? r.ref : 0u);
    if (r.found) {
      EXPECT_EQ(type, r.type);
    }
    // Unlike the lookup, this applies to the client and the port too: they report the type Other
    // although their IDs find nothing.
    EXPECT_EQ(pf::TypeOf(r.ref), r.type);
  }
  EXPECT_EQ(ids.size(), rows.size());
  EXPECT_EQ(refs.size(), rows.size());

  // A disposed object's ID finds nothing, and its reference is not handed out again soon.
  SInt32 gone = Uid(vsrc);
  ASSERT_EQ(MIDIEndpointDispose(vsrc), 0);
  // Starts non-zero so that the 0 expected below shows the failed lookup cleared it.
  MIDIObjectRef found = 1;
  EXPECT_EQ(MIDIObjectFindByUniqueID(gone, &found, nullptr), kMIDIObjectNotFound);
  EXPECT_EQ(found, 0u);
  MIDIEndpointRef again = 0;
  // Same client and same name as the disposed source, so a reference or ID derived from those
  // alone would come out as a repeat.
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("v"), &again), 0);
  EXPECT_NE(again, vsrc);
  EXPECT_NE(Uid(again), gone);
  rec.Dispose();
}

// What a client makes gets new unique IDs in every process, unless a test fixes the seed; the
// devices of one setup keep theirs from run to run.
TEST_F(MidiPropertiesTest, UniqueIdsOfWhatClientsMakeDifferFromRunToRun) {
  struct Ids {
    long source = 0, device = 0;
  };
  // The probe's path is quoted for the shell, while args follows outside the quotes; that is why
  // the seed is written " 7" with its leading space. The probe must print the source's ID first
  // and the device's second.
  auto run = [](const std::string& args) {
    Ids ids;
    FILE* p = popen(("'" UID_PROBE "'" + args).c_str(), "r");
    EXPECT_NE(p, nullptr);
    // The lambda returns a value, so it cannot use ASSERT; this explicit return keeps fscanf and
    // pclose away from a null stream.
    if (!p) return ids;
    EXPECT_EQ(std::fscanf(p, "%ld %ld", &ids.source, &ids.device), 2);
    EXPECT_EQ(pclose(p), 0);
    return ids;
  };
  struct Case {
    const char* what;
    std::string args;
    bool sameSource;
  };
  const Case cases[] = {{"two runs", "", false}, {"two runs with one seed", " 7", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ids a = run(c.args), b = run(c.args);
    // Without this, two runs that both left 0 would pass as equal in the seeded case.
    EXPECT_NE(a.source, 0);
    EXPECT_EQ(a.source == b.source, c.sameSource);
    EXPECT_EQ(a.device, b.device);
  }
}

TEST_F(MidiPropertiesTest, UniqueIdIsSettableButStaysUnique) {
  const MIDIEndpointRef src = setup.loopbackSource;
  const SInt32 taken = Uid(setup.externalDevice);
  EXPECT_EQ(MIDIObjectSetIntegerProperty(src, kMIDIPropertyUniqueID, taken), kMIDIIDNotUnique);
  EXPECT_EQ(MIDIObjectSetIntegerProperty(src, kMIDIPropertyUniqueID, 0), kMIDIIDNotUnique);
  // The control call is held to the same uniqueness rule as the public setter.
  EXPECT_EQ(pf::SetProperty(src, "uniqueID", taken), kMIDIIDNotUnique);
  EXPECT_EQ(MIDIObjectRemoveProperty(src, kMIDIPropertyUniqueID), kMIDINotPermitted);
  // Needed twice below: first as an ID that must no longer be found, then as a free one for the
  // destination to take.
  const SInt32 old = Uid(src);
  ASSERT_EQ(MIDIObjectSetIntegerProperty(src, kMIDIPropertyUniqueID, 12345), 0);
  EXPECT_EQ(Uid(src), 12345);
  MIDIObjectRef found = 0;
  EXPECT_EQ(MIDIObjectFindByUniqueID(12345, &found, nullptr), 0);
  EXPECT_EQ(found, src);
  EXPECT_EQ(MIDIObjectFindByUniqueID(old, &found, nullptr), kMIDIObjectNotFound);
  // Setting an object's own ID again is no clash; the freed old ID can be taken by another.
  EXPECT_EQ(MIDIObjectSetIntegerProperty(src, kMIDIPropertyUniqueID, 12345), 0);
  EXPECT_EQ(MIDIObjectSetIntegerProperty(setup.loopbackDestination, kMIDIPropertyUniqueID, old), 0);
}

TEST_F(MidiPropertiesTest, TypedPropertiesSetGetAndRemove) {
  const MIDIObjectRef obj = setup.loopbackEntity;
  CF key("custom");
  // integer
  ASSERT_EQ(MIDIObjectSetIntegerProperty(obj, key, -7), 0);
  SInt32 i = 0;
  EXPECT_EQ(MIDIObjectGetIntegerProperty(obj, key, &i), 0);
  EXPECT_EQ(i, -7);
  // replaced by a string: the type follows the last set
  ASSERT_EQ(MIDIObjectSetStringProperty(obj, key, CF("text \xC3\xA9")), 0);
  EXPECT_EQ(MIDIObjectGetIntegerProperty(obj, key, &i), kMIDIWrongPropertyType);
  // C3 A9 is é in UTF-8, so the round trip covers a character outside ASCII.
  EXPECT_EQ(StringProp(obj, key), "text \xC3\xA9");
  // data
  const UInt8 bytes[] = {1, 2, 0, 255};
  // The zero byte in the middle matters: a store that treated the data as a C string would keep 2
  // bytes, not 4.
  CFDataRef data = CFDataCreate(nullptr, bytes, sizeof bytes);
  ASSERT_EQ(MIDIObjectSetDataProperty(obj, key, data), 0);
  // Released before the read, so the value must survive without the caller's reference.
  CFRelease(data);
  CFDataRef got = nullptr;
  ASSERT_EQ(MIDIObjectGetDataProperty(obj, key, &got), 0);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(CFDataGetLength(got), 4);
  EXPECT_EQ(CFDataGetBytePtr(got)[3], 255);
  EXPECT_EQ(CFGetRetainCount(got), 1);
  CFRelease(got);
  // dictionary: the store keeps a snapshot, and every read is a new dictionary of the reader's
  // own (a missing or extra release shows in the object count)
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(dict, CF("k").ref, kCFBooleanTrue);
  ASSERT_EQ(MIDIObjectSetDictionaryProperty(obj, kMIDIPropertyNameConfiguration, dict), 0);
  // Changed while the caller still holds the dictionary: a store that had merely retained it would
  // report 2 entries below instead of 1.
  CFDictionarySetValue(dict, CF("later").ref, kCFBooleanFalse);
  CFRelease(dict);
  CFDictionaryRef d = nullptr;
  // The second read shows that releasing the first result took nothing from the stored value.
  for (int read = 0; read < 2; ++read) {
    const long before = pf::LiveCFObjects();
    ASSERT_EQ(MIDIObjectGetDictionaryProperty(obj, kMIDIPropertyNameConfiguration, &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pf::LiveCFObjects(), before + 1);
    EXPECT_EQ(CFGetRetainCount(d), 1);
    EXPECT_EQ(CFDictionaryGetCount(d), 1) << "a change after the set is not the property's";
    EXPECT_EQ(CFDictionaryGetValue(d, CF("k").ref), kCFBooleanTrue);
    CFRelease(d);
    EXPECT_EQ(pf::LiveCFObjects(), before);
  }
  // removal
  EXPECT_EQ(MIDIObjectRemoveProperty(obj, kMIDIPropertyNameConfiguration), 0);
  EXPECT_EQ(MIDIObjectGetDictionaryProperty(obj, kMIDIPropertyNameConfiguration, &d),
            kMIDIUnknownProperty);
  // d still held the pointer released in the loop's last pass, so null here means the failed
  // getter overwrote it.
  EXPECT_EQ(d, nullptr);
  // The key went from integer to string to data, yet one removal clears it; the next finds no
  // older value underneath.
  EXPECT_EQ(MIDIObjectRemoveProperty(obj, key), 0);
  EXPECT_EQ(MIDIObjectRemoveProperty(obj, key), kMIDIUnknownProperty);
  // the control API reads the object's own values
  pf::PropertyValue v;
  ASSERT_EQ(pf::SetDataProperty(obj, "blob", {9, 8}), 0);
  ASSERT_EQ(pf::GetProperty(obj, "blob", &v), 0);
  EXPECT_EQ(v.kind, pf::PropertyValue::Data);
  EXPECT_EQ(v.d, (std::vector<UInt8>{9, 8}));
  EXPECT_EQ(pf::GetProperty(obj, "nothing", &v), kMIDIUnknownProperty);
}

TEST_F(MidiPropertiesTest, EndpointsAndEntitiesInheritFromTheirParents) {
  const MIDIEndpointRef src = setup.loopbackSource;
  EXPECT_EQ(StringProp(src, kMIDIPropertyManufacturer), "Stand-in Systems");
  EXPECT_EQ(StringProp(setup.loopbackEntity, kMIDIPropertyModel), "Loopback Bus");
  // The entity's own value is nearer than the device's.
  ASSERT_EQ(pf::SetStringProperty(setup.loopbackEntity, "manufacturer", "Entity Maker"), 0);
  // The search goes from source to entity to device and stops at the first value, so the device's
  // manufacturer is now hidden.
  EXPECT_EQ(StringProp(src, kMIDIPropertyManufacturer), "Entity Maker");
  ASSERT_EQ(pf::SetProperty(setup.externalDevice, "offline", 1), 0);
  SInt32 offline = 0;
  // An integer is inherited like a string, here across two levels: the value set on the device is
  // read from an endpoint of its entity.
  EXPECT_EQ(MIDIObjectGetIntegerProperty(setup.externalDestination, kMIDIPropertyOffline, &offline),
            0);
  EXPECT_EQ(offline, 1);
  // Names and unique IDs are the object's own.
  EXPECT_EQ(StringProp(src, kMIDIPropertyName), "Bus 1");
  EXPECT_NE(Uid(src), Uid(setup.loopbackDevice));
  // A virtual endpoint has no parent to inherit from; the property list shows only own values.
  Recorder rec;
  MIDIEndpointRef v = 0;
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("Virtual"), &v), 0);
  OSStatus st = 0;
  // The returned text is dropped on purpose; only the status matters.
  StringProp(v, kMIDIPropertyManufacturer, &st);
  EXPECT_EQ(st, kMIDIUnknownProperty);
  CFPropertyListRef pl = nullptr;
  ASSERT_EQ(MIDIObjectGetProperties(src, &pl, false), 0);
  // The getter above found "Entity Maker" through this same source, so its absence here shows that
  // the list leaves inherited values out.
  EXPECT_FALSE(
      CFDictionaryContainsKey(static_cast<CFDictionaryRef>(pl), kMIDIPropertyManufacturer));
  CFRelease(pl);
  rec.Dispose();
}

// An endpoint's display name combines its device's name and its own; every other object's is its
// name.
TEST_F(MidiPropertiesTest, DisplayNameIsDerivedUnlessSet) {
  MIDIDeviceRef dev = pf::AddDevice("Keys");
  MIDIEntityRef ent = pf::AddEntity(dev, "Main");
  // Named like its device, to show that the derived name is then not doubled to "Keys Keys".
  MIDIEndpointRef same = pf::AddSource(ent, "Keys");
  MIDIEndpointRef other = pf::AddDestination(ent, "Out 2");
  Recorder rec;
  MIDIEndpointRef v = 0;
  ASSERT_EQ(MIDIDestinationCreate(rec.client, CF("Virt"), nullptr, nullptr, &v), 0);
  struct Row {
    MIDIObjectRef obj;
    const char* expected;
  };
  // Only a whole match of the two names is collapsed: "Loopback Bus" and "Bus 1" share a word but
  // still give "Loopback Bus Bus 1". The virtual destination has no device, so its own name stands
  // alone.
  for (const Row& r : std::vector<Row>{{dev, "Keys"},
                                       {ent, "Main"},
                                       {setup.loopbackEntity, "Bus 1"},
                                       {same, "Keys"},
                                       {other, "Keys Out 2"},
                                       {v, "Virt"},
                                       {setup.loopbackSource, "Loopback Bus Bus 1"}}) {
    EXPECT_EQ(StringProp(r.obj, kMIDIPropertyDisplayName), r.expected) << r.expected;
  }
  ASSERT_EQ(MIDIObjectSetStringProperty(other, kMIDIPropertyDisplayName, CF("Shown")), 0);
  EXPECT_EQ(StringProp(other, kMIDIPropertyDisplayName), "Shown");
  // The derived name follows a renamed device.
  ASSERT_EQ(pf::SetStringProperty(dev, "name", "Piano"), 0);
  // With the device now "Piano", the names no longer match and both parts appear, so the result
  // was not fixed when the source was added.
  EXPECT_EQ(StringProp(same, kMIDIPropertyDisplayName), "Piano Keys");
  rec.Dispose();
}

TEST_F(MidiPropertiesTest, DeepPropertyListNestsEntitiesAndEndpoints) {
  CFPropertyListRef pl = nullptr;
  ASSERT_EQ(MIDIObjectGetProperties(setup.loopbackDevice, &pl, true), 0);
  ASSERT_NE(pl, nullptr);
  // A property list reference is untyped, so the type is checked before the cast.
  ASSERT_EQ(CFGetTypeID(pl), CFDictionaryGetTypeID());
  // Everything read out of dev below is borrowed from pl: nothing is released separately, and none
  // of it may be used after pl is released.
  auto dev = static_cast<CFDictionaryRef>(pl);
  EXPECT_EQ(Str(static_cast<CFStringRef>(CFDictionaryGetValue(dev, kMIDIPropertyName))),
            "Loopback Bus");
  auto uid = static_cast<CFNumberRef>(CFDictionaryGetValue(dev, kMIDIPropertyUniqueID));
  ASSERT_NE(uid, nullptr);
  SInt32 id = 0;
  CFNumberGetValue(uid, kCFNumberSInt32Type, &id);
  EXPECT_EQ(id, Uid(setup.loopbackDevice));
  auto entities = static_cast<CFArrayRef>(CFDictionaryGetValue(dev, CF("entities").ref));
  ASSERT_NE(entities, nullptr);
  ASSERT_EQ(CFGetTypeID(entities), CFArrayGetTypeID());
  // An ASSERT, because reading index 0 of an empty array would be out of range.
  ASSERT_EQ(CFArrayGetCount(entities), 1);
  auto ent = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(entities, 0));
  EXPECT_EQ(Str(static_cast<CFStringRef>(CFDictionaryGetValue(ent, kMIDIPropertyName))), "Bus 1");
  for (const char* key : {"sources", "destinations"}) {
    auto arr = static_cast<CFArrayRef>(CFDictionaryGetValue(ent, CF(key).ref));
    ASSERT_NE(arr, nullptr) << key;
    ASSERT_EQ(CFArrayGetCount(arr), 1) << key;
    auto ep = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(arr, 0));
    EXPECT_TRUE(CFDictionaryContainsKey(ep, kMIDIPropertyUniqueID)) << key;
  }
  CFRelease(pl);

  // Shallow: the same own properties, no children.
  ASSERT_EQ(MIDIObjectGetProperties(setup.loopbackDevice, &pl, false), 0);
  EXPECT_FALSE(CFDictionaryContainsKey(static_cast<CFDictionaryRef>(pl), CF("entities").ref));
  // Guards against the check above passing merely because the shallow list came back empty.
  EXPECT_TRUE(CFDictionaryContainsKey(static_cast<CFDictionaryRef>(pl), kMIDIPropertyModel));
  EXPECT_EQ(CFGetRetainCount(pl), 1);
  CFRelease(pl);
}

}  // namespace
