// MidiEventPacketVKT: a copy of one packet of an event list: its time stamp, its words and the
// whole messages they hold.
#include <cstdlib>
#include <cstring>

#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/thread_tags.h"
#include "ump/classes.h"
#include "ump/records.h"
#include "ump/translate.h"

// Raw packet bytes are read by offset: an 8-byte time stamp, a 4-byte word count, then the words
// after the header. The readers use memcpy, so a packet may start at any alignment. NewEventPacket
// copies a packet through them into a script object that owns its words, so the object stays valid
// when the list it came from is changed or freed. The members work on that copy. MessageAt and
// MessagesIn split the words by the length that each message's first word implies, and a message
// cut short by the end is neither counted nor returned.
uint64_t PacketTimeStamp(const uint8_t* packet) {
  uint64_t stamp;
  memcpy(&stamp, packet, sizeof stamp);
  return stamp;
}

uint32_t PacketWordCount(const uint8_t* packet) {
  uint32_t count;
  memcpy(&count, packet + 8, sizeof count);
  return count;
}

uint32_t PacketWord(const uint8_t* packet, uint32_t index) {
  uint32_t word;
  memcpy(&word, packet + kEventPacketHeaderBytes + 4 * size_t{index}, sizeof word);
  return word;
}

// A message's start is known only by adding up the lengths before it, so the walk begins at word
// 0. With lengths 1, 2 and 1 in four words, index 2 gives 3 in at; index 3 reaches the end and
// returns false with at untouched.
bool MessageAt(const uint32_t* words, uint32_t wordCount, uint32_t index, uint32_t* at) {
  uint32_t w = 0;
  for (uint32_t i = 0;; ++i) {
    if (w >= wordCount) return false;
    const uint32_t n = ump::WordCountOfType(ump::TypeOf(words[w]));
    // w is below wordCount here, so the subtraction cannot wrap, as w + n could for a huge count.
    if (n > wordCount - w) return false;
    if (i == index) {
      *at = w;
      return true;
    }
    w += n;
  }
}

// Stops where MessageAt stops, so the result is the number of indexes MessageAt accepts.
uint32_t MessagesIn(const uint32_t* words, uint32_t wordCount) {
  uint32_t count = 0;
  for (uint32_t w = 0; w < wordCount;) {
    const uint32_t n = ump::WordCountOfType(ump::TypeOf(words[w]));
    if (n > wordCount - w) break;
    w += n;
    ++count;
  }
  return count;
}

REALobject NewEventPacket(const uint8_t* packet) {
  TAG_MAIN_THREAD();
  const uint32_t count = PacketWordCount(packet);
  uint32_t* words = nullptr;
  // A packet without words keeps a null pointer, which the members treat as zero words.
  if (count) {
    words = static_cast<uint32_t*>(malloc(4 * size_t{count}));
    if (!words) return nullptr;
    memcpy(words, packet + kEventPacketHeaderBytes, 4 * size_t{count});
  }
  REALobject obj = REALnewInstance("MidiEventPacketVKT");
  if (!obj) {
    free(words);
    return nullptr;
  }
  EventPacketData* d = EventPacketOf(obj);
  d->timeStamp = PacketTimeStamp(packet);
  d->words = words;
  d->wordCount = count;
  return obj;
}

namespace {

uint64_t GetTimeStamp(REALobject self, uint64_t) {
  return EventPacketOf(self)->timeStamp;
}

int64_t GetWordCount(REALobject self, uint64_t) {
  return EventPacketOf(self)->wordCount;
}

int64_t GetMessageCount(REALobject self, uint64_t) {
  const EventPacketData* d = EventPacketOf(self);
  return d->words ? MessagesIn(d->words, d->wordCount) : 0;
}

uint32_t Word(REALobject self, int64_t index) {
  const EventPacketData* d = EventPacketOf(self);
  const uint32_t count = d->words ? d->wordCount : 0;
  if (index < 0 || index >= static_cast<int64_t>(count)) {
    RaiseOutOfBoundsException(index, count, "index", "Word");
    return 0;
  }
  return d->words[index];
}

REALobject Message(REALobject self, int64_t index) {
  const EventPacketData* d = EventPacketOf(self);
  uint32_t at = 0;
  // The upper bound is tested before the cast: 4294967296 would otherwise become index 0 and
  // return the first message.
  if (index < 0 || index > UINT32_MAX || !d->words ||
      !MessageAt(d->words, d->wordCount, static_cast<uint32_t>(index), &at)) {
    RaiseOutOfBoundsException(index, d->words ? MessagesIn(d->words, d->wordCount) : 0, "index",
                              "Message");
    return nullptr;
  }
  // FromWords takes four words, so those the message lacks are passed as 0.
  uint32_t w[4] = {0, 0, 0, 0};
  const uint32_t n = ump::WordCountOfType(ump::TypeOf(d->words[at]));
  for (uint32_t i = 0; i < n; ++i) w[i] = d->words[at + i];
  return NewUMPMessage(ump::FromWords(w[0], w[1], w[2], w[3]));
}

void MidiEventPacketDestructor(REALobject self) {
  EventPacketData* d = EventPacketOf(self);
  free(d->words);
  d->words = nullptr;
  d->wordCount = 0;
}

REALproperty MidiEventPacketProperties[] = {
    ReadOnlyProperty("TimeStamp", "UInt64", RBFunction(GetTimeStamp)),
    ReadOnlyProperty("WordCount", "integer", RBFunction(GetWordCount)),
    ReadOnlyProperty("MessageCount", "integer", RBFunction(GetMessageCount)),
};

REALmethodDefinition MidiEventPacketMethods[] = {
    MethodRecord(RBFunction(Word), nullptr, "Word(index as integer) as UInt32"),
    MethodRecord(RBFunction(Message), nullptr, "Message(index as integer) as MidiUMPMessageVKT"),
};

}  // namespace

REALclassDefinition MidiEventPacketClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiEventPacketVKT", nullptr, 24, RBFunction(MidiEventPacketDestructor));
  c.properties = MidiEventPacketProperties;
  c.propertyCount = RecordCount(MidiEventPacketProperties);
  c.methods = MidiEventPacketMethods;
  c.methodCount = RecordCount(MidiEventPacketMethods);
  return c;
}();
