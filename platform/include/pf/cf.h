// The CoreFoundation subset of the Linux stand-in, by the framework's own names and signatures.
// Code written against this header also builds against the system framework, so only documented
// names appear here; our own additions live in pf/control.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The framework's ownership annotation for the static analyser: the function's result is a
// retained reference the caller releases (only clang knows the attribute).
#if defined(__clang__)
#define CF_RETURNS_RETAINED __attribute__((cf_returns_retained))
#else
#define CF_RETURNS_RETAINED
#endif

// Scalar types.
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef int8_t SInt8;
typedef uint16_t UInt16;
typedef int16_t SInt16;
typedef uint32_t UInt32;
typedef int32_t SInt32;
typedef uint64_t UInt64;
typedef int64_t SInt64;
typedef float Float32;
typedef double Float64;
// One UTF-16 unit, so string lengths and indexes below count units rather than characters:
// U+1D11E, the G clef, counts as two.
typedef UInt16 UniChar;
// Signed, so StoreStatus in midi/object.h can widen it to 64 bits without changing its value: -1
// stays -1.
typedef SInt32 OSStatus;
typedef SInt16 OSErr;

// Signed, which lets kCFNotFound share the type with real indexes; compared with a size_t, a
// negative value converts to a huge one.
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFHashCode;
typedef unsigned long CFOptionFlags;

// The second field is a length, not an end: {2, 3} covers indexes 2, 3 and 4.
typedef struct {
  CFIndex location;
  CFIndex length;
} CFRange;

// Static, so each C or C++ source that includes the header gets its own copy without a duplicate
// symbol. The values are not checked against any object.
static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  CFRange range;
  range.location = location;
  range.length = length;
  return range;
}

// The sign places the first operand relative to the second: "a" against "b" gives -1. Equality is
// 0, so a bare result used as a condition is true when the operands differ.
typedef enum {
  kCFCompareLessThan = -1L,
  kCFCompareEqualTo = 0,
  kCFCompareGreaterThan = 1
} CFComparisonResult;

enum { kCFNotFound = -1 };

// Object references. Mutable and immutable refs of one kind share their struct, so a mutable
// ref converts implicitly to the immutable one, as with the system framework.
typedef const void* CFTypeRef;
// Untyped like CFTypeRef, so the compiler cannot tell which kind it holds; compare CFGetTypeID
// before casting to a concrete ref.
typedef CFTypeRef CFPropertyListRef;
// Each kind points to its own incomplete struct, so passing a CFDataRef where a CFStringRef is
// expected fails to compile. Every ref converts to CFTypeRef implicitly; in C++ the way back needs
// a cast, as in NameOfArgument in midi/object.h.
typedef const struct pfCFAllocator* CFAllocatorRef;
typedef const struct pfCFString* CFStringRef;
typedef struct pfCFString* CFMutableStringRef;
typedef const struct pfCFData* CFDataRef;
typedef struct pfCFData* CFMutableDataRef;
typedef const struct pfCFNumber* CFNumberRef;
typedef const struct pfCFBoolean* CFBooleanRef;
typedef const struct pfCFNull* CFNullRef;
typedef const struct pfCFArray* CFArrayRef;
typedef struct pfCFArray* CFMutableArrayRef;
typedef const struct pfCFDictionary* CFDictionaryRef;
typedef struct pfCFDictionary* CFMutableDictionaryRef;
typedef const struct pfCFURL* CFURLRef;
typedef const struct pfCFCharacterSet* CFCharacterSetRef;
typedef struct pfCFBundle* CFBundleRef;
typedef const struct pfCFSet* CFSetRef;
typedef const struct pfCFBag* CFBagRef;
typedef const struct pfCFUUID* CFUUIDRef;
typedef const struct pfCFTimeZone* CFTimeZoneRef;
typedef const struct pfCFDate* CFDateRef;
typedef const struct pfCFAttributedString* CFAttributedStringRef;
typedef struct pfCFError* CFErrorRef;

#define kCFAllocatorDefault ((CFAllocatorRef)NULL)

// Every object.
CFTypeRef CFRetain(CFTypeRef cf);
// Balances one Create, Copy or CFRetain. Results of Get functions are borrowed and must not be
// released without a retain of one's own. The framework does not accept NULL here, so callers test
// first.
void CFRelease(CFTypeRef cf);
// Other holders, including the framework itself, may have retained the object, so the count is no
// basis for deciding whether to release.
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
// Objects that CFEqual calls equal must hash alike, or dictionary lookups would miss them; the
// reverse does not hold.
CFHashCode CFHash(CFTypeRef cf);

// Type identifiers.
CFTypeID CFNullGetTypeID(void);
// These identifiers come from calls, not constants, so they cannot be case labels; dispatch on
// type needs a chain of comparisons.
CFTypeID CFURLGetTypeID(void);
CFTypeID CFDictionaryGetTypeID(void);
CFTypeID CFStringGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFTypeID CFArrayGetTypeID(void);
CFTypeID CFBooleanGetTypeID(void);
CFTypeID CFDataGetTypeID(void);
CFTypeID CFCharacterSetGetTypeID(void);
CFTypeID CFBundleGetTypeID(void);
CFTypeID CFSetGetTypeID(void);
CFTypeID CFBagGetTypeID(void);
CFTypeID CFUUIDGetTypeID(void);
CFTypeID CFTimeZoneGetTypeID(void);
CFTypeID CFDateGetTypeID(void);
CFTypeID CFAttributedStringGetTypeID(void);
CFTypeID CFErrorGetTypeID(void);

// Strings.
typedef UInt32 CFStringEncoding;
enum {
  kCFStringEncodingMacRoman = 0,
  kCFStringEncodingWindowsLatin1 = 0x0500,
  kCFStringEncodingISOLatin1 = 0x0201,
  kCFStringEncodingNextStepLatin = 0x0B01,
  kCFStringEncodingASCII = 0x0600,
  // Same value as kCFStringEncodingUTF16 below, so a switch naming both does not compile.
  kCFStringEncodingUnicode = 0x0100,
  // The Unicode forms share the low 16 bits 0x0100 and differ above them: 0x08000100 & 0xFFFF is
  // 0x0100, the value of plain UTF-16. Compare the whole value, never just the low half.
  kCFStringEncodingUTF8 = 0x08000100,
  kCFStringEncodingNonLossyASCII = 0x0BFF,
  kCFStringEncodingUTF16 = 0x0100,
  kCFStringEncodingUTF16BE = 0x10000100,
  kCFStringEncodingUTF16LE = 0x14000100,
  kCFStringEncodingUTF32 = 0x0C000100,
  kCFStringEncodingUTF32BE = 0x18000100,
  kCFStringEncodingUTF32LE = 0x1C000100
};
// A macro because 0xffffffff does not fit in an int, the type of a C enumerator.
#define kCFStringEncodingInvalidId (0xffffffffU)

// An integer type rather than an enum, so combined flags pass without a cast in C++:
// case-insensitive with numeric order is 1 | 64 = 65.
typedef CFOptionFlags CFStringCompareFlags;
enum {
  kCFCompareCaseInsensitive = 1,
  kCFCompareBackwards = 4,
  kCFCompareAnchored = 8,
  kCFCompareNonliteral = 16,
  kCFCompareLocalized = 32,
  kCFCompareNumerically = 64
};

// The stand-in's constant-string maker behind CFSTR: interned by content, never freed.
CFStringRef pfCFStringMakeConstantString(const char* cStr);
#ifdef __cplusplus
// One lookup per use site: the constant is cached in a function-local static.
#define CFSTR(cStr)                                                                        \
  ([]() -> CFStringRef {                                                                   \
    static const CFStringRef pfConstantString_ = pfCFStringMakeConstantString("" cStr ""); \
    return pfConstantString_;                                                              \
  }())
#else
// C has no lambda to hold the cached static, so each evaluation calls the maker; interning still
// yields the same object. The empty literals on both sides make anything but a string literal fail
// to compile.
#define CFSTR(cStr) pfCFStringMakeConstantString("" cStr "")
#endif

// The length is explicit, so the bytes need no terminator and may contain zeros. Bytes invalid in
// the encoding give NULL, which callers must check before use or release.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars,
                                         CFIndex numChars);
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef theString);
// A maxLength of 0 means no limit, not an empty string; the same goes for the capacity of the
// mutable data, arrays and dictionaries below.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength,
                                             CFStringRef theString);
void CFStringAppend(CFMutableStringRef theString, CFStringRef appendedString);
void CFStringAppendCString(CFMutableStringRef theString, const char* cStr,
                           CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef theString);
UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx);
// The buffer needs room for range.length units, and no terminator is written.
void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer);
// bufferSize includes the terminating zero: "abc" in ASCII needs 4. Too small a buffer gives
// false, and its contents are then not to be used.
Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
// NULL is a normal answer even for a valid string, so callers need CFStringGetCString as a
// fallback. A pointer that is returned belongs to the string.
const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding);
// Returns the UTF-16 units converted, while usedBufLen receives the bytes: a single U+00E9 in
// UTF-8 returns 1 and reports 2. A NULL buffer only measures; a lossByte of 0 stops at the first
// character that cannot be converted.
CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen);
CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions);
// A worst case without the terminator, so a buffer for CFStringGetCString needs one byte more.
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding);

// Data.
CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
CFDataRef CFDataCreateCopy(CFAllocatorRef allocator, CFDataRef theData);
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef allocator, CFIndex capacity);
CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                         CFDataRef theData);
CFIndex CFDataGetLength(CFDataRef theData);
const UInt8* CFDataGetBytePtr(CFDataRef theData);
// Changing the length may move the bytes, so fetch the pointer again after CFDataAppendBytes or
// CFDataSetLength.
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData);
void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer);
void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length);
void CFDataSetLength(CFMutableDataRef theData, CFIndex length);

// Numbers.
typedef CFIndex CFNumberType;
// Types 1 to 6 fix the width; from 7 to 16 it follows the C type of the platform. The last name
// repeats 16 as the upper bound and is no further type.
enum {
  kCFNumberSInt8Type = 1,
  kCFNumberSInt16Type = 2,
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberCharType = 7,
  kCFNumberShortType = 8,
  kCFNumberIntType = 9,
  kCFNumberLongType = 10,
  kCFNumberLongLongType = 11,
  kCFNumberFloatType = 12,
  kCFNumberDoubleType = 13,
  kCFNumberCFIndexType = 14,
  kCFNumberNSIntegerType = 15,
  kCFNumberCGFloatType = 16,
  kCFNumberMaxType = 16
};
// valuePtr is untyped, so nothing checks it against theType: kCFNumberSInt64Type with a pointer to
// an SInt32 reads 8 bytes where 4 exist.
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType theType, const void* valuePtr);
CFNumberType CFNumberGetType(CFNumberRef number);
CFIndex CFNumberGetByteSize(CFNumberRef number);
Boolean CFNumberIsFloatType(CFNumberRef number);
// False also reports a lossy conversion, such as 300 read as kCFNumberSInt8Type.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr);

// Booleans and null: immortal constants.
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
// kCFBooleanFalse is itself a non-null pointer, so testing the ref instead of calling this would
// read it as true.
Boolean CFBooleanGetValue(CFBooleanRef boolean);
extern const CFNullRef kCFNull;

// Arrays.
typedef const void* (*CFArrayRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFArrayReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFArrayCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFArrayEqualCallBack)(const void* value1, const void* value2);
typedef struct {
  CFIndex version;
  // The container stores what this returns, so a custom callback must return the value to keep,
  // not just count it.
  CFArrayRetainCallBack retain;
  CFArrayReleaseCallBack release;
  CFArrayCopyDescriptionCallBack copyDescription;
  CFArrayEqualCallBack equal;
} CFArrayCallBacks;
// With these the array retains what it holds. Passing NULL instead stores bare pointers, and the
// caller must keep their targets alive.
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFArrayRef CFArrayCreateCopy(CFAllocatorRef allocator, CFArrayRef theArray);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                           CFArrayRef theArray);
CFIndex CFArrayGetCount(CFArrayRef theArray);
// Borrowed from the array: retain the value before removing it or releasing the array if it is
// still needed.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);
void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values);
void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value);
void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value);
void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value);
// Later values move down by one, so a loop that removes as it goes should run from the end.
void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx);
void CFArrayRemoveAllValues(CFMutableArrayRef theArray);

// Dictionaries.
typedef const void* (*CFDictionaryRetainCallBack)(CFAllocatorRef allocator, const void* value);
typedef void (*CFDictionaryReleaseCallBack)(CFAllocatorRef allocator, const void* value);
typedef CFStringRef (*CFDictionaryCopyDescriptionCallBack)(const void* value);
typedef Boolean (*CFDictionaryEqualCallBack)(const void* value1, const void* value2);
typedef CFHashCode (*CFDictionaryHashCallBack)(const void* value);
typedef struct {
  CFIndex version;
  CFDictionaryRetainCallBack retain;
  CFDictionaryReleaseCallBack release;
  CFDictionaryCopyDescriptionCallBack copyDescription;
  CFDictionaryEqualCallBack equal;
  CFDictionaryHashCallBack hash;
} CFDictionaryKeyCallBacks;
typedef struct {
  CFIndex version;
  CFDictionaryRetainCallBack retain;
  CFDictionaryReleaseCallBack release;
  CFDictionaryCopyDescriptionCallBack copyDescription;
  CFDictionaryEqualCallBack equal;
} CFDictionaryValueCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
// Copies string keys on insertion, so changing a mutable string afterwards cannot alter a stored
// key and its hash.
extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef allocator, CFDictionaryRef theDict);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                                     CFDictionaryRef theDict);
CFIndex CFDictionaryGetCount(CFDictionaryRef theDict);
// NULL can mean an absent key or a stored NULL; CFDictionaryGetValueIfPresent tells them apart.
// The result is borrowed.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key);
Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value);
Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key);
// Fills parallel arrays, each with room for CFDictionaryGetCount entries; either may be NULL. The
// order is unspecified.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values);
// The three writers differ on existing keys. With k already mapped to 1, setting or replacing with
// 2 gives 2 and adding leaves 1; with k absent, setting or adding stores it and replacing does
// nothing.
void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value);
void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value);
void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key);
void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict);

#ifdef __cplusplus
}  // extern "C"
#endif
