// MidiFileTrackVKT: one track of a MidiFileVKT. The object keeps its file object alive (one
// counted reference) and finds its track by id, so it works on the file's own data: a change
// through it is a change of the file. When its track is no longer in the file (RemoveTrack, or
// Read and Load replacing the file), every member does nothing and returns nil, 0 or "".
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "io/packetlist.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_clock.h"
#include "smf/guard.h"
#include "smf/model.h"
#include "smf/objects.h"
#include "smf/state.h"

REALobject MakeMidiFileTrackVKT(REALobject file, uint64_t id) {
  TAG_MAIN_THREAD();
  TAG_MAIN_THREAD();
  if (!file) return nullptr;
  REALobject track = REALnewInstance("MidiFileTrackVKT");
  if (!track) return nullptr;
  if (!REALLockObject(file)) {
    REALUnlockObject(track);
    return nullptr;
  }
  MidiFileTrackData* d = ClassData<MidiFileTrackData>(track, MidiFileTrackClass);
  d->file = file;
  d->id = id;
  return track;
}

namespace {

constexpr uint8_t kTrackNameType = 0x03;
constexpr uint8_t kEndOfTrackType = 0x2F;

// The track an object stands for, while its file has it.
struct Place {
  smf::FileState* state = nullptr;
  smf::Track* track = nullptr;
  smf::TrackSlot* slot = nullptr;
  long index = -1;
  explicit operator bool() const { return track != nullptr; }
};

Place Find(REALobject self) {
  Place p;
  const MidiFileTrackData* d = ClassData<MidiFileTrackData>(self, MidiFileTrackClass);
  if (!d->file) return p;
  smf::FileState* s = FileStateOf(d->file);
  if (!s) return p;
  const long i = s->IndexOf(d->id);
  if (i < 0) return p;
  p.state = s;
  p.index = i;
  p.track = &s->file.tracks[static_cast<size_t>(i)];
  p.slot = &s->slots[static_cast<size_t>(i)];
  return p;
}

// A change other than recording: a system-exclusive message being recorded ends here.
void Changed(const Place& p) {
  p.slot->sysexOpen = false;
  p.state->Changed();
}

void MidiFileTrackDestructor(REALobject self) {
  MidiFileTrackData* d = ClassData<MidiFileTrackData>(self, MidiFileTrackClass);
  REALobject file = d->file;
  d->file = nullptr;
  d->id = 0;
  if (file) REALUnlockObject(file);  // may end the file object: nothing is touched after
}

// ---- Name

REALstring GetName(REALobject self, int64_t) {
  return smf::Guarded<REALstring>(nullptr, [&]() -> REALstring {
    Place p = Find(self);
    if (!p) return nullptr;
    const std::string name = smf::TrackName(*p.track);
    if (name.empty()) return nullptr;
    return REALBuildUnicodeString(name.data(), static_cast<int64_t>(name.size()), kRBEncodingUTF8);
  });
}

// Replaces the text of the track's first name event, or adds one at the track's start; "" (or
// nil) removes the first name event (our choice). The text is written as UTF-8.
void SetName(REALobject self, int64_t, REALstring value) {
  smf::Guarded(0, [&] {
    Place p = Find(self);
    if (!p) return 0;
    const std::string text = smf::Utf8Of(value);
    std::vector<smf::Event>& events = p.track->events;
    for (size_t i = 0; i < events.size(); ++i) {
      smf::Event& e = events[i];
      if (e.kind != smf::Kind::Meta || e.metaType != kTrackNameType) continue;
      if (text.empty())
        events.erase(events.begin() + static_cast<long>(i));
      else
        e.data.assign(text.begin(), text.end());
      Changed(p);
      return 0;
    }
    if (text.empty()) return 0;
    smf::Event e;
    e.tick = 0;
    e.kind = smf::Kind::Meta;
    e.status = 0xFF;
    e.metaType = kTrackNameType;
    e.data.assign(text.begin(), text.end());
    events.insert(events.begin(), std::move(e));  // tick 0 goes before everything
    Changed(p);
    return 0;
  });
}

// ---- EndTick and the events

uint64_t GetEndTick(REALobject self, int64_t) {
  Place p = Find(self);
  return p ? p.track->endTick : 0;
}

void SetEndTick(REALobject self, int64_t, uint64_t value) {
  Place p = Find(self);
  if (!p) return;
  p.track->endTick = value;
  Changed(p);
}

int64_t GetEventCount(REALobject self, int64_t) {
  Place p = Find(self);
  return p ? static_cast<int64_t>(p.track->events.size()) : 0;
}

REALobject GetEvent(REALobject self, int64_t index) {
  return smf::Guarded<REALobject>(nullptr, [&]() -> REALobject {
    Place p = Find(self);
    if (!p) return nullptr;
    const int64_t count = static_cast<int64_t>(p.track->events.size());
    if (index < 0 || index >= count) return nullptr;  // nothing there, as with nil
    return MakeMidiFileEventVKT(p.track->events[static_cast<size_t>(index)]);
  });
}

// A copy of the event goes in, in tick order after the events at its tick. An end-of-track
// event is not an event of the list: it sets EndTick to its tick (our choice).
void AddEvent(REALobject self, REALobject event) {
  smf::Guarded(0, [&] {
    Place p = Find(self);
    const smf::Event* e = EventOf(event);
    if (!p || !e) return 0;
    if (e->kind == smf::Kind::Meta && e->metaType == kEndOfTrackType)
      p.track->endTick = e->tick;
    else
      smf::Insert(p.track, *e);
    Changed(p);
    return 0;
  });
}

void RemoveEvent(REALobject self, int64_t index) {
  Place p = Find(self);
  if (!p) return;
  const int64_t count = static_cast<int64_t>(p.track->events.size());
  if (index < 0 || index >= count) return;  // nothing there, as with nil
  p.track->events.erase(p.track->events.begin() + static_cast<long>(index));
  Changed(p);
}

// Every event goes; EndTick stays.
void ClearEvents(REALobject self) {
  Place p = Find(self);
  if (!p) return;
  p.track->events.clear();
  Changed(p);
}

// ---- Recording

uint64_t HostTicksToNanoseconds(uint64_t ticks) {
  AbsoluteTime a;
  static_assert(sizeof a == sizeof ticks, "a 64-bit value either way");
  memcpy(&a, &ticks, sizeof a);
  Nanoseconds n = AbsoluteToNanoseconds(a);
  uint64_t out;
  memcpy(&out, &n, sizeof out);
  return out;
}

// Each packet's messages at the nearest tick to its time stamp less startTime (a stamp before
// startTime, or 0, records at tick 0: our choice), through the tempo map of the track's sequence.
void AddPacketList(REALobject self, REALobject list, uint64_t startTime) {
  DebugLog("AddPacketList");
  smf::Guarded(0, [&] {
    Place p = Find(self);
    if (!p || !list) return 0;
    const int sequence = p.state->file.format == 2 ? static_cast<int>(p.index) : -1;
    // Recording adds no tempo events: one map serves the whole list.
    const smf::TempoMap map = p.state->Tempo(sequence);
    // Counted as a change before the first event goes in: a failure part way leaves no reader
    // taking its copy for current.
    p.state->Changed();
    const MidiPacketListData* d = PacketListData(list);
    const size_t entries = ListEntries(d);
    for (size_t k = 0; k < entries; ++k) {
      REALobject packet = d->items[k];
      if (!packet) continue;
      const MidiPacketData* pd = PacketData(packet);
      rbData bytes(pd->data);
      if (!bytes.bytes || bytes.length <= 0) continue;
      const uint64_t stamp = pd->timeStamp;
      const uint64_t tick =
          stamp > startTime ? map.NanosecondsToTicks(HostTicksToNanoseconds(stamp - startTime)) : 0;
      smf::RecordPacket(p.track, p.slot, tick, bytes.bytes, static_cast<size_t>(bytes.length));
    }
    p.state->Changed();
    return 0;
  });
}

REALproperty MidiFileTrackProperties[] = {
    AccessorProperty("Name", "String", RBFunction(GetName), RBFunction(SetName)),
    AccessorProperty("EndTick", "UInt64", RBFunction(GetEndTick), RBFunction(SetEndTick)),
    ReadOnlyProperty("EventCount", "Integer", RBFunction(GetEventCount)),
};

REALmethodDefinition MidiFileTrackMethods[] = {
    MethodRecord(RBFunction(GetEvent), nullptr, "Event(index as integer) as MidiFileEventVKT"),
    MethodRecord(RBFunction(AddEvent), nullptr, "Add(event as MidiFileEventVKT)"),
    MethodRecord(RBFunction(RemoveEvent), nullptr, "Remove(index as integer)"),
    MethodRecord(RBFunction(ClearEvents), nullptr, "Clear()"),
    MethodRecord(RBFunction(AddPacketList), nullptr,
                 "AddPacketList(list as MidiPacketListVKT, startTime as UInt64)"),
};

}  // namespace

REALclassDefinition MidiFileTrackClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiFileTrackVKT", nullptr, 16, RBFunction(MidiFileTrackDestructor));
  c.properties = MidiFileTrackProperties;
  c.propertyCount = RecordCount(MidiFileTrackProperties);
  c.methods = MidiFileTrackMethods;
  c.methodCount = RecordCount(MidiFileTrackMethods);
  return c;
}();
