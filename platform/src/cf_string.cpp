// Strings: UTF-16 storage, conversions, comparison and the interned CFSTR constants.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "cf_encoding.h"
#include "cf_internal.h"
#include "pf/control.h"

namespace pf {
namespace cf {
namespace {

// Length is kept apart from the text, so U+0000 may occur inside it. Immutable strings can be
// shared freely; mutable ones are copied wherever a snapshot is needed.
class String : public Object {
 public:
  String(std::u16string chars_, bool mutable__, bool immortal_)
      : Object(kStringTypeID, immortal_), chars(std::move(chars_)), isMutable(mutable__) {
    // Mutable strings get no ASCII copy, so the append functions have none to keep in step.
    if (!isMutable) CacheAscii();
  }
  // Compares unit by unit without Unicode normalisation: a precomposed é differs from e followed
  // by a combining accent.
  bool Equal(const Object& other) const override {
    return chars == static_cast<const String&>(other).chars;
  }
  // Depends on the current text, so appending to a mutable string changes its hash.
  CFHashCode Hash() const override {
    return HashBytes(chars.data(), chars.size() * sizeof(char16_t));
  }

  std::u16string chars;
  const bool isMutable;
  // An 8-bit copy of pure ASCII immutable text, for CFStringGetCStringPtr.
  bool hasAscii = false;
  // Meaningful only when hasAscii is set. An empty immutable string sets it too, so its C string
  // pointer is "" and not NULL.
  std::string ascii;

 private:
  void CacheAscii() {
    // A zero unit would end the C string early, and units from 0x80 up don't fit 7-bit ASCII. One
    // such unit leaves hasAscii false.
    for (char16_t u : chars)
      if (u == 0 || u >= 0x80) return;
    ascii.assign(chars.begin(), chars.end());
    hasAscii = true;
  }
};

String* S(CFTypeRef ref, const char* fn) {
  return As<String>(ref, kStringTypeID, fn);
}

// The result is a new, non-immortal object that the caller must release.
CFStringRef NewString(std::u16string chars, bool isMutable = false) {
  return ToRef<CFStringRef>(new String(std::move(chars), isMutable, false));
}

void CheckRange(const String* s, CFRange range, const char* fn) {
  // Negative values are rejected before the casts, which would turn -1 into a huge number. Two
  // non-negative CFIndex values can't overflow size_t when added. An empty range at the very end
  // passes: location 5, length 0 in a string of 5 units.
  if (range.location < 0 || range.length < 0 ||
      static_cast<size_t>(range.location) + static_cast<size_t>(range.length) > s->chars.size())
    Misuse(fn, "range outside the string");
}

// Equal bytes give the same pointer on every call. The key is the raw bytes, so the same text in
// two encodings gives two objects.
CFStringRef Intern(const char* utf8) {
  static std::mutex mutex;
  // Never destroyed: the constants outlive every other static.
  static auto* table = new std::unordered_map<std::string, CFStringRef>();
  // Held from lookup to insertion, so two threads can't create separate constants for one text.
  std::lock_guard<std::mutex> lock(mutex);
  auto it = table->find(utf8);
  if (it != table->end()) return it->second;
  std::u16string chars;
  size_t len = std::strlen(utf8);
  auto bytes = reinterpret_cast<const UInt8*>(utf8);
  // Bytes that don't decode as UTF-8 are read as Mac Roman instead.
  if (!Decode(bytes, len, kCFStringEncodingUTF8, false, &chars))
    Decode(bytes, len, kCFStringEncodingMacRoman, false, &chars);
  // Must be immortal and immutable, since every caller shares this one object and none retains it.
  CFStringRef s = ToRef<CFStringRef>(new String(std::move(chars), false, true));
  table->emplace(utf8, s);
  return s;
}

char16_t FoldAscii(char16_t u) {
  return (u >= 'A' && u <= 'Z') ? u + ('a' - 'A') : u;
}

}  // namespace

}  // namespace cf

// Uses the same table as pfCFStringMakeConstantString, so both return the same pointer for the
// same bytes.
CFStringRef ImmortalString(const char* utf8) {
  if (utf8 == nullptr) cf::Misuse("pf::ImmortalString", "NULL argument");
  return cf::Intern(utf8);
}

}  // namespace pf

using namespace pf::cf;

extern "C" {

CFTypeID CFStringGetTypeID(void) {
  return kStringTypeID;
}

CFStringRef pfCFStringMakeConstantString(const char* cStr) {
  if (cStr == nullptr) Misuse("CFSTR", "NULL argument");
  return Intern(cStr);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
  if (numBytes < 0) return nullptr;
  // NULL with a length of 0 is accepted and goes on to Decode as empty input.
  if (bytes == nullptr && numBytes > 0) Misuse("CFStringCreateWithBytes", "NULL bytes");
  std::u16string chars;
  if (!Decode(bytes, static_cast<size_t>(numBytes), encoding, isExternalRepresentation != 0,
              &chars))
    return nullptr;
  return NewString(std::move(chars));
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
  if (numChars < 0) return nullptr;
  if (chars == nullptr && numChars > 0) Misuse("CFStringCreateWithCharacters", "NULL characters");
  std::u16string s(static_cast<size_t>(numChars), u'\0');
  // The units are copied without validation, so unpaired surrogates are kept. The guard keeps a
  // NULL pointer away from memcpy when the length is 0.
  if (numChars > 0) std::memcpy(&s[0], chars, static_cast<size_t>(numChars) * sizeof(UniChar));
  return NewString(std::move(s));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding) {
  if (cStr == nullptr) Misuse("CFStringCreateWithCString", "NULL C string");
  return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(cStr),
                                 static_cast<CFIndex>(std::strlen(cStr)), encoding, false);
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
  String* s = S(theString, "CFStringCreateCopy");
  // An immutable string can stand for its own copy. The added reference means the caller releases
  // the result in either case.
  if (!s->isMutable) return static_cast<CFStringRef>(CFRetain(theString));
  // A mutable source must be duplicated, or later appends would show through the copy.
  return NewString(s->chars);
}

// The capacity argument is ignored, and the string grows as needed.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) {
  return const_cast<CFMutableStringRef>(NewString(std::u16string(), true));
}

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef theString) {
  String* s = S(theString, "CFStringCreateMutableCopy");
  return const_cast<CFMutableStringRef>(NewString(s->chars, true));
}

void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString) {
  String* s = S(theString, "CFStringAppend");
  if (!s->isMutable) Misuse("CFStringAppend", "string is immutable");
  std::u16string tail = S(appendedString, "CFStringAppend")->chars;  // may alias s
  s->chars += tail;
}

void CFStringAppendCString(CFMutableStringRef theString, const char* cStr,
                           CFStringEncoding encoding) {
  String* s = S(theString, "CFStringAppendCString");
  if (!s->isMutable) Misuse("CFStringAppendCString", "string is immutable");
  if (cStr == nullptr) Misuse("CFStringAppendCString", "NULL C string");
  std::u16string tail;
  // Decoding goes into a separate buffer so that a failure leaves the string unchanged; the caller
  // isn't told.
  if (Decode(reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), encoding, false, &tail))
    s->chars += tail;
}

// Counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as 2.
CFIndex CFStringGetLength(CFStringRef theString) {
  return static_cast<CFIndex>(S(theString, "CFStringGetLength")->chars.size());
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
  String* s = S(theString, "CFStringGetCharacterAtIndex");
  // A range of length 1 makes an index equal to the length fail, which an empty range would let
  // through.
  CheckRange(s, CFRangeMake(idx, 1), "CFStringGetCharacterAtIndex");
  return s->chars[static_cast<size_t>(idx)];
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
  String* s = S(theString, "CFStringGetCharacters");
  CheckRange(s, range, "CFStringGetCharacters");
  // Returns before the buffer check, so an empty range may come with a NULL buffer.
  if (range.length == 0) return;
  if (buffer == nullptr) Misuse("CFStringGetCharacters", "NULL buffer");
  std::memcpy(buffer, s->chars.data() + range.location,
              static_cast<size_t>(range.length) * sizeof(UniChar));
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
  String* s = S(theString, "CFStringGetCString");
  if (buffer == nullptr || bufferSize <= 0) return false;
  size_t terminator = TerminatorSize(encoding);
  // On failure the buffer holds an empty string rather than a partial conversion.
  auto fail = [&]() -> Boolean {
    // The smaller of the two sizes keeps the clearing inside a buffer shorter than the terminator.
    std::memset(buffer, 0, std::min(static_cast<size_t>(bufferSize), terminator));
    return false;
  };
  // Must come before the subtraction below, which would wrap around to a huge limit.
  if (static_cast<size_t>(bufferSize) < terminator) return fail();
  std::string bytes;
  EncodeResult r = Encode(s->chars.data(), s->chars.size(), encoding, 0, false,
                          static_cast<size_t>(bufferSize) - terminator, &bytes);
  // All or nothing: with a one-byte terminator, "hello" in a buffer of 5 has a limit of 4 bytes,
  // so not every unit converts and the call fails.
  if (r.unitsConverted != s->chars.size()) return fail();
  std::memcpy(buffer, bytes.data(), bytes.size());
  std::memset(buffer + bytes.size(), 0, terminator);
  return true;
}

// The pointer belongs to the string and must not be used after the string is gone.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
  String* s = S(theString, "CFStringGetCStringPtr");
  // Only where no conversion is needed; callers must handle NULL, as with the system.
  if (s->hasAscii && AsciiCompatible(encoding)) return s->ascii.c_str();
  return nullptr;
}

CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen) {
  String* s = S(theString, "CFStringGetBytes");
  CheckRange(s, range, "CFStringGetBytes");
  size_t limit = SIZE_MAX;  // a NULL buffer only measures
  // With a real buffer, a zero or negative maxBufLen means no room at all.
  if (buffer != nullptr) limit = maxBufLen > 0 ? static_cast<size_t>(maxBufLen) : 0;
  std::string bytes;
  EncodeResult r = Encode(s->chars.data() + range.location, static_cast<size_t>(range.length),
                          encoding, lossByte, isExternalRepresentation != 0, limit, &bytes);
  if (buffer != nullptr && !bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  if (usedBufLen != nullptr) *usedBufLen = static_cast<CFIndex>(bytes.size());
  // Returns units, not bytes: "é" in UTF-8 returns 1 with usedBufLen 2. After a partial
  // conversion, a caller continues at range.location plus this count.
  return static_cast<CFIndex>(r.unitsConverted);
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
  const std::u16string& a = S(theString1, "CFStringCompare")->chars;
  const std::u16string& b = S(theString2, "CFStringCompare")->chars;
  // Literal comparison by UTF-16 unit; case folding covers ASCII only.
  bool fold = (compareOptions & kCFCompareCaseInsensitive) != 0;
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char16_t x = fold ? FoldAscii(a[i]) : a[i];
    char16_t y = fold ? FoldAscii(b[i]) : b[i];
    // Units compare as plain numbers, so "B" sorts before "a" unless folding is on.
    if (x != y) return x < y ? kCFCompareLessThan : kCFCompareGreaterThan;
  }
  if (a.size() == b.size()) return kCFCompareEqualTo;
  // With an equal common prefix the shorter string comes first: "ab" before "abc".
  return a.size() < b.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
}

// The result leaves out the terminator, which callers must add, as FormatString in log.cpp does.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  if (length < 0 || !EncodingSupported(encoding)) return kCFNotFound;
  CFIndex factor = 1;
  switch (encoding) {
    case kCFStringEncodingUTF8:
      // A single unit needs at most 3 bytes, so 5 units give 15.
      factor = 3;
      break;  // a surrogate pair needs 4 for 2 units
    case kCFStringEncodingUnicode:
    case kCFStringEncodingUTF16BE:
    case kCFStringEncodingUTF16LE:
      factor = 2;
      break;
    case kCFStringEncodingUTF32:
    case kCFStringEncodingUTF32BE:
    case kCFStringEncodingUTF32LE:
      factor = 4;
      break;
    default:
      break;
  }
  // Dividing the limit avoids the overflow that multiplying first could cause.
  if (length > LONG_MAX / factor) return kCFNotFound;
  return length * factor;
}

Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding) {
  return EncodingSupported(encoding);
}

}  // extern "C"
