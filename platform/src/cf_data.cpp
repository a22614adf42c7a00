// Data objects: an owned byte buffer.
#include <cstring>
#include <vector>

#include "cf_internal.h"

namespace pf {
namespace cf {
namespace {

class Data : public Object {
 public:
  Data(std::vector<UInt8> bytes_, bool mutable__)
      : Object(kDataTypeID, false), bytes(std::move(bytes_)), isMutable(mutable__) {}
  // The downcast has no check of its own, because CFEqual compares the type ids before calling
  // this. Mutability is ignored, so mutable and immutable data with the same bytes are equal, and
  // Hash agrees because it reads only the bytes.
  bool Equal(const Object& other) const override {
    return bytes == static_cast<const Data&>(other).bytes;
  }
  CFHashCode Hash() const override { return HashBytes(bytes.data(), bytes.size()); }

  std::vector<UInt8> bytes;
  const bool isMutable;
};

Data* D(CFTypeRef ref, const char* fn) {
  return As<Data>(ref, kDataTypeID, fn);
}

// Mutable and immutable data share one type id, so D accepts both and only this flag check keeps
// the editing functions away from immutable objects.
Data* M(CFTypeRef ref, const char* fn) {
  Data* d = D(ref, fn);
  if (!d->isMutable) Misuse(fn, "data object is immutable");
  return d;
}

template <class Ref>
Ref NewData(std::vector<UInt8> bytes, bool isMutable) {
  return ToRef<Ref>(new Data(std::move(bytes), isMutable));
}

// A valid pointer for empty data, so callers may pass it to memcpy with a length of 0.
const UInt8 kEmpty[1] = {0};

}  // namespace
}  // namespace cf
}  // namespace pf

using namespace pf::cf;

extern "C" {

CFTypeID CFDataGetTypeID(void) {
  return kDataTypeID;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  if (length < 0) return nullptr;
  if (bytes == nullptr && length > 0) Misuse("CFDataCreate", "NULL bytes");
  std::vector<UInt8> v;
  if (length > 0) v.assign(bytes, bytes + length);
  return NewData<CFDataRef>(std::move(v), false);
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
  Data* d = D(theData, "CFDataCreateCopy");
  // An immutable object can stand for its own copy, so it only gains a reference. Mutable data
  // must be duplicated, or later edits would show in the copy. Either way the caller owes one
  // CFRelease.
  if (!d->isMutable) return static_cast<CFDataRef>(CFRetain(theData));
  return NewData<CFDataRef>(d->bytes, false);
}

// The capacity is a hint only: mutable data grows as needed.
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) {
  return NewData<CFMutableDataRef>({}, true);
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef theData) {
  return NewData<CFMutableDataRef>(D(theData, "CFDataCreateMutableCopy")->bytes, true);
}

CFIndex CFDataGetLength(CFDataRef theData) {
  return static_cast<CFIndex>(D(theData, "CFDataGetLength")->bytes.size());
}

// The pointer leads into the object's own vector, so it must not be used after the object is
// destroyed or after an append or resize that reallocates.
const UInt8* CFDataGetBytePtr(CFDataRef theData) {
  Data* d = D(theData, "CFDataGetBytePtr");
  return d->bytes.empty() ? kEmpty : d->bytes.data();
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
  Data* d = M(theData, "CFDataGetMutableBytePtr");
  return d->bytes.empty() ? nullptr : d->bytes.data();
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
  Data* d = D(theData, "CFDataGetBytes");
  // The signs are tested before the casts: location -1 with length 1 would otherwise sum to 0 and
  // pass. With 10 bytes, location 8 and length 3 give 11 and abort, while location 10 with length
  // 0 is accepted.
  if (range.location < 0 || range.length < 0 ||
      static_cast<size_t>(range.location) + static_cast<size_t>(range.length) > d->bytes.size())
    Misuse("CFDataGetBytes", "range outside the data");
  // Returning before the buffer check lets an empty range come with a null buffer.
  if (range.length == 0) return;
  if (buffer == nullptr) Misuse("CFDataGetBytes", "NULL buffer");
  std::memcpy(buffer, d->bytes.data() + range.location, static_cast<size_t>(range.length));
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
  Data* d = M(theData, "CFDataAppendBytes");
  // A zero or negative length is a silent no-op here, even with null bytes, whereas
  // CFDataSetLength aborts on a negative one.
  if (length <= 0) return;
  if (bytes == nullptr) Misuse("CFDataAppendBytes", "NULL bytes");
  d->bytes.insert(d->bytes.end(), bytes, bytes + length);  // vector::insert handles aliasing
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
  Data* d = M(theData, "CFDataSetLength");
  if (length < 0) Misuse("CFDataSetLength", "negative length");
  // Growth fills the new tail with zeros; shrinking drops the bytes past the new end.
  d->bytes.resize(static_cast<size_t>(length), 0);
}

}  // extern "C"
