// The file classes' objects: MidiFileVKT holds one FileState (the model plus what the classes
// keep beside it); a MidiFileTrackVKT holds a counted reference to its file object and the id of
// its track, so it stays valid when the script drops the file object, and finds its track by id
// (a track removed from the file, or replaced by Read or Load, is gone: the object then does
// nothing). A MidiFileEventVKT holds an event of its own, a copy. The tags are those of
// plugin/rb.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/rb.h"
#include "smf/model.h"
#include "smf/state.h"

extern REALclassDefinition MidiFileClass;       // [main]
extern REALclassDefinition MidiFileTrackClass;  // [main]
extern REALclassDefinition MidiFileEventClass;  // [main]

// MidiFileVKT's instance record, declared as 16 bytes.
struct MidiFileData {
  int64_t Lasterror;      // 0: field-backed
  smf::FileState* state;  // 8: made with the object on first use, freed by the destructor
};
static_assert(sizeof(MidiFileData) == 16, "MidiFileVKT is declared as 16 bytes");

// MidiFileTrackVKT's instance record, declared as 16 bytes.
struct MidiFileTrackData {
  REALobject file;  // the MidiFileVKT, one counted reference; null for a track made by "new"
  uint64_t id;      // its track's id in the file's state
};
static_assert(sizeof(MidiFileTrackData) == 16, "MidiFileTrackVKT is declared as 16 bytes");

// MidiFileEventVKT's instance record, declared as 8 bytes.
struct MidiFileEventData {
  smf::Event* event;  // owned; null for an event made by "new" (reads as nothing)
};
static_assert(sizeof(MidiFileEventData) == 8, "MidiFileEventVKT is declared as 8 bytes");

// [main] [returns borrowed] The state of a MidiFileVKT object, made on first use; null for nil or
// when no memory is left. Valid while the object lives. For the player: copy `file` to play it,
// and compare `generation` to know when the copy is out of date.
smf::FileState* FileStateOf(REALobject file);

// [main] [returns +1] A new MidiFileTrackVKT for the track `id` of `file` (it keeps a counted
// reference to `file`), or null.
REALobject MakeMidiFileTrackVKT(REALobject file, uint64_t id);
// [main] [returns +1] A new MidiFileEventVKT holding a copy of `event`, or null.
REALobject MakeMidiFileEventVKT(const smf::Event& event);
// [main] [returns borrowed] The event inside a MidiFileEventVKT object, or null (nil, or made by
// "new").
const smf::Event* EventOf(REALobject event);
