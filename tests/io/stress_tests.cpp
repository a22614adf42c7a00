// Input and output under load. Platform threads feed virtual sources and virtual destinations
// without pause while the script creates, connects, closes and drops input ports, creates,
// closes and drops virtual destinations, feeds a source of its own and sends system-exclusive
// requests, and switches the hidden Debugging property on and off. Every packet carries its stream
// and a sequence number, so the test can tell what was lost, doubled, reordered or delivered to
// the wrong object.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "midi/midi_test.h"
#include "pf/dispatch.h"

namespace midi_test {
namespace {

// Sanitizers make every step many times slower: the same run with fewer lists.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define STRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define STRESS_SANITIZED 1
#endif
#endif
#ifdef STRESS_SANITIZED
constexpr uint32_t kListsPerFeeder = 1200;
constexpr int kMinSteps = 600;  // script actions, at least
#else
constexpr uint32_t kListsPerFeeder = 6000;
constexpr int kMinSteps = 3000;
#endif

constexpr int kFedSources = 3;              // fed by platform threads
constexpr int kScriptSource = kFedSources;  // fed by the script with Received
constexpr int kSources = kFedSources + 1;
constexpr int kFirstDestinationStream = 100;  // stream numbers of destinations count on from here
constexpr size_t kMaxQueued = 512;            // feeders wait while the main queue holds more units
constexpr size_t kUnitsPerStep = 32;          // main-queue units run between two script actions
// Requests sent and not yet complete, at most (each live object with a handler takes one of the
// host's few hundred handler slots).
constexpr size_t kMaxSysexInFlight = 16;

// One record of a stream: three channel messages, 9 bytes, with the stream (14 bits) and the
// sequence number (21 bits). No note-on: one of velocity 0 (a stream number that is a multiple
// of 128) would arrive as a note-off of velocity 64.
constexpr size_t kRecordBytes = 9;
std::vector<uint8_t> Encode(uint32_t stream, uint32_t seq) {
  return {0xA1, static_cast<uint8_t>((stream >> 7) & 0x7F), static_cast<uint8_t>(stream & 0x7F),
          0xA0, static_cast<uint8_t>((seq >> 14) & 0x7F),   static_cast<uint8_t>((seq >> 7) & 0x7F),
          0xB0, static_cast<uint8_t>(seq & 0x7F),           0x00};
}

struct Record {
  uint32_t stream, seq;
};

// The records in one packet's bytes (the platform may join packets of one time stamp). Bytes
// that are not records (system-exclusive data) are skipped.
void Decode(const uint8_t* data, size_t length, std::vector<Record>* out) {
  if (length == 0 || length % kRecordBytes != 0 || data[0] != 0xA1) return;
  for (size_t at = 0; at < length; at += kRecordBytes) {
    const uint8_t* r = data + at;
    out->push_back({static_cast<uint32_t>(r[1]) << 7 | r[2],
                    static_cast<uint32_t>(r[4]) << 14 | static_cast<uint32_t>(r[5]) << 7 | r[7]});
  }
}

// Walked by the platform's MIDIPacketNext and read byte by byte: packets after the first need not
// be aligned on Intel.
void DecodePlatformList(const MIDIPacketList* list, std::vector<Record>* out) {
  UInt32 count;
  memcpy(&count, reinterpret_cast<const uint8_t*>(list) + offsetof(MIDIPacketList, numPackets),
         sizeof count);
  const MIDIPacket* p = &list->packet[0];
  for (UInt32 i = 0; i < count; ++i, p = MIDIPacketNext(p)) {
    const auto* at = reinterpret_cast<const uint8_t*>(p);
    UInt16 length;
    memcpy(&length, at + offsetof(MIDIPacket, length), sizeof length);
    Decode(at + offsetof(MIDIPacket, data), length, out);
  }
}

// A platform list of count records of one stream, from seq on.
struct PlatformList {
  alignas(8) Byte buffer[256];
  MIDIPacketList* list() { return reinterpret_cast<MIDIPacketList*>(buffer); }
  void Fill(uint32_t stream, uint32_t seq, uint32_t count) {
    MIDIPacket* p = MIDIPacketListInit(list());
    for (uint32_t k = 0; k < count; ++k) {
      const std::vector<uint8_t> bytes = Encode(stream, seq + k);
      p = MIDIPacketListAdd(list(), sizeof buffer, p, 0, bytes.size(), bytes.data());
    }
  }
};

// What one input port saw: on the receive thread through its native callback, on the main thread
// through Read. Per source, in arrival order.
struct PortRecord {
  Obj port;
  Obj tag;  // the native callback's reference object
  std::vector<int> sources;
  bool closed = false, dropped = false;
  bool pumpedAfterClose = false;  // every unit queued before Close has run since
  bool exact = false;             // closed, and those units ran while the port still existed
  std::atomic<bool> callbacksOver{false};  // set once Close or the destructor returned
  std::atomic<int> lateCallbacks{0};       // callbacks after that: must stay 0
  std::mutex mu;                           // guards seen
  std::vector<uint32_t> seen[kSources];
  std::vector<uint32_t> read[kSources];  // main thread only
  // A list the platform was already handing over as its connection ended comes with a nil
  // endpoint (the port no longer keeps the source object then): allowed only for a source this
  // port disconnected, or once the port is closed. Main thread only.
  bool ended[kSources] = {};
  int wrongEndpoint = 0;
};

struct DestinationRecord {
  Obj endpoint;
  uint32_t stream = 0;
  MIDIEndpointRef ref = 0;
  uint32_t sent = 0;     // records the feeder sent (guarded by the feeder registry's mutex)
  bool drained = false;  // closed at a quiet moment: everything sent was queued before Close
  bool pumpedAfterClose = false;  // every unit queued before that Close has run since
  bool exact = true;              // drained, and those units ran while the endpoint still existed
  bool dropped = false;
  std::vector<uint32_t> read;  // main thread only
  int wrongStream = 0;
};

// Native callbacks find their port by the reference object.
std::mutex gTagsMu;
std::unordered_map<const void*, PortRecord*> gTags;

void NativeCallback(void* reference, const MIDIPacketList* list) {
  PortRecord* rec = nullptr;
  {
    std::lock_guard<std::mutex> lock(gTagsMu);
    auto it = gTags.find(reference);
    if (it != gTags.end()) rec = it->second;
  }
  if (!rec) return;
  if (rec->callbacksOver.load()) ++rec->lateCallbacks;
  std::vector<Record> records;
  DecodePlatformList(list, &records);
  std::lock_guard<std::mutex> lock(rec->mu);
  for (const Record& r : records) {
    if (r.stream < kSources) rec->seen[r.stream].push_back(r.seq);
  }
}

// The platform threads: one per fed source, one for the virtual destinations. They pause on
// request, so the script can make a quiet moment in which everything sent has been received.
struct Feeders {
  std::mutex mu;
  std::condition_variable cv;
  bool pause = false, stop = false;
  int running = 0, paused = 0;
  // Destinations the destination feeder may send to (guarded by mu).
  std::vector<DestinationRecord*> destinations;

  // Waits for its turn: false when the feeder is to stop.
  bool Turn(std::unique_lock<std::mutex>& lock) {
    for (;;) {
      if (stop) return false;
      if (pause) {
        ++paused;
        cv.notify_all();
        cv.wait(lock, [&] { return !pause || stop; });
        --paused;
        continue;
      }
      if (pf::PendingMainQueue() <= kMaxQueued) return true;
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
  }
  void Done() {
    std::lock_guard<std::mutex> lock(mu);
    --running;
    cv.notify_all();
  }
  // True when every feeder that still runs has paused.
  bool Quiesce() {
    std::unique_lock<std::mutex> lock(mu);
    pause = true;
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return paused == running; });
  }
  void Resume() {
    std::lock_guard<std::mutex> lock(mu);
    pause = false;
    cv.notify_all();
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mu);
    stop = true;
    cv.notify_all();
  }
};

class StressTest : public MidiTest {
 protected:
  void SetUp() override {
    MidiTest::SetUp();
    // The trace lines of the stretches with Debugging on are kept from standard error.
    pf::CaptureLog(true);
  }
  void TearDown() override {
    if (host_) SetDebugging(false);
    pf::CaptureLog(false);
    pf::TakeLog();
    {
      std::lock_guard<std::mutex> lock(gTagsMu);
      gTags.clear();
    }
    MidiTest::TearDown();
  }

  void SetDebugging(bool on) { H().SetShared("MidiThruConnectionVKT", "Debugging", Value(on)); }

  // The records in a MidiPacketListVKT, read as a script reads them.
  std::vector<Record> Records(const Obj& list) {
    std::vector<Record> out;
    if (!list) return out;
    const int64_t count = Get(list, "Count").i;
    for (int64_t i = 0; i < count; ++i) {
      Obj packet = Call(list, "Item", {Value(static_cast<long long>(i))}).o;
      if (!packet) continue;
      Value data = Get(packet, "DataString");
      const std::string bytes = Text(data);
      Decode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &out);
    }
    return out;
  }

  // A MidiPacketListVKT of count records of one stream, one packet each.
  Obj ScriptList(uint32_t stream, uint32_t seq, uint32_t count) {
    std::vector<Obj> packets;
    for (uint32_t k = 0; k < count; ++k) {
      const std::vector<uint8_t> bytes = Encode(stream, seq + k);
      Obj p = Make("MidiPacketVKT");
      H().Set(p, "DataString",
              Value(H().MakeString(std::string(bytes.begin(), bytes.end()), kRawBytes)));
      packets.push_back(p);
    }
    Obj list = Make("MidiPacketListVKT");
    EXPECT_TRUE(Call(list, "FillList", {Value(H().MakeObjectArray(packets))}).b);
    return list;
  }

  static constexpr uint32_t kRawBytes = 0xFFFF;  // a string of bytes in no text encoding
};

template <class Records>
size_t SysexInFlight(const Records& sysex) {
  size_t n = 0;
  for (const auto& x : sysex) n += x->completes == 0 ? 1 : 0;
  return n;
}

// Sequence numbers of one stream arrive one after the other, none twice, none left out.
::testing::AssertionResult Consecutive(const std::vector<uint32_t>& seqs) {
  for (size_t i = 1; i < seqs.size(); ++i) {
    if (seqs[i] != seqs[i - 1] + 1)
      return ::testing::AssertionFailure()
             << "at " << i << ": " << seqs[i - 1] << " then " << seqs[i];
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Prefix(const std::vector<uint32_t>& part,
                                  const std::vector<uint32_t>& whole) {
  if (part.size() > whole.size())
    return ::testing::AssertionFailure() << part.size() << " delivered of " << whole.size();
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] != whole[i])
      return ::testing::AssertionFailure()
             << "at " << i << ": " << part[i] << " delivered, " << whole[i] << " received";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(StressTest, PortsDestinationsAndSysexComeAndGoWhileMidiFlows) {
  std::mt19937 rng(20261222);
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };

  Obj client = Client("stress");
  Obj sources[kSources];
  MIDIEndpointRef sourceRefs[kSources];
  for (int s = 0; s < kSources; ++s) {
    sources[s] =
        Call(client, "CreateSource", {Value(Str(("source " + std::to_string(s)).c_str()))}).o;
    ASSERT_TRUE(sources[s]);
    sourceRefs[s] = HandleOf(sources[s]);
  }
  // The destination feeder's own client and output port, outside the plugin.
  MIDIClientRef feederClient = 0;
  MIDIPortRef feederPort = 0;
  {
    CFStringRef name = CFStringCreateWithCString(nullptr, "feeder", kCFStringEncodingUTF8);
    ASSERT_EQ(MIDIClientCreate(name, nullptr, nullptr, &feederClient), 0);
    ASSERT_EQ(MIDIOutputPortCreate(feederClient, name, &feederPort), 0);
    CFRelease(name);
  }

  // Handlers share the records, so a handler that runs late (after a failed check ended the
  // test early) still finds its record.
  std::vector<std::shared_ptr<PortRecord>> ports;
  std::vector<std::shared_ptr<DestinationRecord>> destinations;
  struct SysexRecord {
    Obj request;
    int completes = 0;
  };
  std::vector<std::shared_ptr<SysexRecord>> sysex;
  uint32_t scriptSeq = 0;
  uint32_t nextStream = kFirstDestinationStream;
  // The read procedures test the switch on the receive thread while the script flips it here.
  bool debugging = false;
  size_t receiveThreadTraces = 0;
  const Obj loopback = Wrap("MidiEndpointVKT", pf::Default().loopbackDestination);

  Feeders feeders;
  std::vector<std::thread> threads;
  feeders.running = kFedSources + 1;
  for (int s = 0; s < kFedSources; ++s) {
    threads.emplace_back([&, s] {
      PlatformList pl;
      uint32_t seq = 0;
      for (uint32_t i = 0; i < kListsPerFeeder; ++i) {
        {
          std::unique_lock<std::mutex> lock(feeders.mu);
          if (!feeders.Turn(lock)) break;
        }
        const uint32_t count = 1 + i % 3;
        pl.Fill(static_cast<uint32_t>(s), seq, count);
        EXPECT_EQ(MIDIReceived(sourceRefs[s], pl.list()), 0);
        seq += count;
      }
      feeders.Done();
    });
  }
  threads.emplace_back([&] {
    PlatformList pl;
    size_t next = 0;
    std::unique_lock<std::mutex> lock(feeders.mu);
    while (feeders.Turn(lock)) {
      if (feeders.destinations.empty()) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
        continue;
      }
      // Sent under the lock: once the script has taken a destination out of the list, nothing
      // more goes to it.
      DestinationRecord* d = feeders.destinations[next++ % feeders.destinations.size()];
      const uint32_t count = 1 + next % 2;
      pl.Fill(d->stream, d->sent, count);
      if (MIDISend(feederPort, d->ref, pl.list()) == 0) d->sent += count;
    }
    lock.unlock();
    feeders.Done();
  });

  // However the test ends, the feeders stop first. A check that ends the test early leaves
  // ports, destinations and requests behind: the platform lets go of them all, so no platform
  // thread reaches them once the host has gone.
  struct EndGuard {
    Feeders& feeders;
    std::vector<std::thread>& threads;
    bool finished = false;
    ~EndGuard() {
      feeders.Stop();
      for (std::thread& t : threads)
        if (t.joinable()) t.join();
      if (!finished) pf::ResetMidi();
    }
  } endGuard{feeders, threads};

  auto livePorts = [&] {
    std::vector<PortRecord*> live;
    for (auto& p : ports)
      if (!p->closed && !p->dropped) live.push_back(p.get());
    return live;
  };
  auto liveDestinations = [&] {
    std::vector<DestinationRecord*> live;
    for (auto& d : destinations)
      if (!d->drained && !d->dropped && d->endpoint) live.push_back(d.get());
    return live;
  };
  auto closePort = [&](PortRecord* p) {
    Call(p->port, "Close");
    EXPECT_EQ(Lasterror(p->port), 0);
    p->callbacksOver = true;
    p->closed = true;
    // Runs after every unit that was queued before Close.
    dispatch_async_f(dispatch_get_main_queue(), p,
                     [](void* rec) { static_cast<PortRecord*>(rec)->pumpedAfterClose = true; });
  };
  auto dropPort = [&](PortRecord* p) {
    p->exact = p->closed && p->pumpedAfterClose;
    p->port.reset();
    p->callbacksOver = true;
    p->dropped = true;
  };
  auto unlist = [&](DestinationRecord* d) {
    std::lock_guard<std::mutex> lock(feeders.mu);
    auto& v = feeders.destinations;
    for (size_t i = 0; i < v.size(); ++i) {
      if (v[i] == d) {
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
  };
  // Closes a destination that the feeder no longer sends to once its input has passed the read
  // procedure: all of it is queued for the main thread and must still arrive.
  auto drain = [&](DestinationRecord* d) {
    Call(d->endpoint, "Close");
    EXPECT_EQ(Lasterror(d->endpoint), 0);
    d->drained = true;
    dispatch_async_f(dispatch_get_main_queue(), d, [](void* rec) {
      static_cast<DestinationRecord*>(rec)->pumpedAfterClose = true;
    });
  };
  // Everything the feeders sent so far has passed the read procedures (and so is queued for the
  // main thread, or dropped with a port or destination that went); the feeders wait meanwhile.
  auto quietly = [&](const std::function<void()>& fn) {
    ASSERT_TRUE(feeders.Quiesce());
    ASSERT_TRUE(pf::WaitMidiIdle(30000));
    fn();
    feeders.Resume();
  };

  auto feedersRunning = [&] {
    std::lock_guard<std::mutex> lock(feeders.mu);
    return feeders.running > 1;  // the destination feeder runs until stopped
  };

  for (int step = 0; step < kMinSteps || feedersRunning(); ++step) {
    const int action = static_cast<int>(rng() % 100);
    if (action < 12 && livePorts().size() < 6) {
      auto rec = std::make_shared<PortRecord>();
      PortRecord* p = rec.get();
      ports.push_back(rec);
      p->port = Make("MidiPortVKT");
      p->tag = H().MakeMemoryBlock({0});
      {
        std::lock_guard<std::mutex> lock(gTagsMu);
        gTags[p->tag.get()] = p;
      }
      Call(client, "CreateInputPort", {Value(Str("stress port")), Value(p->port)});
      ASSERT_EQ(Lasterror(client), 0);
      Call(p->port, "SetCallback",
           {Value(static_cast<long long>(reinterpret_cast<intptr_t>(&NativeCallback))),
            Value(p->tag)});
      std::array<const void*, kSources> sourceObjects;
      for (int s = 0; s < kSources; ++s) sourceObjects[s] = sources[s].get();
      H().SetHandler(p->port, "Read",
                     [this, rec, sourceObjects](const Obj&, const std::vector<Value>& args) {
                       for (const Record& r : Records(args[1].o)) {
                         if (r.stream >= kSources) continue;
                         const void* endpoint = args[0].o.get();
                         const bool mayBeNil = rec->ended[r.stream] || rec->closed;
                         if (endpoint ? endpoint != sourceObjects[r.stream] : !mayBeNil)
                           ++rec->wrongEndpoint;
                         rec->read[r.stream].push_back(r.seq);
                       }
                     });
      for (int s = 0; s < kSources; ++s) {
        if (p->sources.empty() ? s == kSources - 1 || chance(50) : chance(40)) {
          Call(p->port, "ConnectSource", {Value(sources[s])});
          EXPECT_EQ(Lasterror(p->port), 0);
          p->sources.push_back(s);
        }
      }
    } else if (action < 20 && !livePorts().empty()) {
      std::vector<PortRecord*> live = livePorts();
      PortRecord* p = live[rng() % live.size()];
      const int what = static_cast<int>(rng() % 3);
      if (what == 0) {
        closePort(p);
      } else if (what == 1) {
        dropPort(p);
      } else if (p->sources.size() > 1) {
        // One source fewer; its lists already queued still arrive, later ones do not (it is not
        // connected again, so its sequence has no gap).
        const size_t k = rng() % p->sources.size();
        Call(p->port, "DisconnectSource", {Value(sources[p->sources[k]])});
        EXPECT_EQ(Lasterror(p->port), 0);
        p->ended[p->sources[k]] = true;
        p->sources.erase(p->sources.begin() + static_cast<std::ptrdiff_t>(k));
      }
    } else if (action < 24) {
      // Ports closed earlier go now; whether their queued units ran first decides what they
      // must have delivered.
      // Closed destinations go too (each live object with a handler takes a host handler slot).
      for (auto& p : ports) {
        if (p->closed && !p->dropped && chance(30)) dropPort(p.get());
      }
      for (auto& d : destinations) {
        if (d->endpoint && (d->drained || d->dropped) && chance(30)) {
          d->exact = d->pumpedAfterClose;
          d->endpoint.reset();
        }
      }
    } else if (action < 30 && liveDestinations().size() < 4) {
      auto rec = std::make_shared<DestinationRecord>();
      DestinationRecord* d = rec.get();
      destinations.push_back(rec);
      d->endpoint = Make("MidiEndpointVKT");
      d->stream = nextStream++;
      H().SetHandler(d->endpoint, "Read", [this, rec](const Obj&, const std::vector<Value>& args) {
        for (const Record& r : Records(args[1].o)) {
          if (r.stream != rec->stream) {
            ++rec->wrongStream;
            continue;
          }
          rec->read.push_back(r.seq);
        }
      });
      Call(client, "CreateDestination", {Value(Str("stress destination")), Value(d->endpoint)});
      ASSERT_EQ(Lasterror(client), 0);
      d->ref = HandleOf(d->endpoint);
      std::lock_guard<std::mutex> lock(feeders.mu);
      feeders.destinations.push_back(d);
    } else if (action < 36 && !liveDestinations().empty()) {
      std::vector<DestinationRecord*> live = liveDestinations();
      DestinationRecord* d = live[rng() % live.size()];
      unlist(d);
      if (chance(50)) {
        // Closed with its input still queued for the main thread: all of it must arrive.
        quietly([&] { drain(d); });
      } else if (chance(50)) {
        Call(d->endpoint, "Close");
        d->dropped = true;
      } else {
        d->endpoint.reset();
        d->dropped = true;
      }
    } else if (action < 48 && SysexInFlight(sysex) < kMaxSysexInFlight) {
      // A request to a virtual destination or the loopback device; the script keeps it, closes it
      // or drops it at once.
      std::vector<DestinationRecord*> live = liveDestinations();
      Obj to = live.empty() || chance(30) ? loopback : live[rng() % live.size()]->endpoint;
      auto rec = std::make_shared<SysexRecord>();
      SysexRecord* x = rec.get();
      Obj r = Make("MIDISysexSendRequestVKT");
      std::vector<uint8_t> bytes(24 + rng() % 200, 0x11);
      bytes.front() = 0xF0;
      bytes.back() = 0xF7;
      H().Set(r, "Destination", Value(to));
      H().Set(r, "Data", Value(H().MakeMemoryBlock(bytes)));
      H().SetHandler(r, "Complete",
                     [rec](const Obj&, const std::vector<Value>&) { ++rec->completes; });
      Call(r, "Send");
      ASSERT_EQ(Get(r, "Lasterror").i, 0);
      sysex.push_back(rec);
      const int fate = static_cast<int>(rng() % 3);
      if (fate == 1) Call(r, "Close");
      if (fate != 2) x->request = r;  // kept; fate 2: dropped now, alive until its Complete
    } else if (action < 60) {
      const uint32_t count = 1 + rng() % 2;
      Obj list = ScriptList(kScriptSource, scriptSeq, count);
      Call(sources[kScriptSource], "Received", {Value(list)});
      ASSERT_EQ(Lasterror(sources[kScriptSource]), 0);
      scriptSeq += count;
    } else if (action < 65) {
      debugging = !debugging;
      SetDebugging(debugging);
    }
    // A few units a step, so the script's changes fall between the deliveries.
    pf::RunMainQueue(kUnitsPerStep);
    for (const std::string& line : pf::TakeLog())
      if (line == "VKT Debug: myMIDIReadProcPort") ++receiveThreadTraces;
    for (auto& x : sysex) {
      if (x->request && x->completes > 0) x->request.reset();
    }
  }

  // The end: the feeders stop, everything still in the platform reaches the main thread, and the
  // ports and destinations still open are closed with all of it queued.
  SetDebugging(false);
  EXPECT_GT(receiveThreadTraces, 0u);  // the switch was on while lists passed the read procedure
  feeders.Stop();
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(pf::WaitMidiIdle(30000));
  std::vector<PortRecord*> openAtEnd = livePorts();
  for (PortRecord* p : openAtEnd) closePort(p);
  for (DestinationRecord* d : liveDestinations()) {
    unlist(d);
    drain(d);
  }
  ASSERT_TRUE(H().RunUntil(
      [&] {
        for (auto& x : sysex)
          if (x->completes == 0) return false;
        return true;
      },
      std::chrono::seconds(60)));
  ASSERT_TRUE(pf::WaitSysexIdle(30000));
  Pump();

  // Ports: the native callback saw each connected source's lists one after the other; Read
  // delivered exactly those when the port was closed (units queued before Close still run), a
  // first part of them when the port was dropped first.
  size_t delivered = 0;
  for (auto& p : ports) {
    SCOPED_TRACE("port " + std::to_string(&p - &ports[0]));
    EXPECT_EQ(p->lateCallbacks.load(), 0);
    EXPECT_EQ(p->wrongEndpoint, 0);
    const bool exact = p->dropped ? p->exact : p->closed;
    for (int s = 0; s < kSources; ++s) {
      SCOPED_TRACE("source " + std::to_string(s));
      std::lock_guard<std::mutex> lock(p->mu);
      EXPECT_TRUE(Consecutive(p->seen[s]));
      EXPECT_TRUE(Consecutive(p->read[s]));
      // Both follow the source from the same list on. Close switches the callback off before
      // the port goes, so Read may run on a little further than the callback.
      if (exact) {
        EXPECT_TRUE(Prefix(p->seen[s], p->read[s]));
      } else if (p->read[s].size() <= p->seen[s].size()) {
        EXPECT_TRUE(Prefix(p->read[s], p->seen[s]));
      } else {
        EXPECT_TRUE(Prefix(p->seen[s], p->read[s]));
      }
      delivered += p->read[s].size();
    }
  }
  // Ports open to the end heard every source they were connected to up to its last record.
  uint32_t fedRecords = 0;
  for (uint32_t i = 0; i < kListsPerFeeder; ++i) fedRecords += 1 + i % 3;
  for (PortRecord* p : openAtEnd) {
    for (int s : p->sources) {
      const uint32_t last = s == kScriptSource ? scriptSeq : fedRecords;
      if (last == 0 || p->read[s].empty()) continue;
      EXPECT_EQ(p->read[s].back(), last - 1) << "source " << s;
    }
  }
  // Destinations: their own stream only, from its start, one after the other; all of it when
  // closed at a quiet moment or at the end.
  for (auto& d : destinations) {
    SCOPED_TRACE("destination stream " + std::to_string(d->stream));
    EXPECT_EQ(d->wrongStream, 0);
    EXPECT_TRUE(Consecutive(d->read));
    if (!d->read.empty()) {
      EXPECT_EQ(d->read.front(), 0u);
    }
    if (d->drained && d->exact) {
      EXPECT_EQ(d->read.size(), d->sent);
    } else {
      EXPECT_LE(d->read.size(), d->sent);
    }
    delivered += d->read.size();
  }
  // Each request that was sent completed once.
  for (auto& x : sysex) EXPECT_EQ(x->completes, 1);
  EXPECT_GT(delivered, static_cast<size_t>(kListsPerFeeder));  // the run carried real traffic

  // Nothing of the plugin's is left on the platform once the client is closed.
  for (auto& p : ports) {
    p->port.reset();
    p->tag.reset();
  }
  for (auto& d : destinations) d->endpoint.reset();
  for (auto& x : sysex) x->request.reset();
  ports.clear();
  destinations.clear();
  sysex.clear();
  Call(client, "Close");
  for (Obj& s : sources) s.reset();
  EXPECT_EQ(MIDIClientDispose(feederClient), 0);
  Pump();
  EXPECT_EQ(pf::LiveClientObjects(), 0u);
  endGuard.finished = true;
}

}  // namespace
}  // namespace midi_test
