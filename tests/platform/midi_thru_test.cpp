// Thru connections of the stand-in: statuses of wrong calls, what ends a connection, finding by
// persistent owner, notifications, and MIDI really routed from every kind of source.
#include <algorithm>
#include <cstring>

#include "midi_fixture.h"
#include "pf/clock.h"
#include "support/clock.h"
#include "thru_record.h"

using namespace midi_test;

namespace {

// The tests drive thru connections through the platform's C calls and use the pf controls to play
// input, collect output, end objects and run the main queue. A typical path starts with a record
// from Wired, which Data wraps for MIDIThruConnectionCreate; Routed then plays bytes at the
// external source and returns what came out at the external destination. Params and FindAll read
// back what a connection holds and who owns it. Two waits matter throughout: output is complete
// once WaitMidiIdle has returned, and notifications arrive when RunMainQueue runs. Connections
// with an owner id outlive their client, so the tests that make them end them by hand or by a
// reset.
constexpr OSStatus kParamErr = -50;

class MidiThruTest : public MidiTest {
 protected:
  // Device input at the external source, watched at the external destination.
  ThruRecord Wired() const {
    // The endpoints come from setup at the time of the call, so a record built before a reset must
    // not be used after it.
    ThruRecord r;
    r.Source(setup.externalSource).Destination(setup.externalDestination);
    return r;
  }
  // Plays one input and gives back the bytes of each packet that came out, without time stamps.
  // The wait must stand between the two steps, because output taken earlier could miss packets
  // still on their way. Taking also empties the destination, so a call sees its own packets and
  // not those of the call before.
  std::vector<std::vector<UInt8>> Routed(const std::vector<UInt8>& in) {
    EXPECT_EQ(pf::InjectInput(setup.externalSource, in), 0);
    EXPECT_TRUE(pf::WaitMidiIdle());
    std::vector<std::vector<UInt8>> out;
    for (auto& p : pf::TakeOutput(setup.externalDestination)) out.push_back(p.bytes);
    return out;
  }
  // A record as the platform hands it back: every entry with its endpoint's unique ID.
  static ThruRecord ReadBack(ThruRecord r) {
    // The record was passed by value, so filling in the IDs leaves the caller's copy alone. Each
    // entry needs a live endpoint reference here: the ID is looked up from the reference, and an
    // entry given by unique ID alone would fail the expectation.
    auto fill = [](MIDIThruConnectionEndpoint* e, UInt32 n) {
      for (UInt32 i = 0; i < n; ++i)
        EXPECT_EQ(
            MIDIObjectGetIntegerProperty(e[i].endpointRef, kMIDIPropertyUniqueID, &e[i].uniqueID),
            0);
    };
    fill(r.p.sources, r.p.numSources);
    fill(r.p.destinations, r.p.numDestinations);
    return r;
  }
  static std::vector<UInt8> Params(MIDIThruConnectionRef c) {
    CFDataRef d = nullptr;
    EXPECT_EQ(MIDIThruConnectionGetParams(c, &d), 0);
    // After a failed call the empty result makes the caller's comparison fail, where reading from
    // null would crash the run.
    if (!d) return {};
    // The bytes are copied out before the release, since the pointer belongs to the CFData and
    // ends with it.
    std::vector<UInt8> b(CFDataGetBytePtr(d), CFDataGetBytePtr(d) + CFDataGetLength(d));
    CFRelease(d);
    return b;
  }
  // Turns the data returned for an owner into a list of references. They lie packed at four bytes
  // each, so 8 bytes become two references. Null data also gives an empty list, but the status
  // check above it still tells a failed search from an owner with no connections.
  std::vector<MIDIThruConnectionRef> FindAll(const char* owner) {
    CFDataRef d = nullptr;
    EXPECT_EQ(MIDIThruConnectionFind(CF(owner), &d), 0);
    std::vector<MIDIThruConnectionRef> refs;
    if (!d) return refs;
    refs.resize(static_cast<size_t>(CFDataGetLength(d)) / 4);
    // Empty data may have no byte pointer at all, so memcpy is left out for it.
    if (!refs.empty()) std::memcpy(refs.data(), CFDataGetBytePtr(d), refs.size() * 4);
    CFRelease(d);
    return refs;
  }
};

using Refs = std::vector<MIDIThruConnectionRef>;
using Bytes = std::vector<std::vector<UInt8>>;

// Each malformed record is given to both create and set, next to a good connection under the same
// owner. Afterwards that connection must be the sole one found, with its old parameters, its old
// routing and no notification sent.
TEST_F(MidiThruTest, MalformedRecordsAndWrongArgumentsAreRefusedAndChangeNothing) {
  Recorder rec;
  MIDIEndpointRef vsrc = 0;
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("vs"), &vsrc), 0);
  MIDIUniqueID srcUid = 0;
  ASSERT_EQ(MIDIObjectGetIntegerProperty(setup.externalSource, kMIDIPropertyUniqueID, &srcUid), 0);
  struct Case {
    const char* what;
    std::vector<UInt8> bytes;
    OSStatus want;
  };
  // Changes fields while the record is still a structure; use it for wrong values in a record of
  // the right length.
  auto edit = [&](auto f) {
    ThruRecord r = Wired();
    f(r);
    return r.Bytes();
  };
  // Changes the finished bytes, for cases where the length and the counts inside disagree, such as
  // a record cut to 100 bytes or one with 128 bytes added that no count mentions.
  auto bytes = [&](auto f) {
    std::vector<UInt8> b = Wired().Bytes();
    f(b);
    return b;
  };
  const std::vector<Case> cases = {
      {"version 1", edit([](ThruRecord& r) { r.p.version = 1; }), kParamErr},
      {"nine sources", edit([&](ThruRecord& r) {
         // Wired already has one source and the loop adds seven, so all eight slots hold a real
         // endpoint. Only the count of 9 is then wrong, and no bad entry can be the cause of the
         // refusal.
         for (int i = 1; i < 8; ++i) r.Source(setup.externalSource);
         r.p.numSources = 9;
       }),
       kParamErr},
      {"nine destinations", edit([](ThruRecord& r) { r.p.numDestinations = 9; }), kParamErr},
      {"reserved byte set", edit([](ThruRecord& r) { r.p.reserved2[1] = 1; }), kParamErr},
      {"reserved word set", edit([](ThruRecord& r) { r.p.reserved3[3] = 1; }), kParamErr},
      {"shorter than the fixed part", bytes([](std::vector<UInt8>& b) { b.resize(100); }),
       kParamErr},
      {"a control transform counted, none there", bytes([](std::vector<UInt8>& b) { b[192] = 1; }),
       kParamErr},
      {"a map too many", bytes([](std::vector<UInt8>& b) { b.resize(b.size() + 128); }), kParamErr},
      {"empty", {}, kParamErr},
      {"unknown source, no unique ID", edit([](ThruRecord& r) {
         r.p.sources[0] = {0x7FFFFFF0u, 0};
       }),
       kMIDIUnknownEndpoint},
      {"null source, no unique ID", edit([](ThruRecord& r) {
         r.p.sources[0] = {0, 0};
       }),
       kMIDIUnknownEndpoint},
      {"null source, unique ID of nothing", edit([](ThruRecord& r) {
         r.p.sources[0] = {0, 0x13572468};
       }),
       kMIDIUnknownEndpoint},
      {"a device as source", edit([&](ThruRecord& r) {
         // A device is a live object but no endpoint, so it counts as unknown. The wrong-type
         // status is kept for real endpoints of the wrong direction, as in the cases below.
         r.p.sources[0] = {setup.externalDevice, 0};
       }),
       kMIDIUnknownEndpoint},
      {"a destination as source", edit([&](ThruRecord& r) {
         r.p.sources[0] = {setup.loopbackDestination, 0};
       }),
       kMIDIWrongEndpointType},
      {"a source as destination", edit([&](ThruRecord& r) {
         r.p.destinations[0] = {vsrc, 0};
       }),
       kMIDIWrongEndpointType},
      {"a source's unique ID as destination", edit([&](ThruRecord& r) {
         // With a null reference the entry is looked up by its unique ID. The lookup succeeds and
         // finds a source, so the answer is the wrong type and not an unknown endpoint.
         r.p.destinations[0] = {0, srcUid};
       }),
       kMIDIWrongEndpointType},
  };
  MIDIThruConnectionRef good = 0;
  ASSERT_EQ(MIDIThruConnectionCreate(CF("owner"), Data(Wired()), &good), 0);
  // Delivers the notification for creating the good connection before the list is cleared. Left in
  // the queue, it would turn up later and look as if a refused call had sent it.
  pf::RunMainQueue();
  rec.seen.clear();
  for (const Case& c : cases) {
    // Starts at a value other than 0, so that the check for 0 proves the failing call wrote to it.
    MIDIThruConnectionRef made = 77;
    EXPECT_EQ(MIDIThruConnectionCreate(CF("owner"), Data(c.bytes), &made), c.want) << c.what;
    EXPECT_EQ(made, 0u) << c.what;
    EXPECT_EQ(MIDIThruConnectionSetParams(good, Data(c.bytes)), c.want) << c.what;
  }
  EXPECT_EQ(FindAll("owner"), Refs{good}) << "nothing made";
  EXPECT_EQ(Params(good), ReadBack(Wired()).Bytes()) << "the connection keeps its parameters";
  EXPECT_EQ(Routed({0x90, 60, 100}), (Bytes{{0x90, 60, 100}})) << "and routes as before";
  // The queue has to run first: before that, an empty list would say nothing about what was
  // posted.
  pf::RunMainQueue();
  EXPECT_TRUE(rec.seen.empty()) << "a refused call notifies nobody";

  // Wrong arguments.
  MIDIThruConnectionRef out = 0;
  CFDataRef d = nullptr;
  EXPECT_EQ(MIDIThruConnectionCreate(nullptr, Data(Wired()), nullptr), kParamErr);
  EXPECT_EQ(MIDIThruConnectionCreate(nullptr, nullptr, &out), kParamErr);
  // The cast gets a CFData past the compiler, so the refusal has to come from a check of the
  // object's type at run time.
  EXPECT_EQ(MIDIThruConnectionCreate(reinterpret_cast<CFStringRef>(Data(Wired()).ref),
                                     Data(Wired()), &out),
            kParamErr)
      << "an owner id that is no string";
  EXPECT_EQ(MIDIThruConnectionCreate(nullptr, reinterpret_cast<CFDataRef>(CF("x").ref), &out),
            kParamErr)
      << "parameters that are no data";
  EXPECT_EQ(MIDIThruConnectionSetParams(good, nullptr), kParamErr);
  EXPECT_EQ(MIDIThruConnectionGetParams(good, nullptr), kParamErr);
  EXPECT_EQ(MIDIThruConnectionFind(CF("owner"), nullptr), kParamErr);
  EXPECT_EQ(MIDIThruConnectionFind(nullptr, &d), kParamErr);
  EXPECT_EQ(d, nullptr);
  // References that are no thru connection.
  for (MIDIObjectRef r : {MIDIObjectRef{0}, MIDIObjectRef{rec.client}, setup.externalSource}) {
    EXPECT_EQ(MIDIThruConnectionDispose(r), kMIDIObjectNotFound);
    EXPECT_EQ(MIDIThruConnectionSetParams(r, Data(Wired())), kMIDIObjectNotFound);
    // A marker that is no real object and must not be released. It shows that the failing call
    // resets the output to null.
    d = reinterpret_cast<CFDataRef>(1);
    EXPECT_EQ(MIDIThruConnectionGetParams(r, &d), kMIDIObjectNotFound);
    EXPECT_EQ(d, nullptr);
  }
  // The refused dispose calls above must not have ended the objects they were given.
  EXPECT_TRUE(pf::Exists(rec.client) && pf::Exists(setup.externalSource));
  ASSERT_EQ(MIDIThruConnectionDispose(good), 0);
  EXPECT_EQ(MIDIThruConnectionDispose(good), kMIDIObjectNotFound) << "disposed twice";
  rec.Dispose();
}

TEST_F(MidiThruTest, PersistentConnectionsAreFoundByOwnerUntilDisposed) {
  MIDIThruConnectionRef a1 = 0, a2 = 0, b = 0, none = 0;
  {
    Recorder rec;
    ASSERT_EQ(MIDIThruConnectionCreate(CF("org.a"), Data(Wired()), &a1), 0);
    ASSERT_EQ(MIDIThruConnectionCreate(CF("org.b"), Data(Wired()), &b), 0);
    ASSERT_EQ(MIDIThruConnectionCreate(CF("org.a"), Data(Wired()), &a2), 0);
    ASSERT_EQ(MIDIThruConnectionCreate(nullptr, Data(Wired()), &none), 0);
    EXPECT_NE(a1, 0u);
    EXPECT_EQ(FindAll("org.a"), (Refs{a1, a2})) << "in creation order";
    EXPECT_EQ(FindAll("org.b"), Refs{b});
    EXPECT_EQ(FindAll("org.c"), Refs{}) << "an owner with none: empty, not an error";
    EXPECT_EQ(FindAll(""), Refs{});
    EXPECT_EQ(pf::LiveClientObjectList(), (std::vector<MIDIObjectRef>{rec.client, none}))
        << "only the connection without owner belongs to the client side";
    rec.Dispose();
  }
  EXPECT_FALSE(pf::Exists(none)) << "without owner it ends with the process's last client";
  EXPECT_EQ(MIDIThruConnectionDispose(none), kMIDIObjectNotFound);
  EXPECT_EQ(FindAll("org.a"), (Refs{a1, a2})) << "persistent ones outlive every client";
  // The connections a1, a2 and b all join the same source and destination. One program change
  // therefore comes out three times; equal connections are not merged.
  EXPECT_EQ(Routed({0xC0, 5}).size(), 3u) << "and still route, each its own copy";
  ASSERT_EQ(MIDIThruConnectionDispose(a1), 0);
  EXPECT_EQ(FindAll("org.a"), Refs{a2});
  ASSERT_EQ(MIDIThruConnectionDispose(a2), 0);
  EXPECT_EQ(FindAll("org.a"), Refs{});
  // Only b is left, so one copy comes out.
  EXPECT_EQ(Routed({0xC0, 5}).size(), 1u);
  // The stand-in's reset ends the rest.
  pf::ResetMidi();
  EXPECT_FALSE(pf::Exists(b));
  // The references held so far date from before the reset, so the setup is taken anew for what
  // follows.
  setup = pf::Default();
  EXPECT_EQ(FindAll("org.b"), Refs{});
}

// The client that ends here was made after the connection, while the older one lives on. The
// connection must survive the first ending and stop with the second, which is the last.
TEST_F(MidiThruTest, UnownedConnectionsLastWhileAnyClientLives) {
  Recorder first("first");
  MIDIThruConnectionRef c = 0;
  ASSERT_EQ(MIDIThruConnectionCreate(nullptr, Data(Wired()), &c), 0);
  {
    Recorder second("second");
    second.Dispose();
  }
  EXPECT_TRUE(pf::Exists(c)) << "another client is still alive";
  EXPECT_EQ(Routed({0xD0, 9}), (Bytes{{0xD0, 9}}));
  first.Dispose();
  EXPECT_FALSE(pf::Exists(c));
  EXPECT_EQ(Routed({0xD0, 9}), Bytes{});
}

// The platform documents "thru connections changed" as "A persistent MIDI Thru connection was
// created or destroyed": connections without owner id, and changes of parameters, tell nobody.
TEST_F(MidiThruTest, OnlyPersistentConnectionsMadeOrEndedTellEveryClient) {
  // Two clients listen, because the notification goes to every client and not just to one.
  Recorder a("a"), b("b");
  ThruRecord changed = Wired();
  // Makes the new record differ from the old, so that the silence on a change is not just the
  // silence on setting equal parameters.
  changed.p.filterOutAllControls = 1;
  struct Step {
    const char* what;
    std::function<void()> act;
    // How many notifications each client must get from this step.
    size_t told;
  };
  // The steps share these by reference and depend on their order: the change and dispose steps use
  // what the create steps stored.
  MIDIThruConnectionRef owned = 0, unowned = 0;
  const Step steps[] = {
      {"create persistent",
       [&] { ASSERT_EQ(MIDIThruConnectionCreate(CF("org.x"), Data(Wired()), &owned), 0); }, 1},
      {"create without owner",
       [&] { ASSERT_EQ(MIDIThruConnectionCreate(nullptr, Data(Wired()), &unowned), 0); }, 0},
      {"change persistent",
       [&] { ASSERT_EQ(MIDIThruConnectionSetParams(owned, Data(changed)), 0); }, 0},
      {"change without owner",
       [&] { ASSERT_EQ(MIDIThruConnectionSetParams(unowned, Data(changed)), 0); }, 0},
      {"dispose persistent", [&] { ASSERT_EQ(MIDIThruConnectionDispose(owned), 0); }, 1},
      {"dispose without owner", [&] { ASSERT_EQ(MIDIThruConnectionDispose(unowned), 0); }, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // An ASSERT that fails inside the step leaves only the lambda, so the checks below and the
    // later steps still run.
    s.act();
    EXPECT_TRUE(a.seen.empty()) << "nothing is delivered inside the calls";
    pf::RunMainQueue();
    for (Recorder* r : {&a, &b}) {
      // Builds a list of that many equal IDs: 1 gives one entry and 0 an empty list. A
      // notification too many fails just as a missing one does.
      EXPECT_EQ(r->Ids(), std::vector<SInt32>(s.told, kMIDIMsgThruConnectionsChanged));
      for (const Seen& n : r->seen) {
        // The message carries no data beyond the plain header, so it does not say which connection
        // changed.
        EXPECT_EQ(n.size, sizeof(MIDINotification));
        EXPECT_TRUE(n.onMainThread);
      }
      // Each step must count its own notifications, so those already checked are dropped.
      r->seen.clear();
    }
  }
  a.Dispose();
  b.Dispose();
}

TEST_F(MidiThruTest, GetParamsGivesTheRecordLastSetAndSetParamsChangesTheRouting) {
  MIDIThruConnectionRef c = 0;
  ThruRecord first = Wired();
  // The control transform and the map give the record parts of variable length, so reading it back
  // covers more than the fixed fields.
  first.Control(Ctl(kMIDIControlType_7Bit, 7, kMIDITransform_FilterOut, 0)).Map([](int j) {
    return 127 - j;
  });
  ASSERT_EQ(MIDIThruConnectionCreate(CF("org.p"), Data(first), &c), 0);
  EXPECT_EQ(Params(c), ReadBack(first).Bytes());
  // One input holds two control changes. Controller 7 is filtered out and controller 8 passes,
  // which shows the filter picks by number and does not drop the whole packet.
  EXPECT_EQ(Routed({0xB0, 7, 1, 0xB0, 8, 2}), (Bytes{{0xB0, 8, 2}}));
  ThruRecord second = Wired();
  // Channel index 0 goes to index 3, so status 0xB0 comes out as 0xB3.
  second.p.channelMap[0] = 3;
  ASSERT_EQ(MIDIThruConnectionSetParams(c, Data(second)), 0);
  EXPECT_EQ(Params(c), ReadBack(second).Bytes());
  // Controller 7 passes again: the new record replaces the old one whole, and the earlier filter
  // is not kept beside it.
  EXPECT_EQ(Routed({0xB0, 7, 1}), (Bytes{{0xB3, 7, 1}}));
  ASSERT_EQ(MIDIThruConnectionDispose(c), 0);
}

// The platform's header on the entries of a record it hands back: their unique ID "will always
// be non-zero", and the endpoint reference may be null when the endpoint no longer exists.
TEST_F(MidiThruTest, ReadBackEntriesGiveUniqueIDsAndNullForEndpointsGone) {
  Recorder rec;
  MIDIEndpointRef vsrc = 0;
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("vs"), &vsrc), 0);
  // A device of the test's own, so that removing it ends a source and a destination while the
  // default setup stays.
  const MIDIDeviceRef dev = pf::AddDevice("Extra");
  const MIDIEntityRef ent = pf::AddEntity(dev, "E");
  const MIDIEndpointRef devSrc = pf::AddSource(ent, "S"), devDst = pf::AddDestination(ent, "D");
  auto uid = [](MIDIEndpointRef e) {
    MIDIUniqueID u = 0;
    EXPECT_EQ(MIDIObjectGetIntegerProperty(e, kMIDIPropertyUniqueID, &u), 0);
    EXPECT_NE(u, kMIDIInvalidUniqueID);
    return u;
  };
  struct Entry {
    const char* what;
    // Exactly what goes into the record: a reference, a unique ID or both, with 0 for the part
    // left out.
    MIDIThruConnectionEndpoint given;
    MIDIEndpointRef endpoint;  // the endpoint it names
    bool ends;                 // ended before the second read
  };
  // The table covers the ways to name an endpoint. Where reference and ID disagree, the reference
  // wins, and the ID read back is that of the referenced endpoint. A source named twice keeps both
  // entries.
  const std::vector<Entry> sources = {
      {"by reference", {setup.externalSource, 0}, setup.externalSource, false},
      {"by unique ID", {0, uid(setup.loopbackSource)}, setup.loopbackSource, false},
      {"by both", {vsrc, uid(vsrc)}, vsrc, true},
      {"both, disagreeing: the reference", {devSrc, uid(vsrc)}, devSrc, true},
      {"named twice", {setup.externalSource, 0}, setup.externalSource, false},
  };
  const std::vector<Entry> destinations = {
      {"device destination removed", {devDst, 0}, devDst, true},
      {"by unique ID", {0, uid(setup.externalDestination)}, setup.externalDestination, false},
  };
  ThruRecord r;
  for (const Entry& e : sources) r.Source(e.given.endpointRef, e.given.uniqueID);
  for (const Entry& e : destinations) r.Destination(e.given.endpointRef, e.given.uniqueID);
  // The IDs are collected while all endpoints live, because an endpoint that has ended can no
  // longer be asked. They lie in one list, sources first: with five sources, the first destination
  // is at index 5.
  std::vector<MIDIUniqueID> uids;
  for (const auto* side : {&sources, &destinations})
    for (const Entry& e : *side) uids.push_back(uid(e.endpoint));
  MIDIThruConnectionRef c = 0;
  ASSERT_EQ(MIDIThruConnectionCreate(CF("org.back"), Data(r), &c), 0);

  auto check = [&](bool ended) {
    const std::vector<UInt8> b = Params(c);
    // The size is settled before the copy below, which reads a whole fixed part from these bytes.
    ASSERT_EQ(b.size(), r.Bytes().size());
    MIDIThruConnectionParams got;
    std::memcpy(&got, b.data(), sizeof got);
    // Starts as the record given and has its entries replaced one by one with those expected, so
    // the final comparison covers all other bytes too.
    ThruRecord want = r;
    size_t k = 0;
    for (const auto* side : {&sources, &destinations}) {
      const bool src = side == &sources;
      for (size_t i = 0; i < side->size(); ++i, ++k) {
        const Entry& e = (*side)[i];
        SCOPED_TRACE(std::string(e.what) + (ended ? ", endpoints ended" : ""));
        // An endpoint that has ended reads back as a null reference but keeps its unique ID. For
        // the virtual source the first check expects its reference and ID, the second 0 and the
        // same ID.
        const MIDIThruConnectionEndpoint expect = {ended && e.ends ? 0u : e.endpoint, uids[k]};
        const MIDIThruConnectionEndpoint& back = src ? got.sources[i] : got.destinations[i];
        EXPECT_EQ(back.endpointRef, expect.endpointRef);
        EXPECT_EQ(back.uniqueID, expect.uniqueID);
        (src ? want.p.sources : want.p.destinations)[i] = expect;
      }
    }
    EXPECT_EQ(b, want.Bytes()) << "the rest reads back as given";
  };
  check(false);
  // Two ways for an endpoint to end: the virtual source is disposed of directly, while the device
  // takes its source and destination with it.
  ASSERT_EQ(MIDIEndpointDispose(vsrc), 0);
  ASSERT_EQ(pf::RemoveObject(dev), 0);
  check(true);
  // The external source stands in the record twice, yet a single copy comes out: a repeated entry
  // does not double the output.
  EXPECT_EQ(Routed({0xC0, 1}), (Bytes{{0xC0, 1}})) << "still routing from what is left";
  ASSERT_EQ(MIDIThruConnectionDispose(c), 0);
  rec.Dispose();
}

// The owner id is the connection's own: the property calls neither change nor show it.
TEST_F(MidiThruTest, TheOwnerIdIsNoProperty) {
  struct Case {
    const char* what;
    // The status of the call is ignored on purpose of the check: whether it is accepted or
    // refused, the owner must not change.
    std::function<void(MIDIThruConnectionRef)> touch;
  };
  const Case cases[] = {
      {"set to another owner id",
       [](MIDIThruConnectionRef c) { MIDIObjectSetStringProperty(c, CF("owner"), CF("org.b")); }},
      {"removed", [](MIDIThruConnectionRef c) { MIDIObjectRemoveProperty(c, CF("owner")); }},
      {"set to an integer",
       [](MIDIThruConnectionRef c) { MIDIObjectSetIntegerProperty(c, CF("owner"), 1); }},
      {"left alone", [](MIDIThruConnectionRef) {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    MIDIThruConnectionRef owned = 0, unowned = 0;
    {
      Recorder rec;
      ASSERT_EQ(MIDIThruConnectionCreate(CF("org.a"), Data(Wired()), &owned), 0);
      ASSERT_EQ(MIDIThruConnectionCreate(nullptr, Data(Wired()), &unowned), 0);
      // Both kinds are touched. Setting the property on the connection without owner must not make
      // it persistent, just as removing it must not end the persistence of the other.
      for (MIDIThruConnectionRef c : {owned, unowned}) {
        CFStringRef s = nullptr;
        EXPECT_EQ(MIDIObjectGetStringProperty(c, CF("owner"), &s), kMIDIUnknownProperty);
        CFPropertyListRef all = nullptr;
        ASSERT_EQ(MIDIObjectGetProperties(c, &all, true), 0);
        EXPECT_FALSE(CFDictionaryContainsKey(static_cast<CFDictionaryRef>(all), CF("owner").ref));
        CFRelease(all);
        k.touch(c);
      }
      // The search still goes by the owner given at creation, and the connection without owner has
      // not joined any list.
      EXPECT_EQ(FindAll("org.a"), Refs{owned});
      EXPECT_EQ(FindAll("org.b"), Refs{});
      rec.Dispose();
    }
    EXPECT_TRUE(pf::Exists(owned)) << "persistent still";
    EXPECT_FALSE(pf::Exists(unowned)) << "ended with the last client still";
    EXPECT_EQ(MIDIThruConnectionDispose(owned), 0);
  }
}

// Sources of every kind, endpoints given by unique ID, several destinations, time stamps kept.
TEST_F(MidiThruTest, RoutesFromDeviceVirtualAndLoopbackSourcesToEveryDestination) {
  // Collects what the virtual destination receives. Read may run on a thread other than the
  // test's, so the list is guarded by the mutex. The sink is declared before the client and so
  // outlives it, which keeps the pointer given as refCon valid.
  struct Sink {
    std::mutex mu;
    std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> got;
    static void Read(const MIDIPacketList* l, void* refCon, void*) {
      auto* s = static_cast<Sink*>(refCon);
      std::lock_guard<std::mutex> g(s->mu);
      for (auto& p : Unpack(l)) s->got.push_back(p);
    }
  } sink;
  Recorder rec;
  MIDIEndpointRef vsrc = 0, vdst = 0;
  MIDIPortRef out = 0;
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("vs"), &vsrc), 0);
  ASSERT_EQ(MIDIDestinationCreate(rec.client, CF("vd"), &Sink::Read, &sink, &vdst), 0);
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
  MIDIUniqueID vdstUid = 0, loopUid = 0;
  ASSERT_EQ(MIDIObjectGetIntegerProperty(vdst, kMIDIPropertyUniqueID, &vdstUid), 0);
  ASSERT_EQ(MIDIObjectGetIntegerProperty(setup.loopbackSource, kMIDIPropertyUniqueID, &loopUid), 0);
  ThruRecord r;
  r.Source(setup.externalSource)
      .Source(vsrc)
      .Source(0, loopUid)  // found by its unique ID
      .Destination(setup.externalDestination)
      .Destination(0, vdstUid);
  // Input on 0x90 must arrive as 0x91, which shows that the packets went through the connection
  // with its parameters.
  r.p.channelMap[0] = 1;
  MIDIThruConnectionRef c = 0;
  ASSERT_EQ(MIDIThruConnectionCreate(nullptr, Data(r), &c), 0);

  const MIDITimeStamp later = clock_test::FromNow(std::chrono::milliseconds(20));  // scheduled
  // The second byte marks the origin of each message: 1 for the device, 2 for the virtual source
  // and 3 for the loopback.
  ASSERT_EQ(pf::InjectInput(setup.externalSource, {0x90, 1, 1}, later), 0);
  Packets virt;
  virt.Add({0x90, 2, 2}, 0);
  ASSERT_EQ(MIDIReceived(vsrc, virt.List()), 0);
  Packets loop;
  loop.Add({0x90, 3, 3}, 0);
  // What is sent to the loopback destination comes back in at the loopback source, which the
  // connection names by its unique ID.
  ASSERT_EQ(MIDISend(out, setup.loopbackDestination, loop.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());

  // The scheduled one may come before or after the loopback's round trip; the others keep the
  // order in which they arrived.
  auto check = [&](std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> got,
                   const char* where) {
    ASSERT_EQ(got.size(), 3u) << where;
    // Finds the device's packet by its marker, since its place in the list is not fixed. The list
    // is a copy, so once this packet is erased the other two can be checked at positions 0 and 1.
    auto device = std::find_if(got.begin(), got.end(), [](auto& p) { return p.second[1] == 1; });
    ASSERT_NE(device, got.end()) << where;
    EXPECT_EQ(device->second, (std::vector<UInt8>{0x91, 1, 1})) << where;
    EXPECT_EQ(device->first, later) << where << ": the time stamp is kept";
    got.erase(device);
    EXPECT_EQ(got[0].second, (std::vector<UInt8>{0x91, 2, 2})) << where << ": virtual source";
    EXPECT_EQ(got[1].second, (std::vector<UInt8>{0x91, 3, 3})) << where << ": loopback";
  };
  std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> hw;
  for (auto& p : pf::TakeOutput(setup.externalDestination)) hw.emplace_back(p.timeStamp, p.bytes);
  check(hw, "device destination");
  {
    // The lock covers the copying of the list into the check.
    std::lock_guard<std::mutex> g(sink.mu);
    check(sink.got, "virtual destination");
  }
  rec.Dispose();
}

// Input from another thread while the connection changes and others come and go: each list goes
// out whole, under one set of parameters or the other.
TEST_F(MidiThruTest, RoutingRacesChangesAndDisposal) {
  ThruRecord moved = Wired();
  moved.p.channelMap[0] = 1;
  MIDIThruConnectionRef c = 0;
  ASSERT_EQ(MIDIThruConnectionCreate(CF("org.race"), Data(Wired()), &c), 0);
  std::atomic<bool> stop{false};
  std::thread player([&] {
    // The count bounds the input even if stop is set late; normally the flag ends the loop once
    // the changes are done.
    for (int i = 0; i < 5000 && !stop; ++i)
      pf::InjectInput(setup.externalSource, {0x90, 60, 1, 62, 1});
  });
  for (int i = 0; i < 200; ++i) {
    // Even rounds set the plain record and odd rounds the one that moves the channel, so the
    // output may carry 0x90 or 0x91 at any time.
    EXPECT_EQ(MIDIThruConnectionSetParams(c, Data(i % 2 ? moved : Wired())), 0);
    MIDIThruConnectionRef other = 0;
    ASSERT_EQ(MIDIThruConnectionCreate(nullptr, Data(moved), &other), 0);
    EXPECT_EQ(MIDIThruConnectionDispose(other), 0);
  }
  // The player must be stopped and joined before the wait, or it could add input after the system
  // was found idle.
  stop = true;
  player.join();
  ASSERT_TRUE(pf::WaitMidiIdle());
  for (const auto& p : pf::TakeOutput(setup.externalDestination)) {
    // An empty packet gets status 0 and fails the check below, instead of being read past its end.
    const UInt8 s = p.bytes.empty() ? 0 : p.bytes[0];
    EXPECT_TRUE(s == 0x90 || s == 0x91);
    // The input uses running status, and the output repeats the status for the second note: {0x90,
    // 60, 1, 62, 1} becomes {0x91, 60, 1, 0x91, 62, 1} on the moved channel. Both notes must carry
    // the same status, since a mix would mean the parameters changed within one list. The number
    // of packets is left open because it depends on timing.
    EXPECT_EQ(p.bytes, (std::vector<UInt8>{s, 60, 1, s, 62, 1}));
  }
  ASSERT_EQ(MIDIThruConnectionDispose(c), 0);
}

// A device removed while a connection names it: the connection stays and routes what it still
// can; the removed endpoint is no longer found by its unique ID for new records.
TEST_F(MidiThruTest, RemovedEndpointsAreSkipped) {
  MIDIDeviceRef dev = pf::AddDevice("Extra");
  MIDIEntityRef ent = pf::AddEntity(dev, "E");
  MIDIEndpointRef dst = pf::AddDestination(ent, "D");
  ThruRecord r = Wired();
  r.Destination(dst);
  MIDIThruConnectionRef c = 0;
  ASSERT_EQ(MIDIThruConnectionCreate(CF("org.r"), Data(r), &c), 0);
  ASSERT_EQ(pf::RemoveObject(dev), 0);
  EXPECT_EQ(Routed({0xE0, 0, 64}), (Bytes{{0xE0, 0, 64}}));
  // The very record that made the connection is now refused, because its endpoints are looked up
  // anew at each call. The connection itself may go on with a missing endpoint, but a new record
  // may not name one.
  EXPECT_EQ(MIDIThruConnectionSetParams(c, Data(r)), kMIDIUnknownEndpoint);
  ASSERT_EQ(MIDIThruConnectionDispose(c), 0);
}

}  // namespace
