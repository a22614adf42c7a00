// The platform misbehaving under a script: the MIDI server restarted and a device removed while
// ports are connected and MIDI flows, a source that vanishes mid-stream, notifications naming
// objects that are already gone. The script keeps working, hears of the setup changes, and sees
// platform statuses where its objects went away.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pf/cf.h"
#include "pf/clock.h"
#include "pf/control.h"
#include "pf/coremidi.h"
#include "pf/midi_control.h"
#include "script.h"
#include "support/clock.h"

namespace faults {
namespace {

using host::Obj;
using host::Value;

constexpr int kMessages = 200;  // note-ons fed while the platform misbehaves

// Note-on i carries i in its note number (low 7 bits) and velocity (1 + the rest).
std::vector<UInt8> NoteOn(int i) {
  return {0x90, static_cast<UInt8>(i % 128), static_cast<UInt8>(1 + i / 128)};
}

class PlatformFaultTest : public FaultTest {
 protected:
  void TearDown() override {
    client_.reset();
    FaultTest::TearDown();
  }

  Obj CFString(const char* text) {
    CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    Obj o = H().WrapCF("CFStringVKT", s);
    CFRelease(s);
    return o;
  }
  Value Call(const Obj& o, const char* method, std::vector<Value> args = {}) {
    host::Result r = H().Call(o, method, std::move(args));
    EXPECT_FALSE(r.exception) << method << ": " << r.exception->className;
    return r.value;
  }
  int64_t Lasterror(const Obj& o) { return H().Get(o, "Lasterror").value.i; }

  // The script's client, with its setup events counted by name.
  void OpenClient() {
    client_ = NewObject("MidiClientVKT");
    for (const char* e : {"SetupChanged", "ObjectAdded", "ObjectRemoved", "PropertyChanged"}) {
      H().SetHandler(client_, e, [this, e](const Obj&, const std::vector<Value>& args) {
        std::string line = e;
        for (const Value& a : args) {
          line += " ";
          line += a.o ? a.o.ClassName() : "nil";
        }
        events_.push_back(line);
      });
    }
    Call(client_, "Init", {Value(CFString("platform faults"))});
    ASSERT_EQ(Lasterror(client_), 0);
  }
  int Count(const std::string& event) {
    int n = 0;
    for (const std::string& e : events_) n += e.rfind(event, 0) == 0 ? 1 : 0;
    return n;
  }
  Obj Endpoint(MIDIEndpointRef ref) {
    SInt32 uid = 0;
    EXPECT_EQ(MIDIObjectGetIntegerProperty(ref, kMIDIPropertyUniqueID, &uid), 0);
    Obj e = Call(client_, "FindObjectByUniqueID", {Value(static_cast<long long>(uid))}).o;
    EXPECT_TRUE(e);
    return e;
  }
  // An input port connected to source whose Read events append their bytes to received_.
  Obj Listen(const Obj& source) {
    Obj port = NewObject("MidiPortVKT");
    Call(client_, "CreateInputPort", {Value(CFString("listener")), Value(port)});
    EXPECT_EQ(Lasterror(client_), 0);
    H().SetHandler(port, "Read", [this](const Obj&, const std::vector<Value>& args) {
      if (args.size() != 2 || !args[1].o) return;
      const int64_t count = H().Get(args[1].o, "Count").value.i;
      for (int64_t i = 0; i < count; ++i) {
        Obj p = H().Call(args[1].o, "Item", {Value(i)}).value.o;
        if (p) received_.push_back(H().Get(p, "DataString").value.s.Bytes());
      }
    });
    Call(port, "ConnectSource", {Value(source)});
    EXPECT_EQ(Lasterror(port), 0);
    return port;
  }
  // A packet list of one packet, as a script fills it.
  Obj List(const std::string& bytes, uint64_t timeStamp = 0) {
    Obj packet = NewObject("MidiPacketVKT");
    H().Set(packet, "TimeStampValue", Value::U64(timeStamp));
    H().Set(packet, "DataString", Value(H().MakeString(bytes, 0xFFFF)));
    Obj list = NewObject("MidiPacketListVKT");
    EXPECT_TRUE(Call(list, "FillList", {Value(H().MakeObjectArray({packet}))}).b);
    return list;
  }
  Obj OutputPort() {
    Obj out = NewObject("MidiPortVKT");
    Call(client_, "CreateOutputPort", {Value(CFString("sender")), Value(out)});
    EXPECT_EQ(Lasterror(client_), 0);
    return out;
  }
  // Every packet that arrived is one whole note-on, in the order fed.
  void ExpectWholeMessagesInOrder() {
    int last = -1;
    for (const std::string& m : received_) {
      ASSERT_EQ(m.size(), 3u);
      EXPECT_EQ(static_cast<uint8_t>(m[0]), 0x90);
      const int i = (static_cast<uint8_t>(m[2]) - 1) * 128 + static_cast<uint8_t>(m[1]);
      EXPECT_GT(i, last);
      last = i;
    }
  }
  // The script, run afresh, works as on a well-behaved platform.
  void ExpectScriptStillWorks() {
    if (client_) {
      Call(client_, "Close");
      client_.reset();
    }
    Settle(H());
    ExpectOutcome(RunScript(H()), Baseline());
  }

  Obj client_;
  std::vector<std::string> events_;
  std::vector<std::string> received_;
};

// Feeds note-ons at a device source on a thread of its own, as hardware would; every status is
// kept.
struct Feeder {
  std::atomic<int> fed{0};
  std::vector<OSStatus> statuses;
  std::thread thread;
  void Start(MIDIEndpointRef source, bool deviceSource) {
    statuses.assign(kMessages, 0);
    thread = std::thread([this, source, deviceSource] {
      for (int i = 0; i < kMessages; ++i) {
        const std::vector<UInt8> bytes = NoteOn(i);
        if (deviceSource) {
          statuses[i] = pf::InjectInput(source, bytes);
        } else {
          UInt8 buf[64];
          auto* list = reinterpret_cast<MIDIPacketList*>(buf);
          MIDIPacketListAdd(list, sizeof buf, MIDIPacketListInit(list), 0, bytes.size(),
                            bytes.data());
          statuses[i] = MIDIReceived(source, list);
        }
        ++fed;
      }
    });
  }
  // Lets the feeder get going before the platform misbehaves (it never waits on the main thread).
  void WaitFed(int n) {
    while (fed < n) std::this_thread::yield();
  }
  void Join() { thread.join(); }
  size_t Accepted() const {
    size_t n = 0;
    for (OSStatus st : statuses) n += st == 0 ? 1 : 0;
    return n;
  }
  // Statuses are success, then (once the source is gone) only the given failure.
  void ExpectSuccessThen(OSStatus failure) {
    size_t i = 0;
    while (i < statuses.size() && statuses[i] == 0) ++i;
    for (; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], failure) << "message " << i;
  }
};

TEST_F(PlatformFaultTest, RestartWhilePortsAreConnectedAndMidiFlows) {
  OpenClient();
  Obj port = Listen(Endpoint(pf::Default().loopbackSource));
  // Output scheduled well ahead, waiting while the server restarts.
  Obj loopback = Endpoint(pf::Default().loopbackDestination);
  Call(client_, "Send",
       {Value(OutputPort()), Value(loopback),
        Value(List("\xB0\x40\x7F", clock_test::FromNow(std::chrono::minutes(1))))});
  ASSERT_EQ(Lasterror(client_), 0);
  Feeder feeder;
  feeder.Start(pf::Default().loopbackSource, true);
  feeder.WaitFed(1);
  constexpr int kRestarts = 5;
  for (int k = 0; k < kRestarts; ++k) {
    host::Result r = H().CallShared("MidiClientVKT", "Restart");
    EXPECT_FALSE(r.exception);
    EXPECT_EQ(r.value.i, 0);
    H().RunPending();
  }
  feeder.Join();
  // The scheduled list is still there, and flushing still reaches it (the platform's idle wait
  // would wait for it otherwise).
  EXPECT_EQ(pf::PendingOutput(pf::Default().loopbackDestination), 1u);
  Call(loopback, "FlushOutput");
  EXPECT_EQ(Lasterror(loopback), 0);
  EXPECT_EQ(pf::PendingOutput(pf::Default().loopbackDestination), 0u);
  Settle(H());
  feeder.ExpectSuccessThen(0);
  // A restart loses no input and leaves the connection in place.
  EXPECT_EQ(received_.size(), static_cast<size_t>(kMessages));
  ExpectWholeMessagesInOrder();
  EXPECT_EQ(Count("SetupChanged"), kRestarts);
  pf::InjectInput(pf::Default().loopbackSource, {0x80, 0x10, 0x00});
  Settle(H());
  ASSERT_EQ(received_.size(), static_cast<size_t>(kMessages) + 1);
  EXPECT_EQ(received_.back(), std::string("\x80\x10\x00", 3));
  Call(port, "Close");
  EXPECT_EQ(Lasterror(port), 0);
  ExpectScriptStillWorks();
}

TEST_F(PlatformFaultTest, DeviceRemovedWhilePortsAreConnectedAndMidiFlows) {
  const MIDIDeviceRef device = pf::AddDevice("Flaky Box");
  const MIDIEntityRef entity = pf::AddEntity(device, "Flaky Port");
  const MIDIEndpointRef source = pf::AddSource(entity, "Flaky In");
  const MIDIEndpointRef destination = pf::AddDestination(entity, "Flaky Out");
  OpenClient();
  Obj sourceObj = Endpoint(source);
  Obj destinationObj = Endpoint(destination);
  Obj port = Listen(sourceObj);
  Obj out = OutputPort();

  Feeder feeder;
  feeder.Start(source, true);
  feeder.WaitFed(kMessages / 4);
  // Input reaches the script before the device goes, so what is checked below is not nothing.
  EXPECT_TRUE(H().RunUntil([&] { return !received_.empty(); }));
  // The script keeps sending to the device as it goes.
  Obj list = List("\xB0\x07\x7F");
  Call(client_, "Send", {Value(out), Value(destinationObj), Value(list)});
  EXPECT_EQ(Lasterror(client_), 0);
  ASSERT_EQ(pf::RemoveObject(device), 0);
  H().RunPending();
  Call(client_, "Send", {Value(out), Value(destinationObj), Value(list)});
  EXPECT_EQ(Lasterror(client_), kMIDIUnknownEndpoint);
  feeder.Join();
  Settle(H());

  feeder.ExpectSuccessThen(kMIDIUnknownEndpoint);
  EXPECT_GE(received_.size(), 1u);
  EXPECT_LE(received_.size(), feeder.Accepted());
  ExpectWholeMessagesInOrder();
  // The script hears of the removal (the device, with its children) and of the new setup.
  EXPECT_EQ(
      Count("ObjectRemoved MidiObjectVKT MidiDeviceVKT") + Count("ObjectRemoved nil MidiDeviceVKT"),
      1)
      << JoinLines(events_);
  EXPECT_GE(Count("SetupChanged"), 1);
  // Its objects for the device are still there and report the platform's statuses.
  EXPECT_EQ(H().Get(sourceObj, "Name").value.s.Bytes(), "");
  EXPECT_EQ(Lasterror(sourceObj), kMIDIObjectNotFound);
  Call(port, "DisconnectSource", {Value(sourceObj)});
  EXPECT_EQ(Lasterror(port), kMIDIUnknownEndpoint);
  Call(port, "Close");
  EXPECT_EQ(Lasterror(port), 0);
  ExpectScriptStillWorks();
}

TEST_F(PlatformFaultTest, SourceVanishesMidStream) {
  // Another program's virtual source, disposed while it sends.
  MIDIClientRef other = 0;
  ASSERT_EQ(MIDIClientCreate(nullptr, nullptr, nullptr, &other), 0);
  MIDIEndpointRef source = 0;
  CFStringRef name = CFStringCreateWithCString(nullptr, "Vanishing", kCFStringEncodingUTF8);
  ASSERT_EQ(MIDISourceCreate(other, name, &source), 0);
  CFRelease(name);
  OpenClient();
  Obj sourceObj = Endpoint(source);
  Obj port = Listen(sourceObj);

  Feeder feeder;
  feeder.Start(source, false);
  feeder.WaitFed(kMessages / 4);
  // Input reaches the script before the source goes, so what is checked below is not nothing.
  EXPECT_TRUE(H().RunUntil([&] { return !received_.empty(); }));
  ASSERT_EQ(MIDIEndpointDispose(source), 0);
  feeder.Join();
  Settle(H());

  // Lists still on their way when the source went find no connection and are not delivered;
  // what arrived is whole and in order.
  feeder.ExpectSuccessThen(kMIDIUnknownEndpoint);
  EXPECT_GE(received_.size(), 1u);
  EXPECT_LE(received_.size(), feeder.Accepted());
  ExpectWholeMessagesInOrder();
  EXPECT_EQ(Count("ObjectRemoved nil MidiEndpointVKT"), 1) << JoinLines(events_);
  Call(port, "DisconnectSource", {Value(sourceObj)});
  EXPECT_EQ(Lasterror(port), kMIDIUnknownEndpoint);
  Call(port, "Close");
  ASSERT_EQ(MIDIClientDispose(other), 0);
  ExpectScriptStillWorks();
}

// A thru connection and a sysex send whose device goes away (and the server restarts) while
// they are in use: the send ends with one Complete event, the connection stays and can be read
// back and closed, its entries naming endpoints that report the platform's status.
TEST_F(PlatformFaultTest, ThruAndSysexOutliveTheirDevice) {
  const MIDIDeviceRef device = pf::AddDevice("Thru Box");
  const MIDIEntityRef entity = pf::AddEntity(device, "Thru Port");
  const MIDIEndpointRef source = pf::AddSource(entity, "Thru In");
  const MIDIEndpointRef destination = pf::AddDestination(entity, "Thru Out");
  SInt32 sourceID = 0;
  ASSERT_EQ(MIDIObjectGetIntegerProperty(source, kMIDIPropertyUniqueID, &sourceID), 0);
  OpenClient();
  Obj params = NewObject("MidiThruConnectionParamsVKT");
  for (auto [side, ref] :
       {std::pair<const char*, MIDIEndpointRef>{"Source", source}, {"Destination", destination}}) {
    Obj entry = NewObject("MidiThruConnectionEndpointVKT");
    H().Set(entry, "Endpoint", Value(Endpoint(ref)));
    ASSERT_FALSE(H().Assign(params, side, {Value(0)}, Value(entry)).exception);
  }
  H().Set(params, "HighNote", Value(127));
  Obj thru = NewObject("MidiThruConnectionVKT");
  Call(thru, "Create", {Value(nullptr), Value(params)});
  ASSERT_EQ(Lasterror(thru), 0);
  pf::InjectInput(source, {0x90, 0x3C, 0x40});
  Settle(H());
  ASSERT_EQ(pf::TakeOutput(destination).size(), 1u);

  pf::HoldSysex();
  Obj request = NewObject("MIDISysexSendRequestVKT");
  int completes = 0;
  H().SetHandler(request, "Complete", [&](const Obj&, const std::vector<Value>&) { ++completes; });
  std::vector<uint8_t> bytes(4 * pf::kSysexChunkBytes, 0x11);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  H().Set(request, "Destination", Value(Endpoint(destination)));
  H().Set(request, "Data", Value(H().MakeMemoryBlock(bytes)));
  Call(request, "Send");
  ASSERT_EQ(Lasterror(request), 0);
  ASSERT_TRUE(pf::WaitSysexHeld());
  ASSERT_EQ(pf::RemoveObject(device), 0);
  ASSERT_EQ(MIDIRestart(), 0);
  pf::ReleaseSysex();
  Settle(H());
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(pf::SysexInFlight(), 0u);

  host::Result r = H().Get(thru, "Parameter");
  ASSERT_FALSE(r.exception);
  ASSERT_TRUE(r.value.o);
  Obj entry = H().Call(r.value.o, "Source", {Value(0)}).value.o;
  ASSERT_TRUE(entry);
  // The platform hands back an entry whose endpoint is gone with a null reference and its
  // unique ID.
  EXPECT_TRUE(H().Get(entry, "Endpoint").value.IsNil());
  EXPECT_EQ(H().Get(entry, "UniqueID").value.i, sourceID);
  Call(thru, "Close");
  EXPECT_EQ(Lasterror(thru), 0);
  H().ClearHandler(request, "Complete");
  ExpectScriptStillWorks();
}

// Records that name objects the platform no longer has (or never had): the events still come,
// with objects that answer every question with the platform's status.
struct StaleNote {
  const char* what;
  SInt32 messageID;
  UInt32 messageSize;
  bool propertyName;
  std::string event;  // as the handler saw it ("" for none)
};

void PrintTo(const StaleNote& n, std::ostream* os) {
  *os << n.what;
}

class StaleNotificationTest : public PlatformFaultTest,
                              public ::testing::WithParamInterface<StaleNote> {
 protected:
  // What an object says when asked its name: the name, and the status it kept.
  std::string Answer(const Obj& o) {
    const std::string name = H().Get(o, "Name").value.s.Bytes();
    return name + "/" + std::to_string(Lasterror(o));
  }
};

TEST_P(StaleNotificationTest, EventsCarryObjectsThatReportStatuses) {
  // A device that has come and gone, and a reference that was never handed out.
  const MIDIDeviceRef device = pf::AddDevice("Gone Box");
  const MIDIEntityRef entity = pf::AddEntity(device, "Gone Port");
  const MIDIEndpointRef source = pf::AddSource(entity, "Gone In");
  ASSERT_EQ(pf::RemoveObject(device), 0);
  OpenClient();
  Settle(H());
  events_.clear();

  const StaleNote& n = GetParam();
  UInt8 record[24] = {};
  auto put32 = [&record](size_t at, uint32_t v) { memcpy(record + at, &v, sizeof v); };
  put32(0, static_cast<uint32_t>(n.messageID));
  put32(4, n.messageSize);
  if (n.messageID == kMIDIMsgPropertyChanged) {
    put32(8, source);
    put32(12, kMIDIObjectType_Source);
    CFStringRef prop = n.propertyName ? kMIDIPropertyName : nullptr;
    memcpy(record + 16, &prop, sizeof prop);
  } else {
    put32(8, entity);
    put32(12, kMIDIObjectType_Entity);
    put32(16, 0x7FFFFFF0u);  // never a reference of this platform
    put32(20, kMIDIObjectType_Source);
  }
  pf::PostNotification(reinterpret_cast<const MIDINotification*>(record));

  std::vector<std::string> answers;
  H().SetHandler(client_, "PropertyChanged", [&](const Obj&, const std::vector<Value>& args) {
    events_.push_back("PropertyChanged " + std::string(args[0].o ? "object" : "nil") + " " +
                      std::string(args[1].o ? "name" : "nil"));
    if (args[0].o) answers.push_back(Answer(args[0].o));
  });
  for (const char* e : {"SetupChanged", "ThruConnectionsChanged", "SerialPortOwnerChanged"})
    H().SetHandler(client_, e,
                   [&, e](const Obj&, const std::vector<Value>&) { events_.push_back(e); });
  for (const char* e : {"ObjectAdded", "ObjectRemoved"}) {
    H().SetHandler(client_, e, [&, e](const Obj&, const std::vector<Value>& args) {
      std::string line = e;
      for (const Value& a : args) {
        line += " ";
        line += a.o ? a.o.ClassName() : "nil";
        if (a.o) answers.push_back(Answer(a.o));
      }
      events_.push_back(line);
    });
  }
  Settle(H());
  EXPECT_EQ(JoinLines(events_), n.event.empty() ? "" : JoinLines({n.event}));
  // Every object an event carried is gone: it has no name, and says why.
  for (const std::string& a : answers) EXPECT_EQ(a, "/" + std::to_string(kMIDIObjectNotFound));
  ExpectScriptStillWorks();
}

const StaleNote kStaleNotes[] = {
    {"removed", kMIDIMsgObjectRemoved, 24, false, "ObjectRemoved MidiEntityVKT MidiEndpointVKT"},
    {"added", kMIDIMsgObjectAdded, 24, false, "ObjectAdded MidiEntityVKT MidiEndpointVKT"},
    {"property", kMIDIMsgPropertyChanged, 24, true, "PropertyChanged object name"},
    {"property_without_name", kMIDIMsgPropertyChanged, 24, false, "PropertyChanged object nil"},
    // Records too short for their kind name nothing; unknown kinds raise nothing.
    {"short_removed", kMIDIMsgObjectRemoved, 8, false, "ObjectRemoved nil nil"},
    {"short_property", kMIDIMsgPropertyChanged, 16, false, "PropertyChanged nil nil"},
    // Kinds that carry no objects, even when the record is only a header.
    {"setup_changed", kMIDIMsgSetupChanged, 8, false, "SetupChanged"},
    {"thru_changed", kMIDIMsgThruConnectionsChanged, 8, false, "ThruConnectionsChanged"},
    {"serial_port_owner", kMIDIMsgSerialPortOwnerChanged, 8, false, "SerialPortOwnerChanged"},
    {"io_error", kMIDIMsgIOError, 16, false, ""},
    {"unknown_kind", 99, 24, false, ""},
};

INSTANTIATE_TEST_SUITE_P(Records, StaleNotificationTest, ::testing::ValuesIn(kStaleNotes),
                         [](const ::testing::TestParamInfo<StaleNote>& info) {
                           return std::string(info.param.what);
                         });

// A setup change queued for a client whose object the script drops before the main queue runs:
// the notification finds no client and raises nothing.
TEST_F(PlatformFaultTest, NotificationForAClientAlreadyGone) {
  OpenClient();
  int raised = 0;
  H().SetHandler(client_, "SetupChanged", [&](const Obj&, const std::vector<Value>&) { ++raised; });
  const MIDIDeviceRef late = pf::AddDevice("Late Box");
  ASSERT_GT(pf::PendingMainQueue(), 0u);
  H().ClearHandler(client_, "SetupChanged");
  client_.reset();  // its destructor closes the platform's client
  Settle(H());
  EXPECT_EQ(raised, 0);
  EXPECT_EQ(pf::LiveClientObjects(), 0u);
  ASSERT_EQ(pf::RemoveObject(late), 0);
  ExpectScriptStillWorks();
}

}  // namespace
}  // namespace faults
