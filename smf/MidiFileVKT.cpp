// MidiFileVKT: one Standard MIDI File in memory (smf/model.h), read from and written to memory
// blocks and files on disk, with its tracks as MidiFileTrackVKT objects and its tempo map.
//
// Read and Load replace the file only when the new bytes are a file: on failure the object is as
// it was, with Lasterror (smf::Error) and ErrorMessage saying what was wrong and where.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "smf/guard.h"
#include "smf/model.h"
#include "smf/objects.h"
#include "smf/state.h"

// ---- Shared with the track and event classes (smf/objects.h)

smf::FileState* FileStateOf(REALobject file) {
  // The state is made on first use and belongs to the file object; MidiFileDestructor deletes it.
  // Null comes back for a nil file or when memory runs out, so callers check the result before
  // touching s->file, and must not keep the pointer beyond the object's life.
  TAG_MAIN_THREAD();
  TAG_MAIN_THREAD();
  if (!file) return nullptr;
  MidiFileData* d = ClassData<MidiFileData>(file, MidiFileClass);
  // The nothrow form matters because getters such as GetFormat call this outside Guarded: a failed
  // allocation has to arrive there as null, not as an exception crossing into the host.
  if (!d->state) d->state = new (std::nothrow) smf::FileState();
  return d->state;
}

std::string smf::Utf8Of(REALstring str) {
  TAG_MAIN_THREAD();
  TAG_MAIN_THREAD();
  if (!str) return std::string();
  const uint32_t encoding = REALGetStringEncoding(str);
  // UTF-8 and ASCII text is valid UTF-8 already, and raw bytes name no encoding to convert from,
  // so these are copied as they stand. Text in another encoding is converted; if the conversion
  // yields nil, its original bytes are copied instead.
  if (encoding != kRBEncodingUTF8 && encoding != kRBEncodingASCII &&
      encoding != kRBEncodingRawBytes) {
    if (REALstring utf8 = REALConvertString(str, kRBEncodingUTF8)) {
      std::string out;
      {
        // The inner scope ends this view before REALUnlockString gives up the string it looks
        // into; by then `out` holds its own copy.
        rbData bytes(utf8);
        if (bytes.bytes) out.assign(reinterpret_cast<const char*>(bytes.bytes), bytes.length);
      }
      REALUnlockString(utf8);
      return out;
    }
  }
  rbData bytes(str);
  return bytes.bytes ? std::string(reinterpret_cast<const char*>(bytes.bytes), bytes.length)
                     : std::string();
}

namespace {

MidiFileData* FileData(REALobject self) {
  return ClassData<MidiFileData>(self, MidiFileClass);
}

// The sequence the file's own time functions use: all tracks, or track 0 of a format 2 file.
int TimedTrack(const smf::File& f) {
  // Tempo and End both take -1 as all tracks together. The tracks of a format 2 file are
  // independent sequences without a common timeline, so their tempo events must not be merged.
  return f.format == 2 ? 0 : -1;
}

void MidiFileDestructor(REALobject self) {
  // Reads the field directly, since FileStateOf would allocate a state for an object that never
  // needed one; deleting null does nothing. Track objects lock their file, so this runs only when
  // none of them is left.
  MidiFileData* d = FileData(self);
  smf::FileState* s = d->state;
  d->state = nullptr;
  delete s;
}

// ---- Header values

int64_t GetFormat(REALobject self, int64_t) {
  smf::FileState* s = FileStateOf(self);
  return s ? s->file.format : 0;
}

// 0, 1 or 2; any other value leaves the format as it is (our choice).
void SetFormat(REALobject self, int64_t, int64_t value) {
  smf::FileState* s = FileStateOf(self);
  if (!s || value < 0 || value > 2) return;
  // No track is touched, but the time functions may give other results: with 2, TimedTrack picks
  // track 0 alone, with 0 or 1 all tracks.
  s->file.format = static_cast<int>(value);
  s->Changed();
}

int64_t GetTicksPerQuarter(REALobject self, int64_t) {
  smf::FileState* s = FileStateOf(self);
  // A time-code division gives 0 here, and a metrical one gives 0 from SMPTEFormat and
  // TicksPerFrame, so the zero tells a script which kind it has.
  return s ? smf::TicksPerQuarter(s->file.division) : 0;
}

// 1..32767 makes the division metrical; other values are ignored (our choice).
void SetTicksPerQuarter(REALobject self, int64_t, int64_t value) {
  smf::FileState* s = FileStateOf(self);
  // Bit 15 of the division marks time code, so 0x7FFF is the largest count that stays metrical; 0
  // would leave a tick without a length.
  if (!s || value < 1 || value > 0x7FFF) return;
  s->file.division = static_cast<uint16_t>(value);
  s->Changed();
}

int64_t GetSMPTEFormat(REALobject self, int64_t) {
  smf::FileState* s = FileStateOf(self);
  return s ? smf::SmpteFormat(s->file.division) : 0;
}

// 24, 25, 29 or 30 makes the division time code, keeping the ticks per frame of a time-code
// division and taking 40 when it was metrical (our choice); other values are ignored.
void SetSMPTEFormat(REALobject self, int64_t, int64_t value) {
  smf::FileState* s = FileStateOf(self);
  if (!s || (value != 24 && value != 25 && value != 29 && value != 30)) return;
  // TicksPerFrame is 0 exactly when the division is metrical or its low byte is 0, and a division
  // with no ticks per frame could not be timed.
  int tpf = smf::TicksPerFrame(s->file.division);
  if (tpf == 0) tpf = 40;
  // The high byte is the frame rate negated in two's complement, the low byte the ticks per frame.
  // For 25 with 40 ticks: 256 - 25 = 231 = 0xE7, giving 0xE728. The top bit is set for all four
  // rates.
  s->file.division = static_cast<uint16_t>(((256 - value) << 8) | tpf);
  s->Changed();
}

int64_t GetTicksPerFrame(REALobject self, int64_t) {
  smf::FileState* s = FileStateOf(self);
  return s ? smf::TicksPerFrame(s->file.division) : 0;
}

// 1..255 on a time-code division; ignored on a metrical one (set SMPTEFormat first).
void SetTicksPerFrame(REALobject self, int64_t, int64_t value) {
  smf::FileState* s = FileStateOf(self);
  if (!s || value < 1 || value > 255 || smf::SmpteFormat(s->file.division) == 0) return;
  // Only the low byte is replaced, so the rate stays: 0xE728 with 80 becomes 0xE750.
  s->file.division = static_cast<uint16_t>((s->file.division & 0xFF00) | value);
  s->Changed();
}

int64_t GetTrackCount(REALobject self, int64_t) {
  smf::FileState* s = FileStateOf(self);
  return s ? static_cast<int64_t>(s->file.tracks.size()) : 0;
}

REALstring GetErrorMessage(REALobject self, int64_t) {
  smf::FileState* s = FileStateOf(self);
  if (!s || s->errorMessage.empty()) return nullptr;
  return REALBuildUnicodeString(s->errorMessage.data(),
                                static_cast<int64_t>(s->errorMessage.size()), kRBEncodingUTF8);
}

// ---- Time

double GetDuration(REALobject self, int64_t) {
  return smf::Guarded(0.0, [&] {
    smf::FileState* s = FileStateOf(self);
    if (!s) return 0.0;
    // The tempo map and the end tick must come from the same choice of tracks. With 480 ticks per
    // quarter, no tempo event and an end at tick 1920, the result is 4 quarters of half a second,
    // 2.0.
    const int t = TimedTrack(s->file);
    return s->Tempo(t).TicksToSeconds(smf::End(s->file, t));
  });
}

double TicksToSeconds(REALobject self, uint64_t tick) {
  return smf::Guarded(0.0, [&] {
    smf::FileState* s = FileStateOf(self);
    return s ? s->Tempo(TimedTrack(s->file)).TicksToSeconds(tick) : 0.0;
  });
}

uint64_t SecondsToTicks(REALobject self, double seconds) {
  return smf::Guarded(uint64_t{0}, [&] {
    smf::FileState* s = FileStateOf(self);
    return s ? s->Tempo(TimedTrack(s->file)).SecondsToTicks(seconds) : uint64_t{0};
  });
}

// ---- Tracks

REALobject GetTrack(REALobject self, int64_t index) {
  smf::FileState* s = FileStateOf(self);
  if (!s) return nullptr;
  const int64_t count = static_cast<int64_t>(s->file.tracks.size());
  if (index < 0 || index >= count) return nullptr;  // nothing there, as with nil
  // The object gets the slot's id instead of the index, so it still finds its track after an
  // earlier one is removed. Each call makes a new object, and two objects for one index work on
  // the same track.
  return MakeMidiFileTrackVKT(self, s->slots[static_cast<size_t>(index)].id);
}

// A file holds at most 65535 tracks: nil beyond (and when no memory is left).
REALobject AddTrack(REALobject self) {
  return smf::Guarded<REALobject>(nullptr, [&]() -> REALobject {
    smf::FileState* s = FileStateOf(self);
    // The header stores the number of tracks in 16 bits, and Serialize refuses more for the same
    // reason.
    if (!s || s->file.tracks.size() >= 0xFFFF) return nullptr;
    s->file.tracks.emplace_back();
    // Tracks and slots run in parallel, one slot for each track. The new track needs its slot and
    // id before slots.back() is read below.
    s->NumberNewTracks();
    s->Changed();
    return MakeMidiFileTrackVKT(self, s->slots.back().id);
  });
}

void RemoveTrack(REALobject self, int64_t index) {
  smf::FileState* s = FileStateOf(self);
  if (!s) return;
  const int64_t count = static_cast<int64_t>(s->file.tracks.size());
  if (index < 0 || index >= count) return;  // nothing there, as with nil
  const size_t i = static_cast<size_t>(index);
  // Both lists lose the same index, or later tracks would be paired with the wrong id. When track
  // 1 goes, a chunk with beforeTrack 3 gets 2, while one with beforeTrack 1 keeps it and now
  // precedes the track that moved up.
  s->file.tracks.erase(s->file.tracks.begin() + static_cast<long>(i));
  s->slots.erase(s->slots.begin() + static_cast<long>(i));
  // Unknown chunks stay where they were among the remaining tracks.
  for (smf::Chunk& c : s->file.chunks)
    if (c.beforeTrack > i) --c.beforeTrack;
  s->Changed();
}

// ---- Bytes

// Parses into a new file and takes it only when the bytes are one.
bool TakeBytes(REALobject self, smf::FileState* s, const uint8_t* bytes, size_t size,
               const char* prefix) {
  smf::File parsed;
  std::string message;
  size_t offset = 0;
  smf::Error code = smf::kOk;
  if (!smf::Parse(bytes, size, &parsed, &message, &offset, &code)) {
    // Only the message and Lasterror change on this path; the file, its ids and existing track
    // objects stay usable.
    s->errorMessage = std::string(prefix) + message + " at byte " + std::to_string(offset);
    FileData(self)->Lasterror = code;
    DebugLog("not a MIDI file", s->errorMessage.c_str());
    return false;
  }
  s->file = std::move(parsed);
  // New ids cut the link to track objects made for the former tracks: they find nothing, instead
  // of an unrelated track at the same index.
  s->RenumberAll();
  s->Changed();
  s->errorMessage.clear();
  FileData(self)->Lasterror = smf::kOk;
  DebugLog("tracks", static_cast<unsigned long>(s->file.tracks.size()));
  return true;
}

int8_t ReadFile(REALobject self, REALmemoryBlock block) {
  DebugLog("Read");
  // -1 is what remains when the body leaves early, by a nil argument or an exception raised by
  // Guarded; the other ways out store a smf::Error. Write, Load and Save do the same.
  FileData(self)->Lasterror = -1;
  return smf::Guarded<int8_t>(0, [&]() -> int8_t {
    smf::FileState* s = FileStateOf(self);
    if (!s || !block) return 0;
    const void* bytes = REALMemoryBlockGetPtr(block);
    const int64_t size = REALMemoryBlockGetSize(block);
    // A nil pointer or a size of 0 or less becomes length 0. kNone then supplies a non-null
    // address, so Parse reports a missing header chunk at byte 0 like for any other short input.
    const size_t n = bytes && size > 0 ? static_cast<size_t>(size) : 0;
    static const uint8_t kNone = 0;
    return TakeBytes(self, s, n ? static_cast<const uint8_t*>(bytes) : &kNone, n, "") ? 1 : 0;
  });
}

// The bytes of the file, or false with Lasterror kCannotWrite and the message.
bool Bytes(REALobject self, smf::FileState* s, std::vector<uint8_t>* out) {
  std::string message;
  if (!smf::Serialize(s->file, out, &message)) {
    s->errorMessage = message;
    FileData(self)->Lasterror = smf::kCannotWrite;
    return false;
  }
  return true;
}

REALmemoryBlock WriteFile(REALobject self) {
  DebugLog("Write");
  FileData(self)->Lasterror = -1;
  return smf::Guarded<REALmemoryBlock>(nullptr, [&]() -> REALmemoryBlock {
    smf::FileState* s = FileStateOf(self);
    if (!s) return nullptr;
    std::vector<uint8_t> bytes;
    if (!Bytes(self, s, &bytes)) return nullptr;
    // The block is built before the message is cleared and Lasterror set to kOk, so a failed
    // allocation is not reported as success.
    REALmemoryBlock block = REALBuildMemoryblock(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (!block) return nullptr;  // raised already
    s->errorMessage.clear();
    FileData(self)->Lasterror = smf::kOk;
    DebugLog("bytes", static_cast<unsigned long>(bytes.size()));
    return block;
  });
}

int8_t LoadFile(REALobject self, REALstring path) {
  DebugLog("Load");
  FileData(self)->Lasterror = -1;
  return smf::Guarded<int8_t>(0, [&]() -> int8_t {
    smf::FileState* s = FileStateOf(self);
    if (!s || !path) return 0;
    const std::string p = smf::Utf8Of(path);
    DebugLog("path", p.c_str());
    std::vector<uint8_t> bytes;
    std::string message;
    // Nothing is parsed unless the whole file was read; a failure here leaves the MIDI data as it
    // was and is told apart from bad contents by kSystem.
    if (!smf::ReadWholeFile(p, &bytes, &message)) {
      s->errorMessage = message;
      FileData(self)->Lasterror = smf::kSystem;
      return 0;
    }
    static const uint8_t kNone = 0;
    return TakeBytes(self, s, bytes.empty() ? &kNone : bytes.data(), bytes.size(),
                     (p + ": ").c_str())
               ? 1
               : 0;
  });
}

int8_t SaveFile(REALobject self, REALstring path) {
  DebugLog("Save");
  FileData(self)->Lasterror = -1;
  return smf::Guarded<int8_t>(0, [&]() -> int8_t {
    smf::FileState* s = FileStateOf(self);
    if (!s || !path) return 0;
    const std::string p = smf::Utf8Of(path);
    DebugLog("path", p.c_str());
    std::vector<uint8_t> bytes;
    // Serializing comes first, so data that cannot be written as a MIDI file fails before anything
    // on disk is touched.
    if (!Bytes(self, s, &bytes)) return 0;
    std::string message;
    if (!smf::WriteFileAtomically(p, bytes, &message)) {
      s->errorMessage = message;
      FileData(self)->Lasterror = smf::kSystem;
      return 0;
    }
    s->errorMessage.clear();
    FileData(self)->Lasterror = smf::kOk;
    return 1;
  });
}

// Lasterror is read straight from the instance data by its offset; the other properties go through
// functions that reach the state with FileStateOf.
REALproperty MidiFileProperties[] = {
    AccessorProperty("Format", "Integer", RBFunction(GetFormat), RBFunction(SetFormat)),
    AccessorProperty("TicksPerQuarter", "Integer", RBFunction(GetTicksPerQuarter),
                     RBFunction(SetTicksPerQuarter)),
    AccessorProperty("SMPTEFormat", "Integer", RBFunction(GetSMPTEFormat),
                     RBFunction(SetSMPTEFormat)),
    AccessorProperty("TicksPerFrame", "Integer", RBFunction(GetTicksPerFrame),
                     RBFunction(SetTicksPerFrame)),
    ReadOnlyProperty("TrackCount", "Integer", RBFunction(GetTrackCount)),
    FieldProperty("Lasterror", "Integer", offsetof(MidiFileData, Lasterror)),
    ReadOnlyProperty("ErrorMessage", "String", RBFunction(GetErrorMessage)),
    ReadOnlyProperty("Duration", "Double", RBFunction(GetDuration)),
};

// Each declaration has to agree with the C++ signature of its function, as nothing checks it at
// compile time: Integer is int64_t, boolean is int8_t, and the object itself comes first.
REALmethodDefinition MidiFileMethods[] = {
    MethodRecord(RBFunction(GetTrack), nullptr, "Track(index as integer) as MidiFileTrackVKT"),
    MethodRecord(RBFunction(AddTrack), nullptr, "AddTrack() as MidiFileTrackVKT"),
    MethodRecord(RBFunction(RemoveTrack), nullptr, "RemoveTrack(index as integer)"),
    MethodRecord(RBFunction(ReadFile), nullptr, "Read(data as MemoryBlock) as boolean"),
    MethodRecord(RBFunction(WriteFile), nullptr, "Write() as MemoryBlock"),
    MethodRecord(RBFunction(LoadFile), nullptr, "Load(path as String) as boolean"),
    MethodRecord(RBFunction(SaveFile), nullptr, "Save(path as String) as boolean"),
    MethodRecord(RBFunction(TicksToSeconds), nullptr, "TicksToSeconds(tick as UInt64) as Double"),
    MethodRecord(RBFunction(SecondsToTicks), nullptr,
                 "SecondsToTicks(seconds as Double) as UInt64"),
};

}  // namespace

REALclassDefinition MidiFileClass = [] {
  // Runs during static initialization. The two arrays stand above it in the same file, so they are
  // initialized first, and the record can keep pointers to them because they live as long as the
  // program.
  REALclassDefinition c = ClassRecord("MidiFileVKT", nullptr, 16, RBFunction(MidiFileDestructor));
  c.properties = MidiFileProperties;
  c.propertyCount = RecordCount(MidiFileProperties);
  c.methods = MidiFileMethods;
  c.methodCount = RecordCount(MidiFileMethods);
  return c;
}();
