// MidiObjectVKT: Handle and Lasterror, typed platform properties, the property list and the
// property-name constants.
#include <string>
#include <vector>

#include "midi_test.h"
#include "support/host_options.h"

namespace midi_test {
namespace {

// Drives the property members of the script wrappers through the test host and checks three
// things: the answer, the Lasterror it leaves and, for writes, what the platform then stores. The
// fixture adds a device with one entity and four known properties before the test body runs, so
// tests can wrap device_ at once. Lasterror is the state that calls on one wrapper share: 0 after
// success, -1 when no platform call was made, otherwise the platform's status. A later call
// overwrites it, so it is read directly after the call it belongs to. The last test runs under a
// host that cannot create certain wrappers, and it builds its own device.
class ObjectTest : public MidiTest {
 protected:
  void SetUp() override {
    MidiTest::SetUp();
    device_ = pf::AddDevice("Synth One");
    entity_ = pf::AddEntity(device_, "Port A");
    ASSERT_EQ(pf::SetStringProperty(device_, "manufacturer", "Acme"), 0);
    ASSERT_EQ(pf::SetStringProperty(device_, "model", "S-1"), 0);
    ASSERT_EQ(pf::SetProperty(device_, "deviceID", 17), 0);
    ASSERT_EQ(pf::SetDataProperty(device_, "userPatchFile", {1, 2, 3}), 0);
    Pump();
  }
  MIDIDeviceRef device_ = 0;
  MIDIEntityRef entity_ = 0;
};

TEST_F(ObjectTest, UnwrappedObjectAnswersEmptyAndLeavesMinusOne) {
  Obj o = Make("MidiObjectVKT");
  EXPECT_EQ(Lasterror(o), 0);  // fresh objects start with 0
  for (const char* p : {"Name", "DisplayName", "Manufacturer", "Model"}) {
    EXPECT_EQ(Text(Get(o, p)), "") << p;
    EXPECT_EQ(Lasterror(o), -1) << p;
  }
  EXPECT_EQ(Call(o, "IntegerProperty", {Value(Key(kMIDIPropertyUniqueID))}).i, 0);
  EXPECT_EQ(Lasterror(o), -1);
  EXPECT_FALSE(Call(o, "Properties", {Value(false)}).o);
  EXPECT_EQ(Lasterror(o), -1);
  // Setters and RemoveProperty with good arguments make no call without a Handle either.
  Obj blob = Blob({1});
  // Pairs a setter with a value of the type it takes, so the missing Handle is the sole reason for
  // the platform call not to happen.
  struct Case {
    const char* method;
    Value value;
  };
  const Case cases[] = {{"IntegerProperty", Value(5)},
                        {"StringProperty", Value(Str("x"))},
                        {"BinaryProperty", Value(blob)},
                        {"ObjectProperty", Value(blob)}};
  for (const Case& c : cases) {
    // The previous step left -1 behind. Without this reset a setter that never touched Lasterror
    // would still pass.
    H().Set(o, "Lasterror", Value(0));
    // Assign runs the setter of a method: the braces hold the method's arguments, here the
    // property name, and the last argument is the value being assigned.
    EXPECT_FALSE(H().Assign(o, c.method, {Value(Key(kMIDIPropertyName))}, c.value).exception);
    EXPECT_EQ(Lasterror(o), -1) << c.method;
  }
  H().Set(o, "Lasterror", Value(0));
  Call(o, "RemoveProperty", {Value(Key(kMIDIPropertyName))});
  EXPECT_EQ(Lasterror(o), -1);
}

TEST_F(ObjectTest, NamedStringPropertiesOfAWrappedDevice) {
  Obj d = Wrap("MidiDeviceVKT", device_);
  EXPECT_EQ(Text(Get(d, "Name")), "Synth One");
  EXPECT_EQ(Lasterror(d), 0);
  EXPECT_EQ(Text(Get(d, "Manufacturer")), "Acme");
  EXPECT_EQ(Text(Get(d, "Model")), "S-1");
  EXPECT_NE(Text(Get(d, "DisplayName")), "");
  // A property the object does not have: empty, with the platform's status.
  Obj plain = Wrap("MidiDeviceVKT", pf::AddDevice("Plain"));
  EXPECT_EQ(Text(Get(plain, "Model")), "");
  EXPECT_EQ(Lasterror(plain), kMIDIUnknownProperty);
  Pump();
}

// Every name-taking member does nothing for a nil name or an empty wrapper.
TEST_F(ObjectTest, MissingNameOrValueMakesNoCall) {
  Obj d = Wrap("MidiDeviceVKT", device_);
  // This is a real CFStringVKT object with a null reference inside. It differs from a nil
  // argument, and the members have to check for both.
  Obj empty = H().WrapCF("CFStringVKT", nullptr);
  Obj value = Str("x");
  Obj blob = Blob({1});
  // The same member name can appear twice, once as a call and once as an assignment, because the
  // getter and the setter are separate functions with their own checks.
  struct Case {
    const char* method;
    bool assign;
  };
  const Case cases[] = {
      {"IntegerProperty", false}, {"StringProperty", false}, {"BinaryProperty", false},
      {"ObjectProperty", false},  {"RemoveProperty", false}, {"IntegerProperty", true},
      {"StringProperty", true},   {"BinaryProperty", true},  {"ObjectProperty", true}};
  for (const Case& c : cases) {
    for (const Value& name : {Value(nullptr), Value(empty)}) {
      const std::string m = c.method;
      // The assigned value is good and of the right type, so the bad name alone stops the call. An
      // integer is passed by value and cannot be nil, which is also why IntegerProperty is absent
      // from the nil-value loop further down.
      Value assigned = m == "IntegerProperty"  ? Value(5)
                       : m == "BinaryProperty" ? Value(blob)
                                               : Value(value);
      host::Result r =
          c.assign ? H().Assign(d, c.method, {name}, assigned) : H().Call(d, c.method, {name});
      EXPECT_FALSE(r.exception) << c.method;
      EXPECT_EQ(Lasterror(d), -1) << c.method << (c.assign ? " assigned" : "");
      // Both result fields are checked for every row, because an integer getter answers 0 where
      // the object getters answer nil.
      EXPECT_EQ(r.value.i, 0);
      EXPECT_FALSE(r.value.o);
    }
  }
  // A nil value for a setter, with a good name.
  for (const char* m : {"StringProperty", "BinaryProperty", "ObjectProperty"}) {
    EXPECT_FALSE(H().Assign(d, m, {Value(Key(kMIDIPropertyName))}, Value(nullptr)).exception);
    EXPECT_EQ(Lasterror(d), -1) << m;
  }
  EXPECT_EQ(Text(Get(d, "Name")), "Synth One");  // nothing was written
}

TEST_F(ObjectTest, TypedReadsReturnValueOrStatus) {
  Obj d = Wrap("MidiDeviceVKT", device_);
  // resultClass doubles as the success marker: a class name means a wrapper is expected, null
  // means the read must fail and give nil.
  struct Case {
    const char* method;
    const char* property;
    OSStatus status;
    const char* resultClass;  // null: nil result
  };
  // The rows cover success, a property of another type and an unknown name. For example, SetUp
  // stored deviceID as the integer 17, so StringProperty finds the property but answers
  // kMIDIWrongPropertyType, while "no such property" answers kMIDIUnknownProperty.
  const Case cases[] = {
      {"StringProperty", "manufacturer", 0, "CFStringVKT"},
      {"BinaryProperty", "userPatchFile", 0, "CFBinaryDataVKT"},
      {"StringProperty", "deviceID", kMIDIWrongPropertyType, nullptr},
      {"BinaryProperty", "name", kMIDIWrongPropertyType, nullptr},
      {"ObjectProperty", "name", kMIDIWrongPropertyType, nullptr},
      {"StringProperty", "no such property", kMIDIUnknownProperty, nullptr},
      {"BinaryProperty", "no such property", kMIDIUnknownProperty, nullptr},
      {"ObjectProperty", "no such property", kMIDIUnknownProperty, nullptr},
  };
  for (const Case& c : cases) {
    Obj result = Call(d, c.method, {Value(Str(c.property))}).o;
    EXPECT_EQ(Lasterror(d), c.status) << c.method << " " << c.property;
    if (c.resultClass) {
      // The assertion ends the test on nil, because the lines below ask the result for its class
      // and its reference.
      ASSERT_TRUE(result) << c.method << " " << c.property;
      EXPECT_EQ(result.ClassName(), c.resultClass);
      // The wrapper holds the only reference to the platform's result.
      EXPECT_EQ(CFGetRetainCount(H().CFRefOf(result)), 1);
    } else {
      EXPECT_FALSE(result) << c.method << " " << c.property;
    }
  }
  // A dictionary read is the caller's own object, held only by the wrapper.
  const void* keys[] = {CFSTR("bank")};
  const void* values[] = {CFSTR("A")};
  CFDictionaryRef config =
      CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                         &kCFTypeDictionaryValueCallBacks);
  ASSERT_EQ(pf::SetDictionaryProperty(device_, "nameConfiguration", config), 0);
  // The test drops its own reference here; from now on the stored property keeps the dictionary
  // data alive.
  CFRelease(config);
  {
    // The inner block destroys this wrapper before the property is removed below, so the result
    // does not outlive the check.
    Obj result = Call(d, "ObjectProperty", {Value(Str("nameConfiguration"))}).o;
    EXPECT_EQ(Lasterror(d), 0);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.ClassName(), "CFDictionaryVKT");
    // A count of 1 shows that the result is not the stored dictionary itself. If it were, the
    // platform's reference and the wrapper's would add up to at least 2.
    EXPECT_EQ(CFGetRetainCount(H().CFRefOf(result)), 1);
  }
  // The platform holds the stored dictionary for as long as the property exists, so the test takes
  // the property away again.
  ASSERT_EQ(pf::RemoveProperty(device_, "nameConfiguration"), 0);
  // Integer reads: the value, or 0 with the status.
  EXPECT_EQ(Call(d, "IntegerProperty", {Value(Str("deviceID"))}).i, 17);
  EXPECT_EQ(Lasterror(d), 0);
  // 0 is also a legal integer property. A caller can tell a failed read from a stored 0 only by
  // looking at Lasterror.
  EXPECT_EQ(Call(d, "IntegerProperty", {Value(Str("name"))}).i, 0);
  EXPECT_EQ(Lasterror(d), kMIDIWrongPropertyType);
  EXPECT_EQ(Call(d, "IntegerProperty", {Value(Str("no such property"))}).i, 0);
  EXPECT_EQ(Lasterror(d), kMIDIUnknownProperty);
}

TEST_F(ObjectTest, TypedWritesReachThePlatform) {
  Obj d = Wrap("MidiDeviceVKT", device_);
  ASSERT_FALSE(H().Assign(d, "StringProperty", {Value(Key(kMIDIPropertyModel))}, Value(Str("S-2")))
                   .exception);
  EXPECT_EQ(Lasterror(d), 0);
  EXPECT_EQ(Text(Get(d, "Model")), "S-2");

  Obj blob = Blob({9, 8, 7, 6});
  H().Assign(d, "BinaryProperty", {Value(Str("factoryPatchFile"))}, Value(blob));
  EXPECT_EQ(Lasterror(d), 0);
  pf::PropertyValue v;
  // The bytes are read back through the platform side and not through the wrapper, so an error
  // that the getter and setter have in common could not hide here.
  ASSERT_EQ(pf::GetProperty(device_, "factoryPatchFile", &v), 0);
  EXPECT_EQ(v.d, (std::vector<UInt8>{9, 8, 7, 6}));

  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(dict, CFSTR("bank"), CFSTR("A"));
  Obj dictObj = H().WrapCF("CFDictionaryVKT", dict);
  // The creator's reference goes away while dictObj is still needed, which works because the
  // wrapper holds a reference of its own.
  CFRelease(dict);
  H().Assign(d, "ObjectProperty", {Value(Key(kMIDIPropertyNameConfiguration))}, Value(dictObj));
  EXPECT_EQ(Lasterror(d), 0);
  // The property written above is read back as a new wrapper. Its entry count of 1 shows that the
  // "bank" entry made the round trip.
  Obj back = Call(d, "ObjectProperty", {Value(Key(kMIDIPropertyNameConfiguration))}).o;
  ASSERT_TRUE(back);
  EXPECT_EQ(back.ClassName(), "CFDictionaryVKT");
  EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(H().CFRefOf(back))), 1);

  // The dictionary setter passes any reference on; the platform judges its type.
  H().Assign(d, "ObjectProperty", {Value(Str("nameConfiguration"))}, Value(Str("not a dict")));
  // The two checks belong together: not 0 means the write was refused, and not -1 means the
  // refusal came from the platform and not from the wrapper's own argument check.
  EXPECT_NE(Lasterror(d), 0);
  EXPECT_NE(Lasterror(d), -1);

  // The stored dictionary goes with its property (the platform holds it until then).
  Call(d, "RemoveProperty", {Value(Key(kMIDIPropertyNameConfiguration))});
  EXPECT_EQ(Lasterror(d), 0);

  // Remove, then the read fails with the platform's status.
  Call(d, "RemoveProperty", {Value(Str("model"))});
  EXPECT_EQ(Lasterror(d), 0);
  // The wrapper still has a Handle and the name is good, so the platform is asked and its status
  // replaces the 0 left by the removal.
  EXPECT_EQ(Call(d, "StringProperty", {Value(Str("model"))}).o.get(), nullptr);
  EXPECT_EQ(Lasterror(d), kMIDIUnknownProperty);
}

// Platform integers and references are 32 bits: only the low half of a 64-bit value counts.
TEST_F(ObjectTest, LowThirtyTwoBitsRule) {
  Obj d = Wrap("MidiDeviceVKT", device_);
  // assigned is the 64-bit script value and stored is the signed 32-bit integer expected on the
  // platform side.
  struct Case {
    long long assigned;
    SInt32 stored;
  };
  // The upper 32 bits are dropped and the rest is read as a signed number. 0x100000005 keeps
  // 0x00000005 and gives 5; 0xFFFFFFFF has all 32 low bits set and gives -1; 0x7FFFFFFF00000080
  // keeps 0x80 and gives 128; 0x80000000 has just the sign bit set and gives INT32_MIN.
  const Case cases[] = {{0x100000005LL, 5},
                        {0xFFFFFFFFLL, -1},
                        {-2, -2},
                        {0x7FFFFFFF00000080LL, 128},
                        {0x80000000LL, INT32_MIN}};
  for (const Case& c : cases) {
    H().Assign(d, "IntegerProperty", {Value(Str("deviceID"))}, Value(c.assigned));
    EXPECT_EQ(Lasterror(d), 0);
    pf::PropertyValue v;
    ASSERT_EQ(pf::GetProperty(device_, "deviceID", &v), 0);
    EXPECT_EQ(v.i, c.stored) << c.assigned;
    // The getter has to keep the sign on the way back: a stored -1 reads as -1, not as 4294967295.
    EXPECT_EQ(Call(d, "IntegerProperty", {Value(Str("deviceID"))}).i, c.stored);
  }

  // A Handle with high bits set still names the reference in its low half.
  Obj high = Make("MidiDeviceVKT");
  // 7 shifted left by 32 is 0x700000000, whose low half is zero, so the OR leaves device_
  // unchanged in the low 32 bits.
  H().Set(high, "Handle", Value(static_cast<long long>((7LL << 32) | device_)));
  EXPECT_EQ(Text(Get(high, "Name")), "Synth One");
  // High bits alone wrap nothing.
  Obj none = Make("MidiDeviceVKT");
  // The low half is 0 here, which counts as no Handle although the 64-bit value is not zero. A
  // test for a missing Handle must therefore come after the cut to 32 bits.
  H().Set(none, "Handle", Value(static_cast<long long>(7LL << 32)));
  EXPECT_EQ(Text(Get(none, "Name")), "");
  EXPECT_EQ(Lasterror(none), -1);
}

// Lasterror is field-backed: a script may reset it.
TEST_F(ObjectTest, ScriptMayResetLasterror) {
  Obj o = Make("MidiObjectVKT");
  // The result is dropped; the call is made for its side effect of setting Lasterror to -1 on a
  // wrapper without a Handle.
  Get(o, "Name");
  ASSERT_EQ(Lasterror(o), -1);
  H().Set(o, "Lasterror", Value(0));
  EXPECT_EQ(Lasterror(o), 0);
}

// The property list is wrapped by its type; the deep list also holds the children.
TEST_F(ObjectTest, PropertyListWrappedByType) {
  Obj d = Wrap("MidiDeviceVKT", device_);
  for (bool deep : {false, true}) {
    Obj list = Call(d, "Properties", {Value(deep)}).o;
    EXPECT_EQ(Lasterror(d), 0);
    ASSERT_TRUE(list) << deep;
    EXPECT_EQ(list.ClassName(), "CFDictionaryVKT");
    // This is a borrowed reference that is valid while list lives, so it is not released and not
    // kept beyond this pass of the loop.
    auto dict = static_cast<CFDictionaryRef>(H().CFRefOf(list));
    EXPECT_EQ(CFGetRetainCount(dict), 1);
    // CFDictionaryGetValue follows the Get rule: the string still belongs to the dictionary and
    // must not be released here.
    auto name = static_cast<CFStringRef>(CFDictionaryGetValue(dict, CFSTR("name")));
    ASSERT_NE(name, nullptr);
    // CFStringCompare answers 0 for equal strings, as strcmp does.
    EXPECT_EQ(CFStringCompare(name, CFSTR("Synth One"), 0), 0);
    EXPECT_EQ(CFDictionaryGetCount(dict) > 0, true);
  }
  // Only the deep list carries the device's entities.
  Obj shallow = Call(d, "Properties", {Value(false)}).o;
  Obj deep = Call(d, "Properties", {Value(true)}).o;
  ASSERT_TRUE(shallow);
  ASSERT_TRUE(deep);
  EXPECT_FALSE(CFDictionaryContainsKey(static_cast<CFDictionaryRef>(H().CFRefOf(shallow)),
                                       CFSTR("entities")));
  auto entities = static_cast<CFArrayRef>(
      CFDictionaryGetValue(static_cast<CFDictionaryRef>(H().CFRefOf(deep)), CFSTR("entities")));
  ASSERT_NE(entities, nullptr);
  EXPECT_EQ(CFGetTypeID(entities), CFArrayGetTypeID());
  // SetUp added exactly one entity, "Port A", to the device.
  EXPECT_EQ(CFArrayGetCount(entities), 1);
  // A stale reference: the platform's status, nil.
  Obj stale = Wrap("MidiDeviceVKT", 0x7FFFFFF0u);
  EXPECT_FALSE(Call(stale, "Properties", {Value(true)}).o);
  EXPECT_EQ(Lasterror(stale), kMIDIObjectNotFound);
}

// The 46 property-name constants, their values and wrapper ownership.
TEST_F(ObjectTest, PropertyNameConstants) {
  struct Case {
    const char* name;
    const char* value;
  };
  // The order of the rows matters, because row i is compared with the i-th registered shared
  // method. The text often differs from the constant's name: kMIDIPropertyAdvanceScheduleTimeMuSec
  // stands for "scheduleAheadMuSec". A new constant needs its row at the matching position.
  const Case cases[] = {
      {"kMIDIPropertyName", "name"},
      {"kMIDIPropertyManufacturer", "manufacturer"},
      {"kMIDIPropertyModel", "model"},
      {"kMIDIPropertyUniqueID", "uniqueID"},
      {"kMIDIPropertyDeviceID", "deviceID"},
      {"kMIDIPropertyReceiveChannels", "receiveChannels"},
      {"kMIDIPropertyTransmitChannels", "transmitChannels"},
      {"kMIDIPropertyMaxSysExSpeed", "maxSysExSpeed"},
      {"kMIDIPropertyAdvanceScheduleTimeMuSec", "scheduleAheadMuSec"},
      {"kMIDIPropertyIsEmbeddedEntity", "embedded"},
      {"kMIDIPropertyIsBroadcast", "broadcast"},
      {"kMIDIPropertySingleRealtimeEntity", "single realtime entity"},
      {"kMIDIPropertyConnectionUniqueID", "connUniqueID"},
      {"kMIDIPropertyOffline", "offline"},
      {"kMIDIPropertyPrivate", "private"},
      {"kMIDIPropertyDriverOwner", "driver"},
      {"kMIDIPropertyFactoryPatchNameFile", "factoryPatchFile"},
      {"kMIDIPropertyUserPatchNameFile", "userPatchFile"},
      {"kMIDIPropertyNameConfiguration", "nameConfiguration"},
      {"kMIDIPropertyImage", "image"},
      {"kMIDIPropertyDriverVersion", "driverVersion"},
      {"kMIDIPropertySupportsGeneralMIDI", "supports General MIDI"},
      {"kMIDIPropertySupportsMMC", "supports MMC"},
      {"kMIDIPropertyCanRoute", "can route"},
      {"kMIDIPropertyReceivesClock", "receives clock"},
      {"kMIDIPropertyReceivesMTC", "receives MTC"},
      {"kMIDIPropertyReceivesNotes", "receives notes"},
      {"kMIDIPropertyReceivesProgramChanges", "receives program changes"},
      {"kMIDIPropertyReceivesBankSelectMSB", "receives bank select MSB"},
      {"kMIDIPropertyReceivesBankSelectLSB", "receives bank select LSB"},
      {"kMIDIPropertyTransmitsClock", "transmits clock"},
      {"kMIDIPropertyTransmitsMTC", "transmits MTC"},
      {"kMIDIPropertyTransmitsNotes", "transmits notes"},
      {"kMIDIPropertyTransmitsProgramChanges", "transmits program changes"},
      {"kMIDIPropertyTransmitsBankSelectMSB", "transmits bank select MSB"},
      {"kMIDIPropertyTransmitsBankSelectLSB", "transmits bank select LSB"},
      {"kMIDIPropertyPanDisruptsStereo", "pan disrupts stereo"},
      {"kMIDIPropertyIsSampler", "is sampler"},
      {"kMIDIPropertyIsDrumMachine", "is drum machine"},
      {"kMIDIPropertyIsMixer", "is mixer"},
      {"kMIDIPropertyIsEffectUnit", "is effect unit"},
      {"kMIDIPropertyMaxReceiveChannels", "max receive channels"},
      {"kMIDIPropertyMaxTransmitChannels", "max transmit channels"},
      {"kMIDIPropertyDriverDeviceEditorApp", "editorApp"},
      {"kMIDIPropertySupportsShowControl", "supports MSC"},
      {"kMIDIPropertyDisplayName", "displayName"},
  };
  const host::Host::ClassInfo* cls = H().FindClass("MidiObjectVKT");
  ASSERT_NE(cls, nullptr);
  // The sizes must match before the loop starts, since it indexes sharedMethods by the row number
  // and would read past the end of a shorter list.
  ASSERT_EQ(cls->sharedMethods.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(cls->sharedMethods[i].declaration, std::string(c.name) + " as CFStringVKT");
    host::Result first = H().CallShared("MidiObjectVKT", c.name);
    // The second call shows whether the wrapper or the string is shared: the wrappers must differ
    // while the reference inside them is the same.
    host::Result second = H().CallShared("MidiObjectVKT", c.name);
    ASSERT_FALSE(first.exception) << c.name;
    ASSERT_TRUE(first.value.o) << c.name;
    EXPECT_EQ(first.value.o.ClassName(), "CFStringVKT");
    EXPECT_EQ(CFText(first.value.o), c.value) << c.name;
    // Two wrappers around the one platform string.
    EXPECT_NE(first.value.o.get(), second.value.o.get());
    EXPECT_EQ(H().CFRefOf(first.value.o), H().CFRefOf(second.value.o));
  }
  // The constant names the same property the Name getter reads.
  Obj d = Wrap("MidiDeviceVKT", device_);
  Obj key = H().CallShared("MidiObjectVKT", "kMIDIPropertyName").value.o;
  EXPECT_EQ(CFText(Call(d, "StringProperty", {Value(key)}).o), Text(Get(d, "Name")));
  // Pointer identity is meant here, not equal text: the wrapper holds the platform's constant
  // itself and no copy of it.
  EXPECT_EQ(H().CFRefOf(key), static_cast<CFTypeRef>(kMIDIPropertyName));
}

// When the host cannot make the result wrapper, the getters yield nil but keep the status.
host::Options NoResultWrappers() {
  // CFStringVKT is left out of the list because the test still needs string wrappers to pass
  // property names.
  return hosts::FailingNew({"CFDictionaryVKT", "CFBinaryDataVKT", "CFObjectVKT"});
}
using NoWrapperObjectTest = UnderHost<MidiTest, NoResultWrappers>;

TEST_F(NoWrapperObjectTest, ResultsAreNilWithStatusZero) {
  // This fixture derives from MidiTest and not from ObjectTest, so there is no device_ and the
  // test sets up its own device and data.
  MIDIDeviceRef device = pf::AddDevice("Bare");
  pf::SetDataProperty(device, "userPatchFile", {1});
  Pump();
  Obj d = Wrap("MidiDeviceVKT", device);
  // -5 is a marker that neither success nor a skipped call would leave. The 0 found afterwards
  // must have been written by the call itself, even though its result is nil.
  H().Set(d, "Lasterror", Value(-5));
  EXPECT_FALSE(Call(d, "Properties", {Value(true)}).o);
  EXPECT_EQ(Lasterror(d), 0);
  H().Set(d, "Lasterror", Value(-5));
  EXPECT_FALSE(Call(d, "BinaryProperty", {Value(Key(kMIDIPropertyUserPatchNameFile))}).o);
  EXPECT_EQ(Lasterror(d), 0);
}

}  // namespace
}  // namespace midi_test
