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

void ForgetStreamsLocked(MIDIObjectRef) {}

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

OSStatus MIDISendEventList(MIDIPortRef, MIDIEndpointRef, const MIDIEventList*) {
  RequireProtocols("MIDISendEventList");
  return kMIDIUnknownError;
}

OSStatus MIDIReceivedEventList(MIDIEndpointRef, const MIDIEventList*) {
  RequireProtocols("MIDIReceivedEventList");
  return kMIDIUnknownError;
}

OSStatus MIDISourceCreateWithProtocol(MIDIClientRef, CFStringRef, MIDIProtocolID,
                                      MIDIEndpointRef* outSrc) {
  RequireProtocols("MIDISourceCreateWithProtocol");
  if (outSrc) *outSrc = 0;
  return kMIDIUnknownError;
}

}  // extern "C"

OSStatus MIDIInputPortCreateWithProtocol(MIDIClientRef, CFStringRef, MIDIProtocolID,
                                         MIDIPortRef* outPort, MIDIReceiveBlock) {
  RequireProtocols("MIDIInputPortCreateWithProtocol");
  if (outPort) *outPort = 0;
  return kMIDIUnknownError;
}

OSStatus MIDIDestinationCreateWithProtocol(MIDIClientRef, CFStringRef, MIDIProtocolID,
                                           MIDIEndpointRef* outDest, MIDIReceiveBlock) {
  RequireProtocols("MIDIDestinationCreateWithProtocol");
  if (outDest) *outDest = 0;
  return kMIDIUnknownError;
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
