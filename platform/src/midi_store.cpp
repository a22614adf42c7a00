// The object store of the in-process MIDI system: the one state, objects by reference and by
// unique ID, and the string conversions the other midi_*.cpp sources share.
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

// Unique IDs look random, as the platform's do, but repeat from run to run.
MIDIUniqueID NextUid() {
  auto& s = S();
  for (;;) {
    uint32_t x = s.uidState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s.uidState = x;
    auto id = static_cast<MIDIUniqueID>(x);
    if (id != kMIDIInvalidUniqueID && !s.byUid.count(id)) return id;
  }
}

}  // namespace

Obj* NewObj(Kind kind, MIDIObjectType type) {
  auto& s = S();
  auto o = std::make_unique<Obj>();
  o->ref = NextRef();
  o->kind = kind;
  o->type = type;
  o->uid = NextUid();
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
