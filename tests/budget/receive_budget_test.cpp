// The receive thread's budget per packet list: the read procedure makes exactly two allocations
// (the hand-off record and the copy of the list) and calls no host function, however many
// packets the list holds, for an input port and a virtual destination alike. The read procedure
// is called as the platform calls it, on a thread that is not the main thread, once per list
// with the main queue drained in between (so the queue's own storage does not grow inside the
// count).
#include <mutex>
#include <thread>
#include <vector>

#include "budget/alloc_count.h"
#include "io/ports_fixture.h"
#include "midi_internal.h"  // the stand-in's record of a port or destination: its read procedure

namespace midi_test {
namespace {

struct InstalledRead {
  MIDIReadProc proc = nullptr;
  void* refCon = nullptr;
  void* connRefCon = nullptr;
};

// The read procedure the stand-in holds for a port's connection to source, or a destination's.
InstalledRead Installed(MIDIObjectRef owner, MIDIEndpointRef source) {
  auto& s = pf::midi::S();
  std::lock_guard<std::mutex> lock(s.mu);
  InstalledRead r;
  const pf::midi::Obj* o = pf::midi::Find(owner);
  if (!o) return r;
  r.proc = o->readProc;
  r.refCon = o->refCon;
  for (const auto& c : o->connections)
    if (c.first == source) r.connRefCon = c.second;
  return r;
}

struct Spent {
  int64_t allocations = 0;
  uint64_t hostCalls = 0;
};

// One call of the read procedure on a platform thread, and what it spent there.
Spent ReadOnce(const InstalledRead& read, const MIDIPacketList* list) {
  Spent spent;
  std::thread platform([&] {
    const int64_t a0 = AllocationsOnThisThread();
    const uint64_t h0 = host::EntryCallsOnThisThread();
    read.proc(list, read.refCon, read.connRefCon);
    spent.allocations = AllocationsOnThisThread() - a0;
    spent.hostCalls = host::EntryCallsOnThisThread() - h0;
  });
  platform.join();
  return spent;
}

// A platform list of n three-byte packets.
std::vector<UInt8> NoteList(size_t n) {
  std::vector<UInt8> buffer(4 + n * 16 + 16);
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer.data());
  MIDIPacket* p = MIDIPacketListInit(list);
  for (size_t i = 0; i < n; ++i) {
    const UInt8 note[3] = {0x90, static_cast<UInt8>(i & 0x7F), 0x40};
    p = MIDIPacketListAdd(list, buffer.size(), p, i, sizeof note, note);
  }
  return buffer;
}

class ReceiveBudgetTest : public PortsTest {};

TEST_F(ReceiveBudgetTest, TwoAllocationsAndNoHostCallPerListOnTheReceiveThread) {
  pf::DefaultSetup s = pf::Default();
  Obj c = Client();
  Obj port = InputPort(c);
  Obj source = Endpoint(c, s.loopbackSource);
  Call(port, "ConnectSource", {Value(source)});
  ASSERT_EQ(Lasterror(port), 0);
  Obj destination = Make("MidiEndpointVKT");
  Call(c, "CreateDestination", {Value(Str("budget")), Value(destination)});
  ASSERT_EQ(Lasterror(c), 0);
  ListenRead(port);
  ListenRead(destination);
  struct Path {
    const char* what;
    InstalledRead read;
  };
  const Path paths[] = {
      {"an input port's connection", Installed(HandleOf(port), s.loopbackSource)},
      {"a virtual destination", Installed(HandleOf(destination), 0)},
  };
  const bool counted = AllocationsOnThisThread() >= 0;
  for (const Path& path : paths) {
    ASSERT_NE(path.read.proc, nullptr) << path.what;
    for (size_t packets : {1, 16, 256}) {
      SCOPED_TRACE(testing::Message() << path.what << ", " << packets << " packets");
      const std::vector<UInt8> bytes = NoteList(packets);
      Pump();
      reads_.clear();
      const Spent spent =
          ReadOnce(path.read, reinterpret_cast<const MIDIPacketList*>(bytes.data()));
      if (counted) {
        EXPECT_EQ(spent.allocations, 2);
      }
      EXPECT_EQ(spent.hostCalls, 0u);
      // What it spent carried the list: the script hears it whole.
      Pump();
      ASSERT_EQ(reads_.size(), 1u);
      EXPECT_EQ(reads_[0].packets.size(), packets);
    }
  }
  if (!counted) GTEST_SKIP() << "allocations are not counted under the sanitizers";
}

}  // namespace
}  // namespace midi_test
