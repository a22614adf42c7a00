// Event lists, the protocol property, the system's age (pf::SetSystemBefore11) and the streams
// of the in-process MIDI system's translation between senders and readers of the protocols.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "midi_internal.h"
#include "pf/ump_translate.h"

namespace pf {
namespace midi {

namespace {

std::atomic<bool> gBefore11{false};

// "The maximum size of a event list is 65536 bytes" (the platform's header).
constexpr size_t kMaxEventListBytes = 65536;
constexpr size_t kWordsOffset = offsetof(MIDIEventPacket, words);
// Packets the stand-in builds, and packets MIDIEventListAdd grows, hold at most the 64 words the
// record declares (our choice; the header allows more in a packet allocated so).
constexpr UInt32 kPacketWords = 64;

bool IsProtocol(SInt32 p) {
  return p == kMIDIProtocol_1_0 || p == kMIDIProtocol_2_0;
}

// The messages of words[0..n) are whole; *data tells whether they are data messages (which
// must come alone, one to a call), *ok whether each belongs in a list of this protocol ("events
// must use the same protocol as was passed to MIDIEventListInit()").
bool WholeMessages(const UInt32* words, size_t n, SInt32 protocol, bool* data) {
  size_t messages = 0;
  *data = false;
  for (size_t i = 0; i < n; ++messages) {
    const size_t len = ump::MessageWords(words[i]);
    if (i + len > n) return false;
    const unsigned type = ump::MessageType(words[i]);
    if (type == 4 && protocol == kMIDIProtocol_1_0) return false;
    if (type == 2 && protocol == kMIDIProtocol_2_0) return false;
    if (ump::IsDataMessage(words[i])) *data = true;
    i += len;
  }
  return !(*data && messages > 1);
}

// A null list, a protocol the platform does not name, a list over the documented limit or one
// that breaks the header's packet rules is a bad parameter, and nothing is sent (our choice; the
// platform documents no status for these).
bool BadEventList(const MIDIEventList* list) {
  if (!list || !IsProtocol(list->protocol)) return true;
  const size_t size = EventListSize(list);
  return size > kMaxEventListBytes || ump::CheckEventList(list, size) != nullptr;
}

std::vector<UInt8> CopyEventList(const MIDIEventList* list) {
  const UInt8* b = reinterpret_cast<const UInt8*>(list);
  return std::vector<UInt8>(b, b + EventListSize(list));
}

}  // namespace

bool Before11() {
  return gBefore11.load(std::memory_order_relaxed);
}

void RequireProtocols(const char* function) {
  if (!Before11()) return;
  std::fprintf(stderr,
               "pf: %s called on a system before macOS 11, where it does not exist (a weak import "
               "that is absent): the process stops here\n",
               function);
  std::fflush(stderr);
  std::abort();
}

// "The value is set by the system on endpoints, when they are created" (the header). An endpoint
// made without a protocol (a device's, MIDISourceCreate's, MIDIDestinationCreate's) gets MIDI 1.0
// (our choice: the header names no value for those).
void SetProtocolPropertyLocked(Obj* o) {
  if (Before11()) {
    auto it = o->props.find("protocol");
    if (it != o->props.end()) o->props.erase(it);
    return;
  }
  Prop p;
  p.kind = PropertyValue::Integer;
  p.i = o->protocol;
  o->props["protocol"] = p;
}

size_t EventListSize(const MIDIEventList* list) {
  const UInt8* base = reinterpret_cast<const UInt8*>(list);
  const MIDIEventPacket* p = &list->packet[0];
  size_t end = offsetof(MIDIEventList, packet);
  for (UInt32 i = 0; i < list->numPackets; ++i) {
    end = static_cast<size_t>(reinterpret_cast<const UInt8*>(&p->words[p->wordCount]) - base);
    p = MIDIEventPacketNext(p);
  }
  return end;
}

// ---- the streams between senders and readers ----

namespace {

// What carries over from one list to the next on the way from one sender to one reader: a
// system-exclusive message running on, and the MIDI 2.0 translation's bank and parameter
// selections.
struct Stream {
  ump::ByteParser parser;
  ump::Upgrader up;
};

std::map<std::pair<MIDIObjectRef, MIDIObjectRef>, std::unique_ptr<Stream>>& Streams() {
  static auto* m = new std::map<std::pair<MIDIObjectRef, MIDIObjectRef>, std::unique_ptr<Stream>>;
  return *m;
}

Stream& StreamLocked(MIDIObjectRef from, MIDIObjectRef to) {
  auto& p = Streams()[{from, to}];
  if (!p) p = std::make_unique<Stream>();
  return *p;
}

template <class T>
void Put(std::vector<UInt8>& v, size_t at, T value) {
  std::memcpy(v.data() + at, &value, sizeof value);
}
template <class T>
T Get(const UInt8* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Builds packet lists of at most 65536 bytes. Each packet the caller begins starts a new one;
// messages of one packet share it up to 256 bytes, a system-exclusive message (or portion) has
// packets of its own (our choice of size, as for MIDIPacketListAdd).
class PacketLists {
 public:
  void Begin(MIDITimeStamp t) {
    time_ = t;
    open_ = false;
  }
  // sysex: bytes of a system-exclusive message (F0 first when it starts it).
  void Add(const UInt8* d, size_t n, bool sysex) {
    if (sysex) {
      // A start, or anything after another kind of packet, opens a packet of its own.
      if (n > 0 && d[0] == 0xF0) open_ = false;
      if (open_ && !curSysex_) open_ = false;
      while (n > 0) {
        if (!open_ || len_ == kMaxData) NewPacket(true, std::min(n, kMaxData));
        const size_t take = std::min(n, kMaxData - len_);
        Append(d, take);
        d += take;
        n -= take;
      }
      if (len_ > 0 && list_[dataAt_ + len_ - 1] == 0xF7) open_ = false;  // closed
      return;
    }
    if (!open_ || curSysex_ || len_ + n > kMaxData) NewPacket(false, n);
    Append(d, n);
  }
  // A packet of its own, of any length.
  void AddWhole(const UInt8* d, size_t n) {
    NewPacket(false, n);
    Append(d, n);
    open_ = false;
  }
  std::vector<std::vector<UInt8>> Take() {
    if (!list_.empty()) lists_.push_back(std::move(list_));
    return std::move(lists_);
  }

 private:
  static constexpr size_t kMaxData = 256;
  // need: the bytes the packet must take at once.
  void NewPacket(bool sysex, size_t need) {
    const size_t dataOff = offsetof(MIDIPacket, data);
    size_t at = list_.empty() ? offsetof(MIDIPacketList, packet) : AlignPacket(list_.size());
    if (!list_.empty() && at + dataOff + std::max(need, kMaxData) > kMaxPacketListBytes) {
      lists_.push_back(std::move(list_));
      list_.clear();
    }
    if (list_.empty()) {
      list_.assign(offsetof(MIDIPacketList, packet), 0);
      at = offsetof(MIDIPacketList, packet);
    }
    list_.resize(at + dataOff, 0);
    Put<MIDITimeStamp>(list_, at, time_);
    Put<UInt16>(list_, at + offsetof(MIDIPacket, length), 0);
    Put<UInt32>(list_, 0, Get<UInt32>(list_.data()) + 1);
    packetAt_ = at;
    dataAt_ = at + dataOff;
    len_ = 0;
    open_ = true;
    curSysex_ = sysex;
  }
  void Append(const UInt8* d, size_t n) {
    list_.insert(list_.end(), d, d + n);
    len_ += n;
    Put<UInt16>(list_, packetAt_ + offsetof(MIDIPacket, length), static_cast<UInt16>(len_));
  }
  std::vector<std::vector<UInt8>> lists_;
  std::vector<UInt8> list_;
  MIDITimeStamp time_ = 0;
  size_t packetAt_ = 0, dataAt_ = 0, len_ = 0;
  bool open_ = false, curSysex_ = false;
};

// Builds event lists of one protocol, at most 65536 bytes, packets of at most 64 words. A data
// message joins a packet only as the next portion of the message in it.
class EventLists {
 public:
  explicit EventLists(SInt32 protocol) : protocol_(protocol) {}
  void Begin(MIDITimeStamp t) {
    time_ = t;
    open_ = false;
  }
  void Add(const UInt32* w, size_t n) {
    const bool data = ump::IsDataMessage(w[0]);
    const unsigned st = (w[0] >> 20) & 0xF;
    bool join = open_ && words_ + n <= kPacketWords && data == curData_;
    if (join && data)
      join = ump::MessageType(w[0]) == ump::MessageType(last_) && (st == 2 || st == 3) &&
             (((last_ >> 20) & 0xF) == 1 || ((last_ >> 20) & 0xF) == 2);
    if (!join) NewPacket(data);
    const size_t at = list_.size();
    list_.resize(at + 4 * n);
    std::memcpy(list_.data() + at, w, 4 * n);
    words_ += n;
    Put<UInt32>(list_, packetAt_ + offsetof(MIDIEventPacket, wordCount),
                static_cast<UInt32>(words_));
    last_ = w[0];
  }
  std::vector<std::vector<UInt8>> Take() {
    if (!list_.empty()) lists_.push_back(std::move(list_));
    return std::move(lists_);
  }

 private:
  void NewPacket(bool data) {
    if (!list_.empty() && list_.size() + kWordsOffset + 4 * kPacketWords > kMaxEventListBytes) {
      lists_.push_back(std::move(list_));
      list_.clear();
    }
    if (list_.empty()) {
      list_.assign(offsetof(MIDIEventList, packet), 0);
      Put<SInt32>(list_, offsetof(MIDIEventList, protocol), protocol_);
    }
    packetAt_ = list_.size();
    list_.resize(packetAt_ + kWordsOffset, 0);
    Put<MIDITimeStamp>(list_, packetAt_, time_);
    const size_t countAt = offsetof(MIDIEventList, numPackets);
    Put<UInt32>(list_, countAt, Get<UInt32>(list_.data() + countAt) + 1);
    words_ = 0;
    open_ = true;
    curData_ = data;
  }
  SInt32 protocol_;
  std::vector<std::vector<UInt8>> lists_;
  std::vector<UInt8> list_;
  MIDITimeStamp time_ = 0;
  size_t packetAt_ = 0, words_ = 0;
  UInt32 last_ = 0;
  bool open_ = false, curData_ = false;
};

template <class F>
void ForEachBytePacket(const std::vector<UInt8>& list, F f) {
  const UInt32 count = Get<UInt32>(list.data());
  const auto* p =
      reinterpret_cast<const MIDIPacket*>(list.data() + offsetof(MIDIPacketList, packet));
  for (UInt32 i = 0; i < count; ++i) {
    const UInt8* at = reinterpret_cast<const UInt8*>(p);
    f(Get<MIDITimeStamp>(at), at + offsetof(MIDIPacket, data),
      Get<UInt16>(at + offsetof(MIDIPacket, length)));
    p = MIDIPacketNext(p);
  }
}

// f(time, words, wordCount, packet address); the words may be unaligned in no case (a list is
// 4-byte aligned and packets step by words), but they are read through copies anyway.
template <class F>
void ForEachEventPacket(const std::vector<UInt8>& list, F f) {
  const UInt32 count = Get<UInt32>(list.data() + offsetof(MIDIEventList, numPackets));
  size_t at = offsetof(MIDIEventList, packet);
  std::vector<UInt32> words;
  for (UInt32 i = 0; i < count; ++i) {
    const UInt8* p = list.data() + at;
    const UInt32 wc = Get<UInt32>(p + offsetof(MIDIEventPacket, wordCount));
    words.resize(wc);
    if (wc) std::memcpy(words.data(), p + kWordsOffset, 4 * size_t(wc));
    f(Get<MIDITimeStamp>(p), words.data(), static_cast<size_t>(wc), at);
    at += kWordsOffset + 4 * size_t(wc);
  }
}

// The whole messages of a packet (a message cut short at its end is dropped).
template <class F>
void ForEachMessage(const UInt32* w, size_t n, F f) {
  for (size_t i = 0; i < n;) {
    const size_t len = ump::MessageWords(w[i]);
    if (i + len > n) return;
    f(&w[i]);
    i += len;
  }
}

void ApplyRule(std::vector<UInt32>& msgs, bool rule) {
  if (!rule) return;
  for (size_t i = 0; i < msgs.size(); i += ump::MessageWords(msgs[i]))
    ump::NoteOnZeroRule(&msgs[i]);
}

}  // namespace

void ForgetStreamsLocked(MIDIObjectRef ref) {
  auto& m = Streams();
  for (auto it = m.begin(); it != m.end();) {
    if (it->first.first == ref || it->first.second == ref)
      it = m.erase(it);
    else
      ++it;
  }
}

std::vector<std::vector<UInt8>> ListsForReaderLocked(MIDIObjectRef from, const Obj* reader,
                                                     const std::vector<UInt8>& list, bool events) {
  // A device destination takes MIDI 1.0 bytes (our choice: its protocol property, which a driver
  // may change, does not change what the stand-in records); so does a read procedure.
  const SInt32 rp = reader->kind == Kind::Port || reader->isVirtual ? reader->readerProtocol : 0;
  // The path rule (a note-on of velocity 0 to a MIDI 1.0 reader arrives as 80 nn 40) on every
  // path from macOS 11 on: users report it there, the platform documents none of it, and that
  // every path applies it is our choice.
  return TranslateLocked(from, reader->ref, rp, list, events, !Before11());
}

std::vector<std::vector<UInt8>> TranslateLocked(MIDIObjectRef from, MIDIObjectRef to, SInt32 rp,
                                                const std::vector<UInt8>& list, bool events,
                                                bool rule) {
  std::vector<UInt32> midi1, msgs;
  if (!events && rp == 0) {
    // Bytes to bytes: unchanged but for the path rule.
    if (!rule) return {list};
    // Most lists have nothing to change: they go on as they are, without a copy being built.
    bool needed = false;
    std::vector<UInt8> probe;
    ForEachBytePacket(list, [&](MIDITimeStamp, const UInt8* d, UInt16 n) {
      needed = needed || ump::NoteOnZeroRule(d, n, probe);
    });
    if (!needed) return {list};
    PacketLists out;
    std::vector<UInt8> rewritten;
    ForEachBytePacket(list, [&](MIDITimeStamp t, const UInt8* d, UInt16 n) {
      // Each packet stays one packet, as it was sent.
      out.Begin(t);
      if (ump::NoteOnZeroRule(d, n, rewritten)) {
        if (rewritten.size() <= 256) {
          out.AddWhole(rewritten.data(), rewritten.size());
          return;
        }
        // Grown past a packet's usual size: message by message, in packets of up to 256 bytes.
        ump::ByteParser parser;
        midi1.clear();
        parser.Packet(d, n, midi1);
        ApplyRule(midi1, true);
        std::vector<UInt8> bytes;
        for (size_t i = 0; i < midi1.size(); i += ump::MessageWords(midi1[i])) {
          bytes.clear();
          ump::ToBytes(&midi1[i], bytes);
          out.Add(bytes.data(), bytes.size(), ump::MessageType(midi1[i]) == 3);
        }
      } else {
        out.AddWhole(d, n);
      }
    });
    return out.Take();
  }
  if (!events) {
    // Bytes to UMP: MIDI 1.0 messages of group 0, to MIDI 2.0 for a reader of that protocol.
    Stream& st = StreamLocked(from, to);
    EventLists out(rp);
    ForEachBytePacket(list, [&](MIDITimeStamp t, const UInt8* d, UInt16 n) {
      midi1.clear();
      msgs.clear();
      st.parser.Packet(d, n, midi1);
      if (rp == kMIDIProtocol_2_0) {
        ForEachMessage(midi1.data(), midi1.size(),
                       [&](const UInt32* m) { st.up.Message(m, msgs); });
        st.up.EndPacket(msgs);
      } else {
        msgs.swap(midi1);
        ApplyRule(msgs, rule);
      }
      out.Begin(t);
      ForEachMessage(msgs.data(), msgs.size(),
                     [&](const UInt32* m) { out.Add(m, ump::MessageWords(m[0])); });
    });
    return out.Take();
  }
  const SInt32 sent = Get<SInt32>(list.data() + offsetof(MIDIEventList, protocol));
  if (rp == sent && rp == kMIDIProtocol_2_0) return {list};
  if (rp == 0) {
    // UMP to bytes: every group (our choice: a byte stream has no groups; nothing is lost).
    PacketLists out;
    std::vector<UInt8> bytes;
    ForEachEventPacket(list, [&](MIDITimeStamp t, const UInt32* w, size_t n, size_t) {
      out.Begin(t);
      ForEachMessage(w, n, [&](const UInt32* m) {
        midi1.clear();
        ump::Downgrade(m, midi1);
        ApplyRule(midi1, rule);
        for (size_t i = 0; i < midi1.size(); i += ump::MessageWords(midi1[i])) {
          bytes.clear();
          ump::ToBytes(&midi1[i], bytes);
          if (!bytes.empty()) out.Add(bytes.data(), bytes.size(), ump::MessageType(midi1[i]) == 3);
        }
      });
    });
    return out.Take();
  }
  // UMP to UMP of the other protocol (or MIDI 1.0 to MIDI 1.0, for the path rule). Messages of
  // neither protocol (utility, system, data, and types unknown to the stand-in) pass as they
  // are (our choice for unknown types: a UMP reader sees what was sent).
  Stream* st = rp == kMIDIProtocol_2_0 ? &StreamLocked(from, to) : nullptr;
  EventLists out(rp);
  ForEachEventPacket(list, [&](MIDITimeStamp t, const UInt32* w, size_t n, size_t) {
    msgs.clear();
    ForEachMessage(w, n, [&](const UInt32* m) {
      if (st) {
        st->up.Message(m, msgs);
      } else {
        midi1.clear();
        ump::Downgrade(m, midi1);
        ApplyRule(midi1, rule);
        msgs.insert(msgs.end(), midi1.begin(), midi1.end());
      }
    });
    if (st) st->up.EndPacket(msgs);
    out.Begin(t);
    ForEachMessage(msgs.data(), msgs.size(),
                   [&](const UInt32* m) { out.Add(m, ump::MessageWords(m[0])); });
  });
  return out.Take();
}

std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> SplitEventsByDue(std::vector<UInt8> list,
                                                                           MIDITimeStamp now) {
  std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> out;
  struct Part {
    MIDITimeStamp due;
    size_t at, bytes;
  };
  std::vector<Part> parts;
  bool oneDue = true;
  ForEachEventPacket(list, [&](MIDITimeStamp t, const UInt32*, size_t n, size_t at) {
    const MIDITimeStamp due = t > now ? t : 0;
    if (!parts.empty() && parts.back().due != due) oneDue = false;
    parts.push_back({due, at, kWordsOffset + 4 * n});
  });
  if (oneDue) {
    const MIDITimeStamp due = parts.empty() ? 0 : parts.front().due;
    out.emplace_back(due, std::move(list));
    return out;
  }
  for (size_t i = 0; i < parts.size();) {
    std::vector<UInt8> part(list.begin(), list.begin() + offsetof(MIDIEventList, packet));
    UInt32 count = 0;
    const MIDITimeStamp due = parts[i].due;
    for (; i < parts.size() && parts[i].due == due; ++i, ++count)
      part.insert(part.end(), list.begin() + parts[i].at,
                  list.begin() + parts[i].at + parts[i].bytes);
    Put<UInt32>(part, offsetof(MIDIEventList, numPackets), count);
    out.emplace_back(due, std::move(part));
  }
  return out;
}

void SetBefore11Locked(bool before11) {
  gBefore11.store(before11, std::memory_order_relaxed);
  for (auto& kv : S().objects)
    if (kv.second->kind == Kind::Endpoint) SetProtocolPropertyLocked(kv.second.get());
}

}  // namespace midi
}  // namespace pf

using namespace pf::midi;

extern "C" {

Boolean PFMIDIProtocolsPresent(void) {
  return Before11() ? false : true;
}

MIDIEventPacket* MIDIEventListInit(MIDIEventList* evtlist, MIDIProtocolID protocol) {
  RequireProtocols("MIDIEventListInit");
  // A protocol the platform does not name makes no list (our choice: null, the list untouched).
  if (!evtlist || !IsProtocol(protocol)) return nullptr;
  evtlist->protocol = protocol;
  evtlist->numPackets = 0;
  return &evtlist->packet[0];
}

// A message joins the current packet when it has the packet's time stamp, neither it nor the
// packet is a data (system-exclusive) message, and the packet stays within 64 words; otherwise it
// starts the next packet. Null when it does not fit in listSize (never more than 65536 bytes),
// when the words are not whole messages of the list's protocol, when a data message comes with
// other messages, or when its time is before the current packet's ("The timestamps in the list
// must be in ascending order"); the list is then unchanged (our choices where the header is
// silent).
MIDIEventPacket* MIDIEventListAdd(MIDIEventList* evtlist, ByteCount listSize,
                                  MIDIEventPacket* curPacket, MIDITimeStamp time,
                                  ByteCount wordCount, const UInt32* words) {
  RequireProtocols("MIDIEventListAdd");
  if (!evtlist || !curPacket || !words || wordCount == 0) return nullptr;
  if (!IsProtocol(evtlist->protocol)) return nullptr;
  bool data = false;
  if (!WholeMessages(words, wordCount, evtlist->protocol, &data)) return nullptr;
  UInt8* base = reinterpret_cast<UInt8*>(evtlist);
  UInt8* end = base + (listSize < kMaxEventListBytes ? listSize : kMaxEventListBytes);
  UInt8* cur = reinterpret_cast<UInt8*>(curPacket);
  if (cur < base + offsetof(MIDIEventList, packet) || cur + kWordsOffset > end) return nullptr;
  const size_t bytes = 4 * static_cast<size_t>(wordCount);
  if (evtlist->numPackets > 0) {
    if (time < curPacket->timeStamp) return nullptr;
    const UInt32 have = curPacket->wordCount;
    const bool curData = have > 0 && pf::ump::IsDataMessage(curPacket->words[0]);
    if (time == curPacket->timeStamp && !data && !curData && have + wordCount <= kPacketWords) {
      UInt8* at = reinterpret_cast<UInt8*>(&curPacket->words[have]);
      if (static_cast<size_t>(end - at) < bytes) return nullptr;
      std::memcpy(at, words, bytes);
      curPacket->wordCount = have + static_cast<UInt32>(wordCount);
      return curPacket;
    }
    cur = reinterpret_cast<UInt8*>(MIDIEventPacketNext(curPacket));
  }
  if (cur > end || static_cast<size_t>(end - cur) < kWordsOffset + bytes) return nullptr;
  auto* p = reinterpret_cast<MIDIEventPacket*>(cur);
  p->timeStamp = time;
  p->wordCount = static_cast<UInt32>(wordCount);
  std::memcpy(p->words, words, bytes);
  evtlist->numPackets++;
  return p;
}

OSStatus MIDISendEventList(MIDIPortRef port, MIDIEndpointRef dest, const MIDIEventList* evtlist) {
  RequireProtocols("MIDISendEventList");
  if (BadEventList(evtlist)) return kParamErr;
  std::lock_guard<std::mutex> lock(S().mu);
  Obj* d = nullptr;
  if (OSStatus status = SendTargetLocked(port, dest, &d)) return status;
  SendToDestinationLocked(d, CopyEventList(evtlist), port, true);
  return kOk;
}

OSStatus MIDIReceivedEventList(MIDIEndpointRef src, const MIDIEventList* evtlist) {
  RequireProtocols("MIDIReceivedEventList");
  if (BadEventList(evtlist)) return kParamErr;
  std::lock_guard<std::mutex> lock(S().mu);
  if (OSStatus status = OwnSourceLocked(src)) return status;
  FanOutEventsLocked(src, CopyEventList(evtlist));
  return kOk;
}

OSStatus MIDISourceCreateWithProtocol(MIDIClientRef client, CFStringRef name,
                                      MIDIProtocolID protocol, MIDIEndpointRef* outSrc) {
  RequireProtocols("MIDISourceCreateWithProtocol");
  if (outSrc) *outSrc = 0;
  if (!IsProtocol(protocol)) return kParamErr;
  return CreateVirtual(client, name, true, nullptr, nullptr, outSrc, protocol);
}

}  // extern "C"

// A protocol the platform does not name, or no block, is a bad parameter (our choice of status;
// the header takes a block that is not null).
OSStatus MIDIInputPortCreateWithProtocol(MIDIClientRef client, CFStringRef portName,
                                         MIDIProtocolID protocol, MIDIPortRef* outPort,
                                         MIDIReceiveBlock receiveBlock) {
  RequireProtocols("MIDIInputPortCreateWithProtocol");
  if (outPort) *outPort = 0;
  if (!IsProtocol(protocol) || !receiveBlock) return kParamErr;
  return CreateInputPort(client, portName, nullptr, nullptr, protocol,
                         std::make_shared<MIDIReceiveBlock>(std::move(receiveBlock)), outPort);
}

OSStatus MIDIDestinationCreateWithProtocol(MIDIClientRef client, CFStringRef name,
                                           MIDIProtocolID protocol, MIDIEndpointRef* outDest,
                                           MIDIReceiveBlock readBlock) {
  RequireProtocols("MIDIDestinationCreateWithProtocol");
  if (outDest) *outDest = 0;
  if (!IsProtocol(protocol) || !readBlock) return kParamErr;
  return CreateVirtual(client, name, false, nullptr, nullptr, outDest, protocol, protocol,
                       std::make_shared<MIDIReceiveBlock>(std::move(readBlock)));
}

namespace pf {

void SetSystemBefore11(bool before11) {
  std::lock_guard<std::mutex> lock(S().mu);
  SetBefore11Locked(before11);
}

bool SystemBefore11() {
  return Before11();
}

}  // namespace pf
