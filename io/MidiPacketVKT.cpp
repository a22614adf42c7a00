// MidiPacketVKT: one time-stamped run of MIDI bytes, held as a host string of raw bytes, and the
// platform clock functions scripts need to make and read time stamps.
#include <cstring>

#include "io/classes.h"
#include "io/packetlist.h"
#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_clock.h"

namespace {

// Scripts reach a packet through two pairs of views, each pair over one field of the record:
// DataString and DataMemory over the string, TimeStamp and TimeStampValue over the 64-bit stamp. A
// write through one view therefore shows in the other. The record owns one reference to its
// string, which passes out when the string is replaced or the object destroyed. The clock
// functions touch no packet and are registered as shared methods.
constexpr uint32_t kClockMethodFlags = 0x308;

// ---- DataMemory

REALmemoryBlock GetMemData(REALobject self, uint64_t) {
  MidiPacketData* d = PacketData(self);
  // A packet without a string reads as nil, not as an empty block.
  if (!d->data) return nullptr;
  rbData bytes(d->data);
  return REALBuildMemoryblock(bytes.bytes, bytes.length);
}

void SetMemData(REALobject self, uint64_t, REALmemoryBlock block) {
  MidiPacketData* d = PacketData(self);
  // Nil raises and leaves the old string in place; the return keeps the null block from being read
  // below.
  if (!block) {
    if (DebugOn()) LogMessageX("%s%s %s", kDebugPrefix, "m", "is nil");
    RaiseException("NilObjectException", "Memoryblock is nil");
    return;
  }
  const void* bytes = REALMemoryBlockGetPtr(block);
  const int64_t size = REALMemoryBlockGetSize(block);
  // The new string is stored before the old one is unlocked, so the field never names a string
  // already given back.
  REALstring data = REALBuildUnicodeString(bytes, size, kRBEncodingRawBytes);
  REALstring old = d->data;
  d->data = data;
  if (old) REALUnlockString(old);
}

// ---- TimeStamp (an 8-byte block in the machine's byte order) and TimeStampValue

REALmemoryBlock GetTimeStamp(REALobject self, uint64_t) {
  const uint64_t stamp = PacketData(self)->timeStamp;
  return REALBuildMemoryblock(&stamp, sizeof stamp);
}

void SetTimeStamp(REALobject self, uint64_t, REALmemoryBlock block) {
  // Starting from zero makes a nil block clear the stamp and fills the bytes a short block lacks.
  uint64_t stamp = 0;
  const void* bytes = block ? REALMemoryBlockGetPtr(block) : nullptr;
  if (bytes) {
    // A shorter block gives the low bytes it has; nothing past its end is read.
    const int64_t size = REALMemoryBlockGetSize(block);
    // Sizes 3 and 12 copy 3 and 8 bytes. A negative size must become 0 before the cast, which
    // would turn it into a huge count.
    const size_t n = size <= 0 ? 0 : size < 8 ? static_cast<size_t>(size) : sizeof stamp;
    memcpy(&stamp, bytes, n);
  }
  PacketData(self)->timeStamp = stamp;
}

uint64_t GetTimeStampValue(REALobject self, uint64_t) {
  return PacketData(self)->timeStamp;
}

void SetTimeStampValue(REALobject self, uint64_t, uint64_t value) {
  PacketData(self)->timeStamp = value;
}

void MidiPacketDestructor(REALobject self) {
  MidiPacketData* d = PacketData(self);
  REALstring data = d->data;
  d->data = nullptr;
  if (data) REALUnlockString(data);
}

// ---- the platform clock

uint64_t MyGetCurrentTime() {
  // Host clock ticks, the unit of MIDI time stamps; their length depends on the machine, so they
  // are not nanoseconds.
  return mach_absolute_time();
}

// The platform passes 64-bit values as two 32-bit halves; on this machine the same bytes.
template <class To, class From>
To SameBytes(From from) {
  static_assert(sizeof(To) == sizeof(From), "a 64-bit value either way");
  To to;
  // Copying bytes works whether either type is an integer or a struct of two halves, which a cast
  // would not.
  memcpy(&to, &from, sizeof to);
  return to;
}

uint64_t MyAbsoluteToNanoseconds(uint64_t value) {
  return SameBytes<uint64_t>(AbsoluteToNanoseconds(SameBytes<AbsoluteTime>(value)));
}

uint64_t MyNanosecondsToAbsolute(uint64_t value) {
  return SameBytes<uint64_t>(NanosecondsToAbsolute(SameBytes<Nanoseconds>(value)));
}

REALproperty MidiPacketProperties[] = {
    FieldProperty("DataString", "String", offsetof(MidiPacketData, data)),
    AccessorProperty("DataMemory", "MemoryBlock", RBFunction(GetMemData), RBFunction(SetMemData)),
    [] {
      REALproperty p = AccessorProperty("TimeStamp", "MemoryBlock", RBFunction(GetTimeStamp),
                                        RBFunction(SetTimeStamp));
      p.attributeCount = RecordCount(TimeStampDeprecatedAttributes);
      p.attributes = TimeStampDeprecatedAttributes;
      return p;
    }(),
    AccessorProperty("TimeStampValue", "UInt64", RBFunction(GetTimeStampValue),
                     RBFunction(SetTimeStampValue)),
};

REALmethodDefinition ClockMethod(void* function, const char* declaration, uint32_t flags) {
  REALmethodDefinition m = MethodRecord(function, nullptr, declaration);
  m.flags = flags;
  return m;
}

// These functions take no object argument, so they belong in the shared table, not among the
// instance methods.
REALmethodDefinition MidiPacketSharedMethods[] = {
    ClockMethod(RBFunction(MyGetCurrentTime), "CurrentTime as UInt64", kRBMemberFlags),
    ClockMethod(RBFunction(MyAbsoluteToNanoseconds),
                "AbsoluteToNanoseconds(value as UInt64) as UInt64", kClockMethodFlags),
    ClockMethod(RBFunction(MyNanosecondsToAbsolute),
                "NanosecondsToAbsolute(value as UInt64) as UInt64", kClockMethodFlags),
};

}  // namespace

REALclassDefinition MidiPacketClass = [] {
  // The declared 24 bytes must cover MidiPacketData, since the accessors and the field offset work
  // inside that record.
  REALclassDefinition c =
      ClassRecord("MidiPacketVKT", nullptr, 24, RBFunction(MidiPacketDestructor));
  c.properties = MidiPacketProperties;
  c.propertyCount = RecordCount(MidiPacketProperties);
  c.sharedMethods = MidiPacketSharedMethods;
  c.sharedMethodCount = RecordCount(MidiPacketSharedMethods);
  return c;
}();
