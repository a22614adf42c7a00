// MidiFileEventVKT: one event of a track, as a value. The object holds a copy: Track.Event hands
// out a copy of the track's event, Track.Add puts a copy in, so changing a track never changes
// an event object nor the other way round. Its properties read the event; the shared builders
// make new ones and return nil for values a file cannot hold (our choice).
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "smf/guard.h"
#include "smf/model.h"
#include "smf/objects.h"

// Copies the event before asking for the instance, so a failed copy leaves no half-built object
// behind. nothrow covers only the block for the Event itself; copying its data vector can still
// throw, which is why the builders below call this inside smf::Guarded. Returns null when either
// allocation fails.
REALobject MakeMidiFileEventVKT(const smf::Event& event) {
  TAG_MAIN_THREAD();
  TAG_MAIN_THREAD();
  auto* copy = new (std::nothrow) smf::Event(event);
  if (!copy) return nullptr;
  REALobject obj = REALnewInstance("MidiFileEventVKT");
  if (!obj) {
    // No object took ownership of the copy, so it has to be freed here.
    delete copy;
    return nullptr;
  }
  // From here the object owns the copy, and MidiFileEventDestructor frees it.
  ClassData<MidiFileEventData>(obj, MidiFileEventClass)->event = copy;
  return obj;
}

// Lends out the event without giving it away: the pointer holds only as long as the object lives,
// and the caller must not delete it. Null for a null object or for one whose event was never set,
// so callers test the result.
const smf::Event* EventOf(REALobject event) {
  TAG_MAIN_THREAD();
  TAG_MAIN_THREAD();
  if (!event) return nullptr;
  return ClassData<MidiFileEventData>(event, MidiFileEventClass)->event;
}

namespace {

constexpr uint8_t kTempoType = 0x51;
constexpr uint8_t kTimeSignatureType = 0x58;
constexpr uint8_t kKeySignatureType = 0x59;

// Clears the field before deleting, so the record never points at freed memory. An object that
// holds no event passes through as well, since deleting null does nothing.
void MidiFileEventDestructor(REALobject self) {
  MidiFileEventData* d = ClassData<MidiFileEventData>(self, MidiFileEventClass);
  smf::Event* e = d->event;
  d->event = nullptr;
  delete e;
}

// The getters read through this, which gives them EventOf's thread check and leaves them only the
// null result to handle.
const smf::Event* Self(REALobject self) {
  return EventOf(self);
}

// The null test comes first, so a getter can pass Self's result straight in and needs no test of
// its own before reading e->data.
bool IsMeta(const smf::Event* e, uint8_t type) {
  return e && e->kind == smf::Kind::Meta && e->metaType == type;
}

uint64_t GetTick(REALobject self, int64_t) {
  const smf::Event* e = Self(self);
  return e ? e->tick : 0;
}

// An object without an event gives 0, the same number as kKindChannel.
int64_t GetKind(REALobject self, int64_t) {
  const smf::Event* e = Self(self);
  return e ? static_cast<int64_t>(e->kind) : 0;
}

int64_t GetStatus(REALobject self, int64_t) {
  const smf::Event* e = Self(self);
  return e ? e->status : 0;
}

// The channel of a channel event; 0 for other kinds.
int64_t GetChannel(REALobject self, int64_t) {
  const smf::Event* e = Self(self);
  return e && e->kind == smf::Kind::Channel ? (e->status & 0x0F) : 0;
}

// The size test covers channel messages with a single data byte: status 0xC0 stores one byte, so
// Data2 reads 0 instead of running past the end.
int64_t DataByte(REALobject self, size_t i) {
  const smf::Event* e = Self(self);
  if (!e || e->kind != smf::Kind::Channel || i >= e->data.size()) return 0;
  return e->data[i];
}
int64_t GetData1(REALobject self, int64_t) {
  return DataByte(self, 0);
}
int64_t GetData2(REALobject self, int64_t) {
  return DataByte(self, 1);
}

int64_t GetMetaType(REALobject self, int64_t) {
  const smf::Event* e = Self(self);
  return e && e->kind == smf::Kind::Meta ? e->metaType : 0;
}

// The raw bytes for every kind, as stored: a SysEx made by MakeSysEx comes back without its
// leading F0. Nil when there are none.
REALmemoryBlock GetData(REALobject self, int64_t) {
  const smf::Event* e = Self(self);
  if (!e || e->data.empty()) return nullptr;
  return REALBuildMemoryblock(e->data.data(), static_cast<int64_t>(e->data.size()));
}

// The text of the text meta events (types 1 to 15); "" for others.
REALstring GetText(REALobject self, int64_t) {
  // Guarded because building the string can throw when memory runs out, and no C++ exception may
  // pass into the host.
  return smf::Guarded<REALstring>(nullptr, [&]() -> REALstring {
    const smf::Event* e = Self(self);
    if (!e || e->kind != smf::Kind::Meta || e->metaType < 1 || e->metaType > 15) return nullptr;
    const std::string text = smf::TextOf(e->data);
    if (text.empty()) return nullptr;
    return REALBuildUnicodeString(text.data(), static_cast<int64_t>(text.size()), kRBEncodingUTF8);
  });
}

// No kind or type test here: every event goes to smf::TempoOf, which settles what one that is not
// a tempo gives.
int64_t GetTempo(REALobject self, int64_t) {
  const smf::Event* e = Self(self);
  return e ? smf::TempoOf(*e) : 0;
}

// Time signature: numerator, and the denominator as the power of two the file gives.
int64_t GetNumerator(REALobject self, int64_t) {
  const smf::Event* e = Self(self);
  if (!IsMeta(e, kTimeSignatureType) || e->data.size() < 2) return 0;
  return e->data[0];
}

// With data 06 03, Numerator gives 6 and this gives 1 << 3 = 8, so 6/8. Exponents above 62 give 0,
// because 1 << 63 does not fit a signed 64-bit integer.
int64_t GetDenominator(REALobject self, int64_t) {
  const smf::Event* e = Self(self);
  if (!IsMeta(e, kTimeSignatureType) || e->data.size() < 2 || e->data[1] > 62) return 0;
  return int64_t{1} << e->data[1];
}

// Key signature: sharps (positive) or flats (negative), and the mode.
int64_t GetKey(REALobject self, int64_t) {
  const smf::Event* e = Self(self);
  if (!IsMeta(e, kKeySignatureType) || e->data.size() < 2) return 0;
  // The byte is signed: 0xFD reads as -3, three flats. Without the cast it would come out as 253.
  return static_cast<int8_t>(e->data[0]);
}

// Only a mode byte of exactly 1 counts as minor; other values read as false.
uint8_t GetMinor(REALobject self, int64_t) {
  const smf::Event* e = Self(self);
  if (!IsMeta(e, kKeySignatureType) || e->data.size() < 2) return 0;
  return e->data[1] == 1 ? 1 : 0;
}

// ---- Builders

std::vector<uint8_t> BlockBytes(REALmemoryBlock block) {
  std::vector<uint8_t> out;
  if (!block) return out;
  const auto* p = static_cast<const uint8_t*>(REALMemoryBlockGetPtr(block));
  const int64_t n = REALMemoryBlockGetSize(block);
  if (p && n > 0) out.assign(p, p + n);
  return out;
}

// status 0x80..0xEF, data 0..127 (data2 is not looked at for the one-byte statuses).
REALobject MakeChannel(uint64_t tick, int64_t status, int64_t data1, int64_t data2) {
  return smf::Guarded<REALobject>(nullptr, [&]() -> REALobject {
    // Tested at full width before the casts below: a status of 0x190 would otherwise be cut to
    // 0x90 and pass as a note on.
    if (status < 0x80 || status > 0xEF || data1 < 0 || data1 > 127) return nullptr;
    smf::Event e;
    e.tick = tick;
    e.kind = smf::Kind::Channel;
    e.status = static_cast<uint8_t>(status);
    e.data.push_back(static_cast<uint8_t>(data1));
    // Status 0xC0 with data2 = 999 is accepted, and the 999 is dropped.
    if (smf::ChannelDataLength(e.status) == 2) {
      if (data2 < 0 || data2 > 127) return nullptr;
      e.data.push_back(static_cast<uint8_t>(data2));
    }
    return MakeMidiFileEventVKT(e);
  });
}

// The message's bytes, with or without its leading F0 (a file leaves it out); a complete message
// ends with F7. Nil for no bytes.
REALobject MakeSysEx(uint64_t tick, REALmemoryBlock data) {
  return smf::Guarded<REALobject>(nullptr, [&]() -> REALobject {
    smf::Event e;
    e.tick = tick;
    e.kind = smf::Kind::SysEx;
    e.status = 0xF0;
    e.data = BlockBytes(data);
    // Strips one F0 at most, so F0 7E 09 01 F7 is stored as 7E 09 01 F7. The empty test has to
    // follow it, as a block holding just F0 has nothing left. A missing F7 is accepted and not
    // added.
    if (!e.data.empty() && e.data[0] == 0xF0) e.data.erase(e.data.begin());
    if (e.data.empty()) return nullptr;
    return MakeMidiFileEventVKT(e);
  });
}

// metaType 0..127; nil data is no data.
REALobject MakeMeta(uint64_t tick, int64_t metaType, REALmemoryBlock data) {
  // The data's length is not checked against the type, so a time signature with one byte can be
  // made. The getters test the size for that reason.
  return smf::Guarded<REALobject>(nullptr, [&]() -> REALobject {
    if (metaType < 0 || metaType > 127) return nullptr;
    smf::Event e;
    e.tick = tick;
    e.kind = smf::Kind::Meta;
    e.status = 0xFF;
    e.metaType = static_cast<uint8_t>(metaType);
    e.data = BlockBytes(data);
    return MakeMidiFileEventVKT(e);
  });
}

// 1..16,777,215 microseconds per quarter.
REALobject MakeTempo(uint64_t tick, int64_t microseconds) {
  return smf::Guarded<REALobject>(nullptr, [&]() -> REALobject {
    // The upper limit is what three bytes can hold.
    if (microseconds < 1 || microseconds > 0xFFFFFF) return nullptr;
    smf::Event e;
    e.tick = tick;
    e.kind = smf::Kind::Meta;
    e.status = 0xFF;
    e.metaType = kTempoType;
    // Highest byte first: 500000 is 0x07A120 and is stored as 07 A1 20.
    e.data = {static_cast<uint8_t>(microseconds >> 16), static_cast<uint8_t>(microseconds >> 8),
              static_cast<uint8_t>(microseconds)};
    return MakeMidiFileEventVKT(e);
  });
}

// The type named in each record has to agree with what its getter returns, for instance UInt64
// with uint64_t and Boolean with uint8_t.
REALproperty MidiFileEventProperties[] = {
    ReadOnlyProperty("Tick", "UInt64", RBFunction(GetTick)),
    ReadOnlyProperty("Kind", "Integer", RBFunction(GetKind)),
    ReadOnlyProperty("Status", "Integer", RBFunction(GetStatus)),
    ReadOnlyProperty("Channel", "Integer", RBFunction(GetChannel)),
    ReadOnlyProperty("Data1", "Integer", RBFunction(GetData1)),
    ReadOnlyProperty("Data2", "Integer", RBFunction(GetData2)),
    ReadOnlyProperty("MetaType", "Integer", RBFunction(GetMetaType)),
    ReadOnlyProperty("Data", "MemoryBlock", RBFunction(GetData)),
    ReadOnlyProperty("Text", "String", RBFunction(GetText)),
    ReadOnlyProperty("Tempo", "Integer", RBFunction(GetTempo)),
    ReadOnlyProperty("Numerator", "Integer", RBFunction(GetNumerator)),
    ReadOnlyProperty("Denominator", "Integer", RBFunction(GetDenominator)),
    ReadOnlyProperty("Key", "Integer", RBFunction(GetKey)),
    ReadOnlyProperty("Minor", "Boolean", RBFunction(GetMinor)),
};

// GetKind casts smf::Kind straight to an integer, so these numbers must stay equal to the values
// of that enum.
REALconstant MidiFileEventConstants[] = {
    ConstantRecord("kKindChannel = 0"),
    ConstantRecord("kKindSysEx = 1"),
    ConstantRecord("kKindEscape = 2"),
    ConstantRecord("kKindMeta = 3"),
};

// Shared methods are called on the class, so the builders take no self. Their parameters must
// follow the order and types in the declaration strings.
REALmethodDefinition MidiFileEventSharedMethods[] = {
    MethodRecord(RBFunction(MakeChannel), nullptr,
                 "Channel(tick as UInt64, status as integer, data1 as integer, data2 as integer) "
                 "as MidiFileEventVKT"),
    MethodRecord(RBFunction(MakeSysEx), nullptr,
                 "SysEx(tick as UInt64, data as MemoryBlock) as MidiFileEventVKT"),
    MethodRecord(RBFunction(MakeMeta), nullptr,
                 "Meta(tick as UInt64, metaType as integer, data as MemoryBlock) as "
                 "MidiFileEventVKT"),
    MethodRecord(RBFunction(MakeTempo), nullptr,
                 "Tempo(tick as UInt64, microsecondsPerQuarter as integer) as MidiFileEventVKT"),
};

}  // namespace

// The record keeps pointers to the tables above, which works because they live as long as the
// program. The size of 8 is the single event pointer each object carries.
REALclassDefinition MidiFileEventClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiFileEventVKT", nullptr, 8, RBFunction(MidiFileEventDestructor));
  c.properties = MidiFileEventProperties;
  c.propertyCount = RecordCount(MidiFileEventProperties);
  c.constants = MidiFileEventConstants;
  c.constantCount = RecordCount(MidiFileEventConstants);
  c.sharedMethods = MidiFileEventSharedMethods;
  c.sharedMethodCount = RecordCount(MidiFileEventSharedMethods);
  return c;
}();
