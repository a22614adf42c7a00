// MIDISysexSendRequestVKT: the request handed to the platform, delivery to virtual and device
// destinations, the Complete event, refusals, and what the object does while a send is in flight
// (second Send, new Data, Close, cancel, the script dropping the object).
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "midi/midi_test.h"
#include "support/packet_sink.h"
#include "support/trace.h"

namespace midi_test {
namespace {

// Offsets in the request's own instance record.
constexpr size_t kRecordOffset = 32;  // the platform's request record
constexpr size_t kReqDestination = kRecordOffset + 0;
constexpr size_t kReqData = kRecordOffset + 8;
constexpr size_t kReqBytesToSend = kRecordOffset + 16;
constexpr size_t kReqComplete = kRecordOffset + 20;
constexpr size_t kReqCompletionProc = kRecordOffset + 24;
constexpr size_t kReqCompletionRefCon = kRecordOffset + 32;

constexpr int64_t kParamErr = -50;
constexpr size_t kChunk = pf::kSysexChunkBytes;

// F0, count - 2 data bytes, F7.
std::vector<uint8_t> Sysex(size_t count) {
  std::vector<uint8_t> b(count);
  for (size_t i = 0; i < count; ++i) b[i] = static_cast<uint8_t>((i * 7 + 3) & 0x7F);
  b.front() = 0xF0;
  b.back() = 0xF7;
  return b;
}

class SysexTest : public MidiTest {
 protected:
  void TearDown() override {
    // A test never leaves a send behind; the stand-in's worker must be idle.
    ClosePlatformObjects();
    client_.reset();
    MidiTest::TearDown();
  }

  // An opened client of the plugin; virtual endpoints and ports made on it go when it closes.
  MIDIClientRef ClientRef() {
    if (!client_) client_ = Client("sysex test");
    return HandleOf(client_);
  }
  void ClosePlatformObjects() {
    if (client_) Call(client_, "Close");
  }

  // A virtual destination whose input lands in sink, as a MidiEndpointVKT.
  Obj VirtualDestination(PacketSink* sink) {
    MIDIEndpointRef ref = 0;
    CFStringRef name = CFStringCreateWithCString(nullptr, "sysex sink", kCFStringEncodingUTF8);
    EXPECT_EQ(MIDIDestinationCreate(ClientRef(), name, PacketSink::Read, sink, &ref), 0);
    CFRelease(name);
    return Wrap("MidiEndpointVKT", ref);
  }

  // An input port of the test's client connected to source, feeding sink.
  void Listen(MIDIEndpointRef source, PacketSink* sink) {
    MIDIPortRef port = 0;
    CFStringRef name = CFStringCreateWithCString(nullptr, "sysex listener", kCFStringEncodingUTF8);
    EXPECT_EQ(MIDIInputPortCreate(ClientRef(), name, PacketSink::Read, sink, &port), 0);
    CFRelease(name);
    EXPECT_EQ(MIDIPortConnectSource(port, source, nullptr), 0);
  }

  // A request with its destination and data set (either may be nil), and a Complete handler
  // that counts.
  Obj Request(const Obj& destination, const Obj& block, int64_t length = 0) {
    Obj r = Make("MIDISysexSendRequestVKT");
    EXPECT_FALSE(H().Set(r, "Destination", Value(destination)).exception);
    EXPECT_FALSE(H().Set(r, "Data", Value(block)).exception);
    EXPECT_FALSE(H().Set(r, "Length", Value(static_cast<long long>(length))).exception);
    CountCompletes(r);
    return r;
  }
  Obj Request(const Obj& destination, const std::vector<uint8_t>& bytes, int64_t length = 0) {
    return Request(destination, H().MakeMemoryBlock(bytes), length);
  }

  // Counts Complete events; each must come on the main thread, to a live object.
  void CountCompletes(const Obj& r) {
    H().SetHandler(r, "Complete", [this](const Obj& self, const std::vector<Value>&) {
      EXPECT_EQ(std::this_thread::get_id(), mainThread_);
      EXPECT_GE(self.RefCount(), 2);  // the send's lock and the event's own
      liveAtComplete_ = H().LiveObjects();
      ++completes_;
    });
  }

  // Holds the platform's sysex worker with the request past its first chunk: the rest is still
  // to be read from the block and the record is the platform's.
  void SendAndHoldAfterFirstChunk(const Obj& r) {
    pf::HoldSysex();
    Call(r, "Send");
    ASSERT_EQ(Int(r, "Lasterror"), 0);
    ASSERT_TRUE(pf::WaitSysexHeld());
    pf::StepSysex(1);
    ASSERT_TRUE(pf::WaitSysexHeld());
    ASSERT_TRUE(pf::WaitMidiIdle());
  }

  // Runs the main queue until n Complete events were raised; true when they were.
  bool AwaitCompletes(int n) {
    bool ok = H().RunUntil([&] { return completes_ >= n; }, std::chrono::seconds(30));
    pf::WaitMidiIdle();
    Pump();
    return ok && completes_ == n;
  }

  uint8_t DataByte(const Obj& r, size_t offset) {
    return r.Data("MIDISysexSendRequestVKT")[offset];
  }
  template <class T>
  T DataField(const Obj& r, size_t offset) {
    T v;
    memcpy(&v, r.Data("MIDISysexSendRequestVKT") + offset, sizeof v);
    return v;
  }
  int64_t Int(const Obj& r, const char* property) { return Get(r, property).i; }
  bool IsComplete(const Obj& r) { return Get(r, "IsComplete").b; }

  std::vector<uint8_t> DeviceOutput(MIDIEndpointRef destination) {
    std::vector<uint8_t> out;
    for (const pf::SentPacket& p : pf::TakeOutput(destination))
      out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    return out;
  }

  Obj client_;
  int completes_ = 0;
  int64_t liveAtComplete_ = -1;  // host objects alive while the last Complete ran
  const std::thread::id mainThread_ = std::this_thread::get_id();
};

TEST_F(SysexTest, NewRequestIsIdleAndEmpty) {
  Obj r = Make("MIDISysexSendRequestVKT");
  EXPECT_EQ(Int(r, "Lasterror"), 0);
  EXPECT_EQ(Int(r, "Length"), 0);
  EXPECT_EQ(Int(r, "BytesToSend"), 0);
  EXPECT_FALSE(IsComplete(r));
  EXPECT_TRUE(Get(r, "Destination").IsNil());
  EXPECT_TRUE(Get(r, "Data").IsNil());
}

TEST_F(SysexTest, BytesToSendKeepsTheLow32Bits) {
  struct Case {
    long long assigned, read;
  };
  const Case cases[] = {
      {0, 0},
      {2, 2},
      {4294967295LL, 4294967295LL},
      {4294967296LL, 0},
      {4294967298LL, 2},
      {-1, 4294967295LL},
  };
  Obj r = Make("MIDISysexSendRequestVKT");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.assigned);
    EXPECT_FALSE(H().Set(r, "BytesToSend", Value(c.assigned)).exception);
    EXPECT_EQ(Int(r, "BytesToSend"), c.read);
    EXPECT_EQ(DataField<uint32_t>(r, kReqBytesToSend), static_cast<uint32_t>(c.read));
  }
}

TEST_F(SysexTest, IsCompleteIsThePlatformFlagByte) {
  Obj r = Make("MIDISysexSendRequestVKT");
  EXPECT_FALSE(H().Set(r, "IsComplete", Value(true)).exception);
  EXPECT_TRUE(IsComplete(r));
  EXPECT_EQ(DataByte(r, kReqComplete), 1);
  EXPECT_FALSE(H().Set(r, "IsComplete", Value(false)).exception);
  EXPECT_FALSE(IsComplete(r));
  EXPECT_EQ(DataByte(r, kReqComplete), 0);
  // Any non-zero byte the platform writes reads as true.
  r.Data("MIDISysexSendRequestVKT")[kReqComplete] = 0x80;
  EXPECT_TRUE(IsComplete(r));
}

TEST_F(SysexTest, ObjectFieldsHoldOneReferenceEachAndCloseGivesThemBack) {
  Obj dest = Wrap("MidiEndpointVKT", pf::Default().loopbackDestination);
  Obj block = H().MakeMemoryBlock({0xF0, 0x01, 0xF7});
  Obj r = Make("MIDISysexSendRequestVKT");
  H().Set(r, "Destination", Value(dest));
  H().Set(r, "Data", Value(block));
  Call(r, "Send");  // any status: Close must leave it alone
  Pump();
  const int64_t status = Int(r, "Lasterror");
  if (status == 0) {
    // IsComplete turns True as the completion runs, a moment before it posts the event.
    ASSERT_TRUE(pf::WaitSysexIdle());
    Pump();
    EXPECT_TRUE(IsComplete(r));
  }
  EXPECT_EQ(dest.RefCount(), 2);
  EXPECT_EQ(block.RefCount(), 2);
  Call(r, "Close");
  EXPECT_TRUE(Get(r, "Destination").IsNil());
  EXPECT_TRUE(Get(r, "Data").IsNil());
  EXPECT_EQ(Int(r, "Lasterror"), status);
  EXPECT_EQ(dest.RefCount(), 1);
  EXPECT_EQ(block.RefCount(), 1);
  Call(r, "Close");  // twice is harmless
  DeviceOutput(pf::Default().loopbackDestination);

  // The destructor gives back what the fields still hold.
  Obj r2 = Make("MIDISysexSendRequestVKT");
  H().Set(r2, "Destination", Value(dest));
  H().Set(r2, "Data", Value(block));
  r2.reset();
  EXPECT_EQ(dest.RefCount(), 1);
  EXPECT_EQ(block.RefCount(), 1);
}

// Nothing is sent, no lock is taken and no Complete follows; Lasterror says why.
TEST_F(SysexTest, RefusedSendsLeaveTheRequestIdle) {
  const pf::DefaultSetup setup = pf::Default();
  const std::vector<uint8_t> six = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
  enum DestKind { None, Device, HandleZero, Unknown, Source };
  struct Case {
    const char* what;
    DestKind dest;
    bool data;
    long long length;
    int64_t status;
  };
  const Case cases[] = {
      {"nil destination", None, true, 0, -1},
      {"nil data", Device, false, 0, -1},
      {"nil both", None, false, 0, -1},
      {"destination without a handle", HandleZero, true, 0, kMIDIUnknownEndpoint},
      {"unknown destination", Unknown, true, 0, kMIDIUnknownEndpoint},
      {"a source as destination", Source, true, 0, kMIDIWrongEndpointType},
      {"length past the block", Device, true, 7, kParamErr},
      {"length -1 (all ones in the low 32 bits)", Device, true, -1, kParamErr},
      {"length past the block in the low 32 bits", Device, true, (1LL << 32) + 7, kParamErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Obj dest;
    switch (c.dest) {
      case None:
        break;
      case Device:
        dest = Wrap("MidiEndpointVKT", setup.loopbackDestination);
        break;
      case HandleZero:
        dest = Make("MidiEndpointVKT");
        break;
      case Unknown:
        dest = Wrap("MidiEndpointVKT", 0x7FFF0001u);
        break;
      case Source:
        dest = Wrap("MidiEndpointVKT", setup.loopbackSource);
        break;
    }
    Obj block = c.data ? H().MakeMemoryBlock(six) : Obj();
    Obj r = Request(dest, block, c.length);
    Call(r, "Send");
    EXPECT_EQ(Int(r, "Lasterror"), c.status);
    pf::WaitMidiIdle();
    Pump();
    EXPECT_EQ(completes_, 0);
    EXPECT_EQ(r.RefCount(), 1);
    if (block) {
      EXPECT_EQ(block.RefCount(), 2);
    }
    EXPECT_EQ(pf::OutputCount(setup.loopbackDestination), 0u);
  }
}

// The whole block arrives once, in order, and the platform's fields end counted down and set.
TEST_F(SysexTest, BlocksArriveIntact) {
  const pf::DefaultSetup setup = pf::Default();
  enum Where { Virtual, Device, ThroughLoopback };
  struct Case {
    const char* what;
    Where where;
    size_t size;
  };
  const Case cases[] = {
      {"32 bytes to a virtual destination", Virtual, 32},
      {"32 bytes to a device destination", Device, 32},
      {"32 bytes through the loopback", ThroughLoopback, 32},
      {"a large block to a virtual destination", Virtual, 100003},
      {"a large block to a device destination", Device, 100003},
      {"a large block through the loopback", ThroughLoopback, 100003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    completes_ = 0;
    PacketSink sink;
    Obj dest;
    if (c.where == Virtual) {
      dest = VirtualDestination(&sink);
    } else {
      dest = Wrap("MidiEndpointVKT", setup.loopbackDestination);
      if (c.where == ThroughLoopback) Listen(setup.loopbackSource, &sink);
    }
    const std::vector<uint8_t> bytes = Sysex(c.size);
    Obj r = Request(dest, bytes);
    Call(r, "Send");
    ASSERT_EQ(Int(r, "Lasterror"), 0);
    ASSERT_TRUE(AwaitCompletes(1));
    EXPECT_TRUE(IsComplete(r));
    EXPECT_EQ(Int(r, "BytesToSend"), 0);
    EXPECT_EQ(Int(r, "Lasterror"), 0);
    EXPECT_EQ(r.RefCount(), 1);  // the send's lock is given back
    const std::vector<uint8_t> device = DeviceOutput(setup.loopbackDestination);
    if (c.where == Device || c.where == ThroughLoopback) {
      EXPECT_EQ(device, bytes);
    }
    if (c.where == Virtual || c.where == ThroughLoopback) {
      EXPECT_EQ(sink.Bytes(), bytes);
    }
    ClosePlatformObjects();  // the sink dies with this case
    client_.reset();
  }
}

// Length 0 sends the whole block, a Length within it that many bytes; the platform receives the
// request filled in, with the complete flag clear.
TEST_F(SysexTest, LengthChoosesTheByteCount) {
  const MIDIEndpointRef device = pf::Default().loopbackDestination;
  const std::vector<uint8_t> six = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
  struct Case {
    long long length;
    size_t sent;
  };
  const Case cases[] = {{0, 6}, {2, 2}, {6, 6}, {1LL << 32, 6}, {(1LL << 32) + 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    completes_ = 0;
    Obj block = H().MakeMemoryBlock(six);
    Obj r = Request(Wrap("MidiEndpointVKT", device), block, c.length);
    H().Set(r, "IsComplete", Value(true));  // a stale flag from earlier use is cleared
    // The record as the platform finds it, before it sends anything.
    pf::HoldSysex();
    Call(r, "Send");
    ASSERT_EQ(Int(r, "Lasterror"), 0);
    ASSERT_TRUE(pf::WaitSysexHeld());
    const uint8_t* storage;
    memcpy(&storage, block.Data("MemoryBlock"), sizeof storage);
    EXPECT_EQ(DataField<uint32_t>(r, kReqDestination), device);
    EXPECT_EQ(DataField<const uint8_t*>(r, kReqData), storage);
    EXPECT_EQ(DataField<uint32_t>(r, kReqBytesToSend), c.sent);
    EXPECT_EQ(DataByte(r, kReqComplete), 0);
    EXPECT_NE(DataField<void*>(r, kReqCompletionProc), nullptr);
    EXPECT_EQ(DataField<void*>(r, kReqCompletionRefCon), r.get());
    pf::ReleaseSysex();
    ASSERT_TRUE(AwaitCompletes(1));
    EXPECT_EQ(DeviceOutput(device), std::vector<uint8_t>(six.begin(), six.begin() + c.sent));
  }
}

// An empty block is a request for no bytes: nothing arrives, and it completes like any other.
TEST_F(SysexTest, AnEmptyBlockCompletesWithNothingSent) {
  const MIDIEndpointRef device = pf::Default().loopbackDestination;
  Obj r = Request(Wrap("MidiEndpointVKT", device), std::vector<uint8_t>{});
  Call(r, "Send");
  ASSERT_EQ(Int(r, "Lasterror"), 0);
  ASSERT_TRUE(AwaitCompletes(1));
  EXPECT_TRUE(IsComplete(r));
  EXPECT_EQ(Int(r, "BytesToSend"), 0);
  EXPECT_EQ(pf::OutputCount(device), 0u);
  EXPECT_EQ(r.RefCount(), 1);
}

// With Debugging on, Send traces its start, the instance and its end, and the completion the
// handler it found.
TEST_F(SysexTest, TraceLines) {
  Obj r = Request(Wrap("MidiEndpointVKT", pf::Default().loopbackDestination), Sysex(8));
  bool completed = false;
  const std::vector<std::string> lines = trace::Traced(H(), [&] {
    Call(r, "Send");
    completed = AwaitCompletes(1);
  });
  ASSERT_TRUE(completed);
  EXPECT_TRUE(trace::LinesMatch(
      lines,
      {"VKT Debug: MIDISysexSendRequestVKT.rbMIDISendSysex start", "VKT Debug: instance *",
       "VKT Debug: MIDISysexSendRequestVKT.rbMIDISendSysex end", "VKT Debug: Event Complete *"}));
}

// What the script may do while the platform is still reading the block and owns the record. The
// platform never reads a released block or a rewritten record (AddressSanitizer would see the
// first), exactly one Complete follows, and everything held for the send is given back after it.
TEST_F(SysexTest, ScriptActionsWhileASendIsInFlight) {
  enum Action { CloseIt, NewData, SendAgain, AssignBytesToSend, DropRequest, Stop, DropDest };
  enum Arrives { Everything, FirstChunk };
  struct Case {
    const char* what;
    Action action;
    int64_t lasterror;  // after the action
    Arrives arrives;
    int64_t freedAfterComplete;  // host objects that only the send kept alive
  };
  const Case cases[] = {
      {"Close", CloseIt, 0, Everything, 1},
      {"a new Data block, the old one dropped", NewData, 0, Everything, 1},
      {"a second Send is refused", SendAgain, kMIDINotPermitted, Everything, 0},
      {"BytesToSend assigned", AssignBytesToSend, 0, Everything, 0},
      {"the script drops the request", DropRequest, 0, Everything, 2},
      {"IsComplete set: the platform stops", Stop, 0, FirstChunk, 0},
      {"the destination disposed", DropDest, 0, FirstChunk, 0},
  };
  const std::vector<uint8_t> bytes = Sysex(3 * kChunk + 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    completes_ = 0;
    PacketSink sink;
    Obj dest = VirtualDestination(&sink);
    const MIDIEndpointRef destRef = HandleOf(dest);
    Obj block = H().MakeMemoryBlock(bytes);
    Obj r = Request(dest, block);
    SendAndHoldAfterFirstChunk(r);
    const uint32_t left = static_cast<uint32_t>(bytes.size() - kChunk);
    EXPECT_EQ(Int(r, "BytesToSend"), left);
    EXPECT_FALSE(IsComplete(r));
    // The platform reads on in the block itself (its storage address is the block's first word).
    const uint8_t* storage;
    memcpy(&storage, block.Data("MemoryBlock"), sizeof storage);
    EXPECT_EQ(DataField<const uint8_t*>(r, kReqData), storage + kChunk);

    switch (c.action) {
      case CloseIt:
        Call(r, "Close");
        EXPECT_TRUE(Get(r, "Destination").IsNil());
        EXPECT_TRUE(Get(r, "Data").IsNil());
        break;
      case NewData:
        EXPECT_FALSE(H().Set(r, "Data", Value(H().MakeMemoryBlock({0xF0, 0x00, 0xF7}))).exception);
        break;
      case SendAgain:
        Call(r, "Send");
        break;
      case AssignBytesToSend:
        EXPECT_FALSE(H().Set(r, "BytesToSend", Value(1LL << 20)).exception);
        EXPECT_EQ(Int(r, "BytesToSend"), left);
        break;
      case DropRequest:
        break;  // below, after the record was looked at
      case Stop:
        EXPECT_FALSE(H().Set(r, "IsComplete", Value(true)).exception);
        // Asked to stop is not stopped: the platform still holds the record and the block.
        EXPECT_FALSE(IsComplete(r));
        break;
      case DropDest:
        EXPECT_EQ(MIDIEndpointDispose(destRef), 0);
        break;
    }
    EXPECT_EQ(Int(r, "Lasterror"), c.lasterror);
    // The record is still the one the platform was given.
    EXPECT_EQ(DataField<uint32_t>(r, kReqDestination), destRef);
    EXPECT_EQ(DataField<const uint8_t*>(r, kReqData), storage + kChunk);
    EXPECT_EQ(DataField<void*>(r, kReqCompletionRefCon), r.get());
    EXPECT_NE(DataField<void*>(r, kReqCompletionProc), nullptr);
    EXPECT_EQ(DataField<uint32_t>(r, kReqBytesToSend), left);
    EXPECT_EQ(Int(r, "BytesToSend"), left);

    // The script lets go; what the send holds stays alive.
    const int64_t liveBefore = H().LiveObjects();
    block.reset();
    if (c.action == DropRequest) r.reset();
    EXPECT_EQ(H().LiveObjects(), liveBefore);
    Pump();
    EXPECT_EQ(completes_, 0);

    pf::ReleaseSysex();
    ASSERT_TRUE(AwaitCompletes(1));
    // Everything held for the send went after its Complete, not before.
    EXPECT_EQ(liveAtComplete_, liveBefore);
    EXPECT_EQ(H().LiveObjects(), liveBefore - c.freedAfterComplete);
    const std::vector<uint8_t> expected =
        c.arrives == Everything ? bytes
                                : std::vector<uint8_t>(bytes.begin(), bytes.begin() + kChunk);
    EXPECT_EQ(sink.Bytes(), expected);
    if (r) {
      EXPECT_TRUE(IsComplete(r));
      EXPECT_EQ(Int(r, "Lasterror"), c.lasterror);
      EXPECT_EQ(r.RefCount(), 1);
    }
    EXPECT_EQ(dest.RefCount(), c.action == CloseIt || c.action == DropRequest ? 1 : 2);
    ClosePlatformObjects();
    client_.reset();
  }
}

// The send is over when the platform has ended it, whether or not its Complete event was pumped
// yet, and also when the platform cuts it short (MIDI restarted, the process's last client
// closed) while it stalls at the gate. Then the request sends again at once; each accepted Send
// gets its one Complete, and what a send held is given back after that event.
TEST_F(SysexTest, ARequestSendsAgainOnceThePlatformHasEndedItsSend) {
  const MIDIEndpointRef device = pf::Default().loopbackDestination;
  enum End { PollIsComplete, PlatformIdle, CloseClient, Restart };
  struct Case {
    const char* what;
    End end;
    bool dropped;  // the script let go of the request and its block right after Send
  };
  const Case cases[] = {
      {"IsComplete polled True, then Send before pumping", PollIsComplete, false},
      {"the platform done and its completion returned, then Send before pumping", PlatformIdle,
       false},
      {"the client closed mid-send", CloseClient, false},
      {"MIDI restarted mid-send", Restart, false},
      {"the client closed mid-send, the request already dropped", CloseClient, true},
  };
  const std::vector<uint8_t> bytes = Sysex(3 * kChunk + 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    completes_ = 0;
    client_ = Client("sysex test");
    Obj dest = Wrap("MidiEndpointVKT", device);
    Obj block = H().MakeMemoryBlock(bytes);
    Obj r = Request(dest, block);
    const bool midSend = c.end == CloseClient || c.end == Restart;
    if (midSend) {
      SendAndHoldAfterFirstChunk(r);  // the gate stays held: only the cut can end the send
    } else {
      Call(r, "Send");
      ASSERT_EQ(Int(r, "Lasterror"), 0);
    }
    const int64_t liveBefore = H().LiveObjects();
    if (c.dropped) {
      block.reset();
      r.reset();
    }

    // No event is pumped from here to the second Send.
    switch (c.end) {
      case PollIsComplete: {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!IsComplete(r) && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        ASSERT_TRUE(IsComplete(r));
        break;
      }
      case PlatformIdle:
        ASSERT_TRUE(pf::WaitSysexIdle());
        break;
      case CloseClient:
        Call(client_, "Close");
        ASSERT_EQ(Lasterror(client_), 0);
        ASSERT_TRUE(pf::WaitSysexIdle(2000)) << "the send outlived the last client";
        break;
      case Restart:
        ASSERT_EQ(H().CallShared("MidiClientVKT", "Restart").value.i, 0);
        ASSERT_TRUE(pf::WaitSysexIdle(2000)) << "the send outlived the restart";
        break;
    }
    EXPECT_EQ(completes_, 0);
    const std::vector<uint8_t> firstChunk(bytes.begin(), bytes.begin() + kChunk);
    std::vector<uint8_t> expected = midSend ? firstChunk : bytes;

    if (c.dropped) {
      // Nothing to send again: everything the send held goes with its Complete.
      EXPECT_EQ(H().LiveObjects(), liveBefore);
      ASSERT_TRUE(AwaitCompletes(1));
      EXPECT_EQ(H().LiveObjects(), liveBefore - 2);
      EXPECT_EQ(dest.RefCount(), 1);
    } else {
      EXPECT_TRUE(IsComplete(r));
      EXPECT_EQ(Int(r, "BytesToSend"), midSend ? bytes.size() - kChunk : 0);
      pf::ReleaseSysex();
      Call(r, "Send");
      EXPECT_EQ(Int(r, "Lasterror"), 0) << "refused while the first Complete was still queued";
      ASSERT_TRUE(AwaitCompletes(2));
      expected.insert(expected.end(), bytes.begin(), bytes.end());
      EXPECT_TRUE(IsComplete(r));
      EXPECT_EQ(r.RefCount(), 1);  // both sends gave back their locks
      EXPECT_EQ(block.RefCount(), 2);
      EXPECT_EQ(dest.RefCount(), 2);
      EXPECT_EQ(H().LiveObjects(), liveBefore);
    }
    pf::ReleaseSysex();
    EXPECT_EQ(DeviceOutput(device), expected);
    ClosePlatformObjects();
    client_.reset();
  }
}

// The Complete handler may send its request again; each send completes once.
TEST_F(SysexTest, ACompleteHandlerMaySendAgain) {
  PacketSink sink;
  Obj dest = VirtualDestination(&sink);
  const std::vector<uint8_t> bytes = Sysex(2 * kChunk);
  Obj r = Request(dest, bytes);
  int resent = 0;
  H().SetHandler(r, "Complete", [&](const Obj& self, const std::vector<Value>&) {
    ++completes_;
    if (resent++ == 0) {
      Call(self, "Send");
      EXPECT_EQ(Int(self, "Lasterror"), 0);
    }
  });
  Call(r, "Send");
  ASSERT_EQ(Int(r, "Lasterror"), 0);
  ASSERT_TRUE(AwaitCompletes(2));
  std::vector<uint8_t> twice = bytes;
  twice.insert(twice.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(sink.Bytes(), twice);
  EXPECT_EQ(r.RefCount(), 1);
}

}  // namespace
}  // namespace midi_test
