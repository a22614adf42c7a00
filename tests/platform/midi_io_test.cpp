// Data movement: the loopback device, virtual sources and destinations, hardware input and
// output, scheduling, and disposal racing a running read procedure.
#include <time.h>

#include <map>
#include <memory>

#include "midi_fixture.h"
#include "pf/clock.h"
#include "support/clock.h"

using namespace midi_test;

namespace {

// These tests drive the MIDI calls from the sending side and check what comes out at read
// procedures or in the recorded output of device destinations. A typical test creates ports or
// virtual endpoints on a client, connects sources, sends or injects a packet list, and waits
// before it looks at the results. Delivery happens on the receive thread, so the collecting
// structs guard their data with a mutex or use atomics. Waiting for idle also waits for lists with
// future stamps, so tests that leave such lists pending poll for a result or flush first.
class MidiIoTest : public MidiTest {};

// Collects what a read procedure got, on the receive thread.
struct Sink {
  std::mutex mu;
  struct Call {
    // Unpack turns the list into owned vectors, so a test can compare stamps and bytes long after
    // the read procedure has returned.
    std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> packets;
    void* conn;
    bool onMain;
  };
  std::vector<Call> calls;
  // Takes the lock because it may be polled while the receive thread is still appending. Tests
  // index the calls directly once delivery has come to rest.
  size_t Count() {
    std::lock_guard<std::mutex> l(mu);
    return calls.size();
  }
  static void Read(const MIDIPacketList* list, void* refCon, void* conn) {
    auto* self = static_cast<Sink*>(refCon);
    std::lock_guard<std::mutex> l(self->mu);
    self->calls.push_back({Unpack(list), conn, pf::IsMainThread()});
  }
};

TEST_F(MidiIoTest, PacketListAddMergesSameTimeAndStopsWhenFull) {
  // 4 bytes hold the packet count, 10 the time stamp and length of one packet, and 6 its data, so
  // the 20 bytes have room for exactly two three-byte messages under one stamp.
  std::vector<UInt8> buf(4 + 10 + 6);
  auto* list = reinterpret_cast<MIDIPacketList*>(buf.data());
  MIDIPacket* p = MIDIPacketListInit(list);
  const UInt8 on[] = {0x90, 60, 100};
  p = MIDIPacketListAdd(list, buf.size(), p, 5, 3, on);
  ASSERT_NE(p, nullptr);
  // The second message has the same stamp, so it needs no new header: its 3 bytes go behind the
  // first 3 and fill the buffer to the last byte.
  p = MIDIPacketListAdd(list, buf.size(), p, 5, 3, on);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(list->numPackets, 1u) << "same time stamp: one packet";
  // Stamp 6 would need a new packet, 10 header bytes and 1 of data, while 0 bytes are left. The
  // null result must leave the list as it was, which the unpacking below confirms.
  EXPECT_EQ(MIDIPacketListAdd(list, buf.size(), p, 6, 1, on), nullptr) << "no room";
  auto got = Unpack(list);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 5u);
  EXPECT_EQ(got[0].second, (std::vector<UInt8>{0x90, 60, 100, 0x90, 60, 100}));
  // A new time starts a packet where the platform's rule puts the next one: right after the
  // previous one's data on Intel, at the next multiple of 4 on arm64.
  Packets pk;
  // The sysex has the same stamp as the 0xF8 before it and still gets a packet of its own, so the
  // three adds give three packets.
  pk.Add({0x80, 60, 0}, 1).Add({0xF8}, 2).Add({0xF0, 1, 0xF7}, 2);
  got = Unpack(pk.List());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].second, (std::vector<UInt8>{0xF0, 1, 0xF7})) << "sysex is never merged";
  EXPECT_EQ(reinterpret_cast<UInt8*>(MIDIPacketNext(&pk.List()->packet[0])) -
                reinterpret_cast<UInt8*>(pk.List()),
            4 + PacketStride(3));
  // A packet with 3 data bytes takes 10 + 3 = 13 bytes. With alignment 4 that is rounded up to 16,
  // so the second packet starts at 4 + 16 = 20; without it, at 4 + 13 = 17.
  EXPECT_EQ(4 + PacketStride(3), PF_MIDI_PACKET_ALIGNMENT == 4 ? 20u : 17u);
}

// Two adds at one time stamp share a packet only when neither is part of a system-exclusive
// message: a sysex packet holds that message, or a portion of it, and nothing else.
TEST_F(MidiIoTest, PacketListAddKeepsSysexPortionsInTheirOwnPackets) {
  struct Case {
    const char* what;
    std::vector<UInt8> first, second;
    size_t packets;
  };
  const Case cases[] = {
      {"two notes", {0x90, 60, 100}, {0x80, 60, 0}, 1},
      {"a note and a clock", {0x90, 60, 100}, {0xF8}, 1},
      {"a note, then a continuation", {0x90, 60, 100}, {1, 2, 3}, 2},
      {"a continuation, then a note", {1, 2, 3}, {0x90, 60, 100}, 2},
      {"a note, then the end", {0x90, 60, 100}, {0xF7}, 2},
      {"the end, then a note", {4, 0xF7}, {0x90, 60, 100}, 2},
      {"a note, then a start", {0x90, 60, 100}, {0xF0, 1}, 2},
      {"a start, then a note", {0xF0, 1}, {0x90, 60, 100}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Packets pk;
    pk.Add(c.first, 7).Add(c.second, 7);
    auto got = Unpack(pk.List());
    ASSERT_EQ(got.size(), c.packets);
    if (c.packets == 2) {
      EXPECT_EQ(got[0].second, c.first);
      EXPECT_EQ(got[1].second, c.second);
    }
  }
}

// Time stamps must ascend through a list (equal ones do): a list that goes back in time is
// refused by every call that takes one, and nothing of it is delivered.
TEST_F(MidiIoTest, ListsWhoseTimeStampsGoBackAreRefused) {
  Recorder rec;
  Sink sink;
  MIDIPortRef in = 0, out = 0;
  MIDIEndpointRef vsrc = 0;
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &Sink::Read, &sink, &in), 0);
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("v"), &vsrc), 0);
  ASSERT_EQ(MIDIPortConnectSource(in, vsrc, nullptr), 0);
  ASSERT_EQ(MIDIPortConnectSource(in, setup.loopbackSource, nullptr), 0);
  const MIDITimeStamp now = mach_absolute_time();
  struct Case {
    const char* what;
    std::vector<MIDITimeStamp> stamps;
    OSStatus status;
  };
  const Case cases[] = {
      {"ascending", {now, now + 1, now + 1}, 0},         {"all now", {0, 0, 0}, 0},
      {"back by one tick", {now + 1, now}, -50},         {"back to now", {now, 0}, -50},
      {"back at the end", {now, now + 2, now + 1}, -50},
  };
  using Call = std::function<OSStatus(const MIDIPacketList*)>;
  const std::pair<const char*, Call> calls[] = {
      {"MIDISend",
       [&](const MIDIPacketList* l) { return MIDISend(out, setup.loopbackDestination, l); }},
      {"MIDIReceived", [&](const MIDIPacketList* l) { return MIDIReceived(vsrc, l); }},
      {"InjectInput",
       [&](const MIDIPacketList* l) { return pf::InjectInput(setup.loopbackSource, l); }},
  };
  for (const auto& call : calls) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(call.first) + ": " + c.what);
      Packets pk;
      UInt8 note = 0;
      for (MIDITimeStamp t : c.stamps) pk.Add({0x90, note++, 100}, t);
      const size_t packets = pk.List()->numPackets;  // notes at one time share a packet
      EXPECT_EQ(call.second(pk.List()), c.status);
      ASSERT_TRUE(pf::WaitMidiIdle());
      size_t delivered = 0;
      {
        std::lock_guard<std::mutex> l(sink.mu);
        for (const auto& got : sink.calls) delivered += got.packets.size();
        sink.calls.clear();
      }
      EXPECT_EQ(delivered, c.status == 0 ? packets : 0u);
    }
  }
  pf::TakeOutput(setup.loopbackDestination);
  rec.Dispose();
}

TEST_F(MidiIoTest, LoopbackReturnsWhatItsDestinationReceivesWithTheConnRefCon) {
  Recorder rec;
  Sink sink;
  MIDIPortRef in = 0, out = 0;
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &Sink::Read, &sink, &in), 0);
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
  // Just the address of this variable matters: it is handed over as the connection's reference and
  // must come back unchanged with every delivery.
  int tag = 0;
  ASSERT_EQ(MIDIPortConnectSource(in, setup.loopbackSource, &tag), 0);
  for (UInt8 n = 0; n < 20; ++n) {
    Packets pk;
    pk.Add({0x90, n, 100});
    ASSERT_EQ(MIDISend(out, setup.loopbackDestination, pk.List()), 0);
  }
  // The sends return before the read procedure has necessarily run, so the sink may be checked
  // only after this wait.
  ASSERT_TRUE(pf::WaitMidiIdle());
  ASSERT_EQ(sink.Count(), 20u);
  for (UInt8 n = 0; n < 20; ++n) {
    const auto& c = sink.calls[n];
    EXPECT_EQ(c.conn, &tag);
    EXPECT_FALSE(c.onMain) << "read procedures run on the receive thread";
    ASSERT_EQ(c.packets.size(), 1u);
    EXPECT_EQ(c.packets[0].second, (std::vector<UInt8>{0x90, n, 100})) << "in order";
    EXPECT_NE(c.packets[0].first, 0u) << "input carries its arrival time";
  }
  // The device destination's output is recorded, as hardware would have played it.
  EXPECT_EQ(pf::OutputCount(setup.loopbackDestination), 20u);
  // Counting leaves the record in place, while taking it returns the 20 entries and empties it, as
  // the next count of 0 shows.
  EXPECT_EQ(pf::TakeOutput(setup.loopbackDestination).size(), 20u);
  EXPECT_EQ(pf::OutputCount(setup.loopbackDestination), 0u);
  // After disconnecting, nothing more arrives.
  ASSERT_EQ(MIDIPortDisconnectSource(in, setup.loopbackSource), 0);
  Packets pk;
  pk.Add({0xFE});
  // The send itself must still succeed without a listener. The sink staying at 20 then shows that
  // the connection is gone and the list was not merely late.
  ASSERT_EQ(MIDISend(out, setup.loopbackDestination, pk.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(sink.Count(), 20u);
  rec.Dispose();
}

TEST_F(MidiIoTest, ConnectingASourceAgainReplacesItsReference) {
  Recorder rec;
  Sink sink;
  MIDIPortRef in = 0;
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &Sink::Read, &sink, &in), 0);
  int first = 0, second = 0;
  ASSERT_EQ(MIDIPortConnectSource(in, setup.externalSource, &first), 0);
  // Connecting a connected source again succeeds instead of reporting an error, and the new
  // reference takes the place of the old one.
  ASSERT_EQ(MIDIPortConnectSource(in, setup.externalSource, &second), 0);
  ASSERT_EQ(pf::InjectInput(setup.externalSource, {0xF8}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  ASSERT_EQ(sink.Count(), 1u) << "one connection, one delivery";
  EXPECT_EQ(sink.calls[0].conn, &second);
  ASSERT_EQ(MIDIPortDisconnectSource(in, setup.externalSource), 0);
  // A single disconnect undoes both connect calls, because they made one connection between them.
  // The second disconnect finds none and reports that.
  EXPECT_EQ(MIDIPortDisconnectSource(in, setup.externalSource), kMIDINoConnection);
  rec.Dispose();
}

// An unplugged device carries no MIDI: its source sends nothing and what its destination is sent
// is lost (nothing recorded, nothing looped back). Input ports stay connected to its source, and
// may connect to it while it is offline: input flows again once it is plugged back in.
TEST_F(MidiIoTest, AnUnpluggedDeviceCarriesNoMidiAndKeepsItsConnections) {
  Recorder rec;
  Sink sink;
  MIDIPortRef kept = 0, late = 0, out = 0;
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("kept"), &Sink::Read, &sink, &kept), 0);
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("late"), &Sink::Read, &sink, &late), 0);
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
  int keptTag = 0, lateTag = 0;
  ASSERT_EQ(MIDIPortConnectSource(kept, setup.loopbackSource, &keptTag), 0);
  Packets pk;
  pk.Add({0x90, 60, 100});
  ASSERT_EQ(pf::UnplugDevice(setup.loopbackDevice), 0);
  ASSERT_EQ(MIDIPortConnectSource(late, setup.loopbackSource, &lateTag), 0);
  EXPECT_EQ(pf::InjectInput(setup.loopbackSource, {0xF8}), kMIDINotPermitted);
  EXPECT_EQ(MIDISend(out, setup.loopbackDestination, pk.List()), 0) << "accepted, and lost";
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(sink.Count(), 0u);
  EXPECT_EQ(pf::OutputCount(setup.loopbackDestination), 0u);

  ASSERT_EQ(pf::PlugInDevice(setup.loopbackDevice), 0);
  ASSERT_EQ(MIDISend(out, setup.loopbackDestination, pk.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(pf::OutputCount(setup.loopbackDestination), 1u);
  ASSERT_EQ(sink.Count(), 2u) << "both connections carry input again";
  EXPECT_EQ(sink.calls[0].conn, &keptTag);
  EXPECT_EQ(sink.calls[1].conn, &lateTag);
  EXPECT_EQ(sink.calls[1].packets[0].second, (std::vector<UInt8>{0x90, 60, 100}));
  // Disconnecting while it is offline is an ordinary disconnection.
  ASSERT_EQ(pf::UnplugDevice(setup.loopbackDevice), 0);
  EXPECT_EQ(MIDIPortDisconnectSource(kept, setup.loopbackSource), 0);
  ASSERT_EQ(pf::PlugInDevice(setup.loopbackDevice), 0);
  ASSERT_EQ(pf::InjectInput(setup.loopbackSource, {0xF8}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  ASSERT_EQ(sink.Count(), 3u);
  EXPECT_EQ(sink.calls[2].conn, &lateTag);
  rec.Dispose();
}

TEST_F(MidiIoTest, VirtualEndpointsAndHardwareInput) {
  Recorder a("a"), b("b");
  Sink portSink, destSink;
  MIDIEndpointRef vs = 0, vd = 0;
  ASSERT_EQ(MIDISourceCreate(a.client, CF("vs"), &vs), 0);
  ASSERT_EQ(MIDIDestinationCreate(a.client, CF("vd"), &Sink::Read, &destSink, &vd), 0);
  MIDIPortRef in = 0, out = 0;
  ASSERT_EQ(MIDIInputPortCreate(b.client, CF("in"), &Sink::Read, &portSink, &in), 0);
  ASSERT_EQ(MIDIOutputPortCreate(b.client, CF("out"), &out), 0);
  int fromVirtual = 0, fromHardware = 0;
  ASSERT_EQ(MIDIPortConnectSource(in, vs, &fromVirtual), 0);
  ASSERT_EQ(MIDIPortConnectSource(in, setup.externalSource, &fromHardware), 0);

  Packets pk;
  // The same list goes through the virtual source and to the virtual destination. Its stamp of
  // 1234 ticks lies in the past, so nothing is held back, and the receiver must still see 1234.
  pk.Add({0xB0, 7, 64}, 1234);
  ASSERT_EQ(MIDIReceived(vs, pk.List()), 0);
  ASSERT_EQ(pf::InjectInput(setup.externalSource, {0xC0, 5}), 0);
  ASSERT_EQ(MIDISend(out, vd, pk.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  // Both sources feed one port, and the connection reference is how the read procedure tells them
  // apart. The deliveries come in the order in which the sources were fed.
  ASSERT_EQ(portSink.Count(), 2u);
  EXPECT_EQ(portSink.calls[0].conn, &fromVirtual);
  EXPECT_EQ(portSink.calls[0].packets[0].first, 1234u);
  EXPECT_EQ(portSink.calls[1].conn, &fromHardware);
  EXPECT_EQ(portSink.calls[1].packets[0].second, (std::vector<UInt8>{0xC0, 5}));
  ASSERT_EQ(destSink.Count(), 1u);
  // A virtual destination is addressed directly and has no source connection, so there is no
  // connection reference to pass.
  EXPECT_EQ(destSink.calls[0].conn, nullptr);
  EXPECT_EQ(destSink.calls[0].packets[0].second, (std::vector<UInt8>{0xB0, 7, 64}));
  // An empty list is delivered as it is.
  Packets empty;
  // A list with no packets still causes a call of the read procedure, so a reader must cope with a
  // packet count of 0.
  ASSERT_EQ(MIDIReceived(vs, empty.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  ASSERT_EQ(portSink.Count(), 3u);
  EXPECT_TRUE(portSink.calls[2].packets.empty());
  a.Dispose();
  b.Dispose();
}

TEST_F(MidiIoTest, ScheduledOutputWaitsForItsTimeAndFlushDropsIt) {
  Recorder rec;
  MIDIPortRef out = 0;
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
  const MIDIEndpointRef dst = setup.externalDestination;
  // Read before anything is sent, so that both stamps below lie in the future by a known distance.
  const MIDITimeStamp start = mach_absolute_time();
  Packets later, flushed;
  const MIDITimeStamp due = start + clock_test::Ticks(std::chrono::milliseconds(30));
  later.Add({0x90, 1, 1}, due);
  flushed.Add({0x90, 2, 2}, start + clock_test::Ticks(std::chrono::hours(1)));
  // The list due in an hour is sent first on purpose: the one due after 30 ms has to overtake it,
  // which a plain first-in, first-out queue would not allow.
  ASSERT_EQ(MIDISend(out, dst, flushed.List()), 0);
  ASSERT_EQ(MIDISend(out, dst, later.List()), 0);
  // Waiting for idle would not do here, since the hour-ahead list is still pending. The test polls
  // for the first recorded output instead.
  ASSERT_TRUE(PumpUntil([&] { return pf::OutputCount(dst) == 1; }));
  EXPECT_GE(mach_absolute_time(), due) << "not before its time";
  // Taking the output afterwards gives one entry: flushing removes what is still waiting but
  // leaves what has already been played.
  ASSERT_EQ(MIDIFlushOutput(dst), 0);
  ASSERT_TRUE(pf::WaitMidiIdle()) << "the hour-ahead list was flushed";
  auto sent = pf::TakeOutput(dst);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (std::vector<UInt8>{0x90, 1, 1}));
  rec.Dispose();
}

// A list stamped at the end of time waits without keeping the receive thread busy (it wakes at
// most once a second for it, so a fifth of a second sees at most one wake-up besides a spurious
// one; a thread that spun would wake thousands of times), and does not hold up what is due.
TEST_F(MidiIoTest, AListForTheFarFutureWaitsIdly) {
  Recorder rec;
  Sink sink;
  MIDIPortRef out = 0, in = 0;
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &Sink::Read, &sink, &in), 0);
  ASSERT_EQ(MIDIPortConnectSource(in, setup.loopbackSource, nullptr), 0);
  Packets never;
  never.Add({0x90, 3, 3}, UINT64_MAX);
  ASSERT_EQ(MIDISend(out, setup.externalDestination, never.List()), 0);
  ASSERT_EQ(pf::InjectInput(setup.loopbackSource, {0xF8}), 0);
  ASSERT_TRUE(PumpUntil([&] { return sink.Count() == 1; }));
  const size_t wakeups = pf::ReceiveThreadWakeups();
  EXPECT_FALSE(pf::WaitMidiIdle(200)) << "the list still waits";
  EXPECT_LE(pf::ReceiveThreadWakeups() - wakeups, 2u) << "the receive thread spins while it waits";
  EXPECT_EQ(pf::OutputCount(setup.externalDestination), 0u);
  ASSERT_EQ(MIDIFlushOutput(setup.externalDestination), 0);
  EXPECT_TRUE(pf::WaitMidiIdle());
  rec.Dispose();
}

// The read procedure holds on until dispose has started, then checks dispose has not returned.
struct Blocker {
  // The receive thread and the test thread hand these flags to each other without a lock, which is
  // why they are atomic.
  std::atomic<bool> entered{false}, disposeStarted{false}, disposeReturned{false};
  std::atomic<bool> returnedWhileRunning{false};
  std::atomic<int> calls{0};
  static void Read(const MIDIPacketList*, void* refCon, void*) {
    auto* self = static_cast<Blocker*>(refCon);
    self->calls++;
    self->entered = true;
    // The limit of 5 seconds keeps the receive thread from hanging for good if the test thread
    // does not get as far as disposing.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!self->disposeStarted && std::chrono::steady_clock::now() < end)
      std::this_thread::yield();
    // Give a faulty dispose the chance to return while we still run.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the flag is already set here, dispose came back while this call was still running. The
    // result is stored and checked later on the test thread.
    if (self->disposeReturned) self->returnedWhileRunning = true;
  }
};

TEST_F(MidiIoTest, DisposeWaitsForARunningReadProcAndNoneRunsAfterIt) {
  struct Case {
    const char* what;
    bool port;  // else a virtual destination
  };
  // Both kinds of receiver must give the same guarantee. A port is fed by a virtual source
  // connected to it, a virtual destination by a send through the output port.
  for (const Case& c : {Case{"port", true}, Case{"destination", false}}) {
    Recorder rec;
    Blocker blocker;
    MIDIPortRef in = 0, out = 0;
    MIDIEndpointRef vs = 0, vd = 0;
    ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
    if (c.port) {
      ASSERT_EQ(MIDISourceCreate(rec.client, CF("vs"), &vs), 0);
      ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &Blocker::Read, &blocker, &in), 0);
      ASSERT_EQ(MIDIPortConnectSource(in, vs, nullptr), 0);
    } else {
      ASSERT_EQ(MIDIDestinationCreate(rec.client, CF("vd"), &Blocker::Read, &blocker, &vd), 0);
    }
    Packets pk;
    pk.Add({0xF8});
    // The first list occupies the read procedure, and the other two queue up behind it. They give
    // dispose something to drop, which the call count of 1 confirms later.
    for (int i = 0; i < 3; ++i) {
      if (c.port)
        ASSERT_EQ(MIDIReceived(vs, pk.List()), 0);
      else
        ASSERT_EQ(MIDISend(out, vd, pk.List()), 0);
    }
    // Dispose must meet a call that is already running. Without this wait it could finish before
    // the first delivery, and the test would prove nothing.
    ASSERT_TRUE(PumpUntil([&] { return blocker.entered.load(); })) << c.what;
    // Has to be set before the dispose call, which blocks until the read procedure ends. Set
    // afterwards, it would leave the procedure waiting out its 5 seconds.
    blocker.disposeStarted = true;
    ASSERT_EQ(c.port ? MIDIPortDispose(in) : MIDIEndpointDispose(vd), 0);
    blocker.disposeReturned = true;
    // Any list that wrongly survived the dispose gets its chance to run before the results are
    // read, so a late call would show in the count.
    ASSERT_TRUE(pf::WaitMidiIdle());
    EXPECT_FALSE(blocker.returnedWhileRunning) << c.what << ": dispose returned too early";
    EXPECT_EQ(blocker.calls, 1) << c.what << ": the queued lists are dropped";
    rec.Dispose();
  }
}

struct SelfDisposer {
  MIDIPortRef port = 0;
  // Starts at a value other than 0, so a read procedure that did not run cannot pass for a
  // successful dispose.
  std::atomic<OSStatus> status{1};
  static void Read(const MIDIPacketList*, void* refCon, void*) {
    auto* self = static_cast<SelfDisposer*>(refCon);
    // This runs on the receive thread, inside the very call that dispose would normally wait for.
    // Dispose must recognise that case, or it would wait for itself forever.
    self->status = MIDIPortDispose(self->port);
  }
};

TEST_F(MidiIoTest, AReadProcMayDisposeItsOwnPort) {
  Recorder rec;
  SelfDisposer sd;
  // The port reference is written into the struct that is also the reference argument. It is in
  // place before the source is connected, so the read procedure finds a valid port to dispose.
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &SelfDisposer::Read, &sd, &sd.port), 0);
  ASSERT_EQ(MIDIPortConnectSource(sd.port, setup.loopbackSource, nullptr), 0);
  ASSERT_EQ(pf::InjectInput(setup.loopbackSource, {0xF8}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(sd.status, 0);
  EXPECT_FALSE(pf::Exists(sd.port));
  rec.Dispose();
}

// Lists as a receiver saw them: every packet's time stamp and bytes.
using Unpacked = std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>>;

// A client with an output port and a virtual destination whose read procedure is given.
struct SendRig {
  // EXPECT is used because a constructor cannot contain the fatal ASSERT macros, which return from
  // the function. The recorder is a member, so its client exists before this body runs.
  SendRig(MIDIReadProc read, void* refCon) {
    EXPECT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
    EXPECT_EQ(MIDIDestinationCreate(rec.client, CF("vd"), read, refCon, &vd), 0);
  }
  Recorder rec;
  MIDIPortRef out = 0;
  MIDIEndpointRef vd = 0;
};

TEST_F(MidiIoTest, LargePacketsAndLongListsPassIntact) {
  Recorder rec;
  Sink atPort, atVirtual;
  MIDIPortRef in = 0, out = 0;
  MIDIEndpointRef vs = 0, vd = 0;
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &Sink::Read, &atPort, &in), 0);
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("vs"), &vs), 0);
  ASSERT_EQ(MIDIDestinationCreate(rec.client, CF("vd"), &Sink::Read, &atVirtual, &vd), 0);
  // Three sources share one port and one sink. That works because the routes below run one at a
  // time and empty the sink after each list.
  for (MIDIEndpointRef src : {vs, setup.loopbackSource, setup.externalSource})
    ASSERT_EQ(MIDIPortConnectSource(in, src, nullptr), 0);

  // The largest packet a list can carry (a list is at most 65536 bytes), and a list of many
  // packets stamped in the past (so each is due at once and keeps its stamp).
  std::vector<UInt8> big(65536 - 4 - 10);
  // The remainder stays below 0x80, so no byte inside looks like a status byte. The first and last
  // are then set to the sysex start and end.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<UInt8>(i % 0x80);
  big.front() = 0xF0;
  big.back() = 0xF7;
  Packets large(4 + 10 + big.size());
  large.Add(big, 7);
  const size_t kMany = 2000;
  // With a stride of 16 bytes this is 4 + 2000 * 16 = 32004 bytes, and with 13 it is 26004, both
  // well under the list limit.
  Packets many(4 + kMany * PacketStride(3));
  // The two data bytes together number the packet. For i = 130 they are 2 and 130 / 128 + 1 = 2,
  // with stamp 131. A lost or swapped packet therefore changes the comparison.
  for (size_t i = 0; i < kMany; ++i)
    many.Add({0x90, static_cast<UInt8>(i % 128), static_cast<UInt8>(i / 128 + 1)}, i + 1);
  ASSERT_EQ(many.List()->numPackets, kMany) << "different stamps: no packets merged";

  // Copies the lists out and clears the sink under one lock, so that the next send starts from an
  // empty sink and its result is not mixed with this one.
  auto sinkLists = [](Sink& s) {
    std::lock_guard<std::mutex> l(s.mu);
    std::vector<Unpacked> v;
    for (auto& c : s.calls) v.push_back(c.packets);
    s.calls.clear();
    return v;
  };
  struct Route {
    const char* what;
    std::function<OSStatus(const MIDIPacketList*)> send;
    std::function<std::vector<Unpacked>()> received;  // one entry per list
  };
  const std::vector<Route> routes = {
      {"send to a virtual destination", [&](auto* l) { return MIDISend(out, vd, l); },
       [&] { return sinkLists(atVirtual); }},
      {"send to a device destination",
       [&](auto* l) { return MIDISend(out, setup.externalDestination, l); },
       [&] {
         // The device's output is recorded by packet and not by list, so the packets are put
         // together into one entry to compare like the other routes.
         Unpacked u;
         for (auto& p : pf::TakeOutput(setup.externalDestination))
           u.emplace_back(p.timeStamp, p.bytes);
         return std::vector<Unpacked>{u};
       }},
      {"send through the loopback",
       [&](auto* l) { return MIDISend(out, setup.loopbackDestination, l); },
       [&] { return sinkLists(atPort); }},
      {"received from a virtual source", [&](auto* l) { return MIDIReceived(vs, l); },
       [&] { return sinkLists(atPort); }},
      {"hardware input", [&](auto* l) { return pf::InjectInput(setup.externalSource, l); },
       [&] { return sinkLists(atPort); }},
  };
  for (const Route& r : routes) {
    SCOPED_TRACE(r.what);
    for (MIDIPacketList* list : {large.List(), many.List()}) {
      ASSERT_EQ(r.send(list), 0);
      // Everything in both lists is due at once, so idle means that the whole list has come
      // through.
      ASSERT_TRUE(pf::WaitMidiIdle());
      const auto got = r.received();
      ASSERT_EQ(got.size(), 1u) << "one list in, one list out";
      EXPECT_TRUE(got[0] == Unpack(list)) << "packets, bytes and stamps unchanged";
    }
  }
  // The loopback route also left its packets in the recorded output of the loopback destination.
  // They are taken here so that none stay behind.
  pf::TakeOutput(setup.loopbackDestination);
  rec.Dispose();
}

// "The maximum size of a packet list is 65536 bytes": a list one byte longer is refused on every
// route with the generic parameter error (our choice; the platform documents no status), and
// nothing of it arrives; a list of exactly 65536 bytes goes.
TEST_F(MidiIoTest, ListsOverTheSizeLimitAreRefused) {
  Recorder rec;
  Sink sink;
  MIDIPortRef in = 0, out = 0;
  MIDIEndpointRef vs = 0, vd = 0;
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &Sink::Read, &sink, &in), 0);
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("vs"), &vs), 0);
  ASSERT_EQ(MIDIDestinationCreate(rec.client, CF("vd"), &Sink::Read, &sink, &vd), 0);
  for (MIDIEndpointRef src : {vs, setup.externalSource})
    ASSERT_EQ(MIDIPortConnectSource(in, src, nullptr), 0);
  // Two packets, so that the second one's place follows the rule: the first of 3 bytes, the
  // second filling the list to the byte.
  auto list = [](size_t bytes) {
    auto pk = std::make_unique<Packets>(bytes);
    pk->Add({0x90, 60, 1}, 1);
    // The rest of the space after the count, the first packet and the second header. For 65536
    // bytes and a stride of 16 that is 65536 - 4 - 16 - 10 = 65506 bytes of data.
    std::vector<UInt8> rest(bytes - 4 - PacketStride(3) - 10, 0x11);
    rest.front() = 0xF0;
    rest.back() = 0xF7;
    pk->Add(rest, 2);
    size_t size = 0;
    // Unpack also reports the size it walked over. Checking it makes sure that the list really is
    // as long as asked, since a difference of one byte decides the test.
    Unpack(pk->List(), &size);
    EXPECT_EQ(size, bytes);
    return pk;
  };
  const auto fits = list(65536), over = list(65537);
  const std::vector<std::pair<const char*, std::function<OSStatus(const MIDIPacketList*)>>> routes =
      {{"MIDISend", [&](auto* l) { return MIDISend(out, vd, l); }},
       {"MIDIReceived", [&](auto* l) { return MIDIReceived(vs, l); }},
       {"hardware input", [&](auto* l) { return pf::InjectInput(setup.externalSource, l); }}};
  for (const auto& r : routes) {
    SCOPED_TRACE(r.first);
    // The refused list goes first, so the empty sink afterwards shows that no part of it got
    // through. The port and the virtual destination share the sink, so one count covers all
    // routes.
    EXPECT_EQ(r.second(over->List()), -50);
    ASSERT_TRUE(pf::WaitMidiIdle());
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ(r.second(fits->List()), 0);
    ASSERT_TRUE(pf::WaitMidiIdle());
    ASSERT_EQ(sink.Count(), 1u);
    // The lock is held while the calls are read and cleared, and released at the end of the pass,
    // before the next route delivers to the same sink.
    std::lock_guard<std::mutex> l(sink.mu);
    EXPECT_TRUE(sink.calls[0].packets == Unpack(fits->List()));
    sink.calls.clear();
  }
  rec.Dispose();
}

// Stamp 0 or in the past: now. A future stamp: at that time. Within one list each packet goes by
// its own stamp, so a packet of a later list that is due sooner overtakes one that is due later.
TEST_F(MidiIoTest, EachPacketIsDeliveredAtItsTimeStamp) {
  struct Arrival {
    MIDITimeStamp at;
    Unpacked packets;
  };
  struct TimedSink {
    std::mutex mu;
    std::vector<Arrival> got;
    static void Read(const MIDIPacketList* list, void* refCon, void*) {
      auto* self = static_cast<TimedSink*>(refCon);
      std::lock_guard<std::mutex> l(self->mu);
      self->got.push_back({mach_absolute_time(), Unpack(list)});
    }
  } sink;
  SendRig rig(&TimedSink::Read, &sink);
  const MIDIPortRef out = rig.out;
  const MIDIEndpointRef vd = rig.vd;
  const MIDITimeStamp now = mach_absolute_time();
  const MIDITimeStamp soon = now + clock_test::Ticks(std::chrono::milliseconds(100)),
                      later = now + clock_test::Ticks(std::chrono::milliseconds(200));
  Packets first, second;
  first.Add({0x90, 1, 1}, 0)
      .Add({0x90, 2, 2}, now - 1)
      .Add({0x90, 4, 4}, now)
      .Add({0x90, 3, 3}, later);
  second.Add({0x90, 5, 5}, soon).Add({0x90, 6, 6}, later);
  ASSERT_EQ(MIDISend(out, vd, first.List()), 0);
  ASSERT_EQ(MIDISend(out, vd, second.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  std::lock_guard<std::mutex> l(sink.mu);
  // (first byte after the status) of each packet, per list, in arrival order.
  std::vector<std::vector<int>> order;
  for (auto& a : sink.got) {
    order.emplace_back();
    for (auto& p : a.packets) {
      order.back().push_back(p.second[1]);
      EXPECT_GE(a.at, p.first) << "packet " << int(p.second[1]) << " came before its time";
    }
  }
  const std::vector<std::vector<int>> expected = {{1, 2, 4}, {5}, {3}, {6}};
  EXPECT_EQ(order, expected) << "by time stamp, then in sending order";
  EXPECT_EQ(sink.got[0].packets[0].first, 0u) << "stamps are passed on unchanged";
}

// A virtual destination whose owner schedules for itself (an advance schedule time) gets lists
// as soon as they are sent, stamps and all.
TEST_F(MidiIoTest, ADestinationThatSchedulesAheadGetsListsAtOnce) {
  Sink sink;
  SendRig rig(&Sink::Read, &sink);
  const MIDIEndpointRef vd = rig.vd;
  ASSERT_EQ(MIDIObjectSetIntegerProperty(vd, kMIDIPropertyAdvanceScheduleTimeMuSec, 1000), 0);
  const MIDITimeStamp hour = clock_test::Ticks(std::chrono::hours(1)), now = mach_absolute_time();
  Packets pk;
  pk.Add({0x90, 1, 1}).Add({0x90, 2, 2}, now + hour).Add({0x90, 3, 3}, now + 2 * hour);
  ASSERT_EQ(MIDISend(rig.out, vd, pk.List()), 0);
  EXPECT_EQ(pf::PendingOutput(vd), 0u);
  ASSERT_TRUE(pf::WaitMidiIdle());
  ASSERT_EQ(sink.Count(), 1u) << "one list, not split by time";
  EXPECT_TRUE(sink.calls[0].packets == Unpack(pk.List()));
}

TEST_F(MidiIoTest, FlushDropsWhatIsPendingForOneDestinationOrAll) {
  Sink atVirtual;
  SendRig rig(&Sink::Read, &atVirtual);
  const MIDIPortRef out = rig.out;
  const MIDIEndpointRef vd = rig.vd;
  const MIDIEndpointRef dev = setup.externalDestination;
  struct Case {
    const char* what;
    MIDIEndpointRef flush;
    size_t devLeft, virtualLeft;  // lists still pending afterwards
  };
  const std::vector<Case> cases = {
      {"the device destination", dev, 0, 2},
      {"the virtual destination", vd, 2, 0},
      {"all destinations", 0, 0, 0},
      {"a destination with nothing pending", setup.loopbackDestination, 2, 2},
  };
  const MIDITimeStamp hour = clock_test::Ticks(std::chrono::hours(1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (MIDIEndpointRef d : {dev, vd}) {
      Packets pk;
      pk.Add({0xF8});  // due now: already on its way, flushing does not take it back
      pk.Add({0x90, 1, 1}, mach_absolute_time() + hour)
          .Add({0x90, 2, 2}, mach_absolute_time() + 2 * hour);
      ASSERT_EQ(MIDISend(out, d, pk.List()), 0);
    }
    ASSERT_EQ(pf::PendingOutput(), 4u);
    ASSERT_EQ(MIDIFlushOutput(c.flush), 0);
    EXPECT_EQ(pf::PendingOutput(dev), c.devLeft);
    EXPECT_EQ(pf::PendingOutput(vd), c.virtualLeft);
    ASSERT_EQ(MIDIFlushOutput(0), 0);
    ASSERT_TRUE(pf::WaitMidiIdle());
    auto sent = pf::TakeOutput(dev);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, std::vector<UInt8>{0xF8});
    std::lock_guard<std::mutex> l(atVirtual.mu);
    ASSERT_EQ(atVirtual.calls.size(), 1u);
    EXPECT_EQ(atVirtual.calls[0].packets[0].second, std::vector<UInt8>{0xF8});
    atVirtual.calls.clear();
  }
}

// Several clients send, feed sources and flush from their own threads at once: every list due
// now arrives once, and each sender's lists keep their order.
TEST_F(MidiIoTest, ConcurrentSendersKeepTheirOrder) {
  Recorder rec;
  struct OrderSink {
    std::mutex mu;
    std::map<int, std::vector<int>> bySender;
    static void Read(const MIDIPacketList* list, void* refCon, void*) {
      auto* self = static_cast<OrderSink*>(refCon);
      std::lock_guard<std::mutex> l(self->mu);
      // The first data byte is the sender's number and the second its running count, so the map
      // ends up with one sequence per sender.
      for (auto& p : Unpack(list)) self->bySender[p.second[1]].push_back(p.second[2]);
    }
  } atVirtual, atPort;
  MIDIPortRef in = 0;
  MIDIEndpointRef vd = 0, vs = 0;
  ASSERT_EQ(MIDIDestinationCreate(rec.client, CF("vd"), &OrderSink::Read, &atVirtual, &vd), 0);
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("vs"), &vs), 0);
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &OrderSink::Read, &atPort, &in), 0);
  ASSERT_EQ(MIDIPortConnectSource(in, vs, nullptr), 0);
  // The count runs from 0 to 99 and so fits a data byte, which must stay below 128.
  const int kSenders = 4, kEach = 100;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kSenders; ++t) {
    // The sender number is captured by value because the loop goes on changing its variable while
    // the threads run. The rest may be captured by reference, since the threads are joined in this
    // scope.
    threads.emplace_back([&, t] {
      MIDIPortRef out = 0;
      if (MIDIOutputPortCreate(rec.client, CF("out"), &out) != 0) ++failures;
      for (int i = 0; i < kEach; ++i) {
        Packets pk;
        pk.Add({0xA0, static_cast<UInt8>(t), static_cast<UInt8>(i)});
        if (MIDISend(out, vd, pk.List()) != 0) ++failures;
        if (MIDIReceived(vs, pk.List()) != 0) ++failures;
        // Each sender flushes all destinations 10 times, at 0, 10 and so on up to 90, while the
        // others are sending. Lists that are due now must survive that.
        if (i % 10 == 0 && MIDIFlushOutput(0) != 0) ++failures;
      }
      if (MIDIPortDispose(out) != 0) ++failures;
    });
  }
  // Joining comes before the wait for idle; otherwise a sender could still add lists after the
  // queue had been found empty.
  for (auto& th : threads) th.join();
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(failures, 0);
  std::vector<int> inOrder(kEach);
  for (int i = 0; i < kEach; ++i) inOrder[i] = i;
  for (auto* sink : {&atVirtual, &atPort}) {
    std::lock_guard<std::mutex> l(sink->mu);
    ASSERT_EQ(sink->bySender.size(), size_t(kSenders));
    // Comparing with the full sequence from 0 to 99 catches a lost list, a doubled one and a
    // swapped pair alike.
    for (auto& kv : sink->bySender) EXPECT_EQ(kv.second, inOrder) << "sender " << kv.first;
  }
  rec.Dispose();
}

// A read procedure may send on from the receive thread: through a port, from a virtual source,
// and as a sysex request. Nothing waits for the receive thread while it does.
TEST_F(MidiIoTest, AReadProcMaySendOn) {
  Recorder rec;
  struct Relay {
    MIDIPortRef out = 0;
    MIDIEndpointRef vs = 0, vd = 0;
    // The request and its bytes are members and not locals, because sending goes on after the read
    // procedure has returned and both must still exist then.
    MIDISysexSendRequest req{};
    const Byte sysex[3] = {0xF0, 0x01, 0xF7};
    std::atomic<OSStatus> sent{1}, received{1}, sysexSent{1};
    std::atomic<int> completions{0};
    static void Read(const MIDIPacketList* list, void* refCon, void*) {
      auto* self = static_cast<Relay*>(refCon);
      self->sent = MIDISend(self->out, self->vd, list);
      self->received = MIDIReceived(self->vs, list);
      self->req.destination = self->vd;
      self->req.data = self->sysex;
      self->req.bytesToSend = sizeof self->sysex;
      // A lambda without captures turns into a plain function pointer, so it has to find its way
      // back to the struct through the request's reference field.
      self->req.completionProc = [](MIDISysexSendRequest* r) {
        ++static_cast<Relay*>(r->completionRefCon)->completions;
      };
      self->req.completionRefCon = self;
      self->sysexSent = MIDISendSysex(&self->req);
    }
  } relay;
  Sink atVirtual, atSecond;
  MIDIPortRef in = 0, second = 0;
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &relay.out), 0);
  ASSERT_EQ(MIDISourceCreate(rec.client, CF("vs"), &relay.vs), 0);
  ASSERT_EQ(MIDIDestinationCreate(rec.client, CF("vd"), &Sink::Read, &atVirtual, &relay.vd), 0);
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &Relay::Read, &relay, &in), 0);
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("second"), &Sink::Read, &atSecond, &second), 0);
  ASSERT_EQ(MIDIPortConnectSource(in, setup.loopbackSource, nullptr), 0);
  // The second port shows what the relay passes on through its virtual source. The relay's own
  // port listens to the loopback source alone, so nothing it sends comes back to it.
  ASSERT_EQ(MIDIPortConnectSource(second, relay.vs, nullptr), 0);
  ASSERT_EQ(pf::InjectInput(setup.loopbackSource, {0x90, 64, 1}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());  // the relay has run and sent its request
  // The order of the waits matters: first the relay must have handed in its request, then the
  // request must be finished, and then its last packet must have been delivered.
  ASSERT_TRUE(pf::WaitSysexIdle());
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(relay.sent, 0);
  EXPECT_EQ(relay.received, 0);
  EXPECT_EQ(relay.sysexSent, 0);
  EXPECT_EQ(relay.completions, 1);
  ASSERT_EQ(atSecond.Count(), 1u);
  EXPECT_EQ(atSecond.calls[0].packets[0].second, (std::vector<UInt8>{0x90, 64, 1}));
  ASSERT_EQ(atVirtual.Count(), 2u) << "the note, then the sysex";
  EXPECT_EQ(atVirtual.calls[0].packets[0].second, (std::vector<UInt8>{0x90, 64, 1}));
  EXPECT_EQ(atVirtual.calls[1].packets[0].second, (std::vector<UInt8>{0xF0, 0x01, 0xF7}));
  rec.Dispose();
}

}  // namespace
