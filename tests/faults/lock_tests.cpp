// A host that cannot take references for the plugin: the plugin must not give back what it never
// took, or the script's own objects would be freed under it.
#include <cstring>
#include <string>

#include "pf/coremidi.h"
#include "pf/midi_control.h"
#include "script.h"

namespace faults {
namespace {

// (Strings: the REALLockString row of the entry-point table reads packet bytes through a string
// lock.)
class NoLockTest : public FaultTest {
 protected:
  NoLockTest() {
    options_.refused = {"REALLockObject"};
    leaksExpected_ = true;  // what the host handed out cannot be given back either
  }
};

// A client event locks the client while its handler runs and unlocks it after; the script keeps
// its client and strings alive across many events.
TEST_F(NoLockTest, EventsLeaveTheScriptsObjectsAlive) {
  host::Obj client = H().New("MidiClientVKT");
  ASSERT_TRUE(client);
  CFStringRef name = CFStringCreateWithCString(nullptr, "no lock", kCFStringEncodingUTF8);
  ASSERT_FALSE(H().Call(client, "Init", {host::Value(H().WrapCF("CFStringVKT", name))}).exception);
  CFRelease(name);
  int events = 0;
  H().SetHandler(client, "SetupChanged",
                 [&](const host::Obj& self, const std::vector<host::Value>&) {
                   EXPECT_EQ(self, client);
                   ++events;
                 });
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(MIDIRestart(), 0);
    Settle(H());
  }
  EXPECT_EQ(events, 3);
  EXPECT_EQ(client.RefCount(), 1);  // the script's own reference, untouched
  EXPECT_EQ(H().Get(client, "Name").value.s.Bytes(), "no lock");
  H().ClearHandler(client, "SetupChanged");
  EXPECT_FALSE(H().Call(client, "Close").exception);
  EXPECT_TRUE(H().Violations().empty()) << JoinLines(H().Violations());
}

// Without references nothing would keep a sysex request alive while the platform writes into it:
// Send sends nothing and no completion can come to a freed object.
TEST_F(NoLockTest, SysexSendDoesNothing) {
  const pf::DefaultSetup setup = pf::Default();
  host::Obj dest = H().New("MidiEndpointVKT");
  ASSERT_TRUE(dest);
  ASSERT_FALSE(
      H().Set(dest, "Handle", host::Value(static_cast<long long>(setup.loopbackDestination)))
          .exception);
  host::Obj r = H().New("MIDISysexSendRequestVKT");
  ASSERT_TRUE(r);
  ASSERT_FALSE(H().Set(r, "Destination", host::Value(dest)).exception);
  ASSERT_FALSE(
      H().Set(r, "Data", host::Value(H().MakeMemoryBlock({0xF0, 0x7D, 0x01, 0xF7}))).exception);
  int completes = 0;
  H().SetHandler(r, "Complete",
                 [&](const host::Obj&, const std::vector<host::Value>&) { ++completes; });
  ASSERT_FALSE(H().Call(r, "Send").exception);
  EXPECT_EQ(H().Get(r, "Lasterror").value.i, -1);
  EXPECT_EQ(pf::SysexInFlight(), 0u);
  Settle(H());
  EXPECT_EQ(completes, 0);
  EXPECT_EQ(pf::OutputCount(setup.loopbackDestination), 0u);
  H().ClearHandler(r, "Complete");
  EXPECT_TRUE(H().Violations().empty()) << JoinLines(H().Violations());
}

void IgnoringCallback(void*, const MIDIPacketList*) {}

// Each place that would keep what the script hands over: the port's callback reference, a source
// it connects, a parameter set's entry and the packet a list's Item returns. Nothing is kept, and
// the script's objects keep the one reference the script holds.
TEST_F(NoLockTest, HandedOverObjectsAreNotKept) {
  host::Obj client = H().New("MidiClientVKT");
  ASSERT_TRUE(client);
  CFStringRef name = CFStringCreateWithCString(nullptr, "no lock", kCFStringEncodingUTF8);
  ASSERT_FALSE(H().Call(client, "Init", {host::Value(H().WrapCF("CFStringVKT", name))}).exception);
  host::Obj port = H().New("MidiPortVKT");
  ASSERT_FALSE(H().Call(client, "CreateInputPort",
                        {host::Value(H().WrapCF("CFStringVKT", name)), host::Value(port)})
                   .exception);
  CFRelease(name);
  ASSERT_NE(H().Get(port, "Handle").value.i, 0);

  host::Obj reference = H().New("MidiPacketVKT");
  const auto address = static_cast<long long>(reinterpret_cast<intptr_t>(&IgnoringCallback));
  ASSERT_FALSE(
      H().Call(port, "SetCallback", {host::Value(address), host::Value(reference)}).exception);
  uint64_t kept = 1;
  memcpy(&kept, port.Data("MidiObjectVKT") + 16, sizeof kept);  // the callback reference
  EXPECT_EQ(kept, 0u);

  host::Obj source = H().New("MidiEndpointVKT");
  ASSERT_FALSE(
      H().Set(source, "Handle", host::Value(static_cast<long long>(pf::Default().loopbackSource)))
          .exception);
  ASSERT_FALSE(H().Call(port, "ConnectSource", {host::Value(source)}).exception);
  EXPECT_EQ(H().Get(port, "Lasterror").value.i, -1);
  ASSERT_EQ(pf::InjectInput(pf::Default().loopbackSource, {0x90, 0x3C, 0x64}), 0);
  Settle(H());

  host::Obj params = H().New("MidiThruConnectionParamsVKT");
  host::Obj entry = H().New("MidiThruConnectionEndpointVKT");
  ASSERT_FALSE(H().Assign(params, "Source", {host::Value(0)}, host::Value(entry)).exception);
  host::Result got = H().Call(params, "Source", {host::Value(0)});
  ASSERT_FALSE(got.exception);
  EXPECT_FALSE(got.value.o);

  for (const host::Obj* o : {&reference, &source, &entry}) EXPECT_EQ(o->RefCount(), 1);
  EXPECT_FALSE(H().Call(port, "Close").exception);
  EXPECT_FALSE(H().Call(client, "Close").exception);
  EXPECT_TRUE(H().Violations().empty()) << JoinLines(H().Violations());
}

// FillList reads the script's array straight from its storage where the layout allows, and then
// has to lock each packet: without the lock it keeps none and says so. Through the host's read
// function every packet comes with a reference of its own, so the list fills; only Item, which
// would hand the list's packet out without a reference for the caller, gives nil.
class NoLockListTest : public NoLockTest,
                       public ::testing::WithParamInterface<host::Options::ArrayLayout> {
 protected:
  NoLockListTest() { options_.arrayLayout = GetParam(); }
};

TEST_P(NoLockListTest, FillListAndItemKeepNothingUnlocked) {
  const bool direct = GetParam() == host::Options::ArrayLayout::Documented;
  host::Obj packet = H().New("MidiPacketVKT");
  ASSERT_FALSE(
      H().Set(packet, "DataString", host::Value(H().MakeString("\x90\x3C\x64", 0xFFFF))).exception);
  host::Obj list = H().New("MidiPacketListVKT");
  host::Result filled = H().Call(list, "FillList", {host::Value(H().MakeObjectArray({packet}))});
  ASSERT_FALSE(filled.exception);
  EXPECT_EQ(filled.value.b, !direct);
  EXPECT_EQ(H().Get(list, "Count").value.i, direct ? 0 : 1);
  host::Result item = H().Call(list, "Item", {host::Value(0)});
  ASSERT_FALSE(item.exception);
  EXPECT_FALSE(item.value.o);
  if (direct) {
    EXPECT_EQ(packet.RefCount(), 1);
  }
  EXPECT_TRUE(H().Violations().empty()) << JoinLines(H().Violations());
}

INSTANTIATE_TEST_SUITE_P(EachLayout, NoLockListTest,
                         ::testing::Values(host::Options::ArrayLayout::Documented,
                                           host::Options::ArrayLayout::WrongRefCount),
                         [](const ::testing::TestParamInfo<host::Options::ArrayLayout>& info) {
                           return info.param == host::Options::ArrayLayout::Documented
                                      ? std::string("DirectRead")
                                      : std::string("HostRead");
                         });

}  // namespace
}  // namespace faults

namespace faults {
namespace {

// The whole script without a lock function. Whatever the plugin would have to keep beyond a call
// is refused instead, so the script's drops never free anything under it: FillList fills
// nothing, ConnectSource connects nothing, a parameter set takes no entries, a sysex request
// sends nothing. The lists sent are then empty; a virtual destination still hears one.
TEST_F(NoLockTest, WholeScriptKeepsNothingItCannotLock) {
  ExpectOutcome(RunScript(H()),
                BaselineWith({
                    {"exceptions", "FillList:false FillList:false FillList:false"},
                    {"receive", "connect=-1 read=none"},
                    {"send", "status=0 out=none back=none"},
                    {"virtual", "received=0 read=none send=0 read=nil: nil list"},
                    {"sysex", "status=-1 complete=0 read=none"},
                    {"player", "read=yes status=0 finished=1 lasterror=0 read=nil: nil; nil: nil"},
                    {"thru", "create=0 routed=none found=1 sources=0"},
                    {"midi2",
                     "available=yes port=0 read=none source=0 received=0 read=none translated=1 "
                     "messages close=0,0"},
                }));
}

}  // namespace
}  // namespace faults
