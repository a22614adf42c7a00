// MidiFilePlayerVKT: plays a MidiFileVKT through an output port to a destination, on time
// through the platform's scheduler (smf/player_engine.h has the engine and its worker thread).
//
// Our choices, also in the reference:
//   - the file is read when Play starts a run and when a seek restarts one: the run plays that
//     snapshot, loops included, so a script may edit the file while it plays; the edits are heard
//     from the next Play or seek;
//   - Stop rewinds to 0; Pause keeps the position, and Play after Pause goes on from there: the
//     messages at the paused moment are not sent again, the chase is (controllers and pedals as
//     they were), notes that were sounding are not struck again;
//   - Play once the end was reached starts again from 0;
//   - Port, Destination, File and TrackIndex are read by Play; changing them while playing
//     changes the next run; Loop and TempoScale take effect at once;
//   - the events of a run that Stop, Pause, a seek or Close ended before they were delivered are
//     not raised.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "midi/object.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_clock.h"
#include "plugin/sys_midi.h"
#include "smf/guard.h"
#include "smf/objects.h"
#include "smf/player_class.h"
#include "smf/player_engine.h"

namespace {

using smf::player::Engine;
using smf::player::Notice;
using smf::player::NoticeKind;

// The platform's generic parameter error, for a value the player cannot use.
constexpr OSStatus kParamErr = -50;
// Our choice: TempoScale between a hundredth and a hundred times the written tempo.
constexpr double kMinScale = 0.01, kMaxScale = 100.0;

enum class PlayState { Stopped, Playing, Paused };

// What the player keeps beside its fields; made with the object on first use.
struct Player {
  Engine engine;
  PlayState state = PlayState::Stopped;
  uint64_t positionNs = 0;   // while not playing
  bool resumeAfter = false;  // Paused: the messages at positionNs have sounded
  double scale = 1.0;
  bool loop = false;
  int64_t trackIndex = 0;
  uint64_t generation = 0;  // a new one for every run; a notice of another run is dropped
};

struct PlayerData {
  REALobject File;         // 0: MidiFileVKT, field-backed
  REALobject Port;         // 8: MidiPortVKT, field-backed
  REALobject Destination;  // 16: MidiEndpointVKT, field-backed
  int64_t Lasterror;       // 24: field-backed
  Player* player;          // 32: owned
};
static_assert(sizeof(PlayerData) == 40, "the record is declared as 40 bytes");
static_assert(offsetof(PlayerData, Lasterror) == 24, "field-backed Lasterror");

PlayerData* DataOf(REALobject self) {
  return ClassData<PlayerData>(self, MidiFilePlayerClass);
}

Player* PlayerOf(PlayerData* d) {
  if (!d->player) d->player = new (std::nothrow) Player;
  return d->player;
}

uint64_t NsOfSeconds(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 1.8e10) return UINT64_MAX / 4;
  return static_cast<uint64_t>(std::nearbyint(seconds * 1e9));
}

// The track a run plays: -1 (all, merged) for formats 0 and 1, TrackIndex for format 2; false
// when format 2 has no such track.
bool TrackToPlay(const smf::File& file, int64_t trackIndex, int* track) {
  if (file.format != 2) {
    *track = -1;
    return true;
  }
  if (trackIndex < 0 || static_cast<uint64_t>(trackIndex) >= file.tracks.size()) return false;
  *track = static_cast<int>(trackIndex);
  return true;
}

void PostNotice(Notice* n);

// Starts a run from `fromNs` ("after": the messages there have sounded). Lasterror gets the
// status; -1 when something the run needs is missing.
void StartRun(REALobject self, PlayerData* d, Player* p, uint64_t fromNs, bool after) {
  smf::FileState* file = FileStateOf(d->File);
  MidiObjectData* port = MidiData(d->Port);
  MidiObjectData* destination = MidiData(d->Destination);
  if (!file || !port || !destination || HandleRef(port) == 0 || HandleRef(destination) == 0) return;
  int track = -1;
  if (!TrackToPlay(file->file, p->trackIndex, &track)) {
    d->Lasterror = kParamErr;
    return;
  }
  std::shared_ptr<const smf::player::Sequence> seq = smf::player::Snapshot(file->file, track);
  if (!seq) {
    d->Lasterror = Engine::kMemory;
    return;
  }
  if (fromNs >= seq->endNs) {
    fromNs = 0;
    after = false;
  }
  Engine::Setup setup;
  setup.sequence = seq;
  setup.port = HandleRef(port);
  setup.destination = HandleRef(destination);
  setup.scale = p->scale;
  setup.loop = p->loop;
  setup.owner = self;
  setup.generation = ++p->generation;
  setup.post = &PostNotice;
  const OSStatus status = p->engine.Start(setup, fromNs, after);
  d->Lasterror = status;
  if (status == 0) p->state = PlayState::Playing;
  DebugLog("MidiFilePlayerVKT run from ns", static_cast<unsigned long long>(fromNs));
}

// Ends a run that is playing: the platform drops what it holds, nothing is left sounding.
// Returns the position it had reached.
uint64_t EndRun(PlayerData* d, Player* p) {
  const uint64_t at = p->engine.PositionAt(mach_absolute_time());
  d->Lasterror = p->engine.Silence();
  ++p->generation;
  return at;
}

// ---- the events

typedef void (*PlayerEventHandler)(REALobject self);

void Raise(REALobject self, size_t event, const char* name) {
  void* handler = FindEventHandler(self, MidiFilePlayerClass, event);
  DebugLog(name, static_cast<const void*>(handler));
  if (!handler) return;
  // Held for the handler's sake, given back last: touch nothing after.
  REALobject held = self;
  REALLockObject(held);
  rbFreeLater guard(&held, nullptr);
  reinterpret_cast<PlayerEventHandler>(handler)(self);
}

// The main-thread half of a notice from the worker.
void NoticeOnMain(void* record) {
  std::unique_ptr<Notice> n(static_cast<Notice*>(record));
  if (!n) return;
  REALobject self = n->owner;
  if (!HandoffIsLive(self)) return;
  PlayerData* d = DataOf(self);
  Player* p = d->player;
  if (!p || p->state != PlayState::Playing || n->generation != p->generation) return;
  if (n->kind == NoticeKind::Looped) {
    Raise(self, 1, "Event Looped");
    return;
  }
  // The worker has ended: the end was reached (and the last messages have sounded), or the
  // platform refused a send, and then nothing may be left sounding.
  uint64_t end = p->engine.Current() ? p->engine.Current()->endNs : 0;
  if (n->status != 0) {
    end = p->engine.PositionAt(mach_absolute_time());
    p->engine.Silence();
  } else {
    p->engine.Forget();
  }
  ++p->generation;
  p->state = PlayState::Stopped;
  p->positionNs = end;
  p->resumeAfter = false;
  d->Lasterror = n->status;
  n.reset();
  Raise(self, 0, "Event Finished");
}

void PostNotice(Notice* n) {
  RunOnMainThread<NoticeOnMain>(n);
}

// ---- methods

void Play(REALobject self) {
  DebugLog("MidiFilePlayerVKT.Play");
  PlayerData* d = DataOf(self);
  d->Lasterror = -1;
  Player* p = PlayerOf(d);
  if (!p) return;
  if (p->state == PlayState::Playing) {
    d->Lasterror = 0;
    return;
  }
  StartRun(self, d, p, p->positionNs, p->state == PlayState::Paused && p->resumeAfter);
}

void Pause(REALobject self) {
  DebugLog("MidiFilePlayerVKT.Pause");
  PlayerData* d = DataOf(self);
  d->Lasterror = 0;
  Player* p = d->player;
  if (!p || p->state != PlayState::Playing) return;
  p->positionNs = EndRun(d, p);
  p->resumeAfter = true;
  p->state = PlayState::Paused;
}

void Stop(REALobject self) {
  DebugLog("MidiFilePlayerVKT.Stop");
  PlayerData* d = DataOf(self);
  d->Lasterror = 0;
  Player* p = d->player;
  if (!p) return;
  if (p->state == PlayState::Playing) EndRun(d, p);
  p->state = PlayState::Stopped;
  p->positionNs = 0;
  p->resumeAfter = false;
}

// Close and the destructor's first step: stops, then lets go of the file, port and destination
// (taken out of the fields first: giving one back may run its destructor).
void Close(REALobject self) {
  DebugLog("MidiFilePlayerVKT.Close");
  Stop(self);
  PlayerData* d = DataOf(self);
  REALobject held[3] = {d->File, d->Port, d->Destination};
  d->File = d->Port = d->Destination = nullptr;
  for (REALobject o : held)
    if (o) REALUnlockObject(o);
}

// The worker is joined before the object goes: no notice can be posted for it after, and those
// already queued find it revoked.
void Destructor(REALobject self) {
  Close(self);
  PlayerData* d = DataOf(self);
  delete d->player;
  d->player = nullptr;
  HandoffRevoke(self);
}

// ---- properties

// Seeks: a run playing ends and a new one starts there, with the chase.
void Seek(REALobject self, PlayerData* d, Player* p, uint64_t ns) {
  if (p->state == PlayState::Playing) {
    EndRun(d, p);
    p->state = PlayState::Stopped;
    StartRun(self, d, p, ns, false);
    if (p->state == PlayState::Playing) return;
  }
  p->positionNs = ns;
  p->resumeAfter = false;
}

double GetPosition(REALobject self, int64_t) {
  PlayerData* d = DataOf(self);
  Player* p = d->player;
  if (!p) return 0;
  const uint64_t ns =
      p->state == PlayState::Playing ? p->engine.PositionAt(mach_absolute_time()) : p->positionNs;
  return static_cast<double>(ns) / 1e9;
}

void SetPosition(REALobject self, int64_t, double seconds) {
  PlayerData* d = DataOf(self);
  Player* p = PlayerOf(d);
  if (!p) return;
  if (!std::isfinite(seconds) || seconds < 0) {
    d->Lasterror = kParamErr;
    return;
  }
  Seek(self, d, p, NsOfSeconds(seconds));
}

// Tick and position through the tempo map of what plays (or of the file, when nothing does).
uint64_t GetTick(REALobject self, int64_t) {
  PlayerData* d = DataOf(self);
  Player* p = d->player;
  if (!p) return 0;
  if (p->state == PlayState::Playing && p->engine.Current())
    return p->engine.Current()->ticksOfNs(p->engine.PositionAt(mach_absolute_time()));
  smf::FileState* file = FileStateOf(d->File);
  int track = -1;
  if (!file || !TrackToPlay(file->file, p->trackIndex, &track)) return 0;
  return smf::TempoMap::Of(file->file, track).NanosecondsToTicks(p->positionNs);
}

void SetTick(REALobject self, int64_t, uint64_t tick) {
  PlayerData* d = DataOf(self);
  Player* p = PlayerOf(d);
  if (!p) return;
  smf::FileState* file = FileStateOf(d->File);
  int track = -1;
  if (!file || !TrackToPlay(file->file, p->trackIndex, &track)) {
    d->Lasterror = kParamErr;
    return;
  }
  Seek(self, d, p, smf::TempoMap::Of(file->file, track).TicksToNanoseconds(tick));
}

uint8_t GetIsPlaying(REALobject self, int64_t) {
  Player* p = DataOf(self)->player;
  return p && p->state == PlayState::Playing ? 1 : 0;
}

uint8_t GetLoop(REALobject self, int64_t) {
  Player* p = DataOf(self)->player;
  return p && p->loop ? 1 : 0;
}

void SetLoop(REALobject self, int64_t, uint8_t value) {
  PlayerData* d = DataOf(self);
  Player* p = PlayerOf(d);
  if (!p) return;
  p->loop = value != 0;
  if (p->state == PlayState::Playing) {
    const OSStatus status = p->engine.Resume(p->scale, p->loop);
    if (status != 0) d->Lasterror = status;
  }
}

double GetTempoScale(REALobject self, int64_t) {
  Player* p = DataOf(self)->player;
  return p ? p->scale : 1.0;
}

void SetTempoScale(REALobject self, int64_t, double value) {
  PlayerData* d = DataOf(self);
  Player* p = PlayerOf(d);
  if (!p) return;
  if (!(value >= kMinScale && value <= kMaxScale)) {
    d->Lasterror = kParamErr;
    return;
  }
  p->scale = value;
  if (p->state == PlayState::Playing) {
    const OSStatus status = p->engine.Resume(p->scale, p->loop);
    if (status != 0) d->Lasterror = status;
  }
}

int64_t GetTrackIndex(REALobject self, int64_t) {
  Player* p = DataOf(self)->player;
  return p ? p->trackIndex : 0;
}

void SetTrackIndex(REALobject self, int64_t, int64_t value) {
  Player* p = PlayerOf(DataOf(self));
  if (p) p->trackIndex = value;
}

// The members as registered: a C++ exception inside (no memory left, mostly) is raised into the
// host, and the member returns as if it had done nothing.
void PlayMember(REALobject self) {
  smf::Guarded(0, [&] { return Play(self), 0; });
}
void StopMember(REALobject self) {
  smf::Guarded(0, [&] { return Stop(self), 0; });
}
void PauseMember(REALobject self) {
  smf::Guarded(0, [&] { return Pause(self), 0; });
}
void CloseMember(REALobject self) {
  smf::Guarded(0, [&] { return Close(self), 0; });
}
void SetPositionMember(REALobject self, int64_t param, double seconds) {
  smf::Guarded(0, [&] { return SetPosition(self, param, seconds), 0; });
}
uint64_t GetTickMember(REALobject self, int64_t param) {
  return smf::Guarded(uint64_t{0}, [&] { return GetTick(self, param); });
}
void SetTickMember(REALobject self, int64_t param, uint64_t tick) {
  smf::Guarded(0, [&] { return SetTick(self, param, tick), 0; });
}
void SetLoopMember(REALobject self, int64_t param, uint8_t value) {
  smf::Guarded(0, [&] { return SetLoop(self, param, value), 0; });
}
void SetTempoScaleMember(REALobject self, int64_t param, double value) {
  smf::Guarded(0, [&] { return SetTempoScale(self, param, value), 0; });
}

REALproperty MidiFilePlayerProperties[] = {
    FieldProperty("File", "MidiFileVKT", offsetof(PlayerData, File)),
    FieldProperty("Port", "MidiPortVKT", offsetof(PlayerData, Port)),
    FieldProperty("Destination", "MidiEndpointVKT", offsetof(PlayerData, Destination)),
    AccessorProperty("Position", "Double", RBFunction(GetPosition), RBFunction(SetPositionMember)),
    AccessorProperty("Tick", "UInt64", RBFunction(GetTickMember), RBFunction(SetTickMember)),
    ReadOnlyProperty("IsPlaying", "Boolean", RBFunction(GetIsPlaying)),
    AccessorProperty("Loop", "Boolean", RBFunction(GetLoop), RBFunction(SetLoopMember)),
    AccessorProperty("TempoScale", "Double", RBFunction(GetTempoScale),
                     RBFunction(SetTempoScaleMember)),
    AccessorProperty("TrackIndex", "Integer", RBFunction(GetTrackIndex), RBFunction(SetTrackIndex)),
    FieldProperty("Lasterror", "Integer", offsetof(PlayerData, Lasterror)),
};

REALmethodDefinition MidiFilePlayerMethods[] = {
    MethodRecord(RBFunction(PlayMember), nullptr, "Play"),
    MethodRecord(RBFunction(StopMember), nullptr, "Stop"),
    MethodRecord(RBFunction(PauseMember), nullptr, "Pause"),
    MethodRecord(RBFunction(CloseMember), nullptr, "Close"),
};

// Raised by NoticeOnMain: Finished as event 0, Looped as event 1.
REALevent MidiFilePlayerEvents[] = {
    EventRecord("Finished"),
    EventRecord("Looped"),
};

}  // namespace

REALclassDefinition MidiFilePlayerClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiFilePlayerVKT", nullptr, sizeof(PlayerData), RBFunction(Destructor));
  c.properties = MidiFilePlayerProperties;
  c.propertyCount = RecordCount(MidiFilePlayerProperties);
  c.methods = MidiFilePlayerMethods;
  c.methodCount = RecordCount(MidiFilePlayerMethods);
  c.events = MidiFilePlayerEvents;
  c.eventCount = RecordCount(MidiFilePlayerEvents);
  return c;
}();
