// A list whose read procedure the platform calls with the reference of a connection that has
// ended (a delivery already under way when DisconnectSource returned). The platform promises
// nothing about when such a late call can come, nor that a property query on a live port answers
// as for a live one; the test plays that platform: it calls the read procedure itself with the
// earlier reference, and makes the live port's unique ID answer "object not found".
#include <dlfcn.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame_internal/linked_fixture.h"
#include "io/input.h"
#include "pf/control.h"
#include "pf/midi_control.h"

namespace {

std::atomic<MIDIObjectRef> gUnfoundPort{0};
std::atomic<void*> gLastReference{nullptr};

template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// Stand in front of the platform's own functions for the plugin linked into this program.
extern "C" OSStatus MIDIObjectGetIntegerProperty(MIDIObjectRef obj, CFStringRef propertyID,
                                                 SInt32* outValue) {
  static auto next =
      Next<OSStatus (*)(MIDIObjectRef, CFStringRef, SInt32*)>("MIDIObjectGetIntegerProperty");
  if (obj != 0 && obj == gUnfoundPort.load()) return kMIDIObjectNotFound;
  return next(obj, propertyID, outValue);
}

extern "C" OSStatus MIDIPortConnectSource(MIDIPortRef port, MIDIEndpointRef source,
                                          void* connRefCon) {
  static auto next =
      Next<OSStatus (*)(MIDIPortRef, MIDIEndpointRef, void*)>("MIDIPortConnectSource");
  gLastReference = connRefCon;
  return next(port, source, connRefCon);
}

namespace {

using host::Obj;
using host::Value;

class LateReferenceTest : public LinkedTest {
 protected:
  void TearDown() override {
    gUnfoundPort = 0;
    LinkedTest::TearDown();
  }
  Obj Call(const Obj& self, const char* method, std::vector<Value> args = {}) {
    host::Result r = H().Call(self, method, std::move(args));
    EXPECT_FALSE(r.exception) << method;
    return r.value.o;
  }
  int64_t Int(const Obj& self, const char* property) { return H().Get(self, property).value.i; }
  Obj Source(const Obj& client, MIDIEndpointRef ref) {
    SInt32 id = 0;
    EXPECT_EQ(MIDIObjectGetIntegerProperty(ref, kMIDIPropertyUniqueID, &id), 0);
    return Call(client, "FindObjectByUniqueID", {Value(static_cast<long long>(id))});
  }
  Obj Text(const char* text) {
    CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    Obj o = H().WrapCF("CFStringVKT", s);
    CFRelease(s);
    return o;
  }
  void Pump() {
    H().RunUntil([] { return pf::PendingMainQueue() == 0; });
  }
};

// The late list is raised with a nil endpoint: neither the ended connection's record (gone or
// not) nor the endpoint of the connection made after it.
TEST_F(LateReferenceTest, ALateListOfAnEndedConnectionNamesNoEndpoint) {
  pf::ResetMidi();
  pf::DefaultSetup s = pf::Default();
  Obj c = H().New("MidiClientVKT");
  Call(c, "Init", {Value(Text("late"))});
  Obj port = H().New("MidiPortVKT");
  Call(c, "CreateInputPort", {Value(Text("in")), Value(port)});
  const auto portRef = static_cast<MIDIPortRef>(Int(port, "Handle"));
  ASSERT_NE(portRef, 0u);
  std::vector<int64_t> named;  // the Handle of each event's endpoint, 0 for nil
  H().SetHandler(port, "Read", [&](const Obj&, const std::vector<Value>& args) {
    ASSERT_EQ(args.size(), 2u);
    named.push_back(args[0].o ? Int(args[0].o, "Handle") : 0);
  });

  Obj first = Source(c, s.loopbackSource);
  Call(port, "ConnectSource", {Value(first)});
  ASSERT_EQ(Int(port, "Lasterror"), 0);
  void* const late = gLastReference;
  gUnfoundPort = portRef;  // the port is alive; the platform answers as if it were not
  Call(port, "DisconnectSource", {Value(first)});
  ASSERT_EQ(Int(port, "Lasterror"), 0);
  first.reset();

  Obj second = Source(c, s.externalSource);
  Call(port, "ConnectSource", {Value(second)});
  ASSERT_EQ(Int(port, "Lasterror"), 0);

  alignas(8) Byte buffer[64];
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
  const Byte noteOn[3] = {0x90, 60, 100};
  MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), 0, 3, noteOn);
  // On a thread of its own, as the platform calls read procedures.
  std::thread platform([&] { myMIDIReadProcPort(list, port.get(), late); });
  platform.join();
  ASSERT_EQ(pf::InjectInput(s.externalSource, {0x80, 60, 0}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  Pump();
  EXPECT_EQ(named, (std::vector<int64_t>{0, s.externalSource}));

  gUnfoundPort = 0;
  second.reset();
  Call(port, "Close");
  Call(c, "Close");
  Pump();
}

// A late list counted on a slot that a later connection holds: it is raised with a nil endpoint,
// and the later connection, ended while that list waits, still gives its endpoint back as soon as
// the list has been raised (the record waits for every list counted on its slot, and each one
// settled retires it again).
TEST_F(LateReferenceTest, ALateListOnAReusedSlotHoldsUpNoEnd) {
  pf::ResetMidi();
  pf::DefaultSetup s = pf::Default();
  Obj c = H().New("MidiClientVKT");
  Call(c, "Init", {Value(Text("late"))});
  Obj port = H().New("MidiPortVKT");
  Call(c, "CreateInputPort", {Value(Text("in")), Value(port)});
  std::vector<int64_t> named;
  H().SetHandler(port, "Read", [&](const Obj&, const std::vector<Value>& args) {
    ASSERT_EQ(args.size(), 2u);
    named.push_back(args[0].o ? Int(args[0].o, "Handle") : 0);
  });

  Obj first = Source(c, s.loopbackSource);
  Call(port, "ConnectSource", {Value(first)});
  void* const late = gLastReference;
  Call(port, "DisconnectSource", {Value(first)});
  Pump();
  Obj second = Source(c, s.externalSource);
  Call(port, "ConnectSource", {Value(second)});
  ASSERT_EQ(Int(port, "Lasterror"), 0);
  const auto slotOf = [](void* reference) { return reinterpret_cast<uintptr_t>(reference) >> 32; };
  ASSERT_EQ(slotOf(gLastReference), slotOf(late)) << "the later connection reuses the slot";
  ASSERT_NE(gLastReference, late);
  const int64_t held = second.RefCount();

  alignas(8) Byte buffer[64];
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
  const Byte noteOn[3] = {0x90, 60, 100};
  MIDIPacketListAdd(list, sizeof buffer, MIDIPacketListInit(list), 0, 3, noteOn);
  std::thread platform([&] { myMIDIReadProcPort(list, port.get(), late); });
  platform.join();
  Call(port, "DisconnectSource", {Value(second)});
  ASSERT_EQ(Int(port, "Lasterror"), 0);
  EXPECT_EQ(second.RefCount(), held) << "kept while a list counted on its slot waits";
  Pump();
  EXPECT_EQ(named, (std::vector<int64_t>{0}));
  EXPECT_EQ(second.RefCount(), held - 1) << "given back once that list was raised";

  second.reset();
  first.reset();
  Call(port, "Close");
  Call(c, "Close");
  Pump();
}

}  // namespace
