// Trace lines of the MIDI object model while the hidden Debugging switch is on.
#include <functional>
#include <string>
#include <vector>

#include "midi_test.h"
#include "support/trace.h"

namespace midi_test {
namespace {

// Compares the trace lines written by the MIDI classes with exact expected sequences. The fixture
// starts capturing and drops earlier lines before a test, then switches Debugging and capture off
// afterwards. Most tests hand a lambda to Trace, which returns what was logged while it ran, and
// LinesMatch checks that against patterns where * stands for text the test cannot predict, such as
// a pointer. The last test skips Trace and expects an empty log with the switch off.
class LoggingTest : public MidiTest {
 protected:
  void SetUp() override {
    MidiTest::SetUp();
    pf::CaptureLog(true);
    // The result is dropped on purpose: the call discards lines captured so far, which would
    // otherwise show up in NothingIsLoggedWhileOff, the test that reads the log directly.
    pf::TakeLog();
  }
  void TearDown() override {
    // The switch is set through one class name but governs the traces of the others too. Resetting
    // it here covers a test that ended early, so tracing does not stay on for the next one.
    H().SetShared("MidiThruConnectionVKT", "Debugging", Value(false));
    pf::CaptureLog(false);
    MidiTest::TearDown();
  }
  // The lines traced with Debugging on around fn.
  std::vector<std::string> Trace(const std::function<void()>& fn) { return trace::Traced(H(), fn); }
};

TEST_F(LoggingTest, MethodsTraceStartEndAndSteps) {
  Obj c = Make("MidiClientVKT");
  Obj d = Wrap("MidiDeviceVKT", pf::Default().loopbackDevice);
  std::vector<std::string> lines = Trace([&] {
    Call(d, "IntegerProperty", {Value(Key(kMIDIPropertyUniqueID))});
    Get(d, "Name");  // the four string properties log nothing
    Call(c, "Init", {Value(Str("traced"))});
  });
  // Stops the test before the indexing below could run past the end of a shorter log. Further
  // lines after the fifth are accepted.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "VKT Debug: MidiObjectVKT.GetIntegerProperty start");
  EXPECT_EQ(lines[1], "VKT Debug: MidiObjectVKT.GetIntegerProperty end");
  EXPECT_EQ(lines[2], "VKT Debug: InitClient");
  // The client has no handle until Init has run, so this expectation is built after the trace.
  EXPECT_EQ(lines[3], "VKT Debug: client " + std::to_string(HandleOf(c)));
  EXPECT_EQ(lines[4], "VKT Debug: lasterror 0");
  Call(c, "Close");
}

using trace::LinesMatch;

// Formats a reference in decimal, the form the traces use for handles; pointers appear as 0x and
// are matched with a wildcard.
std::string N(MIDIObjectRef ref) {
  return std::to_string(ref);
}

// One script member has two trace names, depending on whether it is read or assigned. Calling
// IntegerProperty with "custom" must trace "GetIntegerProperty start" and "end", while assigning
// through the same member traces the SetIntegerProperty pair. ObjectProperty is the row whose
// trace name differs from the member name, using Dic instead.
TEST_F(LoggingTest, TypedPropertyFunctionsTraceTheirNames) {
  Obj d = Wrap("MidiDeviceVKT", pf::Default().loopbackDevice);
  const std::string p = "VKT Debug: MidiObjectVKT.";
  Obj blob = Blob({1});
  struct Case {
    const char* method;
    const char* getter;
    const char* setter;  // null: not assignable
    Value value;
  };
  const Case cases[] = {
      {"IntegerProperty", "GetIntegerProperty", "SetIntegerProperty", Value(1)},
      {"StringProperty", "GetStringProperty", "SetStringProperty", Value(Str("x"))},
      {"BinaryProperty", "GetBinaryProperty", "SetBinaryProperty", Value(blob)},
      {"ObjectProperty", "GetDicProperty", "SetDicProperty", Value(Str("x"))},
      {"RemoveProperty", "RemoveProperty", nullptr, Value()},
  };
  // The rows share one device and one key. The first read happens before this test has assigned
  // "custom", and the start and end lines are still expected, so the pair does not depend on the
  // property having been set here.
  for (const Case& k : cases) {
    EXPECT_TRUE(LinesMatch(Trace([&] { Call(d, k.method, {Value(Str("custom"))}); }),
                           {p + k.getter + " start", p + k.getter + " end"}));
    // RemoveProperty has no assignable form, so its row stops after the call.
    if (k.setter) {
      EXPECT_TRUE(
          LinesMatch(Trace([&] { H().Assign(d, k.method, {Value(Str("custom"))}, k.value); }),
                     {p + k.setter + " start", p + k.setter + " end"}));
    }
  }
  EXPECT_TRUE(LinesMatch(Trace([&] { Call(d, "Properties", {Value(false)}); }),
                         {p + "GetProperties start", p + "GetProperties end"}));
}

// The rows run in order on shared objects and later rows build on earlier ones: the output port
// row needs the input port made just before it, and the closing row needs the port left by that.
// Reordering or removing a row changes the lines expected from the others.
TEST_F(LoggingTest, ClientTreeAndCloseTraces) {
  pf::DefaultSetup s = pf::Default();
  const std::string v = "VKT Debug: ";
  // Init is not called on this client. Its create calls trace only their entry and end lines, with
  // no platform step in between.
  Obj closed = Make("MidiClientVKT");
  Obj c = Client();
  Obj port = Make("MidiPortVKT");
  Obj target = Make("MidiEndpointVKT");
  Obj dev = Wrap("MidiDeviceVKT", s.loopbackDevice);
  Obj ent = Wrap("MidiEntityVKT", s.loopbackEntity);
  Obj src = Wrap("MidiEndpointVKT", s.loopbackSource);
  const int entityID = UniqueID(s.loopbackEntity);
  struct Case {
    const char* what;
    std::function<void()> run;
    std::function<std::vector<std::string>()> expected;  // evaluated after the run
  };
  // Carries a port handle between lambdas. The "input port" row stores it, and the next row needs
  // it to predict the dispose line, because by then port no longer holds the old handle.
  MIDIPortRef firstPort = 0;
  std::vector<Obj> kept;  // results die after the trace, so their destructors log outside it
  auto keep = [&](const Obj& o, const std::string& m, std::vector<Value> args = {}) {
    kept.push_back(Call(o, m, std::move(args)).o);
  };
  const Case cases[] = {
      {"output port, unopened client",
       [&] {
         Call(closed, "CreateOutputPort", {Value(Str("o")), Value(port)});
       },
       [&] {
         return std::vector<std::string>{v + "OutputPortCreate",
                                         v + "MidiClientVKT.OutputPortCreate end"};
       }},
      {"input port, unopened client",
       [&] {
         Call(closed, "CreateInputPort", {Value(Str("i")), Value(port)});
       },
       [&] {
         return std::vector<std::string>{v + "InputPortCreate",
                                         v + "MidiClientVKT.InputPortCreate end"};
       }},
      {"destination, unopened client",
       [&] {
         Call(closed, "CreateDestination", {Value(Str("d")), Value(target)});
       },
       [&] {
         return std::vector<std::string>{v + "rbMIDIDestinationCreate", v + "end"};
       }},
      {"input port",
       [&] {
         Call(c, "CreateInputPort", {Value(Str("i")), Value(port)});
       },
       [&] {
         // CreateInputPort fills in the port object passed to it, so the handle can be read only
         // once the run is over.
         firstPort = HandleOf(port);
         return std::vector<std::string>{
             v + "InputPortCreate", v + "MIDIInputPortCreate 0", v + "MIDIInputPortCreate port 0x*",
             v + "MIDIInputPortCreate c " + N(firstPort), v + "MidiClientVKT.InputPortCreate end"};
       }},
      {"output port replacing the owned input port",
       [&] {
         Call(c, "CreateOutputPort", {Value(Str("o")), Value(port)});
       },
       [&] {
         // Reusing a port object that owns a port disposes the old one first, so MIDIPortDispose
         // with the earlier handle must appear between the entry and end lines.
         return std::vector<std::string>{v + "OutputPortCreate",
                                         v + "MIDIPortDispose " + N(firstPort),
                                         v + "MidiClientVKT.OutputPortCreate end"};
       }},
      {"destination",
       [&] {
         Call(c, "CreateDestination", {Value(Str("d")), Value(target)});
       },
       [&] {
         return std::vector<std::string>{v + "rbMIDIDestinationCreate",
                                         v + "MIDIDestinationCreate 0",
                                         v + "MIDIDestinationCreate refCon 0x*", v + "end"};
       }},
      {"source", [&] { keep(c, "CreateSource", {Value(Str("s"))}); },
       [&] {
         // The reference of the new source is not known to the test, hence the wildcard; rows
         // about existing objects spell out the number.
         return std::vector<std::string>{v + "SourceCreate", v + "MakeMidiEndpointVKT *",
                                         v + "result 0x*"};
       }},
      {"device by index", [&] { keep(c, "GetDevice", {Value(0)}); },
       [&] {
         return std::vector<std::string>{v + "GetDevice", v + "e",
                                         v + "MakeMidiDeviceVKT " + N(MIDIGetDevice(0)),
                                         v + "result 0x*"};
       }},
      {"source out of range", [&] { Call(c, "GetSource", {Value(-1)}); },
       [&] {
         // Index -1 yields reference 0. The wrapping step is still traced, but no result line
         // follows it.
         return std::vector<std::string>{v + "GetSource", v + "e", v + "MakeMidiEndpointVKT 0"};
       }},
      {"counts",
       [&] {
         Call(c, "NumberOfDevices");
         Call(c, "NumberOfDestinations");
       },
       [&] {
         // On a client, only the device count is followed by a result line; the destination count
         // logs just its name. On an entity, further down, NumberOfDestinations does log its
         // result.
         return std::vector<std::string>{v + "NumberOfDevices",
                                         v + "result " + std::to_string(MIDIGetNumberOfDevices()),
                                         v + "NumberOfDestinations"};
       }},
      {"find an entity", [&] { keep(c, "FindObjectByUniqueID", {Value(entityID)}); },
       [&] {
         // The type line decides the wrapper: kMIDIObjectType_Entity is 1, so "t 1" leads to
         // MakeMidiEntityVKT with the same reference as the line above it.
         return std::vector<std::string>{v + "rbMIDIObjectFindByUniqueID",
                                         v + "o " + N(s.loopbackEntity),
                                         v + "t 1",
                                         v + "e 0",
                                         v + "MakeMidiEntityVKT " + N(s.loopbackEntity),
                                         v + "result 0x*"};
       }},
      {"device children",
       [&] {
         keep(dev, "GetEntity", {Value(0)});
         Call(dev, "NumberOfEntities");
       },
       [&] {
         return std::vector<std::string>{v + "GetEntity 0",
                                         v + "MakeMidiEntityVKT " + N(s.loopbackEntity),
                                         v + "result 0x*", v + "NumberOfEntities", v + "result 1"};
       }},
      {"entity children and parent",
       [&] {
         keep(ent, "GetSource", {Value(0)});
         Call(ent, "NumberOfDestinations");
         keep(ent, "Device");
         keep(src, "Entity");
       },
       [&] {
         // Walking down with GetSource logs a result line after the wrapping step, while walking
         // up with Device and Entity ends at the wrapping step.
         return std::vector<std::string>{v + "GetSource",
                                         v + "MakeMidiEndpointVKT " + N(s.loopbackSource),
                                         v + "result 0x*",
                                         v + "NumberOfDestinations",
                                         v + "result 1",
                                         v + "rbMIDIEntityGetDevice",
                                         v + "MakeMidiDeviceVKT " + N(s.loopbackDevice),
                                         v + "rbMIDIEndpointGetEntity",
                                         v + "MakeMidiEntityVKT " + N(s.loopbackEntity)};
       }},
      {"closing",
       [&] {
         // Taken before Close, while the port still holds the handle that the dispose line will
         // name.
         firstPort = HandleOf(port);
         Call(port, "Close");
         Call(src, "Close");
         // Closing twice is deliberate: both calls trace CloseEndpoint, but MIDIEndpointDispose is
         // expected once, so the second Close must find nothing left to dispose.
         Call(src, "Close");
         Call(c, "Close");
       },
       [&] {
         return std::vector<std::string>{v + "MIDIPortDispose " + N(firstPort), v + "CloseEndpoint",
                                         v + "MIDIEndpointDispose " + N(s.loopbackSource),
                                         v + "CloseEndpoint", v + "CloseClient"};
       }},
  };
  for (const Case& k : cases) {
    // Trace has to finish before expected() is called, since that reads handles produced by the
    // run and stores firstPort for the next row.
    std::vector<std::string> lines = Trace(k.run);
    EXPECT_TRUE(LinesMatch(lines, k.expected())) << k.what;
  }
  kept.clear();
}

TEST_F(LoggingTest, NotificationTraces) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  const std::string v = "VKT Debug: ";
  // The same parent and child record is sent for each id, including those that carry no such pair.
  // For these the trace ends before either object is wrapped.
  auto post = [&](MIDINotificationMessageID id) {
    MIDIObjectAddRemoveNotification n{};
    n.messageID = id;
    n.messageSize = sizeof n;
    n.parent = s.loopbackDevice;
    n.parentType = kMIDIObjectType_Device;
    n.child = s.loopbackEntity;
    n.childType = kMIDIObjectType_Entity;
    pf::PostNotification(reinterpret_cast<const MIDINotification*>(&n));
    // Delivery happens on the main queue, so the queue must be run inside the traced lambda;
    // otherwise the lines would come after Trace had returned.
    Pump();
  };
  // Without a handler the lookup is the last step.
  EXPECT_TRUE(LinesMatch(Trace([&] { post(kMIDIMsgObjectAdded); }),
                         {v + "Got a MIDI Notification event. 2", v + "kMIDIMsgObjectAdded",
                          v + "Event ObjectAdded *"}));
  // The handler does nothing; its presence alone makes the event go on to wrap its arguments, the
  // parent first and then the child.
  H().SetHandler(c, "ObjectRemoved", [](const Obj&, const std::vector<Value>&) {});
  EXPECT_TRUE(LinesMatch(Trace([&] { post(kMIDIMsgObjectRemoved); }),
                         {v + "Got a MIDI Notification event. 3", v + "kMIDIMsgObjectRemoved",
                          v + "Event ObjectRemoved 0x*", v + "GetMidiObject",
                          v + "MakeMidiDeviceVKT " + N(s.loopbackDevice), v + "GetMidiObject",
                          v + "MakeMidiEntityVKT " + N(s.loopbackEntity)}));
  EXPECT_TRUE(LinesMatch(Trace([&] { post(kMIDIMsgIOError); }),
                         {v + "Got a MIDI Notification event. 7", v + "kMIDIMsgIOError"}));
  // Message 9 lies beyond the named ids, which end at 7, so only the line with the number is
  // logged.
  EXPECT_TRUE(LinesMatch(Trace([&] { post(static_cast<MIDINotificationMessageID>(9)); }),
                         {v + "Got a MIDI Notification event. 9"}));
}

// Init, GetDevice and Close all trace when the switch is on, as the tests above show, so an empty
// log here means the switch gates them. The log is read directly because Trace would turn
// Debugging on.
TEST_F(LoggingTest, NothingIsLoggedWhileOff) {
  Obj c = Client();
  Call(c, "GetDevice", {Value(0)});
  Call(c, "Close");
  EXPECT_TRUE(pf::TakeLog().empty());
}

}  // namespace
}  // namespace midi_test
