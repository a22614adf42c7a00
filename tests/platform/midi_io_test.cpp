// Data movement: the loopback device, virtual sources and destinations, hardware input and
// output, scheduling, and disposal racing a running read procedure.
#include <time.h>

#include "midi_fixture.h"
#include "pf/clock.h"

using namespace midi_test;

namespace {

class MidiIoTest : public MidiTest {};

// Collects what a read procedure got, on the receive thread.
struct Sink {
  std::mutex mu;
  struct Call {
    std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> packets;
    void* conn;
    bool onMain;
  };
  std::vector<Call> calls;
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
  std::vector<UInt8> buf(4 + 10 + 6);
  auto* list = reinterpret_cast<MIDIPacketList*>(buf.data());
  MIDIPacket* p = MIDIPacketListInit(list);
  const UInt8 on[] = {0x90, 60, 100};
  p = MIDIPacketListAdd(list, buf.size(), p, 5, 3, on);
  ASSERT_NE(p, nullptr);
  p = MIDIPacketListAdd(list, buf.size(), p, 5, 3, on);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(list->numPackets, 1u) << "same time stamp: one packet";
  EXPECT_EQ(MIDIPacketListAdd(list, buf.size(), p, 6, 1, on), nullptr) << "no room";
  auto got = Unpack(list);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, 5u);
  EXPECT_EQ(got[0].second, (std::vector<UInt8>{0x90, 60, 100, 0x90, 60, 100}));
  // A new time starts a packet right after the previous one's data (no padding).
  Packets pk;
  pk.Add({0x80, 60, 0}, 1).Add({0xF8}, 2).Add({0xF0, 1, 0xF7}, 2);
  got = Unpack(pk.List());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].second, (std::vector<UInt8>{0xF0, 1, 0xF7})) << "sysex is never merged";
  EXPECT_EQ(reinterpret_cast<UInt8*>(MIDIPacketNext(&pk.List()->packet[0])) -
                reinterpret_cast<UInt8*>(pk.List()),
            4 + 10 + 3);
}

TEST_F(MidiIoTest, LoopbackReturnsWhatItsDestinationReceivesWithTheConnRefCon) {
  Recorder rec;
  Sink sink;
  MIDIPortRef in = 0, out = 0;
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &Sink::Read, &sink, &in), 0);
  ASSERT_EQ(MIDIOutputPortCreate(rec.client, CF("out"), &out), 0);
  int tag = 0;
  ASSERT_EQ(MIDIPortConnectSource(in, setup.loopbackSource, &tag), 0);
  for (UInt8 n = 0; n < 20; ++n) {
    Packets pk;
    pk.Add({0x90, n, 100});
    ASSERT_EQ(MIDISend(out, setup.loopbackDestination, pk.List()), 0);
  }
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
  EXPECT_EQ(pf::TakeOutput(setup.loopbackDestination).size(), 20u);
  EXPECT_EQ(pf::OutputCount(setup.loopbackDestination), 0u);
  // After disconnecting, nothing more arrives.
  ASSERT_EQ(MIDIPortDisconnectSource(in, setup.loopbackSource), 0);
  Packets pk;
  pk.Add({0xFE});
  ASSERT_EQ(MIDISend(out, setup.loopbackDestination, pk.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(sink.Count(), 20u);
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
  pk.Add({0xB0, 7, 64}, 1234);
  ASSERT_EQ(MIDIReceived(vs, pk.List()), 0);
  ASSERT_EQ(pf::InjectInput(setup.externalSource, {0xC0, 5}), 0);
  ASSERT_EQ(MIDISend(out, vd, pk.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  ASSERT_EQ(portSink.Count(), 2u);
  EXPECT_EQ(portSink.calls[0].conn, &fromVirtual);
  EXPECT_EQ(portSink.calls[0].packets[0].first, 1234u);
  EXPECT_EQ(portSink.calls[1].conn, &fromHardware);
  EXPECT_EQ(portSink.calls[1].packets[0].second, (std::vector<UInt8>{0xC0, 5}));
  ASSERT_EQ(destSink.Count(), 1u);
  EXPECT_EQ(destSink.calls[0].conn, nullptr);
  EXPECT_EQ(destSink.calls[0].packets[0].second, (std::vector<UInt8>{0xB0, 7, 64}));
  // An empty list is delivered as it is.
  Packets empty;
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
  const MIDITimeStamp start = mach_absolute_time();
  Packets later, flushed;
  later.Add({0x90, 1, 1}, start + 30'000'000);              // 30 ms ahead
  flushed.Add({0x90, 2, 2}, start + 3'600'000'000'000ull);  // an hour ahead
  ASSERT_EQ(MIDISend(out, dst, flushed.List()), 0);
  ASSERT_EQ(MIDISend(out, dst, later.List()), 0);
  ASSERT_TRUE(PumpUntil([&] { return pf::OutputCount(dst) == 1; }));
  EXPECT_GE(mach_absolute_time(), start + 30'000'000) << "not before its time";
  ASSERT_EQ(MIDIFlushOutput(dst), 0);
  ASSERT_TRUE(pf::WaitMidiIdle()) << "the hour-ahead list was flushed";
  auto sent = pf::TakeOutput(dst);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].bytes, (std::vector<UInt8>{0x90, 1, 1}));
  rec.Dispose();
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A list stamped at the end of time waits without keeping the receive thread busy, and does not
// hold up what is due.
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
  const double cpu = ProcessCpuSeconds();
  EXPECT_FALSE(pf::WaitMidiIdle(200)) << "the list still waits";
  EXPECT_LT(ProcessCpuSeconds() - cpu, 0.1) << "the receive thread spins while it waits";
  EXPECT_EQ(pf::OutputCount(setup.externalDestination), 0u);
  ASSERT_EQ(MIDIFlushOutput(setup.externalDestination), 0);
  EXPECT_TRUE(pf::WaitMidiIdle());
  rec.Dispose();
}

// The read procedure holds on until dispose has started, then checks dispose has not returned.
struct Blocker {
  std::atomic<bool> entered{false}, disposeStarted{false}, disposeReturned{false};
  std::atomic<bool> returnedWhileRunning{false};
  std::atomic<int> calls{0};
  static void Read(const MIDIPacketList*, void* refCon, void*) {
    auto* self = static_cast<Blocker*>(refCon);
    self->calls++;
    self->entered = true;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!self->disposeStarted && std::chrono::steady_clock::now() < end)
      std::this_thread::yield();
    // Give a faulty dispose the chance to return while we still run.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (self->disposeReturned) self->returnedWhileRunning = true;
  }
};

TEST_F(MidiIoTest, DisposeWaitsForARunningReadProcAndNoneRunsAfterIt) {
  struct Case {
    const char* what;
    bool port;  // else a virtual destination
  };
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
    for (int i = 0; i < 3; ++i) {
      if (c.port)
        ASSERT_EQ(MIDIReceived(vs, pk.List()), 0);
      else
        ASSERT_EQ(MIDISend(out, vd, pk.List()), 0);
    }
    ASSERT_TRUE(PumpUntil([&] { return blocker.entered.load(); })) << c.what;
    blocker.disposeStarted = true;
    ASSERT_EQ(c.port ? MIDIPortDispose(in) : MIDIEndpointDispose(vd), 0);
    blocker.disposeReturned = true;
    ASSERT_TRUE(pf::WaitMidiIdle());
    EXPECT_FALSE(blocker.returnedWhileRunning) << c.what << ": dispose returned too early";
    EXPECT_EQ(blocker.calls, 1) << c.what << ": the queued lists are dropped";
    rec.Dispose();
  }
}

struct SelfDisposer {
  MIDIPortRef port = 0;
  std::atomic<OSStatus> status{1};
  static void Read(const MIDIPacketList*, void* refCon, void*) {
    auto* self = static_cast<SelfDisposer*>(refCon);
    self->status = MIDIPortDispose(self->port);
  }
};

TEST_F(MidiIoTest, AReadProcMayDisposeItsOwnPort) {
  Recorder rec;
  SelfDisposer sd;
  ASSERT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &SelfDisposer::Read, &sd, &sd.port), 0);
  ASSERT_EQ(MIDIPortConnectSource(sd.port, setup.loopbackSource, nullptr), 0);
  ASSERT_EQ(pf::InjectInput(setup.loopbackSource, {0xF8}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(sd.status, 0);
  EXPECT_FALSE(pf::Exists(sd.port));
  rec.Dispose();
}

}  // namespace
