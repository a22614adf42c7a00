// Type identifiers of the types that exist here only by name, and test objects of any type.
#include "cf_internal.h"
#include "pf/control.h"
#include "pf/coretext.h"

using namespace pf::cf;

extern "C" {

// These functions only return constants, so an identifier can be compared even for a type with no
// class or create function here.
CFTypeID CFURLGetTypeID(void) {
  return kURLTypeID;
}
CFTypeID CFCharacterSetGetTypeID(void) {
  return kCharacterSetTypeID;
}
CFTypeID CFBundleGetTypeID(void) {
  return kBundleTypeID;
}
CFTypeID CFSetGetTypeID(void) {
  return kSetTypeID;
}
CFTypeID CFBagGetTypeID(void) {
  return kBagTypeID;
}
CFTypeID CFUUIDGetTypeID(void) {
  return kUUIDTypeID;
}
CFTypeID CFTimeZoneGetTypeID(void) {
  return kTimeZoneTypeID;
}
CFTypeID CFDateGetTypeID(void) {
  return kDateTypeID;
}
CFTypeID CFAttributedStringGetTypeID(void) {
  return kAttributedStringTypeID;
}
CFTypeID CFErrorGetTypeID(void) {
  return kErrorTypeID;
}

CFTypeID CTFontGetTypeID(void) {
  return kCTFontTypeID;
}
CFTypeID CTFontCollectionGetTypeID(void) {
  return kCTFontCollectionTypeID;
}
CFTypeID CTFrameGetTypeID(void) {
  return kCTFrameTypeID;
}
CFTypeID CTFramesetterGetTypeID(void) {
  return kCTFramesetterTypeID;
}
CFTypeID CTGlyphInfoGetTypeID(void) {
  return kCTGlyphInfoTypeID;
}
CFTypeID CTLineGetTypeID(void) {
  return kCTLineTypeID;
}
CFTypeID CTParagraphStyleGetTypeID(void) {
  return kCTParagraphStyleTypeID;
}
CFTypeID CTRunGetTypeID(void) {
  return kCTRunTypeID;
}
CFTypeID CTTypesetterGetTypeID(void) {
  return kCTTypesetterTypeID;
}
CFTypeID CTRunDelegateGetTypeID(void) {
  return kCTRunDelegateTypeID;
}

}  // extern "C"

namespace pf {

// The caller owns the result and must release it. An identifier not listed in the switch gets an
// object that carries only that identifier.
CFTypeRef CreateTestObject(CFTypeID typeID) {
  // Types with functions get a real (empty) value, so code that inspects it does not crash.
  switch (typeID) {
    case kStringTypeID:
      // The create function accepts NULL with a count of 0 and yields an empty immutable string.
      return CFStringCreateWithCharacters(nullptr, nullptr, 0);
    case kDataTypeID:
      return CFDataCreate(nullptr, nullptr, 0);
    case kNumberTypeID: {
      // A local is enough, because CFNumberCreate reads the value out before returning.
      SInt32 zero = 0;
      return CFNumberCreate(nullptr, kCFNumberSInt32Type, &zero);
    }
    case kBooleanTypeID:
      // Not kCFBooleanFalse: each call must yield a separate, non-immortal object, which the
      // shared constant can't be. The same holds for null below.
      return NewMortalBoolean();
    case kNullTypeID:
      return NewMortalNull();
    case kArrayTypeID:
      return CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    case kDictionaryTypeID:
      return CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                &kCFTypeDictionaryValueCallBacks);
    default:
      // The object has no contents, so it suits code that looks at the type alone. A type that
      // gains functions reading its data needs its own case above.
      return NewBareObject(typeID);
  }
}

}  // namespace pf
