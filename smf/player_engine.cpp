// The player's engine: see smf/player_engine.h.
#include "smf/player_engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "plugin/sys_clock.h"
#include "plugin/thread_tags.h"

namespace smf {
namespace player {

namespace {

// The largest list the platform takes ("The maximum size of a packet list is 65536 bytes").
constexpr size_t kListBytes = 65536;
// Our choice: a loop pass shorter than this (after the tempo scale) does not loop, the run ends:
// a pass of nearly no time would have the worker looping without end.
constexpr double kShortestLoopNs = 1'000'000;

// True for a complete sysex (F0) and for a message opening with a data byte, such as the
// continuation of a divided one. Add may cut these over several packets; a message with another
// first byte goes whole into one.
bool SysexPart(uint8_t first) {
  return first == 0xF0 || first < 0x80;
}

}  // namespace

// Carries the 64-bit value through the two-halves structs of the system calls by memcpy, which
// avoids aliasing trouble. The argument is a duration, not a wall-clock time.
uint64_t TicksOfNs(uint64_t ns) {
  Nanoseconds w;
  std::memcpy(&w, &ns, sizeof w);  // the two halves, low first: the bytes of a UInt64 here
  const AbsoluteTime t = NanosecondsToAbsolute(w);
  uint64_t ticks;
  std::memcpy(&ticks, &t, sizeof ticks);
  return ticks;
}

uint64_t NsOfTicks(uint64_t ticks) {
  AbsoluteTime t;
  std::memcpy(&t, &ticks, sizeof t);
  const Nanoseconds w = AbsoluteToNanoseconds(t);
  uint64_t ns;
  std::memcpy(&ns, &w, sizeof ns);
  return ns;
}

// ---- the snapshot

std::shared_ptr<const Sequence> Snapshot(const File& file, int track) {
  // Flattens the merged events into one byte pool plus an index of messages, so the worker needs
  // neither the File nor the tempo map to schedule. Events that send nothing leave no entry, so
  // Add can count on at least one byte.
  try {
    auto seq = std::make_shared<Sequence>();
    auto map = std::make_shared<const TempoMap>(TempoMap::Of(file, track));
    std::vector<uint8_t> bytes;
    for (const Event* e : Merged(file, track)) {
      if (!MessageBytes(*e, &bytes) || bytes.empty()) continue;
      // A message longer than a packet list's worth of offsets cannot be told apart; none is.
      if (seq->bytes.size() + bytes.size() > UINT32_MAX) break;
      // Pushed before the bytes are appended: the pool's current size is this message's offset.
      seq->messages.push_back({map->TicksToNanoseconds(e->tick), e->tick,
                               static_cast<uint32_t>(seq->bytes.size()),
                               static_cast<uint32_t>(bytes.size())});
      seq->bytes.insert(seq->bytes.end(), bytes.begin(), bytes.end());
    }
    seq->endTick = End(file, track);
    seq->endNs = map->TicksToNanoseconds(seq->endTick);
    // Keeps a pass from ending before its last message, which Refill relies on when it places the
    // end at base + endNs.
    if (!seq->messages.empty()) seq->endNs = std::max(seq->endNs, seq->messages.back().ns);
    // Both functions hold the map by shared pointer, so it lives as long as the sequence does.
    seq->ticksOfNs = [map](uint64_t ns) { return map->NanosecondsToTicks(ns); };
    seq->nsOfTicks = [map](uint64_t tick) { return map->TicksToNanoseconds(tick); };
    return seq;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// ---- what a run has sounded

void Touched::Note(const uint8_t* m, size_t n) {
  // With the length check below, only three-byte channel messages are recorded; program changes
  // and channel pressure leave nothing sounding.
  if (n < 2 || m[0] < 0x80 || m[0] >= 0xF0) return;
  const uint8_t kind = m[0] & 0xF0, ch = m[0] & 0x0F;
  if (n < 3) return;
  const uint8_t a = m[1] & 0x7F, b = m[2];
  if (kind == 0x90 && b > 0) {
    // One bit per key in two 64-bit words: key 70 is word 1, bit 6. The bit stays set after the
    // note-off, because Silence needs every key the run has touched, while onCount tells EndOfPass
    // what is still down.
    keys[ch][a >> 6] |= uint64_t{1} << (a & 63);
    if (onCount[ch][a] < UINT16_MAX) ++onCount[ch][a];
  } else if (kind == 0x80 || kind == 0x90) {
    // A note-on with velocity 0 lands here too and counts as a note-off. The test keeps an
    // unmatched note-off from wrapping the count.
    if (onCount[ch][a] > 0) --onCount[ch][a];
  } else if (kind == 0xB0) {
    if (a == 64) {
      // The mask remembers that the pedal was ever used, for Silence; the value kept beside it is
      // the latest position, for EndOfPass.
      sustain |= static_cast<uint16_t>(1u << ch);
      pedal[ch] = b;
    } else if (a == 66) {
      sostenuto |= static_cast<uint16_t>(1u << ch);
      sostenutoPedal[ch] = b;
    } else if (a == 120 || a == 123) {
      // All sound off and all notes off clear the counts but leave the key bits, so Silence still
      // releases those keys.
      std::fill(std::begin(onCount[ch]), std::end(onCount[ch]), 0);
    }
  }
}

// ---- the chase

std::vector<std::vector<uint8_t>> Chase(const Sequence& seq, size_t first) {
  // The last state of one channel before the start point. -1 means never set, and nothing is sent
  // for it, so the receiver keeps its own value.
  struct Channel {
    int program = -1;
    int bend[2] = {-1, -1};
    int value[128];
    size_t when[128];
    Channel() {
      std::fill(std::begin(value), std::end(value), -1);
      std::fill(std::begin(when), std::end(when), 0);
    }
  };
  std::vector<Channel> ch(16);
  // Replays only the messages before `first`; that one and the later ones are scheduled by Refill.
  first = std::min(first, seq.messages.size());
  for (size_t i = 0; i < first; ++i) {
    const Message& m = seq.messages[i];
    const uint8_t* b = seq.bytes.data() + m.offset;
    if (m.length < 2 || b[0] < 0x80 || b[0] >= 0xF0) continue;
    Channel& c = ch[b[0] & 0x0F];
    switch (b[0] & 0xF0) {
      case 0xC0:
        c.program = b[1] & 0x7F;
        break;
      case 0xE0:
        if (m.length >= 3) {
          c.bend[0] = b[1] & 0x7F;
          c.bend[1] = b[2] & 0x7F;
        }
        break;
      case 0xB0: {
        const uint8_t number = b[1] & 0x7F;
        // Channel mode messages (120..127) and data increment/decrement (96, 97) are actions,
        // not values to restore.
        if (m.length < 3 || number >= 120 || number == 96 || number == 97) break;
        c.value[number] = b[2] & 0x7F;
        // Each message changes one controller, so these positions differ between set controllers
        // and the sort below has no ties.
        c.when[number] = i + 1;
        break;
      }
      default:
        break;
    }
  }
  std::vector<std::vector<uint8_t>> out;
  for (uint8_t n = 0; n < 16; ++n) {
    const Channel& c = ch[n];
    const uint8_t cc = static_cast<uint8_t>(0xB0 | n);
    // Bank select goes just before the program it selects from.
    for (uint8_t bank : {0, 32})
      if (c.value[bank] >= 0) out.push_back({cc, bank, static_cast<uint8_t>(c.value[bank])});
    if (c.program >= 0) out.push_back({static_cast<uint8_t>(0xC0 | n), uint8_t(c.program)});
    // The other controllers in the order they last changed, so that a parameter number is
    // selected before its data entry, as in the file.
    std::vector<uint8_t> numbers;
    for (int k = 0; k < 128; ++k)
      if (c.value[k] >= 0 && k != 0 && k != 32) numbers.push_back(static_cast<uint8_t>(k));
    // If controllers 101, 100 and 6 last changed at messages 4, 5 and 6, `when` holds 5, 6 and 7
    // and they go out in that order.
    std::sort(numbers.begin(), numbers.end(),
              [&c](uint8_t a, uint8_t b) { return c.when[a] < c.when[b]; });
    for (uint8_t k : numbers) out.push_back({cc, k, static_cast<uint8_t>(c.value[k])});
    // Both halves are set together, so testing one is enough.
    if (c.bend[0] >= 0)
      out.push_back({static_cast<uint8_t>(0xE0 | n), static_cast<uint8_t>(c.bend[0]),
                     static_cast<uint8_t>(c.bend[1])});
  }
  return out;
}

// ---- the engine

Engine::~Engine() {
  TAG_MAIN_THREAD();
  // The worker must be joined before the members it uses go away. Halt sends nothing: releasing
  // sounding notes is Silence's work.
  Halt();
  delete finished_;
}

// Turns song time, counted across loop passes, into a host time stamp. At scale 2, a song time
// 1,000,000,000 ns past the anchor falls 500,000,000 ns after anchorHost_. SongAt is the way back.
uint64_t Engine::Due(uint64_t song) const {
  if (song <= anchorSong_) return anchorHost_;
  const uint64_t delta = song - anchorSong_;
  uint64_t ns = delta;
  if (setup_.scale != 1.0) {
    const double scaled = std::nearbyint(static_cast<double>(delta) / setup_.scale);
    // Converting a double beyond the range of uint64_t is undefined, so a huge delay is capped
    // first.
    ns = scaled >= 1.8e19 ? UINT64_MAX / 2 : static_cast<uint64_t>(scaled);
  }
  return anchorHost_ + TicksOfNs(ns);
}

// Sends what has gathered and starts an empty list, whether or not the send succeeded. An empty
// list is not sent.
OSStatus Engine::SendList() {
  auto* list = reinterpret_cast<MIDIPacketList*>(list_.data());
  OSStatus status = 0;
  if (list->numPackets > 0) status = MIDISend(setup_.port, setup_.destination, list);
  packet_ = MIDIPacketListInit(list);
  return status;
}

// Appends one message to the current list, sending the list when it fills. `length` must be at
// least 1, since the first byte decides whether it may be cut.
void Engine::Add(uint64_t stamp, const uint8_t* bytes, size_t length) {
  auto* list = reinterpret_cast<MIDIPacketList*>(list_.data());
  const bool pieces = SysexPart(bytes[0]);
  for (size_t at = 0; at < length;) {
    const size_t n = pieces ? std::min(kSysexPiece, length - at) : length - at;
    MIDIPacket* p = MIDIPacketListAdd(list, list_.size(), packet_, stamp, n, bytes + at);
    if (!p) {
      // The list is full: it goes, and the message starts the next one. What does not fit an
      // empty list (an escape of more than a list's worth of bytes) is not sent.
      if (list->numPackets == 0) return;
      // The first failure is kept; after it, full lists are dropped instead of sent. `at` has not
      // moved, so the same piece is tried again on the empty list.
      if (pendingStatus_ == 0)
        pendingStatus_ = SendList();
      else
        packet_ = MIDIPacketListInit(list);
      continue;
    }
    packet_ = p;
    at += n;
  }
}

void Engine::EndOfPass(uint64_t stamp) {
  // Nothing a pass leaves sounding carries over into the next pass or past the end.
  for (uint8_t ch = 0; ch < 16; ++ch) {
    // One note-off goes out for each key still counted, whatever its count, all at the end-of-pass
    // stamp.
    for (uint8_t key = 0; key < 128; ++key) {
      if (touched_.onCount[ch][key] == 0) continue;
      const uint8_t off[3] = {static_cast<uint8_t>(0x80 | ch), key, 0x40};
      Add(stamp, off, 3);
      touched_.onCount[ch][key] = 0;
    }
    // 64 and above is pedal down; a pedal already up needs no message.
    if (touched_.pedal[ch] >= 64) {
      const uint8_t up[3] = {static_cast<uint8_t>(0xB0 | ch), 64, 0};
      Add(stamp, up, 3);
      touched_.pedal[ch] = 0;
    }
    if (touched_.sostenutoPedal[ch] >= 64) {
      const uint8_t up[3] = {static_cast<uint8_t>(0xB0 | ch), 66, 0};
      Add(stamp, up, 3);
      touched_.sostenutoPedal[ch] = 0;
    }
  }
}

bool Engine::Loops() const {
  const Sequence& seq = *setup_.sequence;
  // Measured in played time: 3,000,000 ns at scale 4 lasts 750,000 ns and does not loop. An empty
  // sequence, with endNs 0, never loops either, which keeps Refill's loop finite.
  return setup_.loop && static_cast<double>(seq.endNs) / setup_.scale >= kShortestLoopNs;
}

// Schedules everything due up to `horizon` and remembers the place in next_ and pass_, so the next
// call continues there. It stops early on a failed send or once the final end is scheduled.
OSStatus Engine::Refill(uint64_t horizon) {
  const Sequence& seq = *setup_.sequence;
  pendingStatus_ = 0;
  while (!finishing_ && pendingStatus_ == 0) {
    // Song time runs on through the passes: in pass 2 of a 4 s sequence, a message at 1 s has song
    // time 9 s.
    const uint64_t base = pass_ * seq.endNs;
    if (next_ < seq.messages.size()) {
      const Message& m = seq.messages[next_];
      const uint64_t due = Due(base + m.ns);
      if (due > horizon) break;
      const uint8_t* bytes = seq.bytes.data() + m.offset;
      Add(due, bytes, m.length);
      touched_.Note(bytes, m.length);
      ++next_;
      continue;
    }
    const uint64_t end = Due(base + seq.endNs);
    if (end > horizon) break;
    // Must come after the pass's last message and before the next pass's first, so that the
    // releases precede any new note at the same stamp.
    EndOfPass(end);
    if (Loops()) {
      ++pass_;
      next_ = 0;
      // Scheduled ahead of time, so the notice waits here until Run sees its moment arrive.
      pending_.push_back({end, NoticeKind::Looped});
      continue;
    }
    finishing_ = true;
    finishAt_ = end;
  }
  // Never moves back: Resume anchors the new tempo here, beyond what has already been handed over.
  if (horizon > horizon_) horizon_ = horizon;
  const OSStatus last = SendList();
  return pendingStatus_ != 0 ? pendingStatus_ : last;
}

void Engine::PostNotice(NoticeKind kind, OSStatus status) {
  Notice* n = nullptr;
  if (kind == NoticeKind::Finished) {
    // Finished uses the notice Prime allocated, so the end can be told even when memory is short.
    // Clearing the pointer means it is posted once at most.
    n = finished_;
    finished_ = nullptr;
  } else {
    n = new (std::nothrow) Notice;  // a Looped that cannot be made is not told
  }
  if (!n) return;
  *n = Notice{setup_.owner, setup_.generation, kind, status};
  if (setup_.post) {
    // The notice now belongs to the receiver; without one it is deleted here.
    setup_.post(n);
  } else {
    delete n;
  }
}

// The worker's loop: fill the window ahead, tell the notices that have come due, then sleep until
// the next refill, notice or end, whichever is first. When it returns by itself the thread still
// has to be joined, which Halt does.
void Engine::Run() {
  for (;;) {
    uint64_t now = mach_absolute_time();
    const OSStatus status = Refill(now + TicksOfNs(kWindowNs));
    if (status != 0) {
      workerStatus_ = status;
      ended_ = true;
      PostNotice(NoticeKind::Finished, status);
      return;
    }
    now = mach_absolute_time();
    size_t told = 0;
    // pending_ is in time order because passes are scheduled in order, so the first one not yet
    // due ends the search.
    while (told < pending_.size() && pending_[told].first <= now)
      PostNotice(pending_[told++].second, 0);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(told));
    if (finishing_ && pending_.empty() && finishAt_ <= now) {
      ended_ = true;
      PostNotice(NoticeKind::Finished, 0);
      return;
    }
    uint64_t wakeAt = now + TicksOfNs(kRefillNs);
    if (!pending_.empty()) wakeAt = std::min(wakeAt, pending_.front().first);
    if (finishing_) wakeAt = std::min(wakeAt, finishAt_);
    const uint64_t waitNs = wakeAt > now ? NsOfTicks(wakeAt - now) : 0;
    std::unique_lock<std::mutex> lock(wakeMutex_);
    // The predicate is tested under the lock before sleeping, so a stop set just earlier is not
    // missed; spurious wake-ups do not end the wait.
    wake_.wait_for(lock, std::chrono::nanoseconds(static_cast<int64_t>(waitNs)),
                   [this] { return stop_; });
    if (stop_) return;
  }
}

OSStatus Engine::Prime(const Setup& setup, uint64_t fromNs, bool after) {
  TAG_MAIN_THREAD();
  // The old worker must be gone before any of the state below is replaced.
  Halt();
  delete finished_;
  finished_ = new (std::nothrow) Notice{};
  if (!finished_) return kMemory;
  try {
    list_.assign(kListBytes, 0);
  } catch (const std::bad_alloc&) {
    return kMemory;
  }
  setup_ = setup;
  const Sequence& seq = *setup_.sequence;
  fromNs = std::min(fromNs, seq.endNs);
  auto at = [](const Message& m, uint64_t ns) { return m.ns < ns; };
  auto past = [](uint64_t ns, const Message& m) { return ns < m.ns; };
  // With messages at 0, 500, 500 and 900 ns and a start at 500, lower_bound gives index 1 and
  // plays both at 500; `after` gives index 3 and skips them.
  next_ = static_cast<size_t>(
      (after ? std::upper_bound(seq.messages.begin(), seq.messages.end(), fromNs, past)
             : std::lower_bound(seq.messages.begin(), seq.messages.end(), fromNs, at)) -
      seq.messages.begin());
  pass_ = 0;
  finishing_ = false;
  finishAt_ = 0;
  pending_.clear();
  touched_ = Touched();
  workerStatus_ = 0;
  ended_ = false;
  hasPrev_ = false;
  // Limits the pass PositionAt may report: pass 0 when not looping, no limit when looping.
  maxPass_ = setup_.loop ? UINT64_MAX : 0;
  anchorSong_ = fromNs;
  // The start lies kLeadNs ahead, leaving time to deliver the first messages before they are due.
  anchorHost_ = mach_absolute_time() + TicksOfNs(kLeadNs);
  horizon_ = anchorHost_;
  active_ = true;
  packet_ = MIDIPacketListInit(reinterpret_cast<MIDIPacketList*>(list_.data()));
  return 0;
}

OSStatus Engine::Start(const Setup& setup, uint64_t fromNs, bool after) {
  TAG_MAIN_THREAD();
  const OSStatus primed = Prime(setup, fromNs, after);
  if (primed != 0) return primed;
  const Sequence& seq = *setup_.sequence;
  pendingStatus_ = 0;
  for (const auto& m : Chase(seq, next_)) {
    Add(anchorHost_, m.data(), m.size());
    // Chased messages count as touched too, so a pedal restored here is released at the end or by
    // Silence.
    touched_.Note(m.data(), m.size());
  }
  // Saved now because Refill clears pendingStatus_.
  OSStatus status = pendingStatus_;
  if (status == 0) {
    // The chase goes in the same list as the first messages, ahead of them.
    status = Refill(mach_absolute_time() + TicksOfNs(kWindowNs));
  }
  if (status == 0) {
    try {
      // Started last: from here the worker owns the scheduling state until Halt joins it.
      worker_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      status = kThread;
    }
  }
  // Part of the music may already have been sent, so any failure after Prime flushes and releases
  // it.
  if (status != 0) Silence();
  return status;
}

void Engine::Halt() {
  TAG_MAIN_THREAD();
  // Also covers a run never started or already halted, so callers may halt freely.
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    // Set under the mutex so the worker cannot test it, miss the change and then sleep through the
    // notification.
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
  // Reset only after the join, ready for the next worker.
  stop_ = false;
}

OSStatus Engine::Silence() {
  TAG_MAIN_THREAD();
  Halt();
  if (!active_) return 0;
  // Makes a second call do nothing.
  active_ = false;
  // Flushing can discard note-offs that Touched has already counted as sent. That is why the
  // releases below go by the lasting key bits and pedal masks, not by onCount.
  OSStatus first = MIDIFlushOutput(setup_.destination);
  packet_ = MIDIPacketListInit(reinterpret_cast<MIDIPacketList*>(list_.data()));
  pendingStatus_ = 0;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    for (uint8_t key = 0; key < 128; ++key) {
      if (!(touched_.keys[ch][key >> 6] & (uint64_t{1} << (key & 63)))) continue;
      const uint8_t off[3] = {static_cast<uint8_t>(0x80 | ch), key, 0x40};
      // Stamp 0 means now.
      Add(0, off, 3);
    }
    if (touched_.sustain & (1u << ch)) {
      const uint8_t up[3] = {static_cast<uint8_t>(0xB0 | ch), 64, 0};
      Add(0, up, 3);
    }
    if (touched_.sostenuto & (1u << ch)) {
      const uint8_t up[3] = {static_cast<uint8_t>(0xB0 | ch), 66, 0};
      Add(0, up, 3);
    }
  }
  const OSStatus sent = SendList();
  // The first failure is the one returned, but later steps run regardless.
  if (first == 0) first = pendingStatus_;
  if (first == 0) first = sent;
  pending_.clear();
  delete finished_;
  finished_ = nullptr;
  return first;
}

void Engine::Forget() {
  TAG_MAIN_THREAD();
  // Ends the run like Silence, but sends nothing to the destination.
  Halt();
  active_ = false;
  pending_.clear();
  delete finished_;
  finished_ = nullptr;
}

OSStatus Engine::Resume(double scale, bool loop) {
  TAG_MAIN_THREAD();
  Halt();
  if (!active_ || finishing_ || ended_) {
    // Too late to change how this run ends; it is told as it was scheduled.
    setup_.scale = scale;
    setup_.loop = loop;
  } else {
    // Anchored where the schedule got to: what the platform holds keeps its stamps.
    prevHost_ = anchorHost_;
    prevSong_ = anchorSong_;
    prevScale_ = setup_.scale;
    hasPrev_ = true;
    // Taken before the scale changes, so the song position at the new anchor is worked out at the
    // old tempo and does not jump.
    const uint64_t song = SongAt(horizon_);
    anchorHost_ = horizon_;
    anchorSong_ = song;
    setup_.scale = scale;
    setup_.loop = loop;
    // When looping is switched off, the pass being scheduled becomes the last one.
    maxPass_ = loop ? UINT64_MAX : pass_;
  }
  if (!active_ || ended_) return workerStatus_;
  try {
    worker_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    Silence();
    return kThread;
  }
  return 0;
}

// Song time at a host time, the reverse of Due: at scale 2, one second past the anchor is two
// seconds of song. Before the current anchor the previous one applies, because what was scheduled
// before a Resume still plays at the old scale.
uint64_t Engine::SongAt(uint64_t host) const {
  uint64_t h = anchorHost_, s = anchorSong_;
  double scale = setup_.scale;
  if (hasPrev_ && host < anchorHost_) {
    h = prevHost_;
    s = prevSong_;
    scale = prevScale_;
  }
  if (host <= h) return s;
  const double ns = static_cast<double>(NsOfTicks(host - h)) * scale;
  return s + (ns >= 1.8e19 ? UINT64_MAX / 4 : static_cast<uint64_t>(std::nearbyint(ns)));
}

const Sequence* Engine::Current() const {
  TAG_MAIN_THREAD();
  // Borrowed: valid while setup_ holds this sequence.
  return setup_.sequence.get();
}

// Reads the anchors and maxPass_, which change only while no worker runs, so it needs no lock.
uint64_t Engine::PositionAt(uint64_t host) const {
  TAG_MAIN_THREAD();
  const Sequence* seq = setup_.sequence.get();
  if (!seq || seq->endNs == 0) return 0;
  const uint64_t song = SongAt(host);
  uint64_t pass = song / seq->endNs;
  // With a 4 s sequence and song time 9 s, looping gives pass 2 and position 1 s; without looping
  // the pass stays 0 and the position is held at the 4 s end.
  if (pass > maxPass_) pass = maxPass_;
  const uint64_t pos = song - pass * seq->endNs;
  return std::min(pos, seq->endNs);
}

}  // namespace player
}  // namespace smf
