// The class records of the MIDI object model as the host reads them: names, superclasses, data
// sizes, destructors, flags, and the member tables in their registered order.
#include <string>
#include <vector>

#include "midi_test.h"

namespace midi_test {
namespace {

using RecordTest = MidiTest;

// A member of a table and whether the input/output work still has to add it.
struct Member {
  const char* declaration;
  bool later;
};

// True when actual lists members of expected in expected's order, none missing that is not
// marked later.
::testing::AssertionResult TableMatches(const std::vector<std::string>& actual,
                                        const std::vector<Member>& expected) {
  size_t a = 0;
  for (const Member& m : expected) {
    if (a < actual.size() && actual[a] == m.declaration) {
      ++a;
    } else if (!m.later) {
      return ::testing::AssertionFailure() << "missing or out of order: " << m.declaration;
    }
  }
  if (a != actual.size())
    return ::testing::AssertionFailure() << "unexpected member: " << actual[a];
  return ::testing::AssertionSuccess();
}

TEST_F(RecordTest, ClassRecordsAndMemberTables) {
  struct Case {
    const char* name;
    const char* super;  // "" for none
    uint64_t dataSize;
    bool destructor;
    std::vector<Member> methods;
    size_t properties, events, constants, sharedMethods;
  };
  const Case cases[] = {
      {"MidiObjectVKT",
       "",
       48,
       false,
       {{"IntegerProperty(name as CFStringVKT) as integer", false},
        {"StringProperty(name as CFStringVKT) as CFStringVKT", false},
        {"BinaryProperty(name as CFStringVKT) as CFBinaryDataVKT", false},
        {"ObjectProperty(name as CFStringVKT) as CFObjectVKT", false},
        {"Properties(deep as boolean) as CFObjectVKT", false},
        {"RemoveProperty(name as CFStringVKT)", false}},
       6,
       0,
       0,
       46},
      {"MidiEntityVKT",
       "MidiObjectVKT",
       0,
       false,
       {{"GetSource(index as integer) as MidiEndpointVKT", false},
        {"GetDestination(index as integer) as MidiEndpointVKT", false},
        {"NumberOfSources as integer", false},
        {"NumberOfDestinations as integer", false},
        {"Device as MidiDeviceVKT", false}},
       0,
       0,
       0,
       0},
      {"MidiDeviceVKT",
       "MidiObjectVKT",
       0,
       false,
       {{"GetEntity(index as integer) as MidiEntityVKT", false},
        {"NumberOfEntities as integer", false}},
       0,
       0,
       0,
       0},
      {"MidiEndpointVKT",
       "MidiObjectVKT",
       0,
       true,
       {{"Received(packets as MidiPacketListVKT)", true},
        {"Close", false},
        {"FlushOutput", true},
        {"Entity as MidiEntityVKT", false}},
       0,
       SIZE_MAX,
       0,
       0},
      {"MidiPortVKT",
       "MidiObjectVKT",
       0,
       true,
       {{"SetCallback(callback as integer, reference as object)", true},
        {"Close", false},
        {"DisconnectSource(source as MidiEndpointVKT)", true},
        {"ConnectSource(source as MidiEndpointVKT)", true}},
       0,
       SIZE_MAX,
       0,
       0},
      {"MidiClientVKT",
       "MidiObjectVKT",
       0,
       true,
       {{"Available as boolean", false},
        {"Init(name as CFStringVKT)", false},
        {"Close", false},
        {"CreateOutputPort(name as CFStringVKT, targetportobject as MidiPortVKT)", false},
        {"CreateInputPort(name as CFStringVKT, targetportobject as MidiPortVKT)", false},
        {"GetDevice(index as integer) as MidiDeviceVKT", false},
        {"GetSource(index as integer) as MidiEndpointVKT", false},
        {"GetDestination(index as integer) as MidiEndpointVKT", false},
        {"GetExternalDevice(index as integer) as MidiDeviceVKT", false},
        {"NumberOfDevices as integer", false},
        {"NumberOfSources as integer", false},
        {"NumberOfDestinations as integer", false},
        {"NumberOfExternalDevices as integer", false},
        {"Send(port as MidiPortVKT, endpoint as MidiEndpointVKT, packets as MidiPacketListVKT)",
         true},
        {"CreateSource(name as CFStringVKT) as MidiEndpointVKT", false},
        {"FindObjectByUniqueID(id as integer) as MidiObjectVKT", false},
        {"CreateDestination(name as CFStringVKT, TargetEndpointObject as MidiEndpointVKT)", false}},
       0,
       6,
       22,
       1},
  };
  // Registration order: the thru connection first, then the base and its subclasses.
  std::vector<std::string> order;
  for (const auto* c : H().Classes()) {
    for (const char* n : {"MidiThruConnectionVKT", "MidiObjectVKT", "MidiEntityVKT",
                          "MidiDeviceVKT", "MidiEndpointVKT", "MidiPortVKT", "MidiClientVKT"})
      if (c->name == n) order.push_back(n);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"MidiThruConnectionVKT", "MidiObjectVKT",
                                             "MidiEntityVKT", "MidiDeviceVKT", "MidiEndpointVKT",
                                             "MidiPortVKT", "MidiClientVKT"}));

  for (const Case& k : cases) {
    const host::Host::ClassInfo* cls = H().FindClass(k.name);
    ASSERT_NE(cls, nullptr) << k.name;
    EXPECT_EQ(cls->superName, k.super) << k.name;
    EXPECT_EQ(cls->dataSize, k.dataSize) << k.name;
    EXPECT_EQ(cls->flags, 0x4u) << k.name;
    EXPECT_EQ(cls->constructor, nullptr) << k.name;
    EXPECT_EQ(cls->destructor != nullptr, k.destructor) << k.name;
    EXPECT_EQ(cls->properties.size(), k.properties) << k.name;
    EXPECT_TRUE(cls->sharedProperties.empty()) << k.name;
    if (k.events != SIZE_MAX) {
      EXPECT_EQ(cls->events.size(), k.events) << k.name;
    }
    EXPECT_LE(cls->events.size(), k.name == std::string("MidiClientVKT") ? 6u : 1u);
    EXPECT_EQ(cls->constants.size(), k.constants) << k.name;
    EXPECT_EQ(cls->sharedMethods.size(), k.sharedMethods) << k.name;

    std::vector<std::string> decls;
    for (const auto& m : cls->methods) {
      decls.push_back(m.declaration);
      EXPECT_EQ(m.flags, 0x4u) << m.declaration;
      EXPECT_NE(m.function, nullptr) << m.declaration;
      // Only the four typed property methods are assignable.
      bool assignable = std::string(k.name) == "MidiObjectVKT" &&
                        m.declaration.find("Propert") != std::string::npos &&
                        m.declaration.rfind("Properties", 0) != 0 &&
                        m.declaration.rfind("RemoveProperty", 0) != 0;
      EXPECT_EQ(m.setter != nullptr, assignable) << m.declaration;
    }
    EXPECT_TRUE(TableMatches(decls, k.methods)) << k.name;
    for (const auto& m : cls->sharedMethods) EXPECT_EQ(m.flags, 0x4u) << m.declaration;
    for (const auto& p : cls->properties) {
      EXPECT_EQ(p.flags, 0x6u) << p.name;
      EXPECT_EQ(p.type, p.name == "Handle" || p.name == "Lasterror" ? "Integer" : "String");
      EXPECT_TRUE(p.attributes.empty()) << p.name;
    }
  }
  for (const char* io : {"MidiEndpointVKT", "MidiPortVKT"}) {
    for (const auto& e : H().FindClass(io)->events)
      EXPECT_EQ(e.declaration, "Read(endpoint as MidiEndpointVKT, list as MidiPacketListVKT)");
  }
}

}  // namespace
}  // namespace midi_test
