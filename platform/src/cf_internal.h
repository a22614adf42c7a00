// Internals shared by the CoreFoundation sources of the stand-in: the object header every CF
// object starts with, type identifiers and checked casts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "pf/cf.h"

namespace pf {
namespace cf {

// Type identifiers. 0 and 1 are reserved (1 is what callers use as "some other type").
enum : CFTypeID {
  kNullTypeID = 16,
  kBooleanTypeID,
  kNumberTypeID,
  kStringTypeID,
  kDataTypeID,
  kArrayTypeID,
  kDictionaryTypeID,
  kURLTypeID,
  kCharacterSetTypeID,
  kBundleTypeID,
  kSetTypeID,
  kBagTypeID,
  kUUIDTypeID,
  kTimeZoneTypeID,
  kDateTypeID,
  kAttributedStringTypeID,
  kErrorTypeID,
  // CoreText
  kCTFontTypeID = 64,
  kCTFontCollectionTypeID,
  kCTFrameTypeID,
  kCTFramesetterTypeID,
  kCTGlyphInfoTypeID,
  kCTLineTypeID,
  kCTParagraphStyleTypeID,
  kCTRunTypeID,
  kCTTypesetterTypeID,
  kCTRunDelegateTypeID,
};

// What CFGetRetainCount reports for immortal constants.
constexpr CFIndex kImmortalRetainCount = CFIndex(1) << 60;
constexpr uint32_t kLiveMagic = 0x43466f62;  // "CFob"
constexpr uint32_t kDeadMagic = 0x64656164;  // "dead"

// The header of every CF object. Immortal objects (CFSTR constants, booleans, null) ignore
// retain and release and are not counted as live.
class Object {
 public:
  Object(CFTypeID type, bool immortal);
  virtual ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Value equality with an object of the same type id.
  virtual bool Equal(const Object& other) const { return this == &other; }
  virtual CFHashCode Hash() const { return reinterpret_cast<CFHashCode>(this); }

  uint32_t magic;
  const CFTypeID type;
  const bool immortal;
  std::atomic<CFIndex> retainCount{1};
};

// API misuse that crashes on the real platform: report and abort, before anything is corrupted.
[[noreturn]] void Misuse(const char* function, const char* what);

// The object behind a reference; aborts on null or on something that is not a live CF object.
Object* Checked(CFTypeRef ref, const char* function);

// The object behind a reference of a given type; aborts on another type.
template <class T>
T* As(CFTypeRef ref, CFTypeID type, const char* function) {
  Object* obj = Checked(ref, function);
  if (obj->type != type) Misuse(function, "argument has the wrong CF type");
  return static_cast<T*>(obj);
}

template <class Ref>
Ref ToRef(const Object* obj) {
  return reinterpret_cast<Ref>(const_cast<Object*>(obj));
}

CFHashCode HashBytes(const void* data, size_t size);

// A mortal boolean object (false) and a mortal null object, for CreateTestObject.
CFTypeRef NewMortalBoolean();
CFTypeRef NewMortalNull();
// A bare object of any type id.
CFTypeRef NewBareObject(CFTypeID type);

}  // namespace cf
}  // namespace pf
