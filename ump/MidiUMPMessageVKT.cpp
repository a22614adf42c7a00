// MidiUMPMessageVKT: one Universal MIDI Packet message of 1 to 4 words, its fields, its MIDI 1.0
// bytes, and the shared builders, translation and bit scaling. The words and the translation are
// ump/translate.cpp's; the members here check their arguments and make host values.
#include <cstdio>
#include <vector>

#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/thread_tags.h"
#include "ump/classes.h"
#include "ump/records.h"
#include "ump/translate.h"

// Script arguments are range-checked field by field here before the ump functions pack or
// translate them. A failed check raises the host exception itself and returns false, so a builder
// has only to return nil or 0. Results go back through NewUMPMessage, which copies four words and
// a count into a new object, or through NewUMPMessageArray when a translation yields several
// messages. In the other direction, MessageOf rebuilds a ump::Message from an object, and the
// field getters decode it afresh at each read.
REALobject NewUMPMessage(const ump::Message& m) {
  TAG_MAIN_THREAD();
  REALobject obj = REALnewInstance("MidiUMPMessageVKT");
  if (!obj) return nullptr;
  UMPMessageData* d = UMPData(obj);
  for (int i = 0; i < 4; ++i) d->words[i] = m.words[i];
  d->count = m.count;
  return obj;
}

// The messages keep their order. A count of 0 skips the loop and returns the array as created,
// which lets a script tell a translation that yielded nothing from the nil of a failed call.
REALarray NewUMPMessageArray(const ump::Message* messages, size_t count) {
  TAG_MAIN_THREAD();
  REALarray result = REALCreateArray(4, -1);
  if (!result) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    REALobject obj = NewUMPMessage(messages[i]);
    if (!obj) {
      // An array that lacks a message would pass for the whole translation: none at all.
      REALUnlockObject(reinterpret_cast<REALobject>(result));
      return nullptr;
    }
    // The insertion has to come before the unlock: released first, obj would lose its last
    // reference while it is still needed.
    REALInsertArrayValueObject(result, static_cast<int64_t>(i), obj);
    REALUnlockObject(obj);  // the array's reference is the only one
  }
  return result;
}

namespace {

// The count is capped at 4 so that a larger one cannot drive the copy past the words array. A
// count of 0 copies no words, which is why GetMessageType and ToMIDI1Bytes test the count before
// they look further.
ump::Message MessageOf(REALobject self) {
  const UMPMessageData* d = UMPData(self);
  ump::Message m;
  m.count = d->count <= 4 ? d->count : 4;
  for (uint32_t i = 0; i < m.count; ++i) m.words[i] = d->words[i];
  return m;
}

// ---- Argument checks: a value outside its field raises and builds nothing.

bool InRange(int64_t value, int64_t low, int64_t high, const char* param, const char* method) {
  // Both ends belong to the range. A status of 127 given to MIDI1ChannelVoice fails against 128
  // and is reported as too small, with the range 128 to 239.
  if (value >= low && value <= high) return true;
  char message[200];
  snprintf(message, sizeof message,
           "The parameter %s to method %s is too %s. Range is %lld to %lld, but value is %lld.",
           param, method, value < low ? "small" : "big", static_cast<long long>(low),
           static_cast<long long>(high), static_cast<long long>(value));
  // Control comes back here after the exception is raised, so a caller must return at once on
  // false and build nothing.
  RaiseException("OutOfBoundsException", message);
  return false;
}

bool Field(int64_t value, int64_t high, const char* param, const char* method) {
  return InRange(value, 0, high, param, method);
}

// The && stops at the first bad value, so one call raises one exception, for the group before the
// channel.
bool GroupChannel(int64_t group, int64_t channel, const char* method) {
  return Field(group, 15, "group", method) && Field(channel, 15, "channel", method);
}

// ---- Properties: each reads one field, 0 when the message type carries none.

template <uint32_t ump::Fields::*F>
int64_t GetField(REALobject self, uint64_t) {
  // F is a member pointer fixed at compile time, so each field named in the property table gets a
  // getter of its own with the signature the host calls. Widening from uint32_t to int64_t keeps
  // large values positive.
  return (ump::FieldsOf(MessageOf(self)).*F);
}

int64_t GetWordCount(REALobject self, uint64_t) {
  return MessageOf(self).count;
}
int64_t GetMessageType(REALobject self, uint64_t) {
  const ump::Message m = MessageOf(self);
  // An empty message reads as type 0, which is also a real message type; WordCount tells the two
  // apart.
  return m.count ? ump::TypeOf(m.words[0]) : 0;
}
int64_t GetGroup(REALobject self, uint64_t) {
  return ump::GroupOf(MessageOf(self));
}
// Value is declared UInt32 to the host, so it needs a getter that returns 32 bits instead of
// GetField's 64.
uint32_t GetValue(REALobject self, uint64_t) {
  return ump::FieldsOf(MessageOf(self)).value;
}
int8_t GetBankValid(REALobject self, uint64_t) {
  return ump::FieldsOf(MessageOf(self)).bankValid ? 1 : 0;
}

// ---- Methods

uint32_t Word(REALobject self, int64_t index) {
  const ump::Message m = MessageOf(self);
  // The limit is the message's own count, not the four words of storage: word 2 of a two-word
  // message raises instead of returning an unused word.
  if (index < 0 || index >= static_cast<int64_t>(m.count)) {
    RaiseOutOfBoundsException(index, m.count, "index", "Word");
    return 0;
  }
  return m.words[index];
}

REALmemoryBlock ToMIDI1Bytes(REALobject self) {
  uint8_t bytes[ump::kMaxMIDI1Bytes];
  size_t length = 0;
  const ump::Message m = MessageOf(self);
  // An empty message and one that ToMIDI1 turns down both give nil without an exception, so a
  // script must test the result before reading it.
  if (m.count == 0 || !ump::ToMIDI1(m, bytes, &length)) return nullptr;
  return REALBuildMemoryblock(bytes, static_cast<int64_t>(length));
}

// ---- Shared builders

REALobject FromWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) {
  // Each argument is a full 32-bit word, so there is no range to check. No count is passed either:
  // ump::FromWords has to set it from the words, and callers pass 0 for those they lack.
  return NewUMPMessage(ump::FromWords(w0, w1, w2, w3));
}

// The status is the whole status byte with the channel in its low four bits, so there is no
// channel argument: 0x93 is a note on for channel 3, counted from 0. The upper limit 0xEF leaves
// the system statuses to System.
REALobject MIDI1ChannelVoice(int64_t group, int64_t status, int64_t data1, int64_t data2) {
  const char* method = "MIDI1ChannelVoice";
  if (!Field(group, 15, "group", method) || !InRange(status, 0x80, 0xEF, "status", method) ||
      !Field(data1, 127, "data1", method) || !Field(data2, 127, "data2", method))
    return nullptr;
  return NewUMPMessage(ump::MIDI1ChannelVoice(group, status, data1, data2));
}

REALobject System(int64_t group, int64_t status, int64_t data1, int64_t data2) {
  const char* method = "System";
  // The range starts above F0 and so keeps out the start of a system-exclusive message. F7 lies
  // inside the range and needs the separate test that follows.
  if (!Field(group, 15, "group", method) || !InRange(status, 0xF1, 0xFF, "status", method))
    return nullptr;
  if (status == 0xF7) {
    // The end of a system-exclusive message is no message of its own: SysEx7 makes those.
    RaiseException("OutOfBoundsException",
                   "The parameter status to method System is 247 (F7), which ends a "
                   "system-exclusive message and is no system message.");
    return nullptr;
  }
  if (!Field(data1, 127, "data1", method) || !Field(data2, 127, "data2", method)) return nullptr;
  return NewUMPMessage(ump::System(group, status, data1, data2));
}

// NoteOn and NoteOff share this path and differ in the opcode and in the method name an exception
// shows. The second word holds the velocity in its upper 16 bits and the attribute data in its
// lower 16: velocity 0x8000 with data 0x0123 gives 0x80000123. Both are limited to 0xFFFF first,
// because attribute data of 0x10000 would otherwise set the lowest bit of the velocity.
REALobject NoteMessage(uint32_t opcode, const char* method, int64_t group, int64_t channel,
                       int64_t note, int64_t velocity, int64_t attributeType,
                       int64_t attributeData) {
  if (!GroupChannel(group, channel, method) || !Field(note, 127, "note", method) ||
      !Field(velocity, 0xFFFF, "velocity", method) ||
      !Field(attributeType, 0xFF, "attributeType", method) ||
      !Field(attributeData, 0xFFFF, "attributeData", method))
    return nullptr;
  return NewUMPMessage(ump::MIDI2ChannelVoice(group, opcode, channel, note, attributeType,
                                              uint32_t(velocity) << 16 | uint32_t(attributeData)));
}

// A velocity of 0 passes the check and keeps the note-on opcode; it is not turned into a note off
// as MIDI 1.0 practice would read it.
REALobject NoteOn(int64_t group, int64_t channel, int64_t note, int64_t velocity,
                  int64_t attributeType, int64_t attributeData) {
  return NoteMessage(0x9, "NoteOn", group, channel, note, velocity, attributeType, attributeData);
}

REALobject NoteOff(int64_t group, int64_t channel, int64_t note, int64_t velocity,
                   int64_t attributeType, int64_t attributeData) {
  return NoteMessage(0x8, "NoteOff", group, channel, note, velocity, attributeType, attributeData);
}

// A message whose second word is the 32-bit value, with a 7-bit field in byte 2 (note, index,
// bank) and in byte 3 (index of a controller), when the opcode has them.
REALobject ValueMessage(uint32_t opcode, const char* method, int64_t group, int64_t channel,
                        const char* param2, int64_t byte2, const char* param3, int64_t byte3,
                        uint32_t value) {
  if (!GroupChannel(group, channel, method)) return nullptr;
  // A null name means that the opcode has no such field: its argument is not checked, and 0 goes
  // into the byte whatever was passed.
  if (param2 && !Field(byte2, 127, param2, method)) return nullptr;
  if (param3 && !Field(byte3, 127, param3, method)) return nullptr;
  // The value fills its word, so any uint32_t is valid and needs no check.
  return NewUMPMessage(ump::MIDI2ChannelVoice(group, opcode, channel, param2 ? byte2 : 0,
                                              param3 ? byte3 : 0, value));
}

REALobject PolyPressure(int64_t group, int64_t channel, int64_t note, uint32_t value) {
  return ValueMessage(0xA, "PolyPressure", group, channel, "note", note, nullptr, 0, value);
}
REALobject ControlChange(int64_t group, int64_t channel, int64_t index, uint32_t value) {
  return ValueMessage(0xB, "ControlChange", group, channel, "index", index, nullptr, 0, value);
}
REALobject ChannelPressure(int64_t group, int64_t channel, uint32_t value) {
  return ValueMessage(0xD, "ChannelPressure", group, channel, nullptr, 0, nullptr, 0, value);
}
// The value is unsigned with its centre at 0x80000000, so 0 is a full bend down and not the rest
// position.
REALobject PitchBend(int64_t group, int64_t channel, uint32_t value) {
  return ValueMessage(0xE, "PitchBend", group, channel, nullptr, 0, nullptr, 0, value);
}
// Bank and index are the two 7-bit numbers that MIDI 1.0 sends as controllers 101 and 100, so bank
// 0 with index 0 is the pitch bend range.
REALobject RegisteredController(int64_t group, int64_t channel, int64_t bank, int64_t index,
                                uint32_t value) {
  return ValueMessage(0x2, "RegisteredController", group, channel, "bank", bank, "index", index,
                      value);
}
// Laid out as for RegisteredController, but the opcode 3 selects the numbers MIDI 1.0 sends as
// controllers 99 and 98.
REALobject AssignableController(int64_t group, int64_t channel, int64_t bank, int64_t index,
                                uint32_t value) {
  return ValueMessage(0x3, "AssignableController", group, channel, "bank", bank, "index", index,
                      value);
}
// The note in byte 2 limits the bend to that note, where PitchBend moves the whole channel.
REALobject PerNotePitchBend(int64_t group, int64_t channel, int64_t note, uint32_t value) {
  return ValueMessage(0x6, "PerNotePitchBend", group, channel, "note", note, nullptr, 0, value);
}

// The second word has the program in its top byte and the bank in its two low bytes: program 5
// with bank 1 and 2 gives 0x05000102. The bank numbers are checked and packed even when bankValid
// is false; the flag in byte 3 then tells the receiver to ignore them.
REALobject ProgramChange(int64_t group, int64_t channel, int64_t program, uint64_t bankValid,
                         int64_t bankMSB, int64_t bankLSB) {
  const char* method = "ProgramChange";
  if (!GroupChannel(group, channel, method) || !Field(program, 127, "program", method) ||
      !Field(bankMSB, 127, "bankMSB", method) || !Field(bankLSB, 127, "bankLSB", method))
    return nullptr;
  // The host's boolean is one byte in a wider argument, so the bits above it are masked off: 0x100
  // counts as false and 0x101 as true.
  const bool valid = (bankValid & 0xFF) != 0;
  return NewUMPMessage(
      ump::MIDI2ChannelVoice(group, 0xC, channel, 0, valid ? 1 : 0,
                             uint32_t(program) << 24 | uint32_t(bankMSB) << 8 | uint32_t(bankLSB)));
}

// The bytes of a memory block argument, or false for nil.
bool BlockBytes(REALmemoryBlock block, const uint8_t** bytes, size_t* length) {
  // Nil alone gives false. A block with no size or no storage gives true and a length of 0, so the
  // callers carry on with empty input.
  if (!block) return false;
  // The pointer leads into the host's own block and nothing is copied, so it may be used only
  // while the caller still has the block.
  const int64_t size = REALMemoryBlockGetSize(block);
  *bytes = static_cast<const uint8_t*>(REALMemoryBlockGetPtr(block));
  *length = size > 0 && *bytes ? static_cast<size_t>(size) : 0;
  return true;
}

REALarray SysEx7(int64_t group, REALmemoryBlock data) {
  const char* method = "SysEx7";
  if (!Field(group, 15, "group", method)) return nullptr;
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  // Nil data gives nil without an exception, unlike a bad group or data byte.
  if (!BlockBytes(data, &bytes, &length)) return nullptr;
  // With or without its F0 and F7; every byte between is a data byte.
  if (length > 0 && bytes[0] == 0xF0) ++bytes, --length;
  // The length is tested again because dropping F0 may have left nothing: a block of F0 alone
  // arrives here with length 0. F0 7E 01 F7 comes out as 7E 01.
  if (length > 0 && bytes[length - 1] == 0xF7) --length;
  // The whole block is checked before a message is built, so a bad byte leaves no partial result.
  // An F0 or F7 still in the middle is above 127 and fails here, which limits one call to one
  // system-exclusive message.
  for (size_t i = 0; i < length; ++i)
    if (!Field(bytes[i], 127, "data", method)) return nullptr;
  std::vector<ump::Message> out;
  ump::SysEx7(static_cast<uint32_t>(group), bytes, length, out);
  return NewUMPMessageArray(out.data(), out.size());
}

// The bytes are not checked here, unlike those given to SysEx7: status and data bytes go to
// TranslateFromMIDI1 as they come. The protocol is checked because it selects the kind of messages
// made and is narrowed to int on the way.
REALarray FromMIDI1Bytes(int64_t group, REALmemoryBlock data, int64_t protocol) {
  const char* method = "FromMIDI1Bytes";
  if (!Field(group, 15, "group", method) || !InRange(protocol, 1, 2, "protocol", method))
    return nullptr;
  const uint8_t* bytes = nullptr;
  size_t length = 0;
  if (!BlockBytes(data, &bytes, &length)) return nullptr;
  const std::vector<ump::Message> out = ump::TranslateFromMIDI1(static_cast<uint32_t>(group), bytes,
                                                                length, static_cast<int>(protocol));
  return NewUMPMessageArray(out.data(), out.size());
}

bool ValueFits(uint32_t value, int64_t bits, const char* method) {
  // Seven bits give (1 << 7) - 1 = 127. The shift is done in 64 bits because 1 << 31 does not fit
  // a 32-bit int.
  const int64_t high = bits >= 32 ? 0xFFFFFFFFll : (int64_t{1} << bits) - 1;
  return InRange(value, 0, high, "value", method);
}

// The order of the checks matters: fromBits has to be known good before it serves as the low end
// for toBits and as the shift count in ValueFits. Equal widths are accepted. The 0 returned on
// failure is also a possible result, so the exception is what marks the failure.
uint32_t ScaleUp(uint32_t value, int64_t fromBits, int64_t toBits) {
  const char* method = "ScaleUp";
  if (!InRange(fromBits, 1, 32, "fromBits", method) ||
      !InRange(toBits, fromBits, 32, "toBits", method) || !ValueFits(value, fromBits, method))
    return 0;
  return ump::ScaleUp(value, static_cast<unsigned>(fromBits), static_cast<unsigned>(toBits));
}

// The limits mirror ScaleUp's, with toBits running from 1 to fromBits: 16 to 7 is accepted, while
// 7 to 16 raises and names toBits.
uint32_t ScaleDown(uint32_t value, int64_t fromBits, int64_t toBits) {
  const char* method = "ScaleDown";
  if (!InRange(fromBits, 1, 32, "fromBits", method) ||
      !InRange(toBits, 1, fromBits, "toBits", method) || !ValueFits(value, fromBits, method))
    return 0;
  return ump::ScaleDown(value, static_cast<unsigned>(fromBits), static_cast<unsigned>(toBits));
}

using F = ump::Fields;

// The declared type and the getter's return type are paired by hand: integer with int64_t, UInt32
// with uint32_t, boolean with int8_t. Changing one calls for changing the other. No setter is
// added to any entry.
REALproperty MidiUMPMessageProperties[] = {
    ReadOnlyProperty("WordCount", "integer", RBFunction(GetWordCount)),
    ReadOnlyProperty("MessageType", "integer", RBFunction(GetMessageType)),
    ReadOnlyProperty("Group", "integer", RBFunction(GetGroup)),
    ReadOnlyProperty("Status", "integer", RBFunction(GetField<&F::status>)),
    ReadOnlyProperty("Channel", "integer", RBFunction(GetField<&F::channel>)),
    ReadOnlyProperty("Note", "integer", RBFunction(GetField<&F::note>)),
    ReadOnlyProperty("Velocity", "integer", RBFunction(GetField<&F::velocity>)),
    ReadOnlyProperty("AttributeType", "integer", RBFunction(GetField<&F::attributeType>)),
    ReadOnlyProperty("AttributeData", "integer", RBFunction(GetField<&F::attributeData>)),
    ReadOnlyProperty("Index", "integer", RBFunction(GetField<&F::index>)),
    ReadOnlyProperty("Bank", "integer", RBFunction(GetField<&F::bank>)),
    ReadOnlyProperty("Value", "UInt32", RBFunction(GetValue)),
    ReadOnlyProperty("Program", "integer", RBFunction(GetField<&F::program>)),
    ReadOnlyProperty("BankValid", "boolean", RBFunction(GetBankValid)),
    ReadOnlyProperty("BankMSB", "integer", RBFunction(GetField<&F::bankMSB>)),
    ReadOnlyProperty("BankLSB", "integer", RBFunction(GetField<&F::bankLSB>)),
};

// These functions take the object as their first parameter, which the script declarations leave
// out.
REALmethodDefinition MidiUMPMessageMethods[] = {
    MethodRecord(RBFunction(Word), nullptr, "Word(index as integer) as UInt32"),
    MethodRecord(RBFunction(ToMIDI1Bytes), nullptr, "ToMIDI1Bytes() as MemoryBlock"),
};

// The functions listed here have no self parameter, so they belong in the shared table; called as
// instance methods, they would receive the object in place of their first argument. The order and
// types in each declaration have to match the C++ parameters.
REALmethodDefinition MidiUMPMessageSharedMethods[] = {
    MethodRecord(RBFunction(FromWords), nullptr,
                 "FromWords(word0 as UInt32, word1 as UInt32, word2 as UInt32, word3 as UInt32) "
                 "as MidiUMPMessageVKT"),
    MethodRecord(RBFunction(MIDI1ChannelVoice), nullptr,
                 "MIDI1ChannelVoice(group as integer, status as integer, data1 as integer, data2 "
                 "as integer) as MidiUMPMessageVKT"),
    MethodRecord(RBFunction(System), nullptr,
                 "System(group as integer, status as integer, data1 as integer, data2 as "
                 "integer) as MidiUMPMessageVKT"),
    MethodRecord(RBFunction(NoteOn), nullptr,
                 "NoteOn(group as integer, channel as integer, note as integer, velocity as "
                 "integer, attributeType as integer, attributeData as integer) as "
                 "MidiUMPMessageVKT"),
    MethodRecord(RBFunction(NoteOff), nullptr,
                 "NoteOff(group as integer, channel as integer, note as integer, velocity as "
                 "integer, attributeType as integer, attributeData as integer) as "
                 "MidiUMPMessageVKT"),
    MethodRecord(RBFunction(PolyPressure), nullptr,
                 "PolyPressure(group as integer, channel as integer, note as integer, value as "
                 "UInt32) as MidiUMPMessageVKT"),
    MethodRecord(RBFunction(ControlChange), nullptr,
                 "ControlChange(group as integer, channel as integer, index as integer, value as "
                 "UInt32) as MidiUMPMessageVKT"),
    MethodRecord(RBFunction(ProgramChange), nullptr,
                 "ProgramChange(group as integer, channel as integer, program as integer, "
                 "bankValid as boolean, bankMSB as integer, bankLSB as integer) as "
                 "MidiUMPMessageVKT"),
    MethodRecord(RBFunction(ChannelPressure), nullptr,
                 "ChannelPressure(group as integer, channel as integer, value as UInt32) as "
                 "MidiUMPMessageVKT"),
    MethodRecord(RBFunction(PitchBend), nullptr,
                 "PitchBend(group as integer, channel as integer, value as UInt32) as "
                 "MidiUMPMessageVKT"),
    MethodRecord(RBFunction(RegisteredController), nullptr,
                 "RegisteredController(group as integer, channel as integer, bank as integer, "
                 "index as integer, value as UInt32) as MidiUMPMessageVKT"),
    MethodRecord(RBFunction(AssignableController), nullptr,
                 "AssignableController(group as integer, channel as integer, bank as integer, "
                 "index as integer, value as UInt32) as MidiUMPMessageVKT"),
    MethodRecord(RBFunction(PerNotePitchBend), nullptr,
                 "PerNotePitchBend(group as integer, channel as integer, note as integer, value "
                 "as UInt32) as MidiUMPMessageVKT"),
    MethodRecord(RBFunction(SysEx7), nullptr,
                 "SysEx7(group as integer, data as MemoryBlock) as MidiUMPMessageVKT()"),
    MethodRecord(RBFunction(FromMIDI1Bytes), nullptr,
                 "FromMIDI1Bytes(group as integer, data as MemoryBlock, protocol as integer) as "
                 "MidiUMPMessageVKT()"),
    MethodRecord(RBFunction(ScaleUp), nullptr,
                 "ScaleUp(value as UInt32, fromBits as integer, toBits as integer) as UInt32"),
    MethodRecord(RBFunction(ScaleDown), nullptr,
                 "ScaleDown(value as UInt32, fromBits as integer, toBits as integer) as UInt32"),
};

}  // namespace

REALclassDefinition MidiUMPMessageClass = [] {
  // No destructor is passed, because the words lie in the object's own data and there is no
  // separate block to free as there is for a packet.
  REALclassDefinition c = ClassRecord("MidiUMPMessageVKT", nullptr, 24, nullptr);
  c.properties = MidiUMPMessageProperties;
  c.propertyCount = RecordCount(MidiUMPMessageProperties);
  c.methods = MidiUMPMessageMethods;
  c.methodCount = RecordCount(MidiUMPMessageMethods);
  c.sharedMethods = MidiUMPMessageSharedMethods;
  c.sharedMethodCount = RecordCount(MidiUMPMessageSharedMethods);
  return c;
}();
