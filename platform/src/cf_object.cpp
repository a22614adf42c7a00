// Reference counting, equality, hashing and the audit count common to every CF object.
#include <cstdio>
#include <cstdlib>

#include "cf_internal.h"
#include "pf/control.h"

namespace pf {
namespace cf {
namespace {
// Relaxed ordering is enough because the counter publishes no other data; it is only a tally.
std::atomic<long> gLiveObjects{0};
}

Object::Object(CFTypeID type_, bool immortal_)
    : magic(kLiveMagic), type(type_), immortal(immortal_) {
  if (!immortal) gLiveObjects.fetch_add(1, std::memory_order_relaxed);
}

Object::~Object() {
  magic = kDeadMagic;
  if (!immortal) gLiveObjects.fetch_sub(1, std::memory_order_relaxed);
}

void Misuse(const char* function, const char* what) {
  std::fprintf(stderr, "*** %s: %s (CoreFoundation misuse; the system would crash here)\n",
               function, what);
  std::fflush(stderr);
  std::abort();
}

// A reference holds the address of the Object base, as ToRef produces it, so the void pointer
// casts straight back. The magic is compared before callers read the type or make a virtual call.
Object* Checked(CFTypeRef ref, const char* function) {
  if (ref == nullptr) Misuse(function, "NULL argument");
  auto* obj = static_cast<Object*>(const_cast<void*>(ref));
  if (obj->magic != kLiveMagic) Misuse(function, "argument is not a live CF object");
  return obj;
}

// Equal byte sequences give equal hashes, and empty input returns the starting constant without
// reading data.
CFHashCode HashBytes(const void* data, size_t size) {
  // FNV-1a: cheap and good enough for dictionary keys.
  uint64_t h = 1469598103934665603ull;
  auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return static_cast<CFHashCode>(h);
}

}  // namespace cf

long LiveCFObjects() {
  return cf::gLiveObjects.load(std::memory_order_relaxed);
}

}  // namespace pf

using pf::cf::Checked;
using pf::cf::Object;

extern "C" {

CFTypeRef CFRetain(CFTypeRef cf) {
  Object* obj = Checked(cf, "CFRetain");
  // Relaxed ordering suffices because the caller already holds a reference that keeps the object
  // alive.
  if (!obj->immortal) obj->retainCount.fetch_add(1, std::memory_order_relaxed);
  return cf;
}

void CFRelease(CFTypeRef cf) {
  Object* obj = Checked(cf, "CFRelease");
  if (obj->immortal) return;
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
  // Acquire-release ordering makes other threads' writes before their releases visible to the
  // thread that deletes.
  CFIndex before = obj->retainCount.fetch_sub(1, std::memory_order_acq_rel);
  if (before == 1) {
    delete obj;
  } else if (before < 1) {
    pf::cf::Misuse("CFRelease", "object released more often than retained");
  }
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  Object* obj = Checked(cf, "CFGetRetainCount");
  if (obj->immortal) return pf::cf::kImmortalRetainCount;
  return obj->retainCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  return Checked(cf, "CFGetTypeID")->type;
}

// Type ids must match before Equal runs, since an override such as Data's casts the other object
// unchecked.
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
  Object* a = Checked(cf1, "CFEqual");
  Object* b = Checked(cf2, "CFEqual");
  if (a == b) return true;
  // Numbers compare by value whatever their stored type; otherwise the types must agree.
  if (a->type != b->type) return false;
  return a->Equal(*b);
}

// The default hash is the object's address, so a type that overrides Equal to compare contents
// must override Hash as well, or equal objects would hash differently.
CFHashCode CFHash(CFTypeRef cf) {
  return Checked(cf, "CFHash")->Hash();
}

}  // extern "C"
