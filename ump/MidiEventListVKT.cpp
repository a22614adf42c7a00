// MidiEventListVKT: an event list in the platform's own layout, built by the script (Add) or
// delivered by a ReadEvents event. The list keeps the header's rules: time stamps in ascending
// order, messages whole within a packet, a system-exclusive or other data message alone in its
// packet, at most 65,536 bytes, and the messages of its protocol only.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "midi/records.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/thread_tags.h"
#include "ump/classes.h"
#include "ump/records.h"
#include "ump/translate.h"

uint32_t EventListBytes(const MIDIEventList* list, uint32_t* packets) {
  const auto* base = reinterpret_cast<const uint8_t*>(list);
  const uint32_t n = list->numPackets;
  uint32_t offset = kEventListHeaderBytes, whole = 0;
  for (; whole < n; ++whole) {
    if (offset + kEventPacketHeaderBytes > kMaxEventListBytes) break;
    const uint64_t next =
        uint64_t{offset} + kEventPacketHeaderBytes + 4 * uint64_t{PacketWordCount(base + offset)};
    if (next > kMaxEventListBytes) break;
    offset = static_cast<uint32_t>(next);
  }
  *packets = whole;
  return offset;
}

MIDIEventList* CopyEventList(const MIDIEventList* list, uint32_t* bytes) {
  if (!list) return nullptr;
  uint32_t packets = 0;
  const uint32_t size = EventListBytes(list, &packets);
  auto* copy = static_cast<MIDIEventList*>(malloc(size));
  if (!copy) return nullptr;
  memcpy(copy, list, size);
  copy->numPackets = packets;  // only the packets that lie whole within the platform's bound
  *bytes = size;
  return copy;
}

namespace {

int32_t ProtocolOf(const EventListData* d) {
  return d->protocol == 1 ? 1 : 2;
}

uint8_t* Bytes(const EventListData* d) {
  return reinterpret_cast<uint8_t*>(d->list);
}

uint32_t Packets(const EventListData* d) {
  return d->list ? d->list->numPackets : 0;
}

uint32_t MessagesInPacket(const uint8_t* packet) {
  const uint32_t count = PacketWordCount(packet);
  uint32_t messages = 0;
  for (uint32_t w = 0; w < count;) {
    const uint32_t n = ump::WordCountOfType(ump::TypeOf(PacketWord(packet, w)));
    if (n > count - w) break;
    w += n;
    ++messages;
  }
  return messages;
}

uint32_t PacketBytes(const uint8_t* packet) {
  return kEventPacketHeaderBytes + 4 * PacketWordCount(packet);
}

}  // namespace

REALobject NewEventListFrom(const MIDIEventList* list, uint32_t bytes) {
  TAG_MAIN_THREAD();
  // A block of the object's own, made here: what the main thread keeps, it allocates (a host
  // that never ends the object then keeps nothing the receive thread made).
  auto* copy = static_cast<MIDIEventList*>(malloc(bytes));
  if (!copy) return nullptr;
  memcpy(copy, list, bytes);
  REALobject obj = REALnewInstance("MidiEventListVKT");
  if (!obj) {
    free(copy);
    return nullptr;
  }
  EventListData* d = EventListOf(obj);
  d->list = copy;
  d->size = bytes;
  d->capacity = bytes;
  d->protocol = copy->protocol == 1 ? 1 : 2;
  uint32_t offset = kEventListHeaderBytes;
  for (uint32_t i = 0; i < copy->numPackets; ++i) {
    d->lastPacket = offset;
    offset += PacketBytes(Bytes(d) + offset);
  }
  return obj;
}

const MIDIEventList* PlatformEventList(REALobject events, MIDIEventList* empty) {
  TAG_MAIN_THREAD();
  const EventListData* d = EventListOf(events);
  if (d->list) return d->list;
  empty->protocol = static_cast<MIDIProtocolID>(ProtocolOf(d));
  empty->numPackets = 0;
  return empty;
}

namespace {

// ---- Walking the messages

// Moves c to the first whole message at or after its position; false past the last packet.
bool Settle(const EventListData* d, EventCursor* c) {
  while (c->packet < Packets(d)) {
    const uint8_t* packet = Bytes(d) + c->packetOffset;
    const uint32_t count = PacketWordCount(packet);
    if (c->word < count &&
        ump::WordCountOfType(ump::TypeOf(PacketWord(packet, c->word))) <= count - c->word)
      return true;
    c->packetOffset += PacketBytes(packet);
    ++c->packet;
    c->word = 0;
  }
  return false;
}

// The position of message number index, from the last lookup's when it lies before.
bool Seek(EventListData* d, uint32_t index, EventCursor* out) {
  if (!d->list) return false;
  EventCursor c = d->cursor;
  if (c.packetOffset == 0 || c.message > index) {
    c = EventCursor{0, 0, kEventListHeaderBytes, 0};
    if (!Settle(d, &c)) return false;
  }
  while (c.message < index) {
    const uint8_t* packet = Bytes(d) + c.packetOffset;
    c.word += ump::WordCountOfType(ump::TypeOf(PacketWord(packet, c.word)));
    ++c.message;
    if (!Settle(d, &c)) return false;
  }
  d->cursor = c;
  *out = c;
  return true;
}

uint32_t MessageCountOf(const EventListData* d) {
  uint32_t total = 0, offset = kEventListHeaderBytes;
  for (uint32_t i = 0; i < Packets(d); ++i) {
    total += MessagesInPacket(Bytes(d) + offset);
    offset += PacketBytes(Bytes(d) + offset);
  }
  return total;
}

// ---- Members

int64_t GetProtocol(REALobject self, uint64_t) {
  return ProtocolOf(EventListOf(self));
}

void SetProtocol(REALobject self, uint64_t, int64_t value) {
  EventListData* d = EventListOf(self);
  if (value != 1 && value != 2) {
    char message[160];
    snprintf(message, sizeof message,
             "The parameter value to method Protocol is too %s. Range is 1 to 2, but value is "
             "%lld.",
             value < 1 ? "small" : "big", static_cast<long long>(value));
    RaiseException("OutOfBoundsException", message);
    return;
  }
  if (value == ProtocolOf(d)) return;
  if (Packets(d) != 0) {
    // Its messages belong to the protocol they were added under.
    RaiseException("RuntimeException",
                   "The protocol of a MidiEventListVKT changes only while the list is empty.");
    return;
  }
  d->protocol = static_cast<int32_t>(value);
  if (d->list) d->list->protocol = static_cast<MIDIProtocolID>(value);
}

int64_t GetPacketCount(REALobject self, uint64_t) {
  return Packets(EventListOf(self));
}

int64_t GetMessageCount(REALobject self, uint64_t) {
  return MessageCountOf(EventListOf(self));
}

REALobject Packet(REALobject self, int64_t index) {
  const EventListData* d = EventListOf(self);
  if (index < 0 || index >= static_cast<int64_t>(Packets(d))) {
    RaiseOutOfBoundsException(index, Packets(d), "index", "Packet");
    return nullptr;
  }
  uint32_t offset = kEventListHeaderBytes;
  for (int64_t i = 0; i < index; ++i) offset += PacketBytes(Bytes(d) + offset);
  REALobject packet = NewEventPacket(Bytes(d) + offset);
  if (!packet) RaiseException("OutOfMemoryException", "Failed to allocate memory.");
  return packet;
}

REALobject Message(REALobject self, int64_t index) {
  EventListData* d = EventListOf(self);
  EventCursor c;
  if (index < 0 || index > UINT32_MAX || !Seek(d, static_cast<uint32_t>(index), &c)) {
    RaiseOutOfBoundsException(index, MessageCountOf(d), "index", "Message");
    return nullptr;
  }
  const uint8_t* packet = Bytes(d) + c.packetOffset;
  uint32_t w[4] = {0, 0, 0, 0};
  const uint32_t n = ump::WordCountOfType(ump::TypeOf(PacketWord(packet, c.word)));
  for (uint32_t i = 0; i < n; ++i) w[i] = PacketWord(packet, c.word + i);
  return NewUMPMessage(ump::FromWords(w[0], w[1], w[2], w[3]));
}

// Room for extra more bytes; false (and OutOfMemoryException) when there is no memory for it.
bool Reserve(EventListData* d, uint32_t extra) {
  const uint32_t needed = (d->list ? d->size : kEventListHeaderBytes) + extra;
  if (d->list && needed <= d->capacity) return true;
  uint32_t capacity = d->capacity < 256 ? 256 : d->capacity;
  while (capacity < needed) capacity *= 2;
  if (capacity > kMaxEventListBytes) capacity = kMaxEventListBytes;
  auto* grown = static_cast<MIDIEventList*>(realloc(d->list, capacity));
  if (!grown) {
    RaiseException("OutOfMemoryException", "Failed to allocate memory.");
    return false;
  }
  if (!d->list) {
    grown->protocol = static_cast<MIDIProtocolID>(ProtocolOf(d));
    grown->numPackets = 0;
    d->size = kEventListHeaderBytes;
    d->lastPacket = 0;
  }
  d->list = grown;
  d->capacity = capacity;
  return true;
}

bool IsDataMessage(uint32_t type) {
  return type == ump::kSysEx7 || type == 0x5;
}

// As the platform's MIDIEventListAdd: a message with the last packet's time stamp joins that
// packet while it fits, else it starts a packet. Refused (False): a nil or empty message, one of
// the other protocol's channel voice, a time stamp before the last packet's (the header wants
// them in ascending order), a list full at 65,536 bytes. Our choice: a packet holds at most the
// 64 words the platform's record declares, and a system-exclusive or other data message is alone
// in its packet (the header's rule for system-exclusive packets).
int8_t Add(REALobject self, uint64_t timeStamp, REALobject message) {
  EventListData* d = EventListOf(self);
  if (!message) return 0;
  const UMPMessageData* m = UMPData(message);
  const uint32_t count = m->count <= 4 ? m->count : 4;
  if (count == 0) return 0;
  const uint32_t type = ump::TypeOf(m->words[0]);
  if (ProtocolOf(d) == 1 && type == ump::kMIDI2ChannelVoice) return 0;
  if (ProtocolOf(d) == 2 && type == ump::kMIDI1ChannelVoice) return 0;
  const bool data = IsDataMessage(type);

  if (d->list && d->lastPacket != 0) {
    uint8_t* last = Bytes(d) + d->lastPacket;
    const uint64_t lastStamp = PacketTimeStamp(last);
    if (timeStamp < lastStamp) return 0;
    const uint32_t lastCount = PacketWordCount(last);
    const bool lastData = lastCount > 0 && IsDataMessage(ump::TypeOf(PacketWord(last, 0)));
    if (timeStamp == lastStamp && !data && !lastData && lastCount + count <= 64) {
      if (d->size + 4 * count > kMaxEventListBytes) return 0;
      if (!Reserve(d, 4 * count)) return 0;
      last = Bytes(d) + d->lastPacket;
      memcpy(Bytes(d) + d->size, m->words, 4 * size_t{count});
      const uint32_t newCount = lastCount + count;
      memcpy(last + 8, &newCount, sizeof newCount);
      d->size += 4 * count;
      return 1;
    }
  }
  const uint32_t extra = kEventPacketHeaderBytes + 4 * count;
  if ((d->list ? d->size : kEventListHeaderBytes) + extra > kMaxEventListBytes) return 0;
  if (!Reserve(d, extra)) return 0;
  uint8_t* packet = Bytes(d) + d->size;
  memcpy(packet, &timeStamp, sizeof timeStamp);
  memcpy(packet + 8, &count, sizeof count);
  memcpy(packet + kEventPacketHeaderBytes, m->words, 4 * size_t{count});
  d->lastPacket = d->size;
  d->size += extra;
  d->list->numPackets += 1;
  return 1;
}

void Clear(REALobject self) {
  EventListData* d = EventListOf(self);
  d->cursor = EventCursor{0, 0, 0, 0};
  d->lastPacket = 0;
  if (!d->list) return;
  // The block stays for the next Add.
  d->list->numPackets = 0;
  d->size = kEventListHeaderBytes;
}

void MidiEventListDestructor(REALobject self) {
  EventListData* d = EventListOf(self);
  free(d->list);
  d->list = nullptr;
  d->size = d->capacity = d->lastPacket = 0;
  d->cursor = EventCursor{0, 0, 0, 0};
}

REALproperty MidiEventListProperties[] = {
    [] {
      REALproperty p = ReadOnlyProperty("Protocol", "integer", RBFunction(GetProtocol));
      p.setter = RBFunction(SetProtocol);
      return p;
    }(),
    ReadOnlyProperty("PacketCount", "integer", RBFunction(GetPacketCount)),
    ReadOnlyProperty("MessageCount", "integer", RBFunction(GetMessageCount)),
};

REALmethodDefinition MidiEventListMethods[] = {
    MethodRecord(RBFunction(Packet), nullptr, "Packet(index as integer) as MidiEventPacketVKT"),
    MethodRecord(RBFunction(Message), nullptr, "Message(index as integer) as MidiUMPMessageVKT"),
    MethodRecord(RBFunction(Add), nullptr,
                 "Add(timeStamp as UInt64, message as MidiUMPMessageVKT) as boolean"),
    MethodRecord(RBFunction(Clear), nullptr, "Clear()"),
};

}  // namespace

REALclassDefinition MidiEventListClass = [] {
  REALclassDefinition c =
      ClassRecord("MidiEventListVKT", nullptr, 48, RBFunction(MidiEventListDestructor));
  c.properties = MidiEventListProperties;
  c.propertyCount = RecordCount(MidiEventListProperties);
  c.methods = MidiEventListMethods;
  c.methodCount = RecordCount(MidiEventListMethods);
  return c;
}();
