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

constexpr OSStatus kParamErr = -50;

class MidiThruTest : public MidiTest {
 protected:
  // Device input at the external source, watched at the external destination.
  ThruRecord Wired() const {
    ThruRecord r;
    r.Source(setup.externalSource).Destination(setup.externalDestination);
    return r;
  }
  std::vector<std::vector<UInt8>> Routed(const std::vector<UInt8>& in) {
    EXPECT_EQ(pf::InjectInput(setup.externalSource, in), 0);
    EXPECT_TRUE(pf::WaitMidiIdle());
    std::vector<std::vector<UInt8>> out;
    for (auto& p : pf::TakeOutput(setup.externalDestination)) out.push_back(p.bytes);
    return out;
  }
  std::vector<MIDIThruConnectionRef> FindAll(const char* owner) {
    CFDataRef d = nullptr;
    EXPECT_EQ(MIDIThruConnectionFind(CF(owner), &d), 0);
    std::vector<MIDIThruConnectionRef> refs;
    if (!d) return refs;
    refs.resize(static_cast<size_t>(CFDataGetLength(d)) / 4);
    if (!refs.empty()) std::memcpy(refs.data(), CFDataGetBytePtr(d), refs.size() * 4);
    CFRelease(d);
    return refs;
  }
};

using Refs = std::vector<MIDIThruConnectionRef>;
using Bytes = std::vector<std::vector<UInt8>>;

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
  auto edit = [&](auto f) {
    ThruRecord r = Wired();
    f(r);
    return r.Bytes();
  };
  auto bytes = [&](auto f) {
    std::vector<UInt8> b = Wired().Bytes();
    f(b);
    return b;
  };
  const std::vector<Case> cases = {
      {"version 1", edit([](ThruRecord& r) { r.p.version = 1; }), kParamErr},
      {"nine sources", edit([&](ThruRecord& r) {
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
         r.p.destinations[0] = {0, srcUid};
       }),
       kMIDIWrongEndpointType},
  };
  MIDIThruConnectionRef good = 0;
  ASSERT_EQ(MIDIThruConnectionCreate(CF("owner"), Data(Wired()), &good), 0);
  pf::RunMainQueue();
  rec.seen.clear();
  for (const Case& c : cases) {
    MIDIThruConnectionRef made = 77;
    EXPECT_EQ(MIDIThruConnectionCreate(CF("owner"), Data(c.bytes), &made), c.want) << c.what;
    EXPECT_EQ(made, 0u) << c.what;
    EXPECT_EQ(MIDIThruConnectionSetParams(good, Data(c.bytes)), c.want) << c.what;
  }
  EXPECT_EQ(FindAll("owner"), Refs{good}) << "nothing made";
  CFDataRef now = nullptr;
  ASSERT_EQ(MIDIThruConnectionGetParams(good, &now), 0);
  EXPECT_EQ(std::vector<UInt8>(CFDataGetBytePtr(now), CFDataGetBytePtr(now) + CFDataGetLength(now)),
            Wired().Bytes())
      << "the connection keeps its parameters";
  CFRelease(now);
  EXPECT_EQ(Routed({0x90, 60, 100}), (Bytes{{0x90, 60, 100}})) << "and routes as before";
  pf::RunMainQueue();
  EXPECT_TRUE(rec.seen.empty()) << "a refused call notifies nobody";

  // Wrong arguments.
  MIDIThruConnectionRef out = 0;
  CFDataRef d = nullptr;
  EXPECT_EQ(MIDIThruConnectionCreate(nullptr, Data(Wired()), nullptr), kParamErr);
  EXPECT_EQ(MIDIThruConnectionCreate(nullptr, nullptr, &out), kParamErr);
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
    d = reinterpret_cast<CFDataRef>(1);
    EXPECT_EQ(MIDIThruConnectionGetParams(r, &d), kMIDIObjectNotFound);
    EXPECT_EQ(d, nullptr);
  }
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
  EXPECT_EQ(Routed({0xC0, 5}).size(), 3u) << "and still route, each its own copy";
  ASSERT_EQ(MIDIThruConnectionDispose(a1), 0);
  EXPECT_EQ(FindAll("org.a"), Refs{a2});
  ASSERT_EQ(MIDIThruConnectionDispose(a2), 0);
  EXPECT_EQ(FindAll("org.a"), Refs{});
  EXPECT_EQ(Routed({0xC0, 5}).size(), 1u);
  // The stand-in's reset ends the rest.
  pf::ResetMidi();
  EXPECT_FALSE(pf::Exists(b));
  setup = pf::Default();
  EXPECT_EQ(FindAll("org.b"), Refs{});
}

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

TEST_F(MidiThruTest, EveryMakeChangeAndEndTellsEveryClient) {
  Recorder a("a"), b("b");
  MIDIThruConnectionRef owned = 0, unowned = 0;
  ASSERT_EQ(MIDIThruConnectionCreate(CF("org.x"), Data(Wired()), &owned), 0);
  ASSERT_EQ(MIDIThruConnectionCreate(nullptr, Data(Wired()), &unowned), 0);
  ThruRecord changed = Wired();
  changed.p.filterOutAllControls = 1;
  ASSERT_EQ(MIDIThruConnectionSetParams(owned, Data(changed)), 0);
  ASSERT_EQ(MIDIThruConnectionDispose(owned), 0);
  ASSERT_EQ(MIDIThruConnectionDispose(unowned), 0);
  EXPECT_TRUE(a.seen.empty()) << "nothing is delivered inside the calls";
  pf::RunMainQueue();
  const std::vector<SInt32> five(5, kMIDIMsgThruConnectionsChanged);
  for (Recorder* r : {&a, &b}) {
    EXPECT_EQ(r->Ids(), five);
    for (const Seen& s : r->seen) {
      EXPECT_EQ(s.size, sizeof(MIDINotification));
      EXPECT_TRUE(s.onMainThread);
    }
  }
  a.Dispose();
  b.Dispose();
}

TEST_F(MidiThruTest, GetParamsGivesTheRecordLastSetAndSetParamsChangesTheRouting) {
  MIDIThruConnectionRef c = 0;
  ThruRecord first = Wired();
  first.Control(Ctl(kMIDIControlType_7Bit, 7, kMIDITransform_FilterOut, 0)).Map([](int j) {
    return 127 - j;
  });
  ASSERT_EQ(MIDIThruConnectionCreate(CF("org.p"), Data(first), &c), 0);
  auto params = [&] {
    CFDataRef d = nullptr;
    EXPECT_EQ(MIDIThruConnectionGetParams(c, &d), 0);
    std::vector<UInt8> b(CFDataGetBytePtr(d), CFDataGetBytePtr(d) + CFDataGetLength(d));
    CFRelease(d);
    return b;
  };
  EXPECT_EQ(params(), first.Bytes());
  EXPECT_EQ(Routed({0xB0, 7, 1, 0xB0, 8, 2}), (Bytes{{0xB0, 8, 2}}));
  ThruRecord second = Wired();
  second.p.channelMap[0] = 3;
  ASSERT_EQ(MIDIThruConnectionSetParams(c, Data(second)), 0);
  EXPECT_EQ(params(), second.Bytes());
  EXPECT_EQ(Routed({0xB0, 7, 1}), (Bytes{{0xB3, 7, 1}}));
  ASSERT_EQ(MIDIThruConnectionDispose(c), 0);
}

// Sources of every kind, endpoints given by unique ID, several destinations, time stamps kept.
TEST_F(MidiThruTest, RoutesFromDeviceVirtualAndLoopbackSourcesToEveryDestination) {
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
  r.p.channelMap[0] = 1;
  MIDIThruConnectionRef c = 0;
  ASSERT_EQ(MIDIThruConnectionCreate(nullptr, Data(r), &c), 0);

  const MIDITimeStamp later = clock_test::FromNow(std::chrono::milliseconds(20));  // scheduled
  ASSERT_EQ(pf::InjectInput(setup.externalSource, {0x90, 1, 1}, later), 0);
  Packets virt;
  virt.Add({0x90, 2, 2}, 0);
  ASSERT_EQ(MIDIReceived(vsrc, virt.List()), 0);
  Packets loop;
  loop.Add({0x90, 3, 3}, 0);
  ASSERT_EQ(MIDISend(out, setup.loopbackDestination, loop.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());

  // The scheduled one may come before or after the loopback's round trip; the others keep the
  // order in which they arrived.
  auto check = [&](std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> got,
                   const char* where) {
    ASSERT_EQ(got.size(), 3u) << where;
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
    for (int i = 0; i < 5000 && !stop; ++i)
      pf::InjectInput(setup.externalSource, {0x90, 60, 1, 62, 1});
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(MIDIThruConnectionSetParams(c, Data(i % 2 ? moved : Wired())), 0);
    MIDIThruConnectionRef other = 0;
    ASSERT_EQ(MIDIThruConnectionCreate(nullptr, Data(moved), &other), 0);
    EXPECT_EQ(MIDIThruConnectionDispose(other), 0);
  }
  stop = true;
  player.join();
  ASSERT_TRUE(pf::WaitMidiIdle());
  for (const auto& p : pf::TakeOutput(setup.externalDestination)) {
    const UInt8 s = p.bytes.empty() ? 0 : p.bytes[0];
    EXPECT_TRUE(s == 0x90 || s == 0x91);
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
  EXPECT_EQ(MIDIThruConnectionSetParams(c, Data(r)), kMIDIUnknownEndpoint);
  ASSERT_EQ(MIDIThruConnectionDispose(c), 0);
}

}  // namespace
