// Wrong calls fail with the platform's status codes, and leave out-values cleared.
#include "midi_fixture.h"

using namespace midi_test;

namespace {

constexpr OSStatus kParamErr = -50;  // the platform's generic parameter error

// A refused request must never reach its completion procedure.
std::atomic<int> refusedCompletions{0};
// The counter is atomic because completions run on the sysex worker thread, not on the test's own.
void CountCompletion(MIDISysexSendRequest*) {
  ++refusedCompletions;
}

// Each call is stored as a closure and runs only when the loop reaches its row. A row can
// therefore create and dispose the objects it needs just before the call under test.
struct WrongCall {
  const char* what;
  OSStatus expected;
  std::function<OSStatus()> call;
};

class MidiStatusTest : public MidiTest {};

// All rows share one set of valid objects, so each call can be wrong in one respect while its
// other arguments are right. The checks after the loop then cover the side effects of the whole
// table at once.
TEST_F(MidiStatusTest, WrongCallsReturnThePlatformStatus) {
  Recorder rec;
  ASSERT_EQ(rec.status, 0);
  MIDIPortRef in = 0, out = 0;
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), nullptr, nullptr, &in), 0);
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
  MIDIEndpointRef vsrc = 0, vdst = 0;
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("vsrc"), &vsrc), 0);
  ASSERT_EQ(MIDIDestinationCreate(rec.client, CF("vdst"), nullptr, nullptr, &vdst), 0);
  // A complete note-on message, so that a refused send is refused for its port or endpoint and not
  // for its content.
  Packets pk;
  pk.Add({0x90, 60, 100});
  // A non-zero reference that belongs to no object. Reference 0 has rows of its own, as it could
  // be handled separately.
  const MIDIObjectRef unknown = 0x7FFFFFF0u;
  const MIDIEndpointRef src = setup.loopbackSource, dst = setup.loopbackDestination;
  SInt32 i = 0;
  CFStringRef s = nullptr;
  MIDIObjectRef o = 0;
  // Starts as Device so that a lookup that doesn't write it shows up after the loop.
  MIDIObjectType t = kMIDIObjectType_Device;
  const Byte sysexBytes[] = {0xF0, 0x7E, 0xF7};
  // Sends a request that is right but for its destination or data.
  MIDISysexSendRequest req{};
  // `req` is declared outside the lambda because the platform keeps using an accepted record after
  // MIDISendSysex returns. A request accepted by mistake would otherwise leave the worker with a
  // dead stack address. Each use starts from a blank record, so nothing carries over from the row
  // before.
  auto sysex = [&](MIDIEndpointRef to, const Byte* data) {
    req = MIDISysexSendRequest{};
    req.destination = to;
    req.data = data;
    // The length stays at three bytes even when `data` is null, so that row tests missing data and
    // not an empty request.
    req.bytesToSend = sizeof sysexBytes;
    req.completionProc = &CountCompletion;
    return MIDISendSysex(&req);
  };
  // The counter lives outside the test, so it would keep its value if the test ran again in the
  // same process.
  refusedCompletions = 0;

  // The status depends on what the reference turns out to be. For an endpoint argument, a live
  // endpoint of the wrong direction gives kMIDIWrongEndpointType, while a device, a port, 0 or an
  // unknown number gives kMIDIUnknownEndpoint. Client and port arguments make no such distinction:
  // a live object of another kind gives the same status as an unknown number.
  const std::vector<WrongCall> cases = {
      {"dispose unknown client", kMIDIInvalidClient, [&] { return MIDIClientDispose(unknown); }},
      {"dispose a port as client", kMIDIInvalidClient, [&] { return MIDIClientDispose(in); }},
      {"input port on a device", kMIDIInvalidClient,
       [&] { return MIDIInputPortCreate(setup.loopbackDevice, CF("p"), nullptr, nullptr, &o); }},
      {"output port on client 0", kMIDIInvalidClient,
       [&] { return MIDIOutputPortCreate(0, CF("p"), &o); }},
      {"source on unknown client", kMIDIInvalidClient,
       [&] { return MIDISourceCreate(unknown, CF("s"), &o); }},
      {"destination on a port", kMIDIInvalidClient,
       [&] { return MIDIDestinationCreate(out, CF("d"), nullptr, nullptr, &o); }},
      {"dispose a client as port", kMIDIInvalidPort, [&] { return MIDIPortDispose(rec.client); }},
      {"dispose unknown port", kMIDIInvalidPort, [&] { return MIDIPortDispose(unknown); }},
      {"connect on unknown port", kMIDIInvalidPort,
       [&] { return MIDIPortConnectSource(unknown, src, nullptr); }},
      {"connect an output port", kMIDIInvalidPort,
       [&] { return MIDIPortConnectSource(out, src, nullptr); }},
      {"connect a destination", kMIDIWrongEndpointType,
       [&] { return MIDIPortConnectSource(in, dst, nullptr); }},
      {"connect a virtual destination", kMIDIWrongEndpointType,
       [&] { return MIDIPortConnectSource(in, vdst, nullptr); }},
      {"connect unknown endpoint", kMIDIUnknownEndpoint,
       [&] { return MIDIPortConnectSource(in, unknown, nullptr); }},
      {"connect a device", kMIDIUnknownEndpoint,
       [&] { return MIDIPortConnectSource(in, setup.loopbackDevice, nullptr); }},
      {"disconnect what is not connected", kMIDINoConnection,
       [&] { return MIDIPortDisconnectSource(in, src); }},
      {"disconnect a source connected elsewhere", kMIDINoConnection,
       [&] {
         // The source does have a connection, but to another port. Connections belong to a pair of
         // port and source, so `in` still has none to undo.
         MIDIPortRef other = 0;
         MIDIInputPortCreate(rec.client, CF("other"), nullptr, nullptr, &other);
         MIDIPortConnectSource(other, src, nullptr);
         // The status is kept while the extra port is disposed. Leaving that port alive would
         // upset the count of live objects after the loop.
         const OSStatus st = MIDIPortDisconnectSource(in, src);
         MIDIPortDispose(other);
         return st;
       }},
      {"disconnect on an output port", kMIDIInvalidPort,
       [&] { return MIDIPortDisconnectSource(out, src); }},
      {"send through an input port", kMIDIInvalidPort,
       [&] { return MIDISend(in, dst, pk.List()); }},
      {"send through unknown port", kMIDIInvalidPort,
       [&] { return MIDISend(unknown, dst, pk.List()); }},
      {"send through port 0", kMIDIInvalidPort, [&] { return MIDISend(0, dst, pk.List()); }},
      {"send through a client", kMIDIInvalidPort,
       [&] { return MIDISend(rec.client, dst, pk.List()); }},
      {"send to a source", kMIDIWrongEndpointType, [&] { return MIDISend(out, src, pk.List()); }},
      {"send to a virtual source", kMIDIWrongEndpointType,
       [&] { return MIDISend(out, vsrc, pk.List()); }},
      {"send to unknown endpoint", kMIDIUnknownEndpoint,
       [&] { return MIDISend(out, unknown, pk.List()); }},
      {"send to endpoint 0", kMIDIUnknownEndpoint, [&] { return MIDISend(out, 0, pk.List()); }},
      {"send to a device", kMIDIUnknownEndpoint,
       [&] { return MIDISend(out, setup.loopbackDevice, pk.List()); }},
      {"send a null list", kParamErr, [&] { return MIDISend(out, dst, nullptr); }},
      {"send through a disposed port", kMIDIInvalidPort,
       [&] {
         // `gone` keeps its number after the disposal, so this tests a stale reference and not 0.
         MIDIPortRef gone = 0;
         MIDIOutputPortCreate(rec.client, CF("gone"), &gone);
         MIDIPortDispose(gone);
         return MIDISend(gone, dst, pk.List());
       }},
      {"send to a disposed destination", kMIDIUnknownEndpoint,
       [&] {
         // Once disposed, a destination is no longer an endpoint of any kind, so the status is
         // "unknown" and not "wrong type".
         MIDIEndpointRef gone = 0;
         MIDIDestinationCreate(rec.client, CF("gone"), nullptr, nullptr, &gone);
         MIDIEndpointDispose(gone);
         return MIDISend(out, gone, pk.List());
       }},
      {"received on a destination", kMIDIWrongEndpointType,
       [&] { return MIDIReceived(vdst, pk.List()); }},
      {"received on a device destination", kMIDIWrongEndpointType,
       [&] { return MIDIReceived(dst, pk.List()); }},
      {"received on a device source", kMIDINotPermitted,
       [&] { return MIDIReceived(src, pk.List()); }},
      {"received on unknown endpoint", kMIDIUnknownEndpoint,
       [&] { return MIDIReceived(unknown, pk.List()); }},
      {"received on a port", kMIDIUnknownEndpoint, [&] { return MIDIReceived(out, pk.List()); }},
      {"received a null list", kParamErr, [&] { return MIDIReceived(vsrc, nullptr); }},
      {"received on a disposed source", kMIDIUnknownEndpoint,
       [&] {
         // A live virtual source may be fed by its client, and a device's source gives
         // kMIDINotPermitted in a row above. After disposal neither applies and the reference is
         // simply unknown.
         MIDIEndpointRef gone = 0;
         MIDISourceCreate(rec.client, CF("gone"), &gone);
         MIDIEndpointDispose(gone);
         return MIDIReceived(gone, pk.List());
       }},
      {"flush a source", kMIDIWrongEndpointType, [&] { return MIDIFlushOutput(src); }},
      {"flush unknown endpoint", kMIDIUnknownEndpoint, [&] { return MIDIFlushOutput(unknown); }},
      {"sysex without request", kParamErr, [&] { return MIDISendSysex(nullptr); }},
      {"sysex to unknown endpoint", kMIDIUnknownEndpoint,
       [&] { return sysex(unknown, sysexBytes); }},
      {"sysex to endpoint 0", kMIDIUnknownEndpoint, [&] { return sysex(0, sysexBytes); }},
      {"sysex to a source", kMIDIWrongEndpointType, [&] { return sysex(src, sysexBytes); }},
      {"sysex to a port", kMIDIUnknownEndpoint, [&] { return sysex(out, sysexBytes); }},
      {"sysex without data", kParamErr, [&] { return sysex(dst, nullptr); }},
      {"dispose unknown endpoint", kMIDIUnknownEndpoint,
       [&] { return MIDIEndpointDispose(unknown); }},
      {"dispose a port as endpoint", kMIDIUnknownEndpoint, [&] { return MIDIEndpointDispose(in); }},
      {"entity of unknown endpoint", kMIDIUnknownEndpoint,
       [&] { return MIDIEndpointGetEntity(unknown, &o); }},
      {"device of unknown entity", kMIDIObjectNotFound,
       [&] { return MIDIEntityGetDevice(unknown, &o); }},
      {"device of a device", kMIDIObjectNotFound,
       [&] { return MIDIEntityGetDevice(setup.loopbackDevice, &o); }},
      {"find unique ID 0", kMIDIObjectNotFound,
       [&] { return MIDIObjectFindByUniqueID(kMIDIInvalidUniqueID, &o, &t); }},
      {"property of unknown object", kMIDIObjectNotFound,
       [&] { return MIDIObjectGetIntegerProperty(unknown, kMIDIPropertyUniqueID, &i); }},
      {"set property of object 0", kMIDIObjectNotFound,
       [&] { return MIDIObjectSetIntegerProperty(0, kMIDIPropertyOffline, 1); }},
      {"properties of unknown object", kMIDIObjectNotFound,
       [&] {
         // This out-value is local to its row and, unlike `o`, `s` and `t`, is not looked at after
         // the loop.
         CFPropertyListRef pl = nullptr;
         return MIDIObjectGetProperties(unknown, &pl, false);
       }},
      {"property not set", kMIDIUnknownProperty,
       [&] { return MIDIObjectGetIntegerProperty(src, kMIDIPropertyOffline, &i); }},
      {"remove a property not set", kMIDIUnknownProperty,
       [&] { return MIDIObjectRemoveProperty(src, kMIDIPropertyOffline); }},
      {"string read of an integer", kMIDIWrongPropertyType,
       [&] { return MIDIObjectGetStringProperty(src, kMIDIPropertyUniqueID, &s); }},
      {"integer read of a string", kMIDIWrongPropertyType,
       [&] { return MIDIObjectGetIntegerProperty(src, kMIDIPropertyName, &i); }},
      {"name set as integer", kMIDIWrongPropertyType,
       [&] { return MIDIObjectSetIntegerProperty(src, kMIDIPropertyName, 3); }},
      {"dictionary set with a string", kMIDIWrongPropertyType,
       [&] {
         // The cast gets a string past the compiler, so the mistake can only be found from the
         // object's run-time CF type.
         return MIDIObjectSetDictionaryProperty(src, kMIDIPropertyNameConfiguration,
                                                reinterpret_cast<CFDictionaryRef>(CF("x").ref));
       }},
      {"unique ID clash", kMIDIIDNotUnique,
       [&] {
         // The ID is read from the destination when the row runs, so the clash doesn't depend on
         // which IDs the setup was given.
         SInt32 other = 0;
         MIDIObjectGetIntegerProperty(dst, kMIDIPropertyUniqueID, &other);
         return MIDIObjectSetIntegerProperty(src, kMIDIPropertyUniqueID, other);
       }},
      {"unique ID 0", kMIDIIDNotUnique,
       [&] { return MIDIObjectSetIntegerProperty(src, kMIDIPropertyUniqueID, 0); }},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row, each by its
  // `what` text.
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.expected) << c.what;
  }
  // Refused requests are not the platform's: no completion, nothing in flight.
  EXPECT_EQ(pf::SysexInFlight(), 0u);
  // Waiting comes before the two counts below. A completion or packet still on its way would
  // otherwise arrive after they were read and go unnoticed.
  EXPECT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(refusedCompletions, 0);
  EXPECT_EQ(pf::OutputCount(dst), 0u) << "no wrong call sent anything";
  // Failed lookups and creations leave their out-values cleared.
  EXPECT_EQ(o, 0u);
  EXPECT_EQ(s, nullptr);
  // Only the lookup of unique ID 0 is given `t`, so the change from Device to Other must come from
  // that failed call.
  EXPECT_EQ(t, kMIDIObjectType_Other);
  // Nothing above created or broke anything.
  EXPECT_EQ(pf::LiveClientObjects(), 5u);
  EXPECT_EQ(MIDIPortDispose(in), 0);
  EXPECT_EQ(MIDIPortDispose(in), kMIDIInvalidPort) << "a disposed port is not live";
  EXPECT_EQ(MIDIEndpointDispose(vsrc), 0);
  // The first disposal shows that the source had survived the table; the second shows that its
  // reference died with it.
  EXPECT_EQ(MIDIEndpointDispose(vsrc), kMIDIUnknownEndpoint);
  rec.Dispose();
  // `rec.client` still holds the old number after Dispose, which makes it a stale client
  // reference.
  EXPECT_EQ(MIDIClientDispose(rec.client), kMIDIInvalidClient);
  EXPECT_EQ(MIDIPortDispose(out), kMIDIInvalidPort) << "disposing the client disposed its ports";
}

// These endpoints belong to a device and not to a client. They exist and have the right type for
// both calls, so the answer is kMIDINotPermitted and not one of the endpoint errors.
TEST_F(MidiStatusTest, DeviceEndpointsCannotBeDisposedOrFedByClients) {
  Packets pk;
  // Timing clock is a complete MIDI message in one byte, so the content gives no reason for a
  // refusal.
  pk.Add({0xF8});
  EXPECT_EQ(MIDIEndpointDispose(setup.loopbackSource), kMIDINotPermitted);
  EXPECT_EQ(MIDIReceived(setup.loopbackSource, pk.List()), kMIDINotPermitted);
  // A refused disposal must leave the endpoint in place.
  EXPECT_TRUE(pf::Exists(setup.loopbackSource));
}

TEST_F(MidiStatusTest, ThruCallsWithNullArgumentsAreBadParameters) {
  // Starts non-zero so that the 0 below shows the refused call cleared it, even though its other
  // arguments were null.
  MIDIThruConnectionRef c = 123;
  EXPECT_EQ(MIDIThruConnectionCreate(nullptr, nullptr, &c), kParamErr);
  EXPECT_EQ(c, 0u);
  // An address that is only compared and never followed. It serves the same purpose as the 123
  // above, as a null start would prove nothing.
  CFDataRef d = reinterpret_cast<CFDataRef>(1);
  EXPECT_EQ(MIDIThruConnectionFind(nullptr, &d), kParamErr);
  EXPECT_EQ(d, nullptr);
  MIDIThruConnectionParams p;
  // `p` is uninitialised until this call, so the values below come from it. Channel index 15 maps
  // to itself, and the upper note limit is 127, the highest MIDI note.
  MIDIThruConnectionParamsInitialize(&p);
  EXPECT_EQ(p.channelMap[15], 15);
  EXPECT_EQ(p.highNote, 127);
  EXPECT_EQ(p.version, 0u);
}

}  // namespace
