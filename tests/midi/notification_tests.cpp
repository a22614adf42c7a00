// The client's six setup-change events, raised from the platform's notifications.
#include <algorithm>
#include <string>
#include <vector>

#include "midi_test.h"
#include "support/trace.h"

namespace midi_test {
namespace {

// Drives the MIDI client object with setup edits and hand-built notification records, and checks
// which script events come out and with what arguments. Notifications wait on the main queue, so a
// test opens a client, attaches handlers, causes a change and then calls Pump before it looks at
// the results. Listen makes the handlers append to raised_, and Of selects from it by event name.
// Tests with several steps clear raised_ between them, so that a count covers one step alone.
const char* const kEvents[] = {"SetupChanged",           "ObjectAdded",
                               "ObjectRemoved",          "PropertyChanged",
                               "ThruConnectionsChanged", "SerialPortOwnerChanged"};

// One raised event as the handler saw it.
struct Raised {
  std::string event;
  // Holding the objects keeps the wrappers alive after the event, so a test can still examine them
  // once the platform has dropped its own references.
  std::vector<Obj> args;  // kept beyond the handler on purpose
  // This vector and the ones below run parallel to args: index i describes argument i. A nil
  // argument is recorded as "nil", 0, 0, 0.
  std::vector<std::string> argClasses;
  std::vector<MIDIObjectRef> argHandles;
  // Read while the handler runs. A 0 is also stored for nil and for non-MIDI arguments, so it
  // means "no error" only together with the matching argClasses entry.
  std::vector<int64_t> argLasterror;
  std::vector<uint8_t> argOwnsEndpoint;
};

class NotificationTest : public MidiTest {
 protected:
  // Handlers for all six events on client, recording into raised_.
  void Listen(const Obj& client) {
    for (const char* e : kEvents) {
      std::string name = e;
      // name is captured by copy because the handler runs long after this loop iteration has
      // ended.
      H().SetHandler(client, name, [this, name](const Obj&, const std::vector<Value>& args) {
        Raised r;
        r.event = name;
        for (const Value& a : args) {
          r.args.push_back(a.o);
          r.argClasses.push_back(a.o ? a.o.ClassName() : "nil");
          // rfind with start position 0 is a prefix test: "MidiDeviceVKT" matches at 0,
          // "CFStringVKT" does not match. The reads below use Handle, Lasterror and the shared
          // MIDI instance record, so the string argument of PropertyChanged has to skip them.
          bool midi = a.o && a.o.ClassName().rfind("Midi", 0) == 0;
          r.argHandles.push_back(midi ? HandleOf(a.o) : 0);
          r.argLasterror.push_back(midi ? Lasterror(a.o) : 0);
          r.argOwnsEndpoint.push_back(midi ? Byte(a.o, kOwnsEndpointOffset) : 0);
        }
        raised_.push_back(std::move(r));
      });
    }
  }
  // The pointers lead into raised_. They are invalid once it is cleared or grows, so call this
  // again after each Pump that can raise events.
  std::vector<const Raised*> Of(const std::string& event) const {
    std::vector<const Raised*> out;
    for (const Raised& r : raised_)
      if (r.event == event) out.push_back(&r);
    return out;
  }
  void TearDown() override {
    raised_.clear();  // release kept arguments before the audits
    MidiTest::TearDown();
  }
  std::vector<Raised> raised_;
};

TEST_F(NotificationTest, ObjectAddedAndRemovedWrapParentAndChild) {
  MIDIDeviceRef dev = pf::AddDevice("Added Later");
  // Delivers the device's own notifications before the client exists, so that they cannot be
  // counted below.
  Pump();
  Obj c = Client();
  Listen(c);
  MIDIEntityRef ent = pf::AddEntity(dev, "New Port");
  Pump();
  auto added = Of("ObjectAdded");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]->argClasses, (std::vector<std::string>{"MidiDeviceVKT", "MidiEntityVKT"}));
  EXPECT_EQ(added[0]->argHandles, (std::vector<MIDIObjectRef>{dev, ent}));
  EXPECT_EQ(added[0]->argLasterror, (std::vector<int64_t>{0, 0}));
  // Adding an object also raises SetupChanged. Only its presence is checked, not how often it
  // comes.
  EXPECT_FALSE(Of("SetupChanged").empty());

  // The pointers in added are dead from here until it is assigned again below.
  raised_.clear();
  MIDIEndpointRef src = pf::AddSource(ent, "New Out");
  Pump();
  added = Of("ObjectAdded");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]->argClasses, (std::vector<std::string>{"MidiEntityVKT", "MidiEndpointVKT"}));
  EXPECT_EQ(added[0]->argHandles[1], src);
  // The wrapper refers to an endpoint it did not create, so its ownership flag has to be clear.
  EXPECT_EQ(added[0]->argOwnsEndpoint[1], 0);

  raised_.clear();
  // The entity still contains the source added above, so its removal may be reported in more than
  // one event. The test therefore searches the events instead of expecting exactly one.
  ASSERT_EQ(pf::RemoveObject(ent), 0);
  Pump();
  auto removed = Of("ObjectRemoved");
  ASSERT_FALSE(removed.empty());
  bool sawEntity = false;
  for (const Raised* r : removed) {
    if (r->argHandles.size() == 2 && r->argHandles[1] == ent) {
      sawEntity = true;
      EXPECT_EQ(r->argClasses, (std::vector<std::string>{"MidiDeviceVKT", "MidiEntityVKT"}));
      EXPECT_EQ(r->argHandles[0], dev);
    }
  }
  // Without this check the loop would pass even if no event named the entity.
  EXPECT_TRUE(sawEntity);
}

// Records posted as the platform would send them: parent 0, external types, other types.
TEST_F(NotificationTest, WrappingByObjectType) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Listen(c);
  struct Case {
    const char* what;
    MIDIObjectRef parent;
    MIDIObjectType parentType;
    MIDIObjectRef child;
    MIDIObjectType childType;
    const char* parentClass;
    const char* childClass;
  };
  // The wrapper class follows the type field of the record, with external types sharing the
  // classes of the ordinary ones. A zero reference gives nil even with a known type, and an
  // unlisted type gives nil even though the reference is a real object.
  const Case cases[] = {
      {"nil parent", 0, kMIDIObjectType_Device, s.loopbackDevice, kMIDIObjectType_Device, "nil",
       "MidiDeviceVKT"},
      {"external destination", s.externalEntity, kMIDIObjectType_ExternalEntity,
       s.externalDestination, kMIDIObjectType_ExternalDestination, "MidiEntityVKT",
       "MidiEndpointVKT"},
      {"external device and source", s.externalDevice, kMIDIObjectType_ExternalDevice,
       s.externalSource, kMIDIObjectType_ExternalSource, "MidiDeviceVKT", "MidiEndpointVKT"},
      {"other type", s.loopbackDevice, kMIDIObjectType_Other, s.loopbackEntity,
       static_cast<MIDIObjectType>(7), "nil", "nil"},
      {"zero child", s.loopbackDevice, kMIDIObjectType_Device, 0, kMIDIObjectType_Entity,
       "MidiDeviceVKT", "nil"},
  };
  for (const Case& k : cases) {
    for (MIDINotificationMessageID id : {kMIDIMsgObjectAdded, kMIDIMsgObjectRemoved}) {
      raised_.clear();
      MIDIObjectAddRemoveNotification n{};
      n.messageID = id;
      n.messageSize = sizeof n;
      n.parent = k.parent;
      n.parentType = k.parentType;
      n.child = k.child;
      n.childType = k.childType;
      // The cast works because the add/remove record begins with the same messageID and
      // messageSize fields as the plain notification.
      pf::PostNotification(reinterpret_cast<const MIDINotification*>(&n));
      Pump();
      // A posted record stands alone: unlike a real setup edit, it brings no SetupChanged with it,
      // so exactly one event is expected.
      ASSERT_EQ(raised_.size(), 1u) << k.what;
      EXPECT_EQ(raised_[0].event, id == kMIDIMsgObjectAdded ? "ObjectAdded" : "ObjectRemoved");
      EXPECT_EQ(raised_[0].argClasses, (std::vector<std::string>{k.parentClass, k.childClass}))
          << k.what;
      if (std::string(k.childClass) == "MidiEndpointVKT") {
        EXPECT_EQ(raised_[0].argHandles[1], k.child);
        EXPECT_EQ(raised_[0].argOwnsEndpoint[1], 0) << k.what;
      }
    }
  }
}

TEST_F(NotificationTest, PropertyChangedNameOutlivesTheEvent) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Listen(c);
  ASSERT_EQ(pf::SetStringProperty(s.loopbackDevice, "name", "Renamed"), 0);
  Pump();
  auto changed = Of("PropertyChanged");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]->argClasses, (std::vector<std::string>{"MidiDeviceVKT", "CFStringVKT"}));
  EXPECT_EQ(changed[0]->argHandles[0], s.loopbackDevice);
  // The platform released its name after the callback; the script's wrapper still holds it.
  Obj name = changed[0]->args[1];
  auto str = static_cast<CFStringRef>(H().CFRefOf(name));
  ASSERT_NE(str, nullptr);
  EXPECT_EQ(CFStringCompare(str, kMIDIPropertyName, 0), 0);
  EXPECT_EQ(CFText(name), "name");

  // The property name of a custom property is its own string, not a constant: the platform
  // releases it after the callback, so the wrapper's retain is then the only one, and the string
  // ends with the wrapper.
  raised_.clear();
  ASSERT_EQ(pf::SetProperty(s.loopbackEntity, "my custom value", 5), 0);
  Pump();
  changed = Of("PropertyChanged");
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0]->argClasses[0], "MidiEntityVKT");
  // Copied out before the clear below, which destroys the record that changed[0] points to.
  Obj custom = changed[0]->args[1];
  raised_.clear();  // only the kept copy holds the wrapper now
  Pump();
  auto customName = static_cast<CFStringRef>(H().CFRefOf(custom));
  ASSERT_NE(customName, nullptr);
  // A count of 1 shows that the wrapper took its own retain and that nothing else still holds the
  // string.
  EXPECT_EQ(CFGetRetainCount(customName), 1);
  EXPECT_EQ(CFText(custom), "my custom value");
  // Taken while the string is still alive, so dropping the last wrapper has to lower the count by
  // exactly one. An extra retain would leave it unchanged.
  const long live = pf::LiveCFObjects();
  custom.reset();
  EXPECT_EQ(pf::LiveCFObjects(), live - 1);
}

TEST_F(NotificationTest, PlainEventsFromRawRecords) {
  Obj c = Client();
  Listen(c);
  struct Case {
    MIDINotificationMessageID id;
    const char* event;
  };
  const Case cases[] = {{kMIDIMsgSetupChanged, "SetupChanged"},
                        {kMIDIMsgThruConnectionsChanged, "ThruConnectionsChanged"},
                        {kMIDIMsgSerialPortOwnerChanged, "SerialPortOwnerChanged"}};
  for (const Case& k : cases) {
    raised_.clear();
    // These three kinds carry no data beyond the common header, so the plain struct is the whole
    // record.
    MIDINotification n{k.id, sizeof(MIDINotification)};
    pf::PostNotification(&n);
    Pump();
    ASSERT_EQ(raised_.size(), 1u) << k.event;
    EXPECT_EQ(raised_[0].event, k.event);
    EXPECT_TRUE(raised_[0].args.empty());
  }
}

TEST_F(NotificationTest, IOErrorAndUnknownMessagesRaiseNothing) {
  Obj c = Client();
  Listen(c);
  MIDIIOErrorNotification io{};
  io.messageID = kMIDIMsgIOError;
  io.messageSize = sizeof io;
  io.driverDevice = pf::Default().loopbackDevice;
  io.errorCode = -1;
  pf::PostNotification(reinterpret_cast<const MIDINotification*>(&io));
  // The defined message IDs run from 1 to 7, so 0 and 8 test both edges, and the other two lie far
  // outside.
  for (SInt32 raw : {0, 8, -1, 1000}) {
    MIDINotification n{static_cast<MIDINotificationMessageID>(raw), sizeof(MIDINotification)};
    pf::PostNotification(&n);
  }
  // One Pump delivers the I/O error and the four unknown records together. Any event from any of
  // them would show up in raised_.
  Pump();
  EXPECT_TRUE(raised_.empty());
}

// A record too short for its kind names nothing: the event comes with nil arguments.
TEST_F(NotificationTest, ShortRecordsAreNotReadPastTheirEnd) {
  Obj c = Client();
  Listen(c);
  for (MIDINotificationMessageID id :
       {kMIDIMsgObjectAdded, kMIDIMsgObjectRemoved, kMIDIMsgPropertyChanged}) {
    raised_.clear();
    // Both the stated size and the real storage end after the header. Reading parent, child or
    // property name would go beyond n.
    MIDINotification n{id, sizeof(MIDINotification)};
    pf::PostNotification(&n);
    Pump();
    ASSERT_EQ(raised_.size(), 1u) << id;
    EXPECT_EQ(raised_[0].argClasses, (std::vector<std::string>{"nil", "nil"})) << id;
  }
}

// Without a handler nothing is wrapped and nothing is locked.
TEST_F(NotificationTest, NoHandlerMakesNoObject) {
  Obj c = Client();
  const std::vector<std::string> log = trace::Traced(H(), [&] {
    // The baselines are taken after the client is open, so they include the client itself.
    const int64_t before = H().LiveObjects();
    const int64_t refs = c.RefCount();
    MIDIEntityRef ent = pf::AddEntity(pf::Default().loopbackDevice, "Silent");
    pf::SetProperty(ent, "offline", 1);
    Pump();
    EXPECT_EQ(H().LiveObjects(), before);
    EXPECT_EQ(c.RefCount(), refs);
  });
  auto has = [&](const std::string& text) {
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("VKT Debug: Got a MIDI Notification event. 2"));
  EXPECT_TRUE(has("VKT Debug: kMIDIMsgObjectAdded"));
  // The event lines show that the notifications arrived and reached the point of raising. The
  // missing wrapper lines below therefore mean that wrapping was skipped, not that nothing was
  // delivered.
  EXPECT_TRUE(has("VKT Debug: Event ObjectAdded"));
  EXPECT_TRUE(has("VKT Debug: Event PropertyChanged"));
  EXPECT_FALSE(has("GetMidiObject"));
  EXPECT_FALSE(has("MakeMidi"));
}

TEST_F(NotificationTest, NothingAfterClose) {
  Obj c = Client();
  Listen(c);
  Call(c, "Close");
  // Both sources are tried after Close: a real setup edit and a raw record.
  pf::AddDevice("After Close");
  MIDINotification n{kMIDIMsgSetupChanged, sizeof(MIDINotification)};
  pf::PostNotification(&n);
  Pump();
  EXPECT_TRUE(raised_.empty());
}

// Notifications already queued when the client closes are dropped with it.
TEST_F(NotificationTest, QueuedNotificationsDroppedOnClose) {
  Obj c = Client();
  Listen(c);
  // No Pump comes between this and Close, so the notification is still waiting when the client
  // closes.
  pf::AddDevice("Queued");
  Call(c, "Close");
  Pump();
  EXPECT_TRUE(raised_.empty());
}

// The client stays alive for its handler even when the handler drops the last reference.
TEST_F(NotificationTest, HandlerMayDropTheLastReference) {
  Obj c = Client();
  // Saved now because c is empty by the end, and the last check still needs the reference.
  MIDIClientRef ref = HandleOf(c);
  bool ran = false;
  int64_t during = 0;
  H().SetHandler(c, "SetupChanged", [&](const Obj& self, const std::vector<Value>&) {
    ran = true;
    c.reset();  // the script's last reference
    // self must still be usable here, although the script's own reference is gone. during starts
    // at 0, so ran is what proves that this line was reached.
    during = Lasterror(self);
  });
  MIDINotification n{kMIDIMsgSetupChanged, sizeof(MIDINotification)};
  pf::PostNotification(&n);
  Pump();
  EXPECT_TRUE(ran);
  EXPECT_EQ(during, 0);
  // The object died after the handler; its destructor disposed the client.
  EXPECT_FALSE(pf::Exists(ref));
}

// Two clients: each gets its own events on its own object.
TEST_F(NotificationTest, EachClientRaisesOnItsOwnObject) {
  Obj a = Client("a");
  Obj b = Client("b");
  int onA = 0, onB = 0;
  H().SetHandler(a, "SetupChanged", [&](const Obj& self, const std::vector<Value>&) {
    EXPECT_EQ(self, a);
    ++onA;
  });
  H().SetHandler(b, "SetupChanged", [&](const Obj& self, const std::vector<Value>&) {
    EXPECT_EQ(self, b);
    ++onB;
  });
  // A single record is posted, and each client has to raise it once. The handlers compare self to
  // catch an event raised on the wrong object.
  MIDINotification n{kMIDIMsgSetupChanged, sizeof(MIDINotification)};
  pf::PostNotification(&n);
  Pump();
  EXPECT_EQ(onA, 1);
  EXPECT_EQ(onB, 1);
}

}  // namespace
}  // namespace midi_test
