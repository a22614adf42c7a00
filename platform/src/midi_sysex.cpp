// System-exclusive output of the in-process MIDI system. MIDISendSysex hands a request to one
// worker thread, which sends the requests one after the other (so two dumps to one destination
// never interleave), each in chunks paced to a byte rate, and calls the request's completion
// procedure on that thread when the request has ended. The control API can hold the worker at a
// gate before each chunk, so tests can look at a request in flight.
//
// The platform documents two ends of a request, both with the completion: all bytes sent, or the
// client set complete to abort. It documents no accepted request that never completes, so a send
// the system itself cannot finish ends the same way (our choice): when MIDI I/O restarts
// (MIDIRestart), or when the process's last client is disposed (the platform warns that the MIDI
// server may then exit), every request accepted before is cut where it stands, complete set to 1,
// bytesToSend and data telling what was left, and its completion runs once. The gate does not hold
// a cut request back.
#include <chrono>
#include <cstring>

#include "midi_internal.h"
#include "pf/clock.h"

namespace pf {
namespace midi {
namespace {

// A request as the client handed it over; from then on the worker owns the record's progress.
struct Request {
  MIDISysexSendRequest* record;
  MIDIEndpointRef destination;
  const Byte* data;
  UInt32 bytesToSend;
  uint64_t cuts;  // Sysex::cuts when it was accepted; a later cut ends it
};

// Guarded by S().mu.
struct Sysex {
  std::condition_variable cv;      // to the worker: a request, the gate, the rate, a reset
  std::condition_variable doneCv;  // from the worker: at the gate, a request ended
  std::deque<Request> queue;
  MIDISysexSendRequest* current = nullptr;  // being sent; the worker may touch it
  bool inCompletion = false;                // the worker runs a completion procedure
  size_t inFlight = 0;                      // accepted, completion not returned yet
  bool held = false;
  size_t permits = 0;  // chunks that may pass the held gate
  bool atGate = false;
  UInt32 testRate = 0;      // SetSysexTestRate
  uint64_t generation = 0;  // a reset bumps it: the worker lets go of what it holds
  uint64_t cuts = 0;        // a restart or the last client's end bumps it: sends end, completed
  bool started = false;
  std::thread::id worker;
};

Sysex& X() {
  static Sysex* x = new Sysex();  // never destroyed, like the rest of the state
  return *x;
}

bool Busy(const MIDISysexSendRequest* r) {
  auto& x = X();
  if (x.current == r) return true;
  for (const Request& q : x.queue)
    if (q.record == r) return true;
  return false;
}

// The client may read data, bytesToSend and complete while the request is in flight, and may set
// complete to stop it: those fields are accessed atomically here.
void Publish(MIDISysexSendRequest* r, const Byte* data, UInt32 left) {
  __atomic_store_n(&r->data, data, __ATOMIC_RELEASE);
  __atomic_store_n(&r->bytesToSend, left, __ATOMIC_RELEASE);
}

bool StopAsked(MIDISysexSendRequest* r) {
  return __atomic_load_n(&r->complete, __ATOMIC_ACQUIRE) != 0;
}

// A destination paces sysex to its maxSysExSpeed (bytes per second), its own or else its
// entity's or device's, and to the header's default of 3125 where none of them has it. A value of
// 0 or less is no speed at all, so it counts as unset (our choice). The test rate only ever makes
// it faster.
UInt32 PaceLocked(const Obj* d) {
  UInt32 speed = kDefaultSysexByteRate;
  for (const Obj* o = d; o; o = Find(o->parent)) {
    auto it = o->props.find("maxSysExSpeed");
    if (it != o->props.end() && it->second.kind == PropertyValue::Integer && it->second.i > 0) {
      speed = static_cast<UInt32>(it->second.i);
      break;
    }
  }
  return std::max(speed, X().testRate);
}

void Worker() {
  auto& s = S();
  auto& x = X();
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    x.cv.wait(lock, [&] { return !x.queue.empty(); });
    Request req = x.queue.front();
    x.queue.pop_front();
    x.current = req.record;
    const uint64_t gen = x.generation;
    auto reset = [&] { return x.generation != gen; };
    auto cut = [&] { return x.cuts != req.cuts; };
    auto stop = [&] { return reset() || cut(); };
    const Byte* pos = req.data;
    UInt32 left = req.bytesToSend;
    uint64_t lastSeq = 0;
    bool cutShort = false;
    for (;;) {
      if (x.held) {
        x.atGate = true;
        x.doneCv.notify_all();
        x.cv.wait(lock, [&] { return stop() || !x.held || x.permits > 0; });
        x.atGate = false;
        if (stop()) break;
        if (x.held) --x.permits;
      }
      if (stop() || StopAsked(req.record) || left == 0) break;
      Obj* d = Find(req.destination);
      if (!d || !d->IsDestination()) {
        // The destination went away: the request ends with what is left unsent (our choice).
        cutShort = true;
        break;
      }
      const UInt32 n = std::min<UInt32>(left, kSysexChunkBytes);
      const MIDITimeStamp now = mach_absolute_time();
      std::vector<UInt8> list(offsetof(MIDIPacketList, packet) + offsetof(MIDIPacket, data) + n);
      const UInt32 one = 1;
      const UInt16 length = static_cast<UInt16>(n);
      UInt8* p = list.data() + offsetof(MIDIPacketList, packet);
      std::memcpy(list.data(), &one, sizeof one);
      std::memcpy(p + offsetof(MIDIPacket, timeStamp), &now, sizeof now);
      std::memcpy(p + offsetof(MIDIPacket, length), &length, sizeof length);
      std::memcpy(p + offsetof(MIDIPacket, data), pos, n);
      lastSeq = SendToDestinationLocked(d, std::move(list));
      pos += n;
      left -= n;
      Publish(req.record, pos, left);
      // Paced from the moment the chunk went out; a new test rate applies at once.
      const auto sentAt = std::chrono::steady_clock::now();
      for (;;) {
        Obj* at = Find(req.destination);
        const UInt32 rate = at ? PaceLocked(at) : kSysexUnpaced;
        if (stop() || rate == kSysexUnpaced) break;
        const auto due = sentAt + std::chrono::nanoseconds(static_cast<int64_t>(
                                      static_cast<uint64_t>(n) * 1'000'000'000ull / rate));
        if (std::chrono::steady_clock::now() >= due) break;
        x.cv.wait_until(lock, due);
      }
    }
    // Complete means out at the destination: the completion follows the delivery of the last
    // chunk. A cut request waits for nothing more.
    if (!stop() && lastSeq) WaitDeliveredLocked(lock, lastSeq, stop);
    x.current = nullptr;
    if (reset()) {
      x.doneCv.notify_all();
      continue;  // dropped by the reset, no completion
    }
    if (cut()) cutShort = true;
    if (left == 0 || cutShort)
      __atomic_store_n(&req.record->complete, Boolean(1), __ATOMIC_RELEASE);
    const MIDICompletionProc proc = req.record->completionProc;
    if (proc) {
      x.inCompletion = true;
      lock.unlock();
      proc(req.record);  // may free the record, or send it again
      lock.lock();
      x.inCompletion = false;
    }
    if (!reset()) --x.inFlight;
    x.doneCv.notify_all();
  }
}

}  // namespace

void StopSysexLocked(std::unique_lock<std::mutex>& lock) {
  auto& x = X();
  ++x.generation;
  x.queue.clear();
  x.held = false;
  x.permits = 0;
  x.testRate = 0;
  x.cv.notify_all();
  S().idleCv.notify_all();
  // A completion procedure that resets waits for nothing: the request is its own.
  if (x.started && std::this_thread::get_id() != x.worker)
    x.doneCv.wait(lock, [&] { return x.current == nullptr && !x.inCompletion; });
  x.queue.clear();  // whatever a completion procedure sent meanwhile
  x.inFlight = 0;
}

void CutSysexLocked() {
  auto& x = X();
  ++x.cuts;
  x.cv.notify_all();
  S().idleCv.notify_all();  // a worker waiting for its last chunk's delivery
}

}  // namespace midi
}  // namespace pf

using namespace pf::midi;

extern "C" {

// A refused request stays the client's: nothing is sent and its completion never runs. A null
// request or null data gets the generic parameter error (our choice; the platform documents
// none); the destination is checked as MIDISend checks it.
OSStatus MIDISendSysex(MIDISysexSendRequest* request) {
  if (!request) return kParamErr;
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* d = Find(request->destination);
  if (!d || d->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
  if (!d->IsDestination()) return kMIDIWrongEndpointType;
  if (!request->data) return kParamErr;
  // The same record twice at once would have two senders writing it and two completions (our
  // choice: refused).
  if (Busy(request)) return kMIDINotPermitted;
  auto& x = X();
  x.queue.push_back({request, request->destination, request->data, request->bytesToSend, x.cuts});
  ++x.inFlight;
  if (!x.started) {
    x.started = true;
    std::thread t(Worker);
    x.worker = t.get_id();
    t.detach();  // lives as long as the process; the state it uses is never destroyed
  }
  x.cv.notify_all();
  return kOk;
}

}  // extern "C"

namespace pf {

void HoldSysex() {
  std::lock_guard<std::mutex> lock(S().mu);
  auto& x = X();
  x.held = true;
  x.permits = 0;  // steps given while the gate was open do not carry over
}

void ReleaseSysex() {
  std::lock_guard<std::mutex> lock(S().mu);
  auto& x = X();
  x.held = false;
  x.permits = 0;
  x.cv.notify_all();
}

void StepSysex(size_t chunks) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto& x = X();
  x.permits += chunks;
  x.cv.notify_all();
}

bool WaitSysexHeld(int timeoutMs) {
  std::unique_lock<std::mutex> lock(S().mu);
  auto& x = X();
  return x.doneCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return x.held && x.atGate && x.permits == 0; });
}

void SetSysexTestRate(UInt32 bytesPerSecond) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto& x = X();
  x.testRate = bytesPerSecond;
  x.cv.notify_all();
}

UInt32 SysexTestRate() {
  std::lock_guard<std::mutex> lock(S().mu);
  return X().testRate;
}

UInt32 SysexPace(MIDIEndpointRef destination) {
  std::lock_guard<std::mutex> lock(S().mu);
  const Obj* d = Find(destination);
  return d && d->IsDestination() ? PaceLocked(d) : 0;
}

size_t SysexInFlight() {
  std::lock_guard<std::mutex> lock(S().mu);
  return X().inFlight;
}

bool WaitSysexIdle(int timeoutMs) {
  auto& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  auto& x = X();
  // Neither a completion procedure nor a read procedure can wait for the worker: it may be waiting
  // for them.
  const auto self = std::this_thread::get_id();
  if ((x.started && self == x.worker) || (s.threadStarted && self == s.recvThread)) return false;
  return x.doneCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return x.inFlight == 0; });
}

}  // namespace pf
