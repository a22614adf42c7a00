// The class records of the MIDI object model as the host reads them: names, superclasses, data
// sizes, destructors, flags, and the member tables in their registered order.
#include <string>
#include <vector>

#include "midi_test.h"

namespace midi_test {
namespace {

using RecordTest = MidiTest;

// Compares what the host holds for each MIDI class with a table written out here, so that a
// changed declaration, flag, count or order shows up as a failure. It first picks the MIDI classes
// out of the host's class list to check their order, then looks up each record by name and goes
// through its members. Methods are compared in order as declaration text. Shared methods, events
// and constants are mainly counted, with extra checks on their flags or on the Read event. Anyone
// adding a member to one of these classes has to update its row.
TEST_F(RecordTest, ClassRecordsAndMemberTables) {
  // The last line holds expected counts, in the order in which the rows give their closing
  // numbers: properties, events, constants, shared methods.
  struct Case {
    const char* name;
    const char* super;  // "" for none
    uint64_t dataSize;
    bool destructor;
    std::vector<std::string> methods;  // in registered order
    size_t properties, events, constants, sharedMethods;
  };
  // The instance data belongs to MidiObjectVKT alone: it has 48 bytes and the 6 properties, while
  // the subclasses add 0 of both. A subclass that gains a field must change its number here. The
  // three classes with a destructor are the endpoint, the port and the client.
  const Case cases[] = {
      {"MidiObjectVKT",
       "",
       48,
       false,
       {"IntegerProperty(name as CFStringVKT) as integer",
        "StringProperty(name as CFStringVKT) as CFStringVKT",
        "BinaryProperty(name as CFStringVKT) as CFBinaryDataVKT",
        "ObjectProperty(name as CFStringVKT) as CFObjectVKT",
        "Properties(deep as boolean) as CFObjectVKT", "RemoveProperty(name as CFStringVKT)"},
       6,
       0,
       0,
       46},
      {"MidiEntityVKT",
       "MidiObjectVKT",
       0,
       false,
       {"GetSource(index as integer) as MidiEndpointVKT",
        "GetDestination(index as integer) as MidiEndpointVKT", "NumberOfSources as integer",
        "NumberOfDestinations as integer", "Device as MidiDeviceVKT"},
       0,
       0,
       0,
       0},
      {"MidiDeviceVKT",
       "MidiObjectVKT",
       0,
       false,
       {"GetEntity(index as integer) as MidiEntityVKT", "NumberOfEntities as integer"},
       0,
       0,
       0,
       0},
      {"MidiEndpointVKT",
       "MidiObjectVKT",
       0,
       true,
       {"Received(packets as MidiPacketListVKT)", "Close", "FlushOutput",
        "Entity as MidiEntityVKT"},
       0,
       1,
       0,
       0},
      {"MidiPortVKT",
       "MidiObjectVKT",
       0,
       true,
       {"SetCallback(callback as integer, reference as object)", "Close",
        "DisconnectSource(source as MidiEndpointVKT)", "ConnectSource(source as MidiEndpointVKT)"},
       0,
       1,
       0,
       0},
      {"MidiClientVKT",
       "MidiObjectVKT",
       0,
       true,
       {"Available as boolean", "Init(name as CFStringVKT)", "Close",
        "CreateOutputPort(name as CFStringVKT, targetportobject as MidiPortVKT)",
        "CreateInputPort(name as CFStringVKT, targetportobject as MidiPortVKT)",
        "GetDevice(index as integer) as MidiDeviceVKT",
        "GetSource(index as integer) as MidiEndpointVKT",
        "GetDestination(index as integer) as MidiEndpointVKT",
        "GetExternalDevice(index as integer) as MidiDeviceVKT", "NumberOfDevices as integer",
        "NumberOfSources as integer", "NumberOfDestinations as integer",
        "NumberOfExternalDevices as integer",
        "Send(port as MidiPortVKT, endpoint as MidiEndpointVKT, packets as MidiPacketListVKT)",
        "CreateSource(name as CFStringVKT) as MidiEndpointVKT",
        "FindObjectByUniqueID(id as integer) as MidiObjectVKT",
        "CreateDestination(name as CFStringVKT, TargetEndpointObject as MidiEndpointVKT)"},
       0,
       6,
       22,
       1},
  };
  // Registration order: the thru connection first, then the base and its subclasses.
  std::vector<std::string> order;
  for (const auto* c : H().Classes()) {
    // The host's list may hold other classes too. Picking out these names keeps their relative
    // order and lets the test ignore the rest.
    for (const char* n : {"MidiThruConnectionVKT", "MidiObjectVKT", "MidiEntityVKT",
                          "MidiDeviceVKT", "MidiEndpointVKT", "MidiPortVKT", "MidiClientVKT"})
      if (c->name == n) order.push_back(n);
  }
  // Comparing whole vectors also catches a class that is missing or registered twice. The base
  // stands before the subclasses that name it as their superclass.
  EXPECT_EQ(order, (std::vector<std::string>{"MidiThruConnectionVKT", "MidiObjectVKT",
                                             "MidiEntityVKT", "MidiDeviceVKT", "MidiEndpointVKT",
                                             "MidiPortVKT", "MidiClientVKT"}));

  for (const Case& k : cases) {
    const host::Host::ClassInfo* cls = H().FindClass(k.name);
    // The record is dereferenced from here on, so a class that was not found has to end the test.
    ASSERT_NE(cls, nullptr) << k.name;
    EXPECT_EQ(cls->superName, k.super) << k.name;
    EXPECT_EQ(cls->dataSize, k.dataSize) << k.name;
    EXPECT_EQ(cls->flags, 0x4u) << k.name;
    EXPECT_EQ(cls->constructor, nullptr) << k.name;
    // Only the presence of a destructor is compared, as the table has no function address to
    // compare with.
    EXPECT_EQ(cls->destructor != nullptr, k.destructor) << k.name;
    EXPECT_EQ(cls->properties.size(), k.properties) << k.name;
    EXPECT_TRUE(cls->sharedProperties.empty()) << k.name;
    EXPECT_EQ(cls->events.size(), k.events) << k.name;
    EXPECT_EQ(cls->constants.size(), k.constants) << k.name;
    EXPECT_EQ(cls->sharedMethods.size(), k.sharedMethods) << k.name;

    // The declarations are gathered first and compared once after the loop, so a difference in
    // number, order or text is reported with both full lists.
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
      // The rule is worked out from the text. All six methods of the base contain "Propert"; rfind
      // with position 0 matches at the start only and so excludes "Properties(...)" and
      // "RemoveProperty(...)". "IntegerProperty(...)" passes these tests and must have a setter,
      // whereas "Close" must have none. A subclass method fails at the class name already.
      EXPECT_EQ(m.setter != nullptr, assignable) << m.declaration;
    }
    EXPECT_EQ(decls, k.methods) << k.name;
    for (const auto& m : cls->sharedMethods) EXPECT_EQ(m.flags, 0x4u) << m.declaration;
    for (const auto& p : cls->properties) {
      EXPECT_EQ(p.flags, 0x6u) << p.name;
      // The comparison with the name is evaluated before the conditional, so Handle and Lasterror
      // are expected to be "Integer" and the other four properties "String".
      EXPECT_EQ(p.type, p.name == "Handle" || p.name == "Lasterror" ? "Integer" : "String");
      EXPECT_TRUE(p.attributes.empty()) << p.name;
    }
  }
  for (const char* io : {"MidiEndpointVKT", "MidiPortVKT"}) {
    // The loop above has already shown that both classes exist and have exactly one event, so the
    // pointer can be used unchecked and the loop body does run.
    for (const auto& e : H().FindClass(io)->events)
      EXPECT_EQ(e.declaration, "Read(endpoint as MidiEndpointVKT, list as MidiPacketListVKT)");
  }
}

}  // namespace
}  // namespace midi_test
