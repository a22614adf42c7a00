// MidiThruConnectionVKT as a script uses it: create with and without persistent owner, read and
// change the parameters, find by owner, close; statuses in Lasterror; what the end of an object
// does to its connection; host faults while Find builds its array.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/host_options.h"
#include "thru_test.h"

namespace thru_test {
namespace {

constexpr size_t kOwnsConnectionOffset = 34;

class ThruConnectionTest : public ThruTest {
 protected:
  // A set that routes the loopback device's source to the external destination.
  Obj Routing(int64_t transpose = 0) {
    Obj p = Params();
    const pf::DefaultSetup s = pf::Default();
    AssignOk(p, "Source", 0, Value(Entry(s.loopbackSource, UniqueID(s.loopbackSource))));
    AssignOk(p, "Destination", 0,
             Value(Entry(s.externalDestination, UniqueID(s.externalDestination))));
    for (int64_t i = 0; i < 16; ++i) AssignOk(p, "ChannelMap", i, Value(i));
    SetOk(p, "HighNote", Value(127));
    if (transpose != 0) SetOk(p, "NoteNumber", Value(Transform(kAdd, transpose)));
    return p;
  }
  // A set the platform refuses: its source entry names a destination.
  Obj Refused() {
    Obj p = Params();
    AssignOk(p, "Source", 0, Value(Entry(pf::Default().loopbackDestination, 0)));
    return p;
  }
  void ExpectRaised(const host::Result& r, const char* message) {
    ASSERT_TRUE(r.exception);
    EXPECT_EQ(r.exception->className, "NilObjectException");
    EXPECT_EQ(r.exception->message, message);
  }
  uint8_t OwnsConnection(const Obj& c) { return Byte(c, kOwnsConnectionOffset); }
};

TEST_F(ThruConnectionTest, EmptyObjectHasNoParameter) {
  Obj c = Make("MidiThruConnectionVKT");
  EXPECT_EQ(Lasterror(c), 0);
  EXPECT_EQ(HandleOf(c), 0u);
  struct Case {
    const char* what;
    bool assign;
    bool nilValue;
  };
  const Case cases[] = {
      {"read", false, false}, {"assign a set", true, false}, {"assign nil", true, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    host::Result r = k.assign
                         ? H().Set(c, "Parameter", k.nilValue ? Value(nullptr) : Value(Params()))
                         : H().Get(c, "Parameter");
    ExpectRaised(r, "Connection not initialized.");
    EXPECT_TRUE(r.value.IsNil() || r.value.kind == Value::Kind::Void);
    EXPECT_EQ(Lasterror(c), -1);
  }
  // Close with nothing to close makes no platform call.
  for (int i = 0; i < 2; ++i) {
    Call(c, "Close");
    EXPECT_EQ(Lasterror(c), -1);
    EXPECT_EQ(HandleOf(c), 0u);
  }
}

TEST_F(ThruConnectionTest, CreateWithoutParametersRaisesAndKeepsTheConnection) {
  Obj empty = Make("MidiThruConnectionVKT");
  ExpectRaised(H().Call(empty, "Create", {Value(nullptr), Value(nullptr)}), "Parameter is nil");
  EXPECT_EQ(Lasterror(empty), -1);
  EXPECT_EQ(HandleOf(empty), 0u);

  Obj c = Create(Routing());
  const MIDIThruConnectionRef ref = HandleOf(c);
  ExpectRaised(H().Call(c, "Create", {Value(Str("owner")), Value(nullptr)}), "Parameter is nil");
  EXPECT_EQ(Lasterror(c), -1);
  EXPECT_EQ(HandleOf(c), ref);
  EXPECT_TRUE(pf::Exists(ref));
  ExpectRaised(H().Set(c, "Parameter", Value(nullptr)), "Parameter is nil");
  EXPECT_EQ(Lasterror(c), -1);
  Call(c, "Close");
  EXPECT_EQ(Lasterror(c), 0);
  EXPECT_FALSE(pf::Exists(ref));
}

TEST_F(ThruConnectionTest, CreateWithoutOwnerAndClose) {
  // No argument, and a string wrapper that holds no string, both ask for no persistent owner.
  for (bool emptyWrapper : {false, true}) {
    SCOPED_TRACE(emptyWrapper ? "empty CFStringVKT" : "nil owner");
    Obj c = Make("MidiThruConnectionVKT");
    Call(c, "Create",
         {emptyWrapper ? Value(Make("CFStringVKT")) : Value(nullptr), Value(Routing(5))});
    EXPECT_EQ(Lasterror(c), 0);
    const MIDIThruConnectionRef ref = HandleOf(c);
    ASSERT_NE(ref, 0u);
    EXPECT_EQ(OwnsConnection(c), 1);
    EXPECT_EQ(pf::LiveClientObjects(), 1u);  // the platform counts only unowned connections
    EXPECT_EQ(PlatformRecord(ref), Encoded(Routing(5)));

    Call(c, "Close");
    EXPECT_EQ(Lasterror(c), 0);
    EXPECT_EQ(HandleOf(c), 0u);
    EXPECT_EQ(OwnsConnection(c), 0);
    EXPECT_FALSE(pf::Exists(ref));
    Call(c, "Close");
    EXPECT_EQ(Lasterror(c), -1);
  }
}

TEST_F(ThruConnectionTest, FindReturnsTheOwnersConnectionsAsObjects) {
  Obj a1 = Create(Routing(1), "org.example.a");
  Obj b = Create(Routing(2), "org.example.b");
  Obj a2 = Create(Routing(3), "org.example.a");
  EXPECT_EQ(pf::LiveClientObjects(), 0u);

  Obj array;
  std::vector<Obj> found = Find("org.example.a", &array);
  ASSERT_TRUE(array);
  EXPECT_EQ(H().ArrayUBound(array), 1);
  const std::vector<MIDIThruConnectionRef> platform = PlatformFind("org.example.a");
  ASSERT_EQ(found.size(), platform.size());
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].ClassName(), "MidiThruConnectionVKT");
    EXPECT_EQ(HandleOf(found[i]), platform[i]) << i;  // in the platform's order
    EXPECT_EQ(Lasterror(found[i]), 0);
    EXPECT_EQ(OwnsConnection(found[i]), 0);
  }
  std::vector<MIDIThruConnectionRef> refs;
  for (const Obj& f : found) refs.push_back(HandleOf(f));
  std::sort(refs.begin(), refs.end());
  std::vector<MIDIThruConnectionRef> made = {HandleOf(a1), HandleOf(a2)};
  std::sort(made.begin(), made.end());
  EXPECT_EQ(refs, made);
  // A found object reads the parameters like the creator.
  EXPECT_EQ(PlatformRecord(HandleOf(found[0])), PlatformRecord(platform[0]));
  Obj read = Get(found[0], "Parameter").o;
  ASSERT_TRUE(read);
  EXPECT_EQ(Encoded(read), PlatformRecord(platform[0]));

  // Close on a found object removes the connection; Find no longer returns it.
  const MIDIThruConnectionRef closed = HandleOf(found[0]);
  Call(found[0], "Close");
  EXPECT_EQ(Lasterror(found[0]), 0);
  EXPECT_FALSE(pf::Exists(closed));
  std::vector<Obj> again = Find("org.example.a");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_NE(HandleOf(again[0]), closed);
  // Its creator still holds the reference; closing it reports the platform's error.
  Obj& creator = HandleOf(a1) == closed ? a1 : a2;
  Call(creator, "Close");
  EXPECT_NE(Lasterror(creator), 0);
  EXPECT_NE(Lasterror(creator), -1);
  EXPECT_EQ(HandleOf(creator), 0u);

  for (Obj* c : {&a1, &a2, &b}) Call(*c, "Close");
  Obj none;
  EXPECT_TRUE(Find("org.example.a", &none).empty());
  ASSERT_TRUE(none);  // an empty array, not nil
  EXPECT_EQ(H().ArrayUBound(none), -1);
}

TEST_F(ThruConnectionTest, FindWithoutConnectionsOrOwner) {
  Obj array;
  EXPECT_TRUE(Find("org.example.nobody", &array).empty());
  ASSERT_TRUE(array);
  EXPECT_EQ(H().ArrayUBound(array), -1);
  // A nil owner id goes to the platform without a string; its refusal shows as a nil result.
  Obj c = Create(Routing());
  EXPECT_TRUE(Find(nullptr, &array).empty());
  EXPECT_FALSE(array);
  Call(c, "Close");
}

TEST_F(ThruConnectionTest, CreateAgainDisposesTheEarlierConnection) {
  Obj c = Create(Routing(1));
  const MIDIThruConnectionRef first = HandleOf(c);
  Call(c, "Create", {Value(Str("org.example.c")), Value(Routing(2))});
  EXPECT_EQ(Lasterror(c), 0);
  const MIDIThruConnectionRef second = HandleOf(c);
  EXPECT_NE(second, first);
  EXPECT_FALSE(pf::Exists(first));
  EXPECT_TRUE(pf::Exists(second));
  EXPECT_EQ(pf::LiveClientObjects(), 0u);

  // An object from Find is disposed the same way, though it did not own its connection.
  std::vector<Obj> found = Find("org.example.c");
  ASSERT_EQ(found.size(), 1u);
  Call(found[0], "Create", {Value(nullptr), Value(Routing(3))});
  EXPECT_EQ(Lasterror(found[0]), 0);
  EXPECT_FALSE(pf::Exists(second));
  EXPECT_TRUE(Find("org.example.c").empty());
  EXPECT_EQ(OwnsConnection(found[0]), 1);
  Call(found[0], "Close");
  Call(c, "Close");  // its connection is gone already
  EXPECT_NE(Lasterror(c), 0);
}

TEST_F(ThruConnectionTest, RefusedCreateLeavesTheObjectEmpty) {
  Obj c = Create(Routing());
  const MIDIThruConnectionRef earlier = HandleOf(c);
  Call(c, "Create", {Value(nullptr), Value(Refused())});
  EXPECT_NE(Lasterror(c), 0);
  EXPECT_NE(Lasterror(c), -1);
  EXPECT_EQ(HandleOf(c), 0u);
  EXPECT_FALSE(pf::Exists(earlier));  // gone even though the new one was not made
  EXPECT_EQ(pf::LiveClientObjects(), 0u);
  ExpectRaised(H().Get(c, "Parameter"), "Connection not initialized.");
}

TEST_F(ThruConnectionTest, EachParameterReadIsANewSet) {
  Obj c = Create(Routing(7));
  Obj first = Get(c, "Parameter").o, second = Get(c, "Parameter").o;
  EXPECT_EQ(Lasterror(c), 0);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_NE(Get(first, "NoteNumber").o, Get(second, "NoteNumber").o);
  EXPECT_EQ(IntOf(Get(second, "NoteNumber").o, "Parameter"), 7);
  EXPECT_EQ(Encoded(first), Encoded(second));
  EXPECT_EQ(Encoded(first), PlatformRecord(HandleOf(c)));
  Call(c, "Close");
}

TEST_F(ThruConnectionTest, AssigningParameterChangesTheConnection) {
  Obj c = Create(Routing(1));
  const MIDIThruConnectionRef ref = HandleOf(c);
  Obj p = Routing();
  Obj t = Transform(kAdd, 4);
  SetOk(p, "NoteNumber", Value(t));
  ASSERT_FALSE(H().Set(c, "Parameter", Value(p)).exception);
  EXPECT_EQ(Lasterror(c), 0);
  EXPECT_EQ(HandleOf(c), ref);
  EXPECT_EQ(PlatformRecord(ref), Encoded(Routing(4)));
  // A later change to a satellite reaches the platform only with the next assignment.
  SetOk(t, "Parameter", Value(-4));
  EXPECT_EQ(PlatformRecord(ref), Encoded(Routing(4)));
  ASSERT_FALSE(H().Set(c, "Parameter", Value(p)).exception);
  EXPECT_EQ(PlatformRecord(ref), Encoded(Routing(-4)));
  // A set the platform refuses: its status, no exception, the connection as it was.
  ASSERT_FALSE(H().Set(c, "Parameter", Value(Refused())).exception);
  EXPECT_NE(Lasterror(c), 0);
  EXPECT_NE(Lasterror(c), -1);
  EXPECT_EQ(PlatformRecord(ref), Encoded(Routing(-4)));
  Call(c, "Close");
}

TEST_F(ThruConnectionTest, PlatformErrorsGoToLasterror) {
  Obj c = Create(Routing());
  const MIDIThruConnectionRef ref = HandleOf(c);
  ASSERT_EQ(MIDIThruConnectionDispose(ref), 0);  // ended behind the object's back
  host::Result read = H().Get(c, "Parameter");
  EXPECT_FALSE(read.exception);
  EXPECT_TRUE(read.value.IsNil());
  const int64_t notFound = Lasterror(c);
  EXPECT_NE(notFound, 0);
  EXPECT_NE(notFound, -1);
  EXPECT_FALSE(H().Set(c, "Parameter", Value(Routing())).exception);
  EXPECT_EQ(Lasterror(c), notFound);
  Call(c, "Close");
  EXPECT_EQ(Lasterror(c), notFound);
  EXPECT_EQ(HandleOf(c), 0u);
}

// The end of an object ends the connection it made without persistent owner (nothing could
// find that one again); a persistent one outlives it and is found by its owner id.
TEST_F(ThruConnectionTest, ObjectEndEndsOnlyConnectionsWithoutOwner) {
  Obj transient = Create(Routing());
  const MIDIThruConnectionRef t = HandleOf(transient);
  transient.reset();
  EXPECT_FALSE(pf::Exists(t));
  EXPECT_EQ(pf::LiveClientObjects(), 0u);

  // Also when the script overwrote Handle before dropping the object.
  Obj overwritten = Create(Routing());
  const MIDIThruConnectionRef o = HandleOf(overwritten);
  SetOk(overwritten, "Handle", Value(0));
  overwritten.reset();
  EXPECT_FALSE(pf::Exists(o));

  Obj persistent = Create(Routing(2), "org.example.keep");
  const MIDIThruConnectionRef p = HandleOf(persistent);
  persistent.reset();
  EXPECT_TRUE(pf::Exists(p));
  for (int round = 0; round < 2; ++round) {
    // Found objects own nothing: dropping them leaves the connection too.
    std::vector<Obj> found = Find("org.example.keep");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(HandleOf(found[0]), p);
    EXPECT_EQ(Encoded(Get(found[0], "Parameter").o), Encoded(Routing(2)));
  }
  EXPECT_TRUE(pf::Exists(p));
  std::vector<Obj> found = Find("org.example.keep");
  ASSERT_EQ(found.size(), 1u);
  Call(found[0], "Close");
  EXPECT_EQ(Lasterror(found[0]), 0);
  EXPECT_FALSE(pf::Exists(p));
  EXPECT_TRUE(Find("org.example.keep").empty());
}

// A connection without owner that the platform ended first (with the last client): the object
// reports the platform's status and its end disposes nothing else.
TEST_F(ThruConnectionTest, PlatformEndsAConnectionWithoutOwnerFirst) {
  Obj client = Client("thru owner");
  Obj c = Create(Routing());
  Obj keep = Create(Routing(1), "org.example.other");
  const MIDIThruConnectionRef ref = HandleOf(c);
  Call(client, "Close");
  EXPECT_FALSE(pf::Exists(ref));
  EXPECT_TRUE(pf::Exists(HandleOf(keep)));
  EXPECT_TRUE(Get(c, "Parameter").IsNil());
  EXPECT_NE(Lasterror(c), 0);
  c.reset();
  EXPECT_TRUE(pf::Exists(HandleOf(keep)));
  Call(keep, "Close");
  EXPECT_EQ(Lasterror(keep), 0);
}

// A script's client hears of persistent connections made or closed, as the platform documents
// "thru connections changed"; of connections without owner, and of new parameters, nothing.
TEST_F(ThruConnectionTest, ClientHearsOfPersistentConnectionsMadeOrClosed) {
  Obj client = Client("thru listener");
  int changes = 0;
  H().SetHandler(client, "ThruConnectionsChanged",
                 [&](const Obj&, const std::vector<Value>&) { ++changes; });
  Pump();
  changes = 0;
  struct Step {
    const char* what;
    std::function<void(Obj&)> act;
    int heard;
  };
  Obj persistent = Make("MidiThruConnectionVKT"), transient = Make("MidiThruConnectionVKT");
  const Step steps[] = {
      {"create persistent",
       [&](Obj& o) {
         Call(o, "Create", {Value(Str("org.example.tell")), Value(Routing())});
       },
       1},
      {"assign to persistent", [&](Obj& o) { SetOk(o, "Parameter", Value(Routing(2))); }, 0},
      {"close persistent", [&](Obj& o) { Call(o, "Close"); }, 1},
      {"create without owner",
       [&](Obj& o) {
         o = transient;
         Call(o, "Create", {Value(nullptr), Value(Routing())});
       },
       0},
      {"assign to one without owner", [&](Obj& o) { SetOk(o, "Parameter", Value(Routing(2))); }, 0},
      {"close one without owner", [&](Obj& o) { Call(o, "Close"); }, 0},
      {"one without owner ends with its object",
       [&](Obj& o) {
         Call(o, "Create", {Value(nullptr), Value(Routing())});
         EXPECT_EQ(Lasterror(o), 0);
         o.reset();
         transient.reset();
         o = Make("MidiThruConnectionVKT");
       },
       0},
  };
  Obj c = persistent;
  for (const Step& s : steps) {
    s.act(c);
    EXPECT_EQ(Lasterror(c), 0) << s.what;
    Pump();
    EXPECT_EQ(changes, s.heard) << s.what;
    changes = 0;
  }
  Call(client, "Close");
}

// Read back, each entry names its endpoint by both, as the platform hands entries back: the
// unique ID where the script gave only the endpoint, the endpoint where it gave only the unique
// ID, and a nil Endpoint (with the unique ID kept) once the endpoint is gone.
TEST_F(ThruConnectionTest, ReadBackEntriesNameTheirEndpointsByBoth) {
  const pf::DefaultSetup s = pf::Default();
  Obj client = Client("thru reader");
  Obj source = Call(client, "CreateSource", {Value(Str("short-lived source"))}).o;
  ASSERT_TRUE(source);
  const MIDIEndpointRef virt = HandleOf(source);
  const int64_t virtID = UniqueID(virt);
  Obj p = Params();
  AssignOk(p, "Source", 0, Value(Entry(s.loopbackSource, 0)));
  AssignOk(p, "Source", 1, Value(Entry(0, UniqueID(s.externalSource))));
  AssignOk(p, "Source", 2, Value(Entry(virt, 0)));
  AssignOk(p, "Destination", 0, Value(Entry(s.externalDestination, 0)));
  SetOk(p, "HighNote", Value(127));
  Obj c = Create(p, "org.example.read");
  struct Want {
    const char* side;
    int64_t index;
    MIDIEndpointRef endpoint;
    int64_t uniqueID;
    bool ends;  // closed before the second read
  };
  const Want wants[] = {
      {"Source", 0, s.loopbackSource, UniqueID(s.loopbackSource), false},
      {"Source", 1, s.externalSource, UniqueID(s.externalSource), false},
      {"Source", 2, virt, virtID, true},
      {"Destination", 0, s.externalDestination, UniqueID(s.externalDestination), false},
  };
  for (bool ended : {false, true}) {
    if (ended) {
      Call(source, "Close");
      ASSERT_EQ(Lasterror(source), 0);
    }
    // The creator and a found object read the same.
    std::vector<Obj> found = Find("org.example.read");
    ASSERT_EQ(found.size(), 1u);
    for (const Obj* o : {&c, &found[0]}) {
      Obj read = Get(*o, "Parameter").o;
      ASSERT_TRUE(read);
      for (const Want& w : wants) {
        SCOPED_TRACE(std::string(w.side) + " " + std::to_string(w.index) +
                     (ended ? ", source closed" : ""));
        Obj entry = At(read, w.side, w.index).o;
        ASSERT_TRUE(entry);
        EXPECT_EQ(IntOf(entry, "UniqueID"), w.uniqueID);
        EXPECT_NE(IntOf(entry, "UniqueID"), 0);
        Value endpoint = Get(entry, "Endpoint");
        if (ended && w.ends) {
          EXPECT_TRUE(endpoint.IsNil());
        } else {
          ASSERT_TRUE(endpoint.o);
          EXPECT_EQ(HandleOf(endpoint.o), w.endpoint);
        }
      }
    }
  }
  Call(c, "Close");
  EXPECT_EQ(Lasterror(c), 0);
  Call(client, "Close");
}

// The owner id is the connection's own: the property members a connection object inherits
// neither show it nor move the connection to another owner or out of persistence.
TEST_F(ThruConnectionTest, OwnerIdIsNoPropertyOfTheConnection) {
  Obj client = Client("thru owner");
  Obj c = Create(Routing(), "org.example.mine");
  const MIDIThruConnectionRef ref = HandleOf(c);
  EXPECT_TRUE(Call(c, "StringProperty", {Value(Str("owner"))}).IsNil());
  EXPECT_EQ(Lasterror(c), kMIDIUnknownProperty);
  Obj all = Call(c, "Properties", {Value(true)}).o;
  ASSERT_TRUE(all);
  EXPECT_FALSE(
      CFDictionaryContainsKey(static_cast<CFDictionaryRef>(H().CFRefOf(all)), CFSTR("owner")));
  host::Result r =
      H().Assign(c, "StringProperty", {Value(Str("owner"))}, Value(Str("org.example.other")));
  EXPECT_FALSE(r.exception);
  EXPECT_EQ(Find("org.example.other").size(), 0u);
  EXPECT_EQ(Find("org.example.mine").size(), 1u);
  Call(c, "RemoveProperty", {Value(Str("owner"))});
  Call(c, "RemoveProperty", {Value(Str("owner"))});
  Call(client, "Close");
  EXPECT_TRUE(pf::Exists(ref)) << "still persistent after the last client";
  std::vector<Obj> found = Find("org.example.mine");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(HandleOf(found[0]), ref);
  Call(c, "Close");
  EXPECT_EQ(Lasterror(c), 0);
}

// The platform keeps a persistent connection when the plugin is unloaded and loaded again.
TEST_F(ThruConnectionTest, PersistentConnectionOutlivesThePlugin) {
  MIDIThruConnectionRef ref = 0;
  {
    Obj c = Create(Routing(3), "org.example.reload");
    ref = HandleOf(c);
  }
  host::Host::Audit audit = H().TakeAudit();
  EXPECT_TRUE(audit.violations.empty()) << JoinLines(audit.violations);
  EXPECT_EQ(audit.liveObjects, 0) << JoinLines(audit.leaked);
  host_.reset();
  host_ = std::make_unique<host::Host>(HostOptions());
  ASSERT_TRUE(host_->Load()) << host_->LoadError();

  std::vector<Obj> found = Find("org.example.reload");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(HandleOf(found[0]), ref);
  EXPECT_EQ(Encoded(Get(found[0], "Parameter").o), Encoded(Routing(3)));
  Call(found[0], "Close");
  EXPECT_FALSE(pf::Exists(ref));
}

// Each member on an object without connection, and the lines it traces.
TEST_F(ThruConnectionTest, MembersTraceWhenDebugging) {
  Obj c = Make("MidiThruConnectionVKT");
  const trace::MemberLines cases[] = {
      {"Close",
       [&] { Call(c, "Close"); },
       {"VKT Debug: MidiThruConnectionVKT.CloseConnection start",
        "VKT Debug: MidiThruConnectionVKT.CloseConnection end"}},
      {"Parameter",
       [&] { H().Get(c, "Parameter"); },
       {"VKT Debug: MidiThruConnectionVKT.GetParams start", "VKT Debug: me->connection is zero"}},
      {"Create",
       [&] {
         H().Call(c, "Create", {Value(nullptr), Value(nullptr)});
       },
       {"VKT Debug: MidiThruConnectionVKT.CreateConnection start", "VKT Debug: param is nil"}},
      // The parameter set's fields are the host's: nothing of ours runs.
      {"LowNote", [&] { Get(Make("MidiThruConnectionParamsVKT"), "LowNote"); }, {}},
  };
  for (const trace::MemberLines& k : cases) {
    EXPECT_TRUE(trace::LinesMatch(trace::Traced(H(), k.run), k.lines)) << k.member;
  }
  // Logging changes nothing.
  EXPECT_EQ(Lasterror(c), -1);
}

// A host that cannot make Find's array: nil, and no object made on the way is left behind.
host::Options NoArrays() {
  return hosts::Refusing({"RuntimeArrayCreateSingleDimBoundedArray"});
}
using ThruFindNoArrayTest = UnderHost<ThruConnectionTest, NoArrays>;

TEST_F(ThruFindNoArrayTest, FindGivesNilAndLeaksNothing) {
  Obj c = Create(Routing(), "org.example.noarray");
  Obj array;
  EXPECT_TRUE(Find("org.example.noarray", &array).empty());
  EXPECT_FALSE(array);
  EXPECT_TRUE(pf::Exists(HandleOf(c)));
  Call(c, "Close");
}

// A host that makes no connection objects for Find: each is left out, the array stays.
host::Options NoConnectionObjects() {
  return hosts::FailingNew({"MidiThruConnectionVKT"});
}
using ThruFindNoObjectsTest = UnderHost<ThruConnectionTest, NoConnectionObjects>;

TEST_F(ThruFindNoObjectsTest, FindGivesAnEmptyArray) {
  Obj c = Create(Routing(), "org.example.noobjects");
  Obj array;
  EXPECT_TRUE(Find("org.example.noobjects", &array).empty());
  ASSERT_TRUE(array);
  EXPECT_EQ(H().ArrayUBound(array), -1);
  Call(c, "Close");
  EXPECT_EQ(Lasterror(c), 0);
}

}  // namespace
}  // namespace thru_test
