// The protocols on the way from senders to readers: every reader gets MIDI in its own protocol,
// a MIDI 1.0 reader gets a note-on of velocity 0 as a note-off of velocity 64 on every path, and
// a system before macOS 11 passes bytes unchanged.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "midi_fixture.h"
#include "pf/clock.h"
#include "pf/ump_translate.h"

using namespace midi_test;

namespace {

using Bytes = std::vector<UInt8>;
using Words = std::vector<UInt32>;

// What a read procedure got, packets joined.
struct ByteSink {
  std::mutex mu;
  std::vector<Bytes> packets;
  static void Read(const MIDIPacketList* list, void* refCon, void*) {
    auto* self = static_cast<ByteSink*>(refCon);
    EXPECT_EQ(pf::ump::CheckPacketList(list, 65536), nullptr);
    std::lock_guard<std::mutex> l(self->mu);
    for (auto& p : Unpack(list)) self->packets.push_back(p.second);
  }
  Bytes All() {
    std::lock_guard<std::mutex> l(mu);
    Bytes all;
    for (auto& p : packets) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
};

// What a receive block got: the words of every packet, the protocols and connection references.
struct EventSink {
  std::mutex mu;
  Words words;
  std::vector<SInt32> protocols;
  std::vector<void*> conns;
  MIDIReceiveBlock Block() {
    return [this](const MIDIEventList* list, void* conn) {
      EXPECT_EQ(pf::ump::CheckEventList(list, 65536), nullptr);
      std::lock_guard<std::mutex> l(mu);
      protocols.push_back(list->protocol);
      conns.push_back(conn);
      const MIDIEventPacket* p = &list->packet[0];
      for (UInt32 i = 0; i < list->numPackets; ++i, p = MIDIEventPacketNext(p))
        words.insert(words.end(), p->words, p->words + p->wordCount);
    };
  }
  Words All() {
    std::lock_guard<std::mutex> l(mu);
    return words;
  }
};

// An event list of one packet.
struct EventList {
  EventList(MIDIProtocolID protocol, const Words& w, MIDITimeStamp t = 0)
      : buf(16 + w.size() + 64) {
    auto* list = reinterpret_cast<MIDIEventList*>(buf.data());
    MIDIEventPacket* p = MIDIEventListInit(list, protocol);
    for (size_t i = 0; i < w.size(); i += pf::ump::MessageWords(w[i])) {
      p = MIDIEventListAdd(list, buf.size() * 4, p, t, pf::ump::MessageWords(w[i]), &w[i]);
      EXPECT_NE(p, nullptr) << i;
    }
  }
  const MIDIEventList* List() const { return reinterpret_cast<const MIDIEventList*>(buf.data()); }
  std::vector<UInt32> buf;
};

class MidiProtocolsTest : public MidiTest {
 protected:
  void SetUp() override {
    MidiTest::SetUp();
    rec = std::make_unique<Recorder>();
    ASSERT_EQ(rec->status, 0);
    ASSERT_EQ(MIDIInputPortCreate(rec->client, CF("bytes"), &ByteSink::Read, &bytes, &bytePort), 0);
    ASSERT_EQ(MIDIInputPortCreateWithProtocol(rec->client, CF("one"), kMIDIProtocol_1_0, &port1,
                                              one.Block()),
              0);
    ASSERT_EQ(MIDIInputPortCreateWithProtocol(rec->client, CF("two"), kMIDIProtocol_2_0, &port2,
                                              two.Block()),
              0);
  }
  void TearDown() override {
    rec->Dispose();
    MidiTest::TearDown();
  }
  void ConnectAll(MIDIEndpointRef source) {
    for (MIDIPortRef p : {bytePort, port1, port2})
      ASSERT_EQ(MIDIPortConnectSource(p, source, reinterpret_cast<void*>(0x51)), 0);
  }
  std::unique_ptr<Recorder> rec;  // made once the setup is fresh
  ByteSink bytes;
  EventSink one, two;
  MIDIPortRef bytePort = 0, port1 = 0, port2 = 0;
};

const UInt32 kVel100 = pf::ump::ScaleUp(100, 7, 16) << 16;

TEST_F(MidiProtocolsTest, EveryReaderGetsItsOwnProtocol) {
  MIDIEndpointRef legacy = 0, v2 = 0;
  ASSERT_EQ(MIDISourceCreate(rec->client, CF("bytes out"), &legacy), 0);
  ASSERT_EQ(MIDISourceCreateWithProtocol(rec->client, CF("2.0 out"), kMIDIProtocol_2_0, &v2), 0);
  ConnectAll(legacy);
  ConnectAll(v2);

  // MIDI 1.0 bytes from a source of byte streams.
  Packets pk;
  pk.Add({0x90, 0x3C, 0x00, 0x90, 0x3C, 0x64, 0xB0, 0x07, 0x7F, 0xE0, 0x00, 0x40}, 1);
  ASSERT_EQ(MIDIReceived(legacy, pk.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(bytes.All(),
            (Bytes{0x80, 0x3C, 0x40, 0x90, 0x3C, 0x64, 0xB0, 0x07, 0x7F, 0xE0, 0x00, 0x40}));
  EXPECT_EQ(one.All(), (Words{0x20803C40, 0x20903C64, 0x20B0077F, 0x20E00040}));
  EXPECT_EQ(two.All(), (Words{0x40803C00, 0x80000000, 0x40903C00, kVel100, 0x40B00700, 0xFFFFFFFF,
                              0x40E00000, 0x80000000}));
  EXPECT_EQ(one.protocols, (std::vector<SInt32>{kMIDIProtocol_1_0}));
  EXPECT_EQ(two.protocols, (std::vector<SInt32>{kMIDIProtocol_2_0}));
  EXPECT_EQ(two.conns, (std::vector<void*>{reinterpret_cast<void*>(0x51)}));

  // MIDI 2.0 from a source of that protocol: a 16-bit velocity, a 32-bit controller, a pitch
  // bend, a per-note pitch bend (no MIDI 1.0 form) and a note-on of velocity 0 (a note-on in
  // MIDI 2.0, velocity 1 in MIDI 1.0).
  bytes.packets.clear();
  one.words.clear();
  two.words.clear();
  // Then a controller in group 5, a utility message and a message of a type the stand-in
  // does not know (our choice: UMP readers get both as sent; a byte stream has no groups).
  const Words sent = {0x40903C00, 0xFFFF0000, 0x40B00100, 0x12345678, 0x40E00000, 0x80000000,
                      0x40603C00, 0x90000000, 0x40913000, 0x00000000, 0x45B00700, 0xFFFFFFFF,
                      0x00000000, 0xD0000000, 1,          2,          3};
  EventList l(kMIDIProtocol_2_0, sent, 1);
  ASSERT_EQ(MIDIReceivedEventList(v2, l.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(bytes.All(), (Bytes{0x90, 0x3C, 0x7F, 0xB0, 0x01, 0x09, 0xE0, 0x00, 0x40, 0x91, 0x30,
                                0x01, 0xB0, 0x07, 0x7F}));
  EXPECT_EQ(one.All(), (Words{0x20903C7F, 0x20B00109, 0x20E00040, 0x20913001, 0x25B0077F,
                              0x00000000, 0xD0000000, 1, 2, 3}));
  EXPECT_EQ(two.All(), sent);
}

// A note-on of velocity 0 reaches MIDI 1.0 readers as 80 nn 40 on every path through the
// server; on a system before macOS 11 it arrives as sent.
TEST_F(MidiProtocolsTest, VelocityZeroBecomesANoteOffOfVelocity64OnEveryPath) {
  const Bytes on0 = {0x93, 0x3C, 0x00};
  for (bool before11 : {false, true}) {
    SCOPED_TRACE(before11 ? "before macOS 11" : "macOS 11");
    pf::SetSystemBefore11(before11);
    const Bytes want = before11 ? on0 : Bytes{0x83, 0x3C, 0x40};
    MIDIEndpointRef source = 0, dest = 0;
    ByteSink atDest;
    ASSERT_EQ(MIDISourceCreate(rec->client, CF("src"), &source), 0);
    ASSERT_EQ(MIDIDestinationCreate(rec->client, CF("dst"), &ByteSink::Read, &atDest, &dest), 0);
    MIDIPortRef out = 0;
    ASSERT_EQ(MIDIOutputPortCreate(rec->client, CF("out"), &out), 0);
    ASSERT_EQ(MIDIPortConnectSource(bytePort, source, nullptr), 0);
    ASSERT_EQ(MIDIPortConnectSource(bytePort, setup.loopbackSource, nullptr), 0);
    ASSERT_EQ(MIDIPortConnectSource(bytePort, setup.externalSource, nullptr), 0);
    Packets pk;
    pk.Add(on0);
    struct Path {
      const char* what;
      std::function<void()> send;
      std::function<Bytes()> got;
    };
    const std::vector<Path> paths = {
        {"virtual source to a port", [&] { ASSERT_EQ(MIDIReceived(source, pk.List()), 0); },
         [&] { return bytes.All(); }},
        {"send to a virtual destination", [&] { ASSERT_EQ(MIDISend(out, dest, pk.List()), 0); },
         [&] { return atDest.All(); }},
        {"send to a device (what the hardware gets)",
         [&] { ASSERT_EQ(MIDISend(out, setup.externalDestination, pk.List()), 0); },
         [&] {
           Bytes all;
           for (auto& p : pf::TakeOutput(setup.externalDestination))
             all.insert(all.end(), p.bytes.begin(), p.bytes.end());
           return all;
         }},
        {"through the loopback bus to a port",
         [&] { ASSERT_EQ(MIDISend(out, setup.loopbackDestination, pk.List()), 0); },
         [&] { return bytes.All(); }},
        {"hardware input to a port",
         [&] { ASSERT_EQ(pf::InjectInput(setup.externalSource, on0), 0); },
         [&] { return bytes.All(); }},
    };
    for (const Path& p : paths) {
      bytes.packets.clear();
      p.send();
      ASSERT_TRUE(pf::WaitMidiIdle());
      EXPECT_EQ(p.got(), want) << p.what;
    }
    pf::TakeOutput(setup.loopbackDestination);
    ASSERT_EQ(MIDIPortDisconnectSource(bytePort, setup.loopbackSource), 0);
    ASSERT_EQ(MIDIPortDisconnectSource(bytePort, setup.externalSource), 0);
    ASSERT_EQ(MIDIEndpointDispose(source), 0);
    ASSERT_EQ(MIDIEndpointDispose(dest), 0);
    ASSERT_EQ(MIDIPortDispose(out), 0);
  }
  pf::SetSystemBefore11(false);
}

// MIDI 2.0 to a virtual destination of each protocol and to a device, through an output port;
// time-stamped packets wait for their time as MIDISend's do.
TEST_F(MidiProtocolsTest, SendEventListReachesDestinationsOfEveryKind) {
  MIDIEndpointRef d1 = 0, d2 = 0, dBytes = 0;
  EventSink at1, at2;
  ByteSink atBytes;
  ASSERT_EQ(
      MIDIDestinationCreateWithProtocol(rec->client, CF("d1"), kMIDIProtocol_1_0, &d1, at1.Block()),
      0);
  ASSERT_EQ(
      MIDIDestinationCreateWithProtocol(rec->client, CF("d2"), kMIDIProtocol_2_0, &d2, at2.Block()),
      0);
  ASSERT_EQ(MIDIDestinationCreate(rec->client, CF("db"), &ByteSink::Read, &atBytes, &dBytes), 0);
  SInt32 protocol = 0;
  ASSERT_EQ(MIDIObjectGetIntegerProperty(d2, kMIDIPropertyProtocolID, &protocol), 0);
  EXPECT_EQ(protocol, kMIDIProtocol_2_0);
  MIDIPortRef out = 0;
  ASSERT_EQ(MIDIOutputPortCreate(rec->client, CF("out"), &out), 0);
  const Words sent = {0x40803C00, 0x80000000};  // note-off, velocity 0x8000
  EventList l(kMIDIProtocol_2_0, sent);
  for (MIDIEndpointRef d : {d1, d2, dBytes, setup.externalDestination})
    ASSERT_EQ(MIDISendEventList(out, d, l.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(at1.All(), (Words{0x20803C40}));
  EXPECT_EQ(at2.All(), sent);
  EXPECT_EQ(atBytes.All(), (Bytes{0x80, 0x3C, 0x40}));
  auto hw = pf::TakeOutput(setup.externalDestination);
  ASSERT_EQ(hw.size(), 1u);
  EXPECT_EQ(hw[0].bytes, (Bytes{0x80, 0x3C, 0x40}));

  // Later: waits for its time.
  EventList later(kMIDIProtocol_2_0, sent, mach_absolute_time() + 3600ull * 1000000000ull);
  ASSERT_EQ(MIDISendEventList(out, d2, later.List()), 0);
  EXPECT_EQ(pf::PendingOutput(d2), 1u);
  ASSERT_EQ(MIDIFlushOutput(d2), 0);
  EXPECT_EQ(pf::PendingOutput(d2), 0u);
}

TEST_F(MidiProtocolsTest, BadCallsGetAStatusAndSendNothing) {
  MIDIEndpointRef v2 = 0;
  ASSERT_EQ(MIDISourceCreateWithProtocol(rec->client, CF("v2"), kMIDIProtocol_2_0, &v2), 0);
  ConnectAll(v2);
  MIDIPortRef out = 0;
  ASSERT_EQ(MIDIOutputPortCreate(rec->client, CF("out"), &out), 0);
  EventList good(kMIDIProtocol_2_0, {0x40903C00, 0x80000000});
  // A MIDI 1.0 message in a MIDI 2.0 list, written without MIDIEventListAdd.
  EventList mixed(kMIDIProtocol_2_0, {0x10F80000});
  mixed.buf[5] = 0x20903C40;
  EventList cut(kMIDIProtocol_2_0, {0x10F80000});
  cut.buf[5] = 0x40903C00;  // the first word of two, and the packet holds one
  EventList unknown(kMIDIProtocol_2_0, {0x10F80000});
  unknown.buf[0] = 7;
  struct Row {
    const char* what;
    OSStatus got, want;
  };
  MIDIEndpointRef ep = 0;
  MIDIPortRef port = 0;
  const Row rows[] = {
      {"null list", MIDIReceivedEventList(v2, nullptr), -50},
      {"wrong protocol in a list", MIDIReceivedEventList(v2, mixed.List()), -50},
      {"message cut short", MIDIReceivedEventList(v2, cut.List()), -50},
      {"unknown protocol", MIDIReceivedEventList(v2, unknown.List()), -50},
      {"a device source", MIDIReceivedEventList(setup.loopbackSource, good.List()),
       kMIDINotPermitted},
      {"a destination as source", MIDIReceivedEventList(setup.loopbackDestination, good.List()),
       kMIDIWrongEndpointType},
      {"an input port sends", MIDISendEventList(port2, setup.externalDestination, good.List()),
       kMIDIInvalidPort},
      {"to a source", MIDISendEventList(out, v2, good.List()), kMIDIWrongEndpointType},
      {"source of protocol 3",
       MIDISourceCreateWithProtocol(rec->client, CF("x"), static_cast<MIDIProtocolID>(3), &ep),
       -50},
      {"port without a block",
       MIDIInputPortCreateWithProtocol(rec->client, CF("x"), kMIDIProtocol_2_0, &port, nullptr),
       -50},
      {"destination of no client",
       MIDIDestinationCreateWithProtocol(0, CF("x"), kMIDIProtocol_2_0, &ep, two.Block()),
       kMIDIInvalidClient},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.what;
  EXPECT_EQ(ep, 0u);
  EXPECT_EQ(port, 0u);
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_TRUE(two.All().empty());
  EXPECT_TRUE(pf::TakeOutput(setup.externalDestination).empty());
}

// The block is the platform's copy: the caller's may go at once, and what it captured lives on
// until the port is disposed.
TEST_F(MidiProtocolsTest, TheBlockIsCopiedAndReleasedWithItsPort) {
  auto alive = std::make_shared<int>(0);
  std::weak_ptr<int> watch = alive;
  MIDIPortRef port = 0;
  {
    MIDIReceiveBlock block = [alive](const MIDIEventList*, void*) { ++*alive; };
    ASSERT_EQ(
        MIDIInputPortCreateWithProtocol(rec->client, CF("p"), kMIDIProtocol_2_0, &port, block), 0);
  }
  alive.reset();
  ASSERT_FALSE(watch.expired());
  ASSERT_EQ(MIDIPortConnectSource(port, setup.externalSource, nullptr), 0);
  ASSERT_EQ(pf::InjectInput(setup.externalSource, Bytes{0xF8}), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  EXPECT_EQ(*watch.lock(), 1);
  ASSERT_EQ(MIDIPortDispose(port), 0);
  EXPECT_TRUE(watch.expired());
}

// A MIDI 2.0 source's lists reach its thru connections as MIDI 1.0 bytes.
TEST_F(MidiProtocolsTest, ThruConnectionsWorkOnBytes) {
  MIDIEndpointRef v2 = 0;
  ASSERT_EQ(MIDISourceCreateWithProtocol(rec->client, CF("v2"), kMIDIProtocol_2_0, &v2), 0);
  MIDIThruConnectionParams params;
  MIDIThruConnectionParamsInitialize(&params);
  params.numSources = 1;
  params.sources[0].endpointRef = v2;
  params.numDestinations = 1;
  params.destinations[0].endpointRef = setup.externalDestination;
  CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&params), sizeof params);
  MIDIThruConnectionRef thru = 0;
  ASSERT_EQ(MIDIThruConnectionCreate(nullptr, data, &thru), 0);
  CFRelease(data);
  EventList l(kMIDIProtocol_2_0, {0x40B00700, 0xFFFFFFFF});
  ASSERT_EQ(MIDIReceivedEventList(v2, l.List()), 0);
  ASSERT_TRUE(pf::WaitMidiIdle());
  auto hw = pf::TakeOutput(setup.externalDestination);
  ASSERT_EQ(hw.size(), 1u);
  EXPECT_EQ(hw[0].bytes, (Bytes{0xB0, 0x07, 0x7F}));
  ASSERT_EQ(MIDIThruConnectionDispose(thru), 0);
}

// A system-exclusive send stays bytes: it goes out in chunks of bytes, and a destination of
// MIDI 2.0 gets it as data packets that carry the message across the chunks.
TEST_F(MidiProtocolsTest, SysexSendReachesAProtocolDestinationWhole) {
  MIDIEndpointRef d2 = 0;
  EventSink at2;
  ASSERT_EQ(
      MIDIDestinationCreateWithProtocol(rec->client, CF("d2"), kMIDIProtocol_2_0, &d2, at2.Block()),
      0);
  Bytes msg(600);
  msg.front() = 0xF0;
  for (size_t i = 1; i + 1 < msg.size(); ++i) msg[i] = static_cast<UInt8>(i % 128);
  msg.back() = 0xF7;
  MIDISysexSendRequest req{};
  req.destination = d2;
  req.data = msg.data();
  req.bytesToSend = static_cast<UInt32>(msg.size());
  ASSERT_EQ(MIDISendSysex(&req), 0);
  ASSERT_TRUE(pf::WaitSysexIdle());
  ASSERT_TRUE(pf::WaitMidiIdle());
  const Words got = at2.All();
  for (size_t i = 0; i < got.size(); i += 2) EXPECT_EQ(got[i] >> 28, 3u) << i;
  EXPECT_EQ(pf::ump::UMPToMIDI1Bytes(got.data(), got.size()), msg);
  EXPECT_GT(at2.protocols.size(), 1u) << "more than one chunk";
}

// Disposing a port or destination waits for its running block, and no queued list reaches it
// after, as for read procedures.
TEST_F(MidiProtocolsTest, DisposeWaitsForARunningBlock) {
  for (bool port : {true, false}) {
    SCOPED_TRACE(port ? "port" : "destination");
    std::atomic<bool> entered{false}, disposeStarted{false}, disposeReturned{false};
    std::atomic<bool> returnedWhileRunning{false};
    std::atomic<int> calls{0};
    MIDIReceiveBlock block = [&](const MIDIEventList*, void*) {
      calls++;
      entered = true;
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!disposeStarted && std::chrono::steady_clock::now() < end) std::this_thread::yield();
      // Give a faulty dispose the chance to return while the block still runs.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (disposeReturned) returnedWhileRunning = true;
    };
    MIDIPortRef in = 0, out = 0;
    MIDIEndpointRef vs = 0, vd = 0;
    ASSERT_EQ(MIDIOutputPortCreate(rec->client, CF("out"), &out), 0);
    if (port) {
      ASSERT_EQ(MIDISourceCreate(rec->client, CF("vs"), &vs), 0);
      ASSERT_EQ(
          MIDIInputPortCreateWithProtocol(rec->client, CF("in"), kMIDIProtocol_2_0, &in, block), 0);
      ASSERT_EQ(MIDIPortConnectSource(in, vs, nullptr), 0);
    } else {
      ASSERT_EQ(
          MIDIDestinationCreateWithProtocol(rec->client, CF("vd"), kMIDIProtocol_2_0, &vd, block),
          0);
    }
    Packets pk;
    pk.Add({0xF8});
    for (int i = 0; i < 3; ++i)
      ASSERT_EQ(port ? MIDIReceived(vs, pk.List()) : MIDISend(out, vd, pk.List()), 0);
    ASSERT_TRUE(PumpUntil([&] { return entered.load(); }));
    disposeStarted = true;
    ASSERT_EQ(port ? MIDIPortDispose(in) : MIDIEndpointDispose(vd), 0);
    disposeReturned = true;
    ASSERT_TRUE(pf::WaitMidiIdle());
    EXPECT_FALSE(returnedWhileRunning) << "dispose returned too early";
    EXPECT_EQ(calls, 1) << "the queued lists are dropped";
    if (vs) {
      ASSERT_EQ(MIDIEndpointDispose(vs), 0);
    }
    ASSERT_EQ(MIDIPortDispose(out), 0);
  }
}

}  // namespace
