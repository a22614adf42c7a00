// The player's engine: a snapshot of what is played, the schedule that turns its times into host
// clock time stamps, and the worker thread that keeps the platform's scheduler a window ahead.
// No host call anywhere in here: the host class (smf/MidiFilePlayerVKT.cpp) drives it on the main
// thread and hears from the worker only through the Notice records it posts.
//
// Time. A run has an anchor: host time `anchorHost` is song time `anchorSong` (nanoseconds from
// tick 0 through the tempo map, counted on across loops: pass k of a loop adds k x the length).
// A message at song time u is stamped anchorHost + NanosecondsToAbsolute((u - anchorSong) /
// scale), computed from the anchor every time, so no error adds up and a refill that comes late
// sends what is due with the stamps it always had. Changing the tempo scale or the loop while
// playing stops the worker, moves the anchor to where the schedule had got to (the messages
// already with the platform keep their stamps) and starts it again.
//
// Threads. The main thread writes every field below only while no worker runs (before Start,
// after Halt); the worker owns the schedule's state while it runs and the main thread reads it
// only after joining. The one thing both touch while the worker runs is the stop request and its
// wake-up, under wakeMutex_ (the only lock of the library: a condition variable needs one).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "plugin/rb.h"
#include "plugin/sys_midi.h"
#include "smf/model.h"

namespace smf {
namespace player {

// Our choice: the platform is given what is due in the next 200 ms; the worker refills every
// 50 ms and the first messages of a run are stamped 10 ms after the call that started it.
constexpr uint64_t kWindowNs = 200'000'000;
constexpr uint64_t kRefillNs = 50'000'000;
constexpr uint64_t kLeadNs = 10'000'000;
// Our choice: sysex is sent in pieces of at most this many bytes, each a packet of its own.
constexpr size_t kSysexPiece = 1024;

// One message to send, at a song time, its bytes at `offset` in Sequence::bytes.
struct Message {
  uint64_t ns;  // song time from tick 0, through the tempo map
  uint64_t tick;
  uint32_t offset;
  uint32_t length;
};

// What one run plays: read from the file once, on the main thread, and never changed after.
struct Sequence {
  std::vector<Message> messages;  // in play order
  std::vector<uint8_t> bytes;
  uint64_t endNs = 0;  // the end of the last track
  uint64_t endTick = 0;
  std::function<uint64_t(uint64_t)> ticksOfNs;  // the tempo map, nanoseconds to nearest tick
  std::function<uint64_t(uint64_t)> nsOfTicks;  // the tempo map, tick to nanoseconds
};

// [any] The messages of a file as played: format 0 and 1 (`track` -1) all tracks merged, format
// 2 track `track`, with their times through that sequence's tempo map. Null when memory runs out.
std::shared_ptr<const Sequence> Snapshot(const File& file, int track);

// What the worker tells the main thread; posted through Engine::Post, freed by the receiver.
enum class NoticeKind { Looped, Finished };
struct Notice {
  REALobject owner;     // by address only: the receiver checks that it is still alive
  uint64_t generation;  // the run that posted it
  NoticeKind kind;
  OSStatus status;  // Finished: 0 at the end, else the refused send that ended the run
};

// The 16 x 128 keys and 16 channels a run has touched, for silencing it.
struct Touched {
  uint64_t keys[16][2] = {};        // a bit per key that a note-on of the run reached
  uint16_t sustain = 0;             // channels given controller 64 (sustain)
  uint16_t sostenuto = 0;           // channels given controller 66 (sostenuto)
  uint16_t onCount[16][128] = {};   // note-ons the schedule has not yet ended, per key
  uint8_t pedal[16] = {};           // the last sustain value scheduled, per channel
  uint8_t sostenutoPedal[16] = {};  // the last sostenuto value scheduled, per channel
  void Note(const uint8_t* m, size_t n);
};

class Engine {
 public:
  using PostFn = void (*)(Notice*);  // [any] hands a notice to the main thread

  Engine() = default;
  ~Engine();  // [main] joins a worker still running (the owner calls Halt first)
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  struct Setup {
    std::shared_ptr<const Sequence> sequence;
    MIDIPortRef port = 0;
    MIDIEndpointRef destination = 0;
    double scale = 1.0;
    bool loop = false;
    REALobject owner = nullptr;
    uint64_t generation = 0;
    PostFn post = nullptr;
  };
  // [main] Starts a run from song time `fromNs` (0..endNs): the chase of every channel up to
  // there and what is due in the first window go out from the calling thread, then the worker
  // takes over. `after`: the messages at exactly fromNs sounded already (a resume after Pause).
  // Returns the first send's status, or kMemory/kThread; nothing runs on failure.
  OSStatus Start(const Setup& setup, uint64_t fromNs, bool after);
  // [main] Stops the worker and waits for it; the run's state stays, for Resume or Silence.
  void Halt();
  // [main] After Halt: flushes what the platform still holds for the destination, then a note-off
  // for every key the run reached and sustain (and sostenuto) off where it used them. Ends the
  // run. Returns the first status that was not 0.
  OSStatus Silence();
  // [main] After the worker told the end of the run (everything has sounded): ends the run
  // without sending anything.
  void Forget();
  // [main] After Halt: the same run goes on with a new scale and loop setting, anchored where
  // the schedule had got to.
  OSStatus Resume(double scale, bool loop);
  // [main] The song position at host time `host`, in nanoseconds within the sequence (0..endNs).
  uint64_t PositionAt(uint64_t host) const;

  // [main] The sequence of the run that was started last (null before the first).
  const Sequence* Current() const;

  static constexpr OSStatus kMemory = -108;  // the platform's memFullErr
  static constexpr OSStatus kThread = -1;

  // For the benchmark, which times one refill at a time: [main] a run set up as Start sets it
  // up, with nothing sent and no worker.
  OSStatus Prime(const Setup& setup, uint64_t fromNs, bool after);
  // [any] One refill on the calling thread of what is due up to `horizon` (host ticks), as the
  // worker does it; the thread that runs it owns the schedule meanwhile.
  OSStatus Refill(uint64_t horizon);

 private:
  uint64_t Due(uint64_t song) const;     // the host time of a song time
  uint64_t SongAt(uint64_t host) const;  // the song time of a host time
  bool Loops() const;
  // Adds a message to the list, sending the list first when it is full (a refused send is kept
  // in pendingStatus_).
  void Add(uint64_t stamp, const uint8_t* bytes, size_t length);
  OSStatus SendList();
  void EndOfPass(uint64_t stamp);
  void Run();
  void PostNotice(NoticeKind kind, OSStatus status);

  Setup setup_;
  uint64_t anchorHost_ = 0, anchorSong_ = 0;
  // The anchor before the last Resume, for positions asked for before the new one.
  uint64_t prevHost_ = 0, prevSong_ = 0;
  double prevScale_ = 1.0;
  bool hasPrev_ = false;
  uint64_t maxPass_ = UINT64_MAX;  // the last pass, once the loop was turned off
  bool active_ = false;

  // The schedule: owned by the worker while it runs.
  size_t next_ = 0;       // the next message of the current pass
  uint64_t pass_ = 0;     // passes completed (loops)
  uint64_t horizon_ = 0;  // everything due up to here has been sent
  bool finishing_ = false;
  uint64_t finishAt_ = 0;
  std::vector<std::pair<uint64_t, NoticeKind>> pending_;  // notices to post at their time
  Touched touched_;
  OSStatus workerStatus_ = 0;
  OSStatus pendingStatus_ = 0;
  bool ended_ = false;          // the worker has told the run's end
  Notice* finished_ = nullptr;  // made by Start, so the end of a run is never lost

  std::vector<uint8_t> list_;  // the packet list being filled
  MIDIPacket* packet_ = nullptr;

  std::thread worker_;
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool stop_ = false;  // under wakeMutex_
};

// [any] Host clock ticks of a duration in nanoseconds and back, through the platform.
uint64_t TicksOfNs(uint64_t ns);
uint64_t NsOfTicks(uint64_t ticks);

// [any] The chase for a start at message `first`: per channel the last bank select and program,
// the other controllers in the order of their last change, then pitch bend, of the messages
// before it.
std::vector<std::vector<uint8_t>> Chase(const Sequence& sequence, size_t first);

}  // namespace player
}  // namespace smf
