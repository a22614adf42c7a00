// Moving MIDI data in the in-process MIDI system: the receive thread that runs read procedures
// in order, sending to destinations (scheduled by time stamp), virtual sources, the loopback
// wiring of device endpoints, and hardware input and output for the control API.
//
// Jobs due now wait in one queue in sending order; jobs for later wait in a second one ordered by
// due time. Nothing on the delivery path sleeps or polls: the receive thread waits on a condition
// that every new job signals, or until the next job is due.
#include <chrono>
#include <cstring>

#include "midi_internal.h"
#include "pf/clock.h"

namespace pf {
namespace midi {

size_t PacketListSize(const MIDIPacketList* list) {
  const UInt8* base = reinterpret_cast<const UInt8*>(list);
  const MIDIPacket* p = &list->packet[0];
  const UInt8* end = reinterpret_cast<const UInt8*>(p);
  for (UInt32 i = 0; i < list->numPackets; ++i) {
    UInt16 length;
    std::memcpy(&length, reinterpret_cast<const UInt8*>(p) + offsetof(MIDIPacket, length),
                sizeof length);
    end = reinterpret_cast<const UInt8*>(p) + offsetof(MIDIPacket, data) + length;
    p = MIDIPacketNext(p);
  }
  return static_cast<size_t>(end - base);
}

std::vector<UInt8> CopyList(const MIDIPacketList* list) {
  const UInt8* b = reinterpret_cast<const UInt8*>(list);
  return std::vector<UInt8>(b, b + PacketListSize(list));
}

namespace {

// Packets after the first need not be aligned (on Intel): every field is reached bytewise.
template <class F>
void ForEachPacket(std::vector<UInt8>& list, F f) {
  UInt32 count;
  std::memcpy(&count, list.data(), sizeof count);
  auto* p = reinterpret_cast<MIDIPacket*>(list.data() + offsetof(MIDIPacketList, packet));
  for (UInt32 i = 0; i < count; ++i) {
    UInt8* at = reinterpret_cast<UInt8*>(p);
    UInt16 length;
    std::memcpy(&length, at + offsetof(MIDIPacket, length), sizeof length);
    f(at, length);
    p = MIDIPacketNext(p);
  }
}

// Input carries its arrival time where the sender gave none.
void StampArrival(std::vector<UInt8>& list, MIDITimeStamp now) {
  ForEachPacket(list, [now](UInt8* p, UInt16) {
    MIDITimeStamp t;
    std::memcpy(&t, p, sizeof t);
    if (t == 0) std::memcpy(p, &now, sizeof now);
  });
}

// The lists a destination receives: a packet stamped 0 or in the past is due now, a later one at
// its time stamp. Consecutive packets due at the same moment stay in one list, so a list that is
// due as a whole (the usual case) goes on unchanged. due 0 means now.
std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> SplitByDue(std::vector<UInt8> list,
                                                                     MIDITimeStamp now) {
  std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> out;
  std::vector<std::pair<MIDITimeStamp, std::pair<const UInt8*, size_t>>> packets;
  bool oneDue = true;
  ForEachPacket(list, [&](UInt8* p, UInt16 length) {
    MIDITimeStamp t;
    std::memcpy(&t, p, sizeof t);
    MIDITimeStamp due = t > now ? t : 0;
    if (!packets.empty() && packets.back().first != due) oneDue = false;
    packets.push_back({due, {p, offsetof(MIDIPacket, data) + length}});
  });
  if (oneDue) {
    MIDITimeStamp due = packets.empty() ? 0 : packets.front().first;
    out.emplace_back(due, std::move(list));
    return out;
  }
  for (size_t i = 0; i < packets.size();) {
    std::vector<UInt8> part(offsetof(MIDIPacketList, packet));
    UInt32 count = 0;
    const MIDITimeStamp due = packets[i].first;
    for (; i < packets.size() && packets[i].first == due; ++i, ++count) {
      part.resize(AlignPacket(part.size()));
      part.insert(part.end(), packets[i].second.first,
                  packets[i].second.first + packets[i].second.second);
    }
    std::memcpy(part.data(), &count, sizeof count);
    out.emplace_back(due, std::move(part));
  }
  return out;
}

// One job per input port connected to the source, in port creation order; thru connections
// from the source route it on.
// Each port gets the list in its own protocol (midi_events.cpp). Thru connections work on MIDI
// 1.0 bytes, so an event list reaches them as bytes (our choice: their parameters describe MIDI
// 1.0 messages, and the platform says nothing of thru connections and protocols).
void FanOutLocked(MIDIEndpointRef source, const std::vector<UInt8>& list, bool events = false) {
  if (!events) {
    ThruRouteLocked(source, list);
  } else {
    for (auto& l : TranslateLocked(source, 0, 0, list, true, false)) ThruRouteLocked(source, l);
  }
  for (auto& kv : S().objects) {
    const Obj* o = kv.second.get();
    if (o->kind != Kind::Port || !o->input) continue;
    for (auto& c : o->connections) {
      if (c.first != source) continue;
      for (auto& l : ListsForReaderLocked(source, o, list, events)) {
        Job j;
        j.type = Job::ToPort;
        j.target = kv.first;
        j.source = source;
        j.list = std::move(l);
        j.events = o->readerProtocol != 0;
        EnqueueLocked(std::move(j));
      }
    }
  }
}

// Calls one read procedure or receive block without the lock, marked as running so that
// disposal waits for it. The block is held by a reference of its own while it runs.
void CallLocked(std::unique_lock<std::mutex>& lock, const Obj* o, void* connRefCon,
                const Job& job) {
  auto& s = S();
  const MIDIReadProc proc = o->readProc;
  void* const refCon = o->refCon;
  std::shared_ptr<MIDIReceiveBlock> block = job.events ? o->block : nullptr;
  if (job.events ? !block || !*block : !proc) return;
  s.running = job.target;
  lock.unlock();
  if (job.events)
    (*block)(reinterpret_cast<const MIDIEventList*>(job.list.data()), connRefCon);
  else
    proc(reinterpret_cast<const MIDIPacketList*>(job.list.data()), refCon, connRefCon);
  block.reset();
  lock.lock();
  s.running = 0;
  s.idleCv.notify_all();
}

void DeliverLocked(std::unique_lock<std::mutex>& lock, Job& job) {
  Obj* o = Find(job.target);
  if (!o) return;
  switch (job.type) {
    case Job::ToPort: {
      if (o->kind != Kind::Port || !o->input) return;
      for (auto& c : o->connections) {
        if (c.first == job.source) {
          CallLocked(lock, o, c.second, job);
          return;
        }
      }
      return;  // disconnected meanwhile
    }
    case Job::ToVirtualDestination:
      if (!o->isVirtual || !o->IsDestination()) return;
      // A destination has no MIDIPortConnectSource, so there is no connection reference to hand
      // on: its read procedure gets null (our choice; the platform documents nothing here), and
      // a destination's Read event in the plugin gets nil as its endpoint.
      CallLocked(lock, o, nullptr, job);
      return;
    case Job::ToDeviceDestination: {
      if (o->isVirtual || !o->IsDestination()) return;
      // An unplugged device gets nothing; a list sent to it is lost as on a cable that is not
      // there (our choice: the header says nothing of output to an offline device).
      if (OfflineLocked(o)) return;
      ForEachPacket(job.list, [o](UInt8* p, UInt16 length) {
        SentPacket sp;
        std::memcpy(&sp.timeStamp, p, sizeof sp.timeStamp);
        const UInt8* d = p + offsetof(MIDIPacket, data);
        sp.bytes.assign(d, d + length);
        o->output.push_back(std::move(sp));
      });
      if (o->loopTo && !OfflineLocked(Find(o->loopTo))) {
        StampArrival(job.list, mach_absolute_time());
        FanOutLocked(o->loopTo, job.list);
      }
      return;
    }
  }
}

UInt64 TicksToNanoseconds(MIDITimeStamp ticks) {
  AbsoluteTime t;
  t.lo = static_cast<UInt32>(ticks);
  t.hi = static_cast<UInt32>(ticks >> 32);
  const Nanoseconds ns = AbsoluteToNanoseconds(t);
  return (static_cast<UInt64>(ns.hi) << 32) | ns.lo;
}

void ReceiveLoop() {
  auto& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  for (;;) {
    if (s.jobs.empty() && s.timedJobs.empty()) {
      s.idleCv.notify_all();
      s.jobCv.wait(lock);
      ++s.receiveWakeups;
      continue;
    }
    // Of the job first in line and the timed job due first, the one sent first, once it is due.
    const MIDITimeStamp now = mach_absolute_time();
    auto timed = s.timedJobs.begin();
    const bool timedDue = timed != s.timedJobs.end() && timed->first.first <= now;
    Job job;
    if (!s.jobs.empty() && (!timedDue || s.jobs.front().seq < timed->second.seq)) {
      job = std::move(s.jobs.front());
      s.jobs.pop_front();
    } else if (timedDue) {
      job = std::move(timed->second);
      s.timedJobs.erase(timed);
    } else {
      // Time stamps are ticks, waits nanoseconds. Waits of at most a second: a time stamp far
      // ahead would overflow the clock's arithmetic and turn the wait into a busy loop.
      const UInt64 kMaxWaitNs = 1'000'000'000;
      const UInt64 wait = std::min(TicksToNanoseconds(timed->first.first - now), kMaxWaitNs);
      s.jobCv.wait_for(lock, std::chrono::nanoseconds(static_cast<int64_t>(wait)));
      ++s.receiveWakeups;
      continue;
    }
    s.delivering = true;
    s.deliveringSeq = job.seq;
    DeliverLocked(lock, job);
    s.delivering = false;
    s.deliveringSeq = 0;
    s.idleCv.notify_all();
  }
}

}  // namespace

void FanOutEventsLocked(MIDIEndpointRef source, const std::vector<UInt8>& list) {
  FanOutLocked(source, list, true);
}

void EnqueueLocked(Job job) {
  auto& s = S();
  job.seq = ++s.jobSeq;
  if (job.due == 0 || job.due <= mach_absolute_time()) {
    s.jobs.push_back(std::move(job));
  } else {
    auto key = std::make_pair(job.due, job.seq);
    s.timedJobs.emplace(key, std::move(job));
  }
  if (!s.threadStarted) {
    s.threadStarted = true;
    std::thread t(ReceiveLoop);
    s.recvThread = t.get_id();
    t.detach();  // lives as long as the process; the state it uses is never destroyed
  }
  s.jobCv.notify_all();
}

void WaitNotRunning(std::unique_lock<std::mutex>& lock, const std::set<MIDIObjectRef>& targets) {
  auto& s = S();
  // A read procedure that disposes its own port must not wait for itself.
  if (std::this_thread::get_id() == s.recvThread) return;
  s.idleCv.wait(lock, [&] { return s.running == 0 || targets.count(s.running) == 0; });
}

uint64_t SendToDestinationLocked(Obj* d, std::vector<UInt8> list, MIDIObjectRef from, bool events) {
  auto& s = S();
  // In the destination's protocol first (midi_events.cpp); each list then by its time stamps.
  std::vector<std::vector<UInt8>> lists = ListsForReaderLocked(from, d, list, events);
  for (auto& l : lists) ScheduleForDestinationLocked(d, std::move(l));
  return s.jobSeq;
}

void ScheduleForDestinationLocked(Obj* d, std::vector<UInt8> list) {
  const bool isVirtual = d->isVirtual;
  const bool events = isVirtual && d->readerProtocol != 0;
  // A virtual destination whose owner set an advance schedule time schedules for itself and gets
  // lists as soon as they are sent; otherwise lists arrive at their time, as at a device.
  bool atOnce = false;
  if (isVirtual) {
    auto it = d->props.find("scheduleAheadMuSec");
    atOnce = it != d->props.end() && it->second.kind == PropertyValue::Integer && it->second.i > 0;
  }
  auto parts = atOnce
                   ? std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>>{{0, std::move(list)}}
               : events ? SplitEventsByDue(std::move(list), mach_absolute_time())
                        : SplitByDue(std::move(list), mach_absolute_time());
  for (auto& part : parts) {
    Job j;
    j.type = isVirtual ? Job::ToVirtualDestination : Job::ToDeviceDestination;
    j.target = d->ref;
    j.sentTo = d->ref;
    j.due = part.first;
    j.list = std::move(part.second);
    j.events = events;
    EnqueueLocked(std::move(j));
  }
}

void DropJobsLocked() {
  auto& s = S();
  s.jobs.clear();
  s.timedJobs.clear();
  s.idleCv.notify_all();
  s.jobCv.notify_all();
}

// "The timestamps in the packet list must be in ascending order" (the header); equal stamps are
// in order.
static bool StampsAscend(const MIDIPacketList* pktlist) {
  const MIDIPacket* p = &pktlist->packet[0];
  MIDITimeStamp last = 0;
  for (UInt32 i = 0; i < pktlist->numPackets; ++i) {
    MIDITimeStamp t;
    std::memcpy(&t, reinterpret_cast<const UInt8*>(p) + offsetof(MIDIPacket, timeStamp), sizeof t);
    if (t < last) return false;
    last = t;
    p = MIDIPacketNext(p);
  }
  return true;
}

// A null list is a bad parameter; the platform documents no status for it (our choice: its
// generic parameter error, as for every null the MIDI calls are given here). So is a list over
// the documented limit ("The maximum size of a packet list is 65536 bytes"), and one whose time
// stamps do not ascend: what the platform does with either is not documented (our choice:
// refused with the same status, nothing sent, so a program that breaks the rule fails here too).
static bool BadList(const MIDIPacketList* pktlist) {
  return !pktlist || PacketListSize(pktlist) > kMaxPacketListBytes || !StampsAscend(pktlist);
}

OSStatus SendTargetLocked(MIDIPortRef port, MIDIEndpointRef dest, Obj** out) {
  Obj* p = Find(port);
  // Only an output port sends; an input port counts as no port for sending (our choice).
  if (!p || p->kind != Kind::Port || p->input) return kMIDIInvalidPort;
  Obj* d = Find(dest);
  // A reference that is not an endpoint at all (a device, a port) is as unknown as a stale one.
  if (!d || d->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
  if (!d->IsDestination()) return kMIDIWrongEndpointType;
  *out = d;
  return kOk;
}

OSStatus OwnSourceLocked(MIDIEndpointRef src) {
  Obj* s = Find(src);
  if (!s || s->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
  if (!s->IsSource()) return kMIDIWrongEndpointType;
  // Device sources are fed by their driver (here: pf::InjectInput); which status a client gets
  // for one is not documented (our choice: not permitted). Every client lives in this process,
  // so every virtual source is one of the calling process's own.
  if (!s->isVirtual) return kMIDINotPermitted;
  return kOk;
}

}  // namespace midi
}  // namespace pf

using namespace pf::midi;

extern "C" {

OSStatus MIDISend(MIDIPortRef port, MIDIEndpointRef dest, const MIDIPacketList* pktlist) {
  if (BadList(pktlist)) return kParamErr;
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* d = nullptr;
  if (OSStatus status = SendTargetLocked(port, dest, &d)) return status;
  SendToDestinationLocked(d, CopyList(pktlist), port);
  return kOk;
}

OSStatus MIDIReceived(MIDIEndpointRef src, const MIDIPacketList* pktlist) {
  if (BadList(pktlist)) return kParamErr;
  std::lock_guard<std::mutex> lock(S().mu);
  if (OSStatus status = OwnSourceLocked(src)) return status;
  FanOutLocked(src, CopyList(pktlist));
  return kOk;
}

OSStatus MIDIFlushOutput(MIDIEndpointRef dest) {
  std::lock_guard<std::mutex> lock(S().mu);
  if (dest) {
    Obj* d = Find(dest);
    if (!d || d->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
    if (!d->IsDestination()) return kMIDIWrongEndpointType;
  }
  // What still waits for its time is dropped; a list due now counts as sent already (our
  // choice), as input to ports does.
  auto& s = S();
  for (auto it = s.timedJobs.begin(); it != s.timedJobs.end();) {
    const MIDIEndpointRef to = it->second.sentTo;
    if (to != 0 && (dest == 0 || to == dest))
      it = s.timedJobs.erase(it);
    else
      ++it;
  }
  s.idleCv.notify_all();
  s.jobCv.notify_all();
  return kOk;
}

MIDIPacket* MIDIPacketListInit(MIDIPacketList* pktlist) {
  if (!pktlist) return nullptr;
  pktlist->numPackets = 0;
  return &pktlist->packet[0];
}

MIDIPacket* MIDIPacketListAdd(MIDIPacketList* pktlist, ByteCount listSize, MIDIPacket* curPacket,
                              MIDITimeStamp time, ByteCount nData, const Byte* data) {
  if (!pktlist || !curPacket || (nData && !data)) return nullptr;
  UInt8* base = reinterpret_cast<UInt8*>(pktlist);
  UInt8* end = base + listSize;
  UInt8* cur = reinterpret_cast<UInt8*>(curPacket);
  const size_t dataOff = offsetof(MIDIPacket, data);
  if (cur < base + offsetof(MIDIPacketList, packet) || cur > end) return nullptr;
  if (pktlist->numPackets > 0) {
    // Same time and neither part system-exclusive: the bytes join the current packet, up to 256
    // bytes in one packet (our choice; the platform does not say where it stops merging). A sysex
    // packet "may only contain a single message, or portion of one, with no other MIDI events"
    // (the header): a start (F0), an end (F7) or a continuation (a data byte first) never merges.
    MIDITimeStamp curTime;
    UInt16 curLen;
    std::memcpy(&curTime, cur, sizeof curTime);
    std::memcpy(&curLen, cur + offsetof(MIDIPacket, length), sizeof curLen);
    auto sysexPart = [](UInt8 first) { return first < 0x80 || first == 0xF0 || first == 0xF7; };
    bool sysex = (nData > 0 && sysexPart(data[0])) || (curLen > 0 && sysexPart(cur[dataOff]));
    if (curTime == time && !sysex && nData > 0 && curLen + nData <= 256) {
      UInt8* dst = cur + dataOff + curLen;
      if (dst + nData > end) return nullptr;
      std::memcpy(dst, data, nData);
      curLen = static_cast<UInt16>(curLen + nData);
      std::memcpy(cur + offsetof(MIDIPacket, length), &curLen, sizeof curLen);
      return curPacket;
    }
    cur = reinterpret_cast<UInt8*>(MIDIPacketNext(curPacket));
  }
  if (nData > 0xFFFF || cur + dataOff + nData > end) return nullptr;
  UInt16 len = static_cast<UInt16>(nData);
  std::memcpy(cur, &time, sizeof time);
  std::memcpy(cur + offsetof(MIDIPacket, length), &len, sizeof len);
  if (nData) std::memcpy(cur + dataOff, data, nData);
  pktlist->numPackets++;
  return reinterpret_cast<MIDIPacket*>(cur);
}

}  // extern "C"

namespace pf {

// A driver hands its input over with MIDIReceived, so its lists keep to the same limit.
OSStatus InjectInput(MIDIEndpointRef deviceSource, const MIDIPacketList* list) {
  if (BadList(list)) return midi::kParamErr;
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* s = Find(deviceSource);
  if (!s || s->kind != Kind::Endpoint) return kMIDIUnknownEndpoint;
  if (!s->IsSource()) return kMIDIWrongEndpointType;
  if (s->isVirtual) return kMIDINotPermitted;      // its client feeds it with MIDIReceived
  if (OfflineLocked(s)) return kMIDINotPermitted;  // unplugged hardware sends nothing
  std::vector<UInt8> copy = CopyList(list);
  StampArrival(copy, mach_absolute_time());
  FanOutLocked(deviceSource, copy);
  return midi::kOk;
}

OSStatus InjectInput(MIDIEndpointRef deviceSource, const std::vector<UInt8>& bytes,
                     MIDITimeStamp time) {
  std::vector<UInt8> buf(offsetof(MIDIPacketList, packet) + offsetof(MIDIPacket, data) +
                         bytes.size() + 16);
  auto* list = reinterpret_cast<MIDIPacketList*>(buf.data());
  MIDIPacket* p = MIDIPacketListInit(list);
  if (!bytes.empty() && !MIDIPacketListAdd(list, buf.size(), p, time, bytes.size(), bytes.data()))
    return midi::kParamErr;
  return InjectInput(deviceSource, list);
}

std::vector<SentPacket> TakeOutput(MIDIEndpointRef deviceDestination) {
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* d = Find(deviceDestination);
  if (!d) return {};
  std::vector<SentPacket> out;
  out.swap(d->output);
  return out;
}

size_t OutputCount(MIDIEndpointRef deviceDestination) {
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* d = Find(deviceDestination);
  return d ? d->output.size() : 0;
}

size_t PendingOutput(MIDIEndpointRef destination) {
  std::lock_guard<std::mutex> lock(S().mu);
  size_t n = 0;
  for (auto& kv : S().timedJobs) {
    const MIDIEndpointRef to = kv.second.sentTo;
    if (to != 0 && (destination == 0 || to == destination)) ++n;
  }
  return n;
}

size_t ReceiveThreadWakeups() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().receiveWakeups;
}

bool WaitMidiIdle(int timeoutMs) {
  auto& s = S();
  std::unique_lock<std::mutex> lock(s.mu);
  if (s.threadStarted && std::this_thread::get_id() == s.recvThread) return false;
  return s.idleCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return s.jobs.empty() && s.timedJobs.empty() && !s.delivering; });
}

}  // namespace pf
