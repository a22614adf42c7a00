// The object store of the in-process MIDI system: the one state, objects by reference and by
// unique ID, and the string conversions the other midi_*.cpp sources share.
#include <time.h>
#include <unistd.h>

#include "midi_internal.h"

namespace pf {
namespace midi {

State& S() {
  static State* state = new State();
  return *state;
}

Obj::~Obj() {
  for (auto& p : props)
    if (p.second.dict) CFRelease(p.second.dict);
}

Obj* Find(MIDIObjectRef ref) {
  auto& s = S();
  auto it = s.objects.find(ref);
  return it == s.objects.end() ? nullptr : it->second.get();
}

namespace {

// A reference never 0, never one in use; counting up means one is not reused for 4 billion
// creations.
MIDIObjectRef NextRef() {
  auto& s = S();
  for (;;) {
    MIDIObjectRef r = s.nextRef++;
    if (r != 0 && !s.objects.count(r)) return r;
  }
}

// A seed that differs from process to process: the time and the process id, mixed; never 0.
uint32_t ProcessSeed() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t z = (static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + ts.tv_nsec) ^
               (static_cast<uint64_t>(getpid()) << 32);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  const uint32_t seed = static_cast<uint32_t>(z ^ (z >> 31) ^ (z >> 32));
  return seed ? seed : 1;
}

// Unique IDs look random, as the platform's do. What a client makes (clients, ports, virtual
// endpoints, thru connections) gets new ones in every process, as on a Mac, where a program's
// virtual endpoints keep an ID from run to run only when it assigns the saved one; so a script
// that forgets that fails here too. The devices the drivers add keep theirs from run to run, as a
// Mac keeps a device's in its MIDI setup: the same setup built in the same order gets the same IDs
// in every run (our choice; the platform does not say how it makes IDs).
MIDIUniqueID NextUid(Maker maker) {
  auto& s = S();
  uint32_t& state = maker == Maker::Driver ? s.driverUids : s.clientUids;
  if (state == 0) state = ProcessSeed();
  for (;;) {
    uint32_t x = state;
    x ^= x << 13;  // xorshift32: any state but 0 runs through every other value
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    auto id = static_cast<MIDIUniqueID>(x);
    if (id != kMIDIInvalidUniqueID && !s.byUid.count(id)) return id;
  }
}

}  // namespace

Obj* NewObj(Kind kind, MIDIObjectType type, Maker maker) {
  auto& s = S();
  auto o = std::make_unique<Obj>();
  o->ref = NextRef();
  o->kind = kind;
  o->type = type;
  o->uid = NextUid(maker);
  Prop uid;
  uid.kind = PropertyValue::Integer;
  uid.i = o->uid;
  o->props["uniqueID"] = uid;
  s.byUid[o->uid] = o->ref;
  if (kind == Kind::Endpoint) SetProtocolPropertyLocked(o.get());
  Obj* raw = o.get();
  s.objects[o->ref] = std::move(o);
  return raw;
}

void DestroyObj(MIDIObjectRef ref) {
  auto& s = S();
  auto it = s.objects.find(ref);
  if (it == s.objects.end()) return;
  auto u = s.byUid.find(it->second->uid);
  if (u != s.byUid.end() && u->second == ref) s.byUid.erase(u);
  ForgetStreamsLocked(ref);
  s.objects.erase(it);
}

MIDIObjectType TypeOfLocked(MIDIObjectRef ref) {
  Obj* o = Find(ref);
  return o ? o->type : kMIDIObjectType_Other;
}

std::vector<MIDIClientRef> LiveClients() {
  std::vector<MIDIClientRef> out;
  for (auto& kv : S().objects)
    if (kv.second->kind == Kind::Client) out.push_back(kv.first);
  return out;
}

std::string ToStd(CFStringRef s) {
  if (!s) return std::string();
  if (const char* p = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) return std::string(p);
  CFIndex max = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
  std::vector<char> buf(static_cast<size_t>(max) + 1);
  if (!CFStringGetCString(s, buf.data(), static_cast<CFIndex>(buf.size()), kCFStringEncodingUTF8))
    return std::string();
  return std::string(buf.data());
}

CFStringRef ToCF(const std::string& s) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()),
                                 static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

}  // namespace midi
}  // namespace pf

using namespace pf::midi;

extern "C" {

OSStatus MIDIObjectFindByUniqueID(MIDIUniqueID id, MIDIObjectRef* outObject,
                                  MIDIObjectType* outObjectType) {
  if (outObject) *outObject = 0;
  if (outObjectType) *outObjectType = kMIDIObjectType_Other;
  if (id == kMIDIInvalidUniqueID) return kMIDIObjectNotFound;
  std::lock_guard<std::mutex> lock(S().mu);
  auto it = S().byUid.find(id);
  if (it == S().byUid.end()) return kMIDIObjectNotFound;
  // It "Locates a device, external device, entity, or endpoint" (the header): clients, ports and
  // thru connections carry unique IDs too, but are not found by them.
  const Obj* o = Find(it->second);
  if (!o || (o->kind != Kind::Device && o->kind != Kind::Entity && o->kind != Kind::Endpoint))
    return kMIDIObjectNotFound;
  if (outObject) *outObject = it->second;
  if (outObjectType) *outObjectType = TypeOfLocked(it->second);
  return kOk;
}

}  // extern "C"

namespace pf {

void SetUniqueIDSeed(UInt32 seed) {
  std::lock_guard<std::mutex> lock(midi::S().mu);
  midi::S().clientUids = seed ? seed : 1;
}

}  // namespace pf
