// System-exclusive sending: chunks on a worker thread, the request record as the platform keeps
// it up to date, stopping by the complete flag, completion once on the worker, a restart or the
// last client's end that cuts what is in flight, and a reset that drops it.
#include <set>

#include "midi_fixture.h"

using namespace midi_test;

namespace {

// At a destination's real pace (3125 bytes a second unless it names another) every request here
// would take a quarter of a second or more: the tests send at a megabyte a second unless they
// check the pace.
class MidiSysexTest : public MidiTest {
 protected:
  void SetUp() override {
    MidiTest::SetUp();
    pf::SetSysexTestRate(1000000);
  }
};

// A sysex message of n bytes: F0, a counting body, F7.
std::vector<Byte> Dump(size_t n) {
  std::vector<Byte> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<Byte>(i % 0x80);
  b.front() = 0xF0;
  b.back() = 0xF7;
  return b;
}

// What the worker publishes in a request, read as the client may read it while in flight.
const Byte* DataOf(const MIDISysexSendRequest& r) {
  return __atomic_load_n(&r.data, __ATOMIC_ACQUIRE);
}
UInt32 LeftOf(const MIDISysexSendRequest& r) {
  return __atomic_load_n(&r.bytesToSend, __ATOMIC_ACQUIRE);
}
Boolean DoneOf(const MIDISysexSendRequest& r) {
  return __atomic_load_n(&r.complete, __ATOMIC_ACQUIRE);
}

// Completions as they happened. The request's completionRefCon points at it.
struct Completions {
  std::mutex mu;
  struct Call {
    MIDISysexSendRequest* request;
    std::thread::id thread;
    UInt32 left;
    Boolean complete;
  };
  std::vector<Call> calls;
  std::function<void(MIDISysexSendRequest*)> then;  // runs inside the completion
  static void Proc(MIDISysexSendRequest* r) {
    auto* self = static_cast<Completions*>(r->completionRefCon);
    {
      std::lock_guard<std::mutex> l(self->mu);
      self->calls.push_back({r, std::this_thread::get_id(), LeftOf(*r), DoneOf(*r)});
    }
    if (self->then) self->then(r);
  }
  std::vector<Call> Take() {
    std::lock_guard<std::mutex> l(mu);
    return calls;
  }
  MIDISysexSendRequest Request(MIDIEndpointRef to, const std::vector<Byte>& bytes) {
    MIDISysexSendRequest r{};
    r.destination = to;
    r.data = bytes.data();
    r.bytesToSend = static_cast<UInt32>(bytes.size());
    r.completionProc = &Completions::Proc;
    r.completionRefCon = this;
    return r;
  }
};

// Packet lists a read procedure got, and the thread it ran on.
struct Lists {
  std::mutex mu;
  std::vector<std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>>> lists;
  std::thread::id thread;
  static void Read(const MIDIPacketList* list, void* refCon, void*) {
    auto* self = static_cast<Lists*>(refCon);
    std::lock_guard<std::mutex> l(self->mu);
    self->lists.push_back(Unpack(list));
    self->thread = std::this_thread::get_id();
  }
  std::vector<UInt8> Bytes() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<UInt8> all;
    for (auto& list : lists)
      for (auto& p : list) all.insert(all.end(), p.second.begin(), p.second.end());
    return all;
  }
};

// A client with an input port on the loopback source and a virtual destination, both recording.
struct Rig {
  Rig() {
    EXPECT_EQ(MIDIInputPortCreate(rec.client, CF("in"), &Lists::Read, &looped, &in), 0);
    EXPECT_EQ(MIDIPortConnectSource(in, pf::Default().loopbackSource, nullptr), 0);
    EXPECT_EQ(MIDIDestinationCreate(rec.client, CF("vd"), &Lists::Read, &atVirtual, &vd), 0);
  }
  ~Rig() { rec.Dispose(); }
  Recorder rec;
  Lists looped, atVirtual;
  MIDIPortRef in = 0;
  MIDIEndpointRef vd = 0;
};

TEST_F(MidiSysexTest, BytesGoOutInChunksAndTheRecordFollowsTheSend) {
  Rig rig;
  const std::vector<Byte> dump = Dump(3 * pf::kSysexChunkBytes + 100);
  struct Case {
    const char* what;
    MIDIEndpointRef to;
    std::function<std::vector<std::vector<UInt8>>()> arrived;  // per packet, in order
  };
  auto packetsOf = [](Lists& l) {
    std::lock_guard<std::mutex> g(l.mu);
    std::vector<std::vector<UInt8>> out;
    for (auto& list : l.lists) {
      EXPECT_EQ(list.size(), 1u) << "one packet list per chunk";
      for (auto& p : list) out.push_back(p.second);
    }
    return out;
  };
  auto deviceOutput = [](MIDIEndpointRef d) {
    std::vector<std::vector<UInt8>> out;
    for (auto& p : pf::TakeOutput(d)) out.push_back(p.bytes);
    return out;
  };
  const std::vector<Case> cases = {
      {"virtual destination", rig.vd, [&] { return packetsOf(rig.atVirtual); }},
      {"device destination", setup.externalDestination,
       [&] { return deviceOutput(setup.externalDestination); }},
      {"loopback", setup.loopbackDestination, [&] { return packetsOf(rig.looped); }},
  };
  std::thread::id worker;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Completions done;
    MIDISysexSendRequest req = done.Request(c.to, dump);
    pf::HoldSysex();
    ASSERT_EQ(MIDISendSysex(&req), 0);
    EXPECT_EQ(pf::SysexInFlight(), 1u);
    // Before each chunk the record tells how far the send is.
    for (size_t chunk = 0; chunk < 4; ++chunk) {
      ASSERT_TRUE(pf::WaitSysexHeld());
      const size_t sent = chunk * pf::kSysexChunkBytes;
      EXPECT_EQ(DataOf(req), dump.data() + sent) << "chunk " << chunk;
      EXPECT_EQ(LeftOf(req), dump.size() - sent) << "chunk " << chunk;
      EXPECT_EQ(DoneOf(req), 0);
      pf::StepSysex();
    }
    pf::ReleaseSysex();
    ASSERT_TRUE(pf::WaitSysexIdle());
    ASSERT_TRUE(pf::WaitMidiIdle());
    EXPECT_EQ(LeftOf(req), 0u);
    EXPECT_EQ(DoneOf(req), 1);
    EXPECT_EQ(DataOf(req), dump.data() + dump.size());
    auto calls = done.Take();
    ASSERT_EQ(calls.size(), 1u) << "one completion";
    EXPECT_EQ(calls[0].request, &req);
    EXPECT_EQ(calls[0].left, 0u);
    EXPECT_EQ(calls[0].complete, 1) << "complete is set before the completion runs";
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_NE(calls[0].thread, rig.atVirtual.thread) << "not on the receive thread";
    if (worker == std::thread::id()) worker = calls[0].thread;
    EXPECT_EQ(calls[0].thread, worker) << "always the one worker";
    const auto packets = c.arrived();
    ASSERT_EQ(packets.size(), 4u);
    std::vector<UInt8> all;
    for (auto& p : packets) {
      EXPECT_LE(p.size(), pf::kSysexChunkBytes);
      all.insert(all.end(), p.begin(), p.end());
    }
    EXPECT_EQ(all, dump);
  }
}

TEST_F(MidiSysexTest, ShortRequestsLengthsAndEmptyRequests) {
  Rig rig;
  const std::vector<Byte> dump = Dump(pf::kSysexChunkBytes * 2);
  struct Case {
    const char* what;
    UInt32 bytesToSend;
  };
  for (const Case& c : {Case{"nothing", 0}, Case{"one byte", 1}, Case{"part of a chunk", 6},
                        Case{"exactly a chunk", pf::kSysexChunkBytes},
                        Case{"a chunk and one", pf::kSysexChunkBytes + 1}}) {
    SCOPED_TRACE(c.what);
    Completions done;
    MIDISysexSendRequest req = done.Request(rig.vd, dump);
    req.bytesToSend = c.bytesToSend;
    ASSERT_EQ(MIDISendSysex(&req), 0);
    ASSERT_TRUE(pf::WaitSysexIdle());
    ASSERT_TRUE(pf::WaitMidiIdle());
    EXPECT_EQ(done.Take().size(), 1u);
    EXPECT_EQ(DoneOf(req), 1);
    EXPECT_EQ(LeftOf(req), 0u);
    const std::vector<UInt8> got = rig.atVirtual.Bytes();
    EXPECT_EQ(got, std::vector<UInt8>(dump.begin(), dump.begin() + c.bytesToSend));
    std::lock_guard<std::mutex> l(rig.atVirtual.mu);
    rig.atVirtual.lists.clear();
  }
}

TEST_F(MidiSysexTest, SettingCompleteStopsTheSend) {
  Rig rig;
  const std::vector<Byte> dump = Dump(4 * pf::kSysexChunkBytes);
  struct Case {
    const char* what;
    size_t chunksFirst;  // chunks let through before the client stops it
  };
  for (const Case& c : {Case{"before the first chunk", 0}, Case{"after one chunk", 1},
                        Case{"after three chunks", 3}}) {
    SCOPED_TRACE(c.what);
    Completions done;
    MIDISysexSendRequest req = done.Request(rig.vd, dump);
    pf::HoldSysex();
    ASSERT_EQ(MIDISendSysex(&req), 0);
    for (size_t i = 0; i < c.chunksFirst; ++i) {
      ASSERT_TRUE(pf::WaitSysexHeld());
      pf::StepSysex();
    }
    ASSERT_TRUE(pf::WaitSysexHeld());
    __atomic_store_n(&req.complete, Boolean(1), __ATOMIC_RELEASE);
    pf::ReleaseSysex();
    ASSERT_TRUE(pf::WaitSysexIdle());
    ASSERT_TRUE(pf::WaitMidiIdle());
    const size_t sent = c.chunksFirst * pf::kSysexChunkBytes;
    auto calls = done.Take();
    ASSERT_EQ(calls.size(), 1u) << "a stopped request completes once";
    EXPECT_EQ(calls[0].left, dump.size() - sent) << "what was left unsent";
    EXPECT_EQ(DataOf(req), dump.data() + sent);
    EXPECT_EQ(rig.atVirtual.Bytes(), std::vector<UInt8>(dump.begin(), dump.begin() + sent));
    std::lock_guard<std::mutex> l(rig.atVirtual.mu);
    rig.atVirtual.lists.clear();
  }
}

TEST_F(MidiSysexTest, RequestsGoOneAfterTheOtherAndARecordInFlightIsRefused) {
  Rig rig;
  const std::vector<Byte> a = Dump(2 * pf::kSysexChunkBytes + 10), b = Dump(300);
  std::vector<Byte> bMarked = b;
  bMarked[1] = 0x55;
  Completions done;
  MIDISysexSendRequest ra = done.Request(rig.vd, a), rb = done.Request(rig.vd, bMarked);
  pf::StepSysex(3);  // given while the gate is open: no effect on a later hold
  pf::HoldSysex();
  ASSERT_EQ(MIDISendSysex(&ra), 0);
  ASSERT_EQ(MIDISendSysex(&rb), 0);
  ASSERT_TRUE(pf::WaitSysexHeld());
  EXPECT_EQ(LeftOf(ra), a.size()) << "held before its first chunk";
  // Two senders on one record would both write it, and complete it twice.
  EXPECT_EQ(MIDISendSysex(&ra), kMIDINotPermitted) << "being sent";
  EXPECT_EQ(MIDISendSysex(&rb), kMIDINotPermitted) << "queued";
  EXPECT_EQ(pf::SysexInFlight(), 2u);
  EXPECT_EQ(LeftOf(rb), bMarked.size()) << "the second waits untouched";
  pf::ReleaseSysex();
  ASSERT_TRUE(pf::WaitSysexIdle());
  ASSERT_TRUE(pf::WaitMidiIdle());
  auto calls = done.Take();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].request, &ra);
  EXPECT_EQ(calls[1].request, &rb);
  std::vector<UInt8> expected(a.begin(), a.end());
  expected.insert(expected.end(), bMarked.begin(), bMarked.end());
  EXPECT_EQ(rig.atVirtual.Bytes(), expected) << "never interleaved";
  EXPECT_EQ(pf::SysexInFlight(), 0u);
}

TEST_F(MidiSysexTest, ACompletionMaySendItsRequestAgain) {
  Rig rig;
  const std::vector<Byte> dump = Dump(20);
  Completions done;
  MIDISysexSendRequest req = done.Request(rig.vd, dump);
  std::atomic<OSStatus> again{1};
  std::atomic<bool> idleInside{true};
  std::atomic<bool> first{true};
  done.then = [&](MIDISysexSendRequest* r) {
    if (!first.exchange(false)) return;
    idleInside = pf::WaitSysexIdle(10);
    r->data = dump.data();
    r->bytesToSend = static_cast<UInt32>(dump.size());
    r->complete = 0;
    again = MIDISendSysex(r);
  };
  ASSERT_EQ(MIDISendSysex(&req), 0);
  ASSERT_TRUE(pf::WaitSysexIdle());
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(again, 0);
  EXPECT_FALSE(idleInside) << "the worker cannot wait for itself";
  EXPECT_EQ(done.Take().size(), 2u);
  std::vector<UInt8> twice(dump.begin(), dump.end());
  twice.insert(twice.end(), dump.begin(), dump.end());
  EXPECT_EQ(rig.atVirtual.Bytes(), twice);
}

TEST_F(MidiSysexTest, ADestinationThatGoesAwayEndsTheRequest) {
  Rig rig;
  MIDIEndpointRef vd2 = 0;
  Lists got;
  ASSERT_EQ(MIDIDestinationCreate(rig.rec.client, CF("vd2"), &Lists::Read, &got, &vd2), 0);
  const std::vector<Byte> dump = Dump(3 * pf::kSysexChunkBytes);
  Completions done;
  MIDISysexSendRequest req = done.Request(vd2, dump);
  pf::HoldSysex();
  ASSERT_EQ(MIDISendSysex(&req), 0);
  ASSERT_TRUE(pf::WaitSysexHeld());
  pf::StepSysex();
  ASSERT_TRUE(pf::WaitSysexHeld());
  ASSERT_TRUE(pf::WaitMidiIdle());  // the first chunk is in; what is still queued would be lost
  ASSERT_EQ(MIDIEndpointDispose(vd2), 0);
  pf::ReleaseSysex();
  ASSERT_TRUE(pf::WaitSysexIdle());
  ASSERT_TRUE(pf::WaitMidiIdle());
  auto calls = done.Take();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].complete, 1);
  EXPECT_EQ(calls[0].left, dump.size() - pf::kSysexChunkBytes) << "the rest was never sent";
  EXPECT_EQ(got.Bytes().size(), pf::kSysexChunkBytes);
}

// The pace is the destination's maxSysExSpeed, its own, its entity's or its device's, and 3125
// bytes a second where none has one, slower or faster; a test rate only ever makes it faster.
TEST_F(MidiSysexTest, ThePaceIsTheDestinationsSpeedOrTheDefault) {
  Rig rig;
  struct Case {
    const char* what;
    MIDIEndpointRef to;
    std::vector<std::pair<MIDIObjectRef, SInt32>> speeds;  // maxSysExSpeed where
    UInt32 testRate;
    UInt32 pace;
  };
  const MIDIEndpointRef dst = setup.externalDestination;
  const MIDIObjectRef ent = setup.externalEntity, dev = setup.externalDevice;
  const Case cases[] = {
      {"none set", dst, {}, 0, 3125},
      {"a virtual destination, none set", rig.vd, {}, 0, 3125},
      {"its own", dst, {{dst, 31250}}, 0, 31250},
      {"its entity's", dst, {{ent, 6250}}, 0, 6250},
      {"its device's, slower than the default", dst, {{dev, 1000}}, 0, 1000},
      {"its own before its device's", dst, {{dst, 100}, {dev, 5000}}, 0, 100},
      {"0 counts as unset", dst, {{dst, 0}, {dev, 5000}}, 0, 5000},
      {"a faster test rate", dst, {{dst, 31250}}, 1000000, 1000000},
      {"a slower test rate", dst, {{dst, 31250}}, 1000, 31250},
      {"pacing off", dst, {{dst, 1}}, pf::kSysexUnpaced, pf::kSysexUnpaced},
      {"a source", setup.externalSource, {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& s : c.speeds)
      ASSERT_EQ(pf::SetProperty(s.first, "maxSysExSpeed", s.second), 0);
    pf::SetSysexTestRate(c.testRate);
    EXPECT_EQ(pf::SysexTestRate(), c.testRate);
    EXPECT_EQ(pf::SysexPace(c.to), c.pace);
    for (const auto& s : c.speeds) ASSERT_EQ(pf::RemoveProperty(s.first, "maxSysExSpeed"), 0);
  }
  pf::SetSysexTestRate(0);
  pf::RunMainQueue();
}

// A destination's maxSysExSpeed, set on it, its entity or its device, slows its requests; a test
// rate lifts it at once, also for the chunk being waited out.
TEST_F(MidiSysexTest, ADestinationsMaxSysexSpeedPacesIt) {
  struct Case {
    const char* what;
    MIDIObjectRef holder;  // where the speed is set
    bool paced;
  };
  const std::vector<Case> cases = {
      {"the destination", setup.externalDestination, true},
      {"its entity", setup.externalEntity, true},
      {"its device", setup.externalDevice, true},
      {"another destination", setup.loopbackDestination, false},
  };
  const std::vector<Byte> dump = Dump(2 * pf::kSysexChunkBytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(pf::SetProperty(c.holder, "maxSysExSpeed", 1), 0);  // a chunk takes minutes
    pf::SetSysexTestRate(c.paced ? 0 : 1000000);  // the other destination's case need not wait
    Completions done;
    MIDISysexSendRequest req = done.Request(setup.externalDestination, dump);
    ASSERT_EQ(MIDISendSysex(&req), 0);
    if (c.paced) {
      ASSERT_TRUE(PumpUntil([&] { return pf::OutputCount(setup.externalDestination) == 1; }));
      EXPECT_EQ(LeftOf(req), pf::kSysexChunkBytes) << "waits out the first chunk";
      EXPECT_EQ(pf::SysexInFlight(), 1u);
      pf::SetSysexTestRate(pf::kSysexUnpaced);
    }
    ASSERT_TRUE(pf::WaitSysexIdle());
    ASSERT_TRUE(pf::WaitMidiIdle());
    EXPECT_EQ(done.Take().size(), 1u);
    EXPECT_EQ(pf::TakeOutput(setup.externalDestination).size(), 2u);
    ASSERT_EQ(pf::RemoveProperty(c.holder, "maxSysExSpeed"), 0);
  }
  pf::RunMainQueue();
}

// ResetMidi drops what is in flight without completing it and leaves the worker ready for more.
TEST_F(MidiSysexTest, ResetEndsEverythingInFlight) {
  struct Case {
    const char* what;
    bool held;  // else paced at a crawl
  };
  for (const Case& c : {Case{"held at the gate", true}, Case{"paced slowly", false}}) {
    SCOPED_TRACE(c.what);
    const std::vector<Byte> dump = Dump(2 * pf::kSysexChunkBytes);
    const MIDIEndpointRef before = pf::Default().externalDestination;  // the reset renews it
    Completions done;
    MIDISysexSendRequest ra = done.Request(before, dump);
    MIDISysexSendRequest rb = done.Request(before, dump);
    if (c.held) {
      pf::HoldSysex();
    } else {
      ASSERT_EQ(pf::SetProperty(before, "maxSysExSpeed", 1), 0);
    }
    pf::SetSysexTestRate(2);  // still a crawl
    ASSERT_EQ(MIDISendSysex(&ra), 0);
    ASSERT_EQ(MIDISendSysex(&rb), 0);
    if (c.held) {
      ASSERT_TRUE(pf::WaitSysexHeld());
    } else {
      ASSERT_TRUE(PumpUntil([&] { return pf::OutputCount(before) == 1; }));
    }
    pf::ResetMidi();
    EXPECT_EQ(pf::SysexInFlight(), 0u);
    EXPECT_TRUE(pf::WaitSysexIdle(0));
    EXPECT_EQ(pf::SysexTestRate(), 0u) << "the test rate is off again";
    EXPECT_TRUE(done.Take().empty()) << "dropped requests do not complete";
    // The worker let go of both: the records may go now, and a new request runs at once.
    const MIDIEndpointRef dst = pf::Default().externalDestination;
    MIDISysexSendRequest rc = done.Request(dst, dump);
    ASSERT_EQ(MIDISendSysex(&rc), 0);
    ASSERT_TRUE(pf::WaitSysexIdle()) << "the gate is open again";
    ASSERT_TRUE(pf::WaitMidiIdle());
    auto calls = done.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].request, &rc);
    EXPECT_EQ(pf::OutputCount(dst), 2u);
    pf::TakeOutput(dst);
  }
}

// A restart of MIDI I/O, or the end of the process's last client, cuts every request accepted
// before it, the one being sent and the ones queued, held at the gate or not: each completes once,
// complete set, with what was left unsent. A client's end while another lives cuts nothing, and a
// request accepted after a cut is sent as any other.
TEST_F(MidiSysexTest, RestartOrTheLastClientsEndCutsWhatIsInFlight) {
  enum Action { Restart, LastClient, NotLastClient };
  struct Case {
    const char* what;
    Action action;
    bool cut;
  };
  const Case cases[] = {
      {"MIDIRestart", Restart, true},
      {"the last client disposed", LastClient, true},
      {"a client disposed while another lives", NotLastClient, false},
  };
  const std::vector<Byte> dump = Dump(3 * pf::kSysexChunkBytes);
  const MIDIEndpointRef dst = setup.externalDestination;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder first("first"), second("second");
    if (c.action != NotLastClient) second.Dispose();
    Completions done;
    MIDISysexSendRequest ra = done.Request(dst, dump), rb = done.Request(dst, dump);
    pf::HoldSysex();
    ASSERT_EQ(MIDISendSysex(&ra), 0);
    ASSERT_EQ(MIDISendSysex(&rb), 0);
    ASSERT_TRUE(pf::WaitSysexHeld());
    pf::StepSysex();
    ASSERT_TRUE(pf::WaitSysexHeld());
    ASSERT_TRUE(pf::WaitMidiIdle());  // the first chunk is out
    if (c.action == Restart) {
      ASSERT_EQ(MIDIRestart(), 0);
    } else {
      first.Dispose();
    }
    if (c.cut) {
      ASSERT_TRUE(pf::WaitSysexIdle(2000)) << "the gate held the cut requests back";
      auto calls = done.Take();
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].request, &ra);
      EXPECT_EQ(calls[0].left, dump.size() - pf::kSysexChunkBytes);
      EXPECT_EQ(calls[0].complete, 1);
      EXPECT_EQ(calls[1].request, &rb);
      EXPECT_EQ(calls[1].left, dump.size()) << "queued: nothing of it was sent";
      EXPECT_EQ(calls[1].complete, 1);
      EXPECT_EQ(DataOf(rb), dump.data());
      EXPECT_EQ(pf::OutputCount(dst), 1u);
      // After the cut the gate holds again, and the worker sends on.
      Completions later;
      MIDISysexSendRequest rc = later.Request(dst, dump);
      ASSERT_EQ(MIDISendSysex(&rc), 0);
      EXPECT_TRUE(pf::WaitSysexHeld());
      pf::ReleaseSysex();
      ASSERT_TRUE(pf::WaitSysexIdle());
      ASSERT_EQ(later.Take().size(), 1u);
      EXPECT_EQ(LeftOf(rc), 0u);
      EXPECT_EQ(pf::OutputCount(dst), 1u + 3u);
    } else {
      EXPECT_EQ(pf::SysexInFlight(), 2u);
      EXPECT_TRUE(pf::WaitSysexHeld());
      pf::ReleaseSysex();
      ASSERT_TRUE(pf::WaitSysexIdle());
      auto calls = done.Take();
      ASSERT_EQ(calls.size(), 2u);
      EXPECT_EQ(calls[0].left, 0u);
      EXPECT_EQ(calls[1].left, 0u);
      EXPECT_EQ(pf::OutputCount(dst), 6u);
      second.Dispose();
    }
    pf::ReleaseSysex();
    pf::TakeOutput(dst);
    pf::RunMainQueue();
  }
}

// Clients on several threads send requests at once; each completes once with all its bytes.
TEST_F(MidiSysexTest, ConcurrentSendersEachCompleteOnce) {
  Rig rig;
  const size_t kThreads = 4, kEach = 5;
  const std::vector<Byte> dump = Dump(pf::kSysexChunkBytes + 3);
  Completions done;
  std::vector<MIDISysexSendRequest> reqs(kThreads * kEach);
  for (auto& r : reqs) r = done.Request(rig.vd, dump);
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (size_t t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (size_t i = 0; i < kEach; ++i) {
        if (MIDISendSysex(&reqs[t * kEach + i]) != 0) ++refused;
        (void)pf::SysexInFlight();
      }
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_TRUE(pf::WaitSysexIdle());
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(refused, 0);
  auto calls = done.Take();
  ASSERT_EQ(calls.size(), reqs.size());
  std::set<MIDISysexSendRequest*> distinct;
  for (auto& c : calls) distinct.insert(c.request);
  EXPECT_EQ(distinct.size(), reqs.size()) << "each request completes once";
  EXPECT_EQ(rig.atVirtual.Bytes().size(), reqs.size() * dump.size());
}

}  // namespace
