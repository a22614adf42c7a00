// CoreFoundation values as objects of the sibling plugin's wrapper classes, reached only by class
// name and two words of the object: the reference at 48 and the signature at 64.
#include <cstring>

#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "plugin/sys_ct.h"

namespace {

// Turns CoreFoundation and CoreText references into host objects and back. WrapCFByType picks a
// class from the value's type id and reaches NewCFObjectWithClassNameVKT either directly or
// through a maker with a fixed class name. That function creates the instance, checks its
// signature word and stores a retained reference in it; CFRefOfArgument reads the reference back
// without a retain. No state is kept here between calls, so everything rests on the two offsets
// matching the wrapper's layout.
uint64_t WordAt(REALobject obj, size_t offset) {
  uint64_t word;
  memcpy(&word, reinterpret_cast<const char*>(obj) + offset, sizeof word);
  return word;
}

// Some reference types are declared without const (CFBundleRef, CFErrorRef).
template <class T>
T As(CFTypeRef ref) {
  // A static_cast would refuse the types that drop const. Nothing is checked here, so the type id
  // must have been compared first.
  return (T)ref;  // NOLINT: the CF reference types differ only in constness
}

}  // namespace

// The signature is not tested on this path, so the argument must be nil or an object with the
// wrapper layout. The caller must retain the result if it is to outlive the wrapper's hold on it.
CFTypeRef CFRefOfArgument(REALobject wrapper) {
  TAG_MAIN_THREAD();
  if (!wrapper) return nullptr;
  return reinterpret_cast<CFTypeRef>(static_cast<uintptr_t>(WordAt(wrapper, kWrapperRefOffset)));
}

// The caller's own count on ref is left alone: a caller that owns ref must still release it,
// whether or not a wrapper comes back.
REALobject NewCFObjectWithClassNameVKT(CFTypeRef ref, const char* className) {
  TAG_MAIN_THREAD();
  if (!ref) return nullptr;
  REALobject obj = className ? REALnewInstance(className) : nullptr;
  // Reached when className is null or the host cannot make that class, so the value still gets a
  // general wrapper.
  if (!obj) obj = REALnewInstance("CFObjectVKT");
  if (!obj) return nullptr;
  // This must come before the write below, which would otherwise overwrite eight bytes of an
  // object with some other layout. A named class that was made but fails here is not retried as
  // CFObjectVKT.
  if (WordAt(obj, kWrapperSignatureOffset) != kRBCFSignature) {
    REALUnlockObject(obj);
    return nullptr;
  }
  // Retained only after the last failure exit, so no earlier return has a retain to undo.
  CFRetain(ref);
  // On a 64-bit build this fills bytes 48 to 55 and leaves the signature at 64 untouched.
  memcpy(reinterpret_cast<char*>(obj) + kWrapperRefOffset, &ref, sizeof ref);
  return obj;
}

// This maker and those below only fix the class name; null handling, fallback and signature check
// come from the shared function. The typed parameter lets the compiler reject another kind of
// reference.
REALobject NewCFArrayVKT(CFArrayRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFArrayVKT");
}
REALobject NewCFBooleanVKT(CFBooleanRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFBooleanVKT");
}
// The class name has "Data" in it although the function's name does not. Classes are found by this
// string, so its spelling matters.
REALobject NewCFBinaryVKT(CFDataRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFBinaryDataVKT");
}
REALobject NewCFCharacterSetVKT(CFCharacterSetRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFCharacterSetVKT");
}
REALobject NewCFBundleVKT(CFBundleRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFBundleVKT");
}
REALobject NewCFSetVKT(CFSetRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFSetVKT");
}
REALobject NewCFBagVKT(CFBagRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFBagVKT");
}
REALobject NewCFUUIDVKT(CFUUIDRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFUUIDVKT");
}
REALobject NewCFTimeZoneVKT(CFTimeZoneRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFTimeZoneVKT");
}
REALobject NewCFDateVKT(CFDateRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFDateVKT");
}
REALobject NewCFAttributedStringVKT(CFAttributedStringRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFAttributedStringVKT");
}
REALobject NewCFErrorVKT(CFErrorRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CFErrorVKT");
}
// From here on the makers take a plain CFTypeRef, so the compiler cannot catch a wrong type and
// the caller must pass a matching one.
REALobject NewCTFontVKT(CFTypeRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CTFontVKT");
}
REALobject NewCTFontCollectionVKT(CFTypeRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CTFontCollectionVKT");
}
REALobject NewCTFrameVKT(CFTypeRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CTFrameVKT");
}
REALobject NewCTFramesetterVKT(CFTypeRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CTFramesetterVKT");
}
REALobject NewCTGlyphInfoVKT(CFTypeRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CTGlyphInfoVKT");
}
REALobject NewCTLineVKT(CFTypeRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CTLineVKT");
}
REALobject NewCTParagraphStyleVKT(CFTypeRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CTParagraphStyleVKT");
}
REALobject NewCTRunVKT(CFTypeRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CTRunVKT");
}
REALobject NewCTTypesetterVKT(CFTypeRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CTTypesetterVKT");
}
REALobject NewCTRunDelegateVKT(CFTypeRef ref) {
  TAG_MAIN_THREAD();
  return NewCFObjectWithClassNameVKT(ref, "CTRunDelegateVKT");
}

// Type ids come from function calls, not constants, so this is a chain of tests and not a switch.
// A CFNumber, for example, fails the null, URL, dictionary and string tests and becomes a
// CFNumberVKT. A nil result does not tell a null value from a wrapper that could not be made.
REALobject WrapCFByType(CFTypeRef ref) {
  TAG_MAIN_THREAD();
  if (!ref) return nullptr;
  // CFGetTypeID needs a real object, hence the null test before it.
  const CFTypeID t = CFGetTypeID(ref);
  if (t == CFNullGetTypeID()) return nullptr;
  if (t == CFURLGetTypeID()) return NewCFObjectWithClassNameVKT(ref, "CFURLVKT");
  if (t == CFDictionaryGetTypeID()) return NewCFObjectWithClassNameVKT(ref, "CFDictionaryVKT");
  if (t == CFStringGetTypeID()) return NewCFObjectWithClassNameVKT(ref, "CFStringVKT");
  if (t == CFNumberGetTypeID()) return NewCFObjectWithClassNameVKT(ref, "CFNumberVKT");
  if (t == CFArrayGetTypeID()) return NewCFArrayVKT(As<CFArrayRef>(ref));
  if (t == CFBooleanGetTypeID()) return NewCFBooleanVKT(As<CFBooleanRef>(ref));
  if (t == CFDataGetTypeID()) return NewCFBinaryVKT(As<CFDataRef>(ref));
  if (t == CFCharacterSetGetTypeID()) return NewCFCharacterSetVKT(As<CFCharacterSetRef>(ref));
  if (t == CFBundleGetTypeID()) return NewCFBundleVKT(As<CFBundleRef>(ref));
  if (t == CFSetGetTypeID()) return NewCFSetVKT(As<CFSetRef>(ref));
  if (t == CFBagGetTypeID()) return NewCFBagVKT(As<CFBagRef>(ref));
  if (t == CFUUIDGetTypeID()) return NewCFUUIDVKT(As<CFUUIDRef>(ref));
  if (t == CFTimeZoneGetTypeID()) return NewCFTimeZoneVKT(As<CFTimeZoneRef>(ref));
  if (t == CFDateGetTypeID()) return NewCFDateVKT(As<CFDateRef>(ref));
  if (t == CFAttributedStringGetTypeID())
    return NewCFAttributedStringVKT(As<CFAttributedStringRef>(ref));
  if (t == CFErrorGetTypeID()) return NewCFErrorVKT(As<CFErrorRef>(ref));
  if (t == CTFontGetTypeID()) return NewCTFontVKT(ref);
  if (t == CTFontCollectionGetTypeID()) return NewCTFontCollectionVKT(ref);
  if (t == CTFrameGetTypeID()) return NewCTFrameVKT(ref);
  if (t == CTFramesetterGetTypeID()) return NewCTFramesetterVKT(ref);
  if (t == CTGlyphInfoGetTypeID()) return NewCTGlyphInfoVKT(ref);
  if (t == CTLineGetTypeID()) return NewCTLineVKT(ref);
  if (t == CTParagraphStyleGetTypeID()) return NewCTParagraphStyleVKT(ref);
  if (t == CTRunGetTypeID()) return NewCTRunVKT(ref);
  if (t == CTTypesetterGetTypeID()) return NewCTTypesetterVKT(ref);
  if (t == CTRunDelegateGetTypeID()) return NewCTRunDelegateVKT(ref);
  // Has to stand before the fallback, which would otherwise wrap such a value as CFObjectVKT.
  if (t == 1) return nullptr;
  // A type with no test above, such as CFLocale, still gets a wrapper that holds it.
  return NewCFObjectWithClassNameVKT(ref, "CFObjectVKT");
}
