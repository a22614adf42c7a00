// Shared fixture of the MIDI system tests: a fresh default setup, and at the end no client
// object left alive and no CoreFoundation object leaked.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pf/cf.h"
#include "pf/control.h"
#include "pf/coremidi.h"
#include "pf/midi_control.h"

namespace midi_test {

inline std::string Str(CFStringRef s) {
  if (!s) return "<null>";
  char buf[512];
  if (!CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8)) return "<unconvertible>";
  return buf;
}

// A CFString the test owns for one expression.
struct CF {
  explicit CF(const char* s) : ref(CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8)) {}
  ~CF() { CFRelease(ref); }
  operator CFStringRef() const { return ref; }
  CFStringRef ref;
};

// One notification as a client saw it, copied inside the callback.
struct Seen {
  SInt32 id = 0;
  UInt32 size = 0;
  MIDIObjectRef a = 0;  // parent / object / driverDevice
  SInt32 aType = 0;     // parentType / objectType / errorCode
  MIDIObjectRef child = 0;
  SInt32 childType = 0;
  std::string property;  // PropertyChanged: the name, read during the callback
  long propertyRetainCount = 0;
  bool onMainThread = false;
};

// A client that records its notifications.
class Recorder {
 public:
  explicit Recorder(const char* name = "recorder") {
    CF n(name);
    status = MIDIClientCreate(n, &Recorder::Notify, this, &client);
  }
  ~Recorder() {
    if (client) MIDIClientDispose(client);
  }
  void Dispose() {
    EXPECT_EQ(MIDIClientDispose(client), 0);
    client = 0;
  }
  std::vector<SInt32> Ids() const {
    std::vector<SInt32> v;
    for (auto& s : seen) v.push_back(s.id);
    return v;
  }
  static void Notify(const MIDINotification* m, void* refCon) {
    auto* self = static_cast<Recorder*>(refCon);
    Seen s;
    s.id = m->messageID;
    s.size = m->messageSize;
    s.onMainThread = pf::IsMainThread();
    if (m->messageID == kMIDIMsgObjectAdded || m->messageID == kMIDIMsgObjectRemoved) {
      auto* r = reinterpret_cast<const MIDIObjectAddRemoveNotification*>(m);
      s.a = r->parent;
      s.aType = r->parentType;
      s.child = r->child;
      s.childType = r->childType;
    } else if (m->messageID == kMIDIMsgPropertyChanged) {
      auto* r = reinterpret_cast<const MIDIObjectPropertyChangeNotification*>(m);
      s.a = r->object;
      s.aType = r->objectType;
      s.property = Str(r->propertyName);
      s.propertyRetainCount = r->propertyName ? CFGetRetainCount(r->propertyName) : 0;
    } else if (m->messageID == kMIDIMsgIOError && m->messageSize >= 16) {
      auto* r = reinterpret_cast<const MIDIIOErrorNotification*>(m);
      s.a = r->driverDevice;
      s.aType = r->errorCode;
    }
    self->seen.push_back(s);
    if (self->onNotify) self->onNotify(m);
  }

  MIDIClientRef client = 0;
  OSStatus status = -1;
  std::vector<Seen> seen;
  std::function<void(const MIDINotification*)> onNotify;
};

// Builds platform packet lists.
class Packets {
 public:
  explicit Packets(size_t size = 1024) : buf_(size) { cur_ = MIDIPacketListInit(List()); }
  Packets& Add(std::vector<UInt8> bytes, MIDITimeStamp t = 0) {
    cur_ = MIDIPacketListAdd(List(), buf_.size(), cur_, t, bytes.size(), bytes.data());
    EXPECT_NE(cur_, nullptr);
    return *this;
  }
  MIDIPacketList* List() { return reinterpret_cast<MIDIPacketList*>(buf_.data()); }

 private:
  std::vector<UInt8> buf_;
  MIDIPacket* cur_;
};

// The packets of a list as (time, bytes), walked by the platform's next-packet rule and reading
// the fields bytewise (packets after the first need not be aligned on Intel).
inline std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> Unpack(const MIDIPacketList* l,
                                                                        size_t* bytes = nullptr) {
  std::vector<std::pair<MIDITimeStamp, std::vector<UInt8>>> out;
  const MIDIPacket* packet = &l->packet[0];
  const UInt8* end = reinterpret_cast<const UInt8*>(packet);
  for (UInt32 i = 0; i < l->numPackets; ++i) {
    const UInt8* p = reinterpret_cast<const UInt8*>(packet);
    MIDITimeStamp t;
    UInt16 n;
    memcpy(&t, p, 8);
    memcpy(&n, p + 8, 2);
    out.emplace_back(t, std::vector<UInt8>(p + 10, p + 10 + n));
    end = p + 10 + n;
    packet = MIDIPacketNext(packet);
  }
  if (bytes) *bytes = static_cast<size_t>(end - reinterpret_cast<const UInt8*>(l));
  return out;
}

// Bytes a packet of n data bytes takes in a list when another follows it, by the platform's rule.
inline size_t PacketStride(size_t n) {
  return (10 + n + PF_MIDI_PACKET_ALIGNMENT - 1) & ~size_t{PF_MIDI_PACKET_ALIGNMENT - 1};
}

// Runs the main queue until done() or a generous timeout.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (pf::RunMainQueue() == 0) std::this_thread::yield();
  }
  return true;
}

class MidiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pf::SetMainThread();
    pf::ResetMidi();
    pf::RunMainQueue();
    setup = pf::Default();
    cfBaseline = pf::LiveCFObjects();
  }
  void TearDown() override {
    pf::RunMainQueue();
    EXPECT_EQ(pf::LiveClientObjects(), 0u) << "clients, ports or virtual endpoints left alive";
    pf::ResetMidi();
    pf::RunMainQueue();
    EXPECT_EQ(pf::LiveCFObjects(), cfBaseline) << "CoreFoundation objects leaked";
  }
  pf::DefaultSetup setup{};
  long cfBaseline = 0;
};

}  // namespace midi_test
