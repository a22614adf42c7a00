// Host strings and memory blocks: building them from bytes, reading their bytes, converting to
// and from CoreFoundation strings, and the scope guards that give references back.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_cf.h"

namespace {

// Stops at the first byte of 0x80 or above. 0x7F still passes, and a count of zero gives true.
bool IsSevenBit(const uint8_t* p, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (p[i] >= 0x80) return false;
  return true;
}

bool NewHostStringAPI() {
  return rbversion_rbversion >= 2012.0;
}

// The newer host call sets the encoding while building. The older one takes no encoding, so it is
// set on the finished string, and only when there is one. Either way the caller holds the one
// reference returned.
REALstring Build(const void* bytes, int32_t count, uint32_t encoding) {
  if (NewHostStringAPI()) return REALBuildStringWithEncoding(bytes, count, encoding);
  REALstring s = originalREALBuildString(bytes, count);
  if (s) REALSetStringEncoding(s, encoding);
  return s;
}

// UTF-16 goes to the host as an intermediate string that the host converts to UTF-8.
REALstring BuildFromUTF16(const void* bytes, int32_t count) {
  REALstring utf16 = nullptr;
  if (NewHostStringAPI()) {
    utf16 = REALBuildStringWithEncoding(bytes, count, kRBEncodingUTF16);
  } else {
    utf16 = originalREALBuildString(bytes, count);
    if (utf16)
      REALSetStringEncoding(utf16, kRBEncodingUTF16);
    else
      DebugLog("Out of memory in REALBuildUnicodeStringUTF16.");
  }
  if (!utf16) return nullptr;
  REALstring utf8 = REALConvertString(utf16, kRBEncodingUTF8);
  // The intermediate string is given back even when the conversion yielded null; only the UTF-8
  // result goes to the caller.
  REALUnlockString(utf16);
  return utf8;
}

// Null or empty input gives a null string, not an error. UTF-16 input comes back as UTF-8; the
// other encodings keep their bytes unchanged and differ only in the encoding set on the string.
REALstring BuildUnicodeString(const void* bytes, int64_t count, uint32_t encoding) {
  if (!bytes || count < 1) return nullptr;
  // The host calls take a 32-bit length, so this test must come before the cast: 2147483647
  // passes, 2147483648 is refused.
  if (count >= (int64_t{1} << 31)) {
    DebugLog("Count too big for REALBuildUnicodeString.");
    return nullptr;
  }
  const int32_t n = static_cast<int32_t>(count);
  switch (encoding) {
    case kRBEncodingMacRoman:
    case kRBEncodingLatin1:
    case kRBEncodingWindowsLatin1:
    case kRBEncodingRawBytes:
      // Seven-bit bytes mean the same in these encodings as in ASCII, so "abc" marked Latin-1 is
      // built as ASCII, while a single 0xE9 keeps the encoding the caller gave.
      if (IsSevenBit(static_cast<const uint8_t*>(bytes), count)) encoding = kRBEncodingASCII;
      return Build(bytes, n, encoding);
    case kRBEncodingASCII:
    case kRBEncodingUTF8:
      return Build(bytes, n, encoding);
    case kRBEncodingUTF16:
      return BuildFromUTF16(bytes, n);
    default:
      DebugLog("Unknown encoding in REALBuildUnicodeString", encoding);
      return Build(bytes, n, encoding);
  }
}

// The memory block constructor is looked up once, from the first block made; a null answer is
// kept too.
bool gBlockConstructorLooked = false;
void (*gBlockConstructor)(REALobject, int64_t) = nullptr;

// LenB is asked for again while the host has given nothing.
int64_t (*gLenB)(REALstring) = nullptr;

void RaiseBlockFailure(int64_t length) {
  char message[200];
  snprintf(message, sizeof message, "Failed to allocate a memoryblock with %lld bytes in size.",
           static_cast<long long>(length));
  RaiseException("OutOfMemoryException", message);
}

}  // namespace

// The looked-up flag must be cleared together with the pointer; otherwise a null answer from an
// earlier resolver would stay in force and the constructor would not be asked for again.
void ResetStringCaches() {
  TAG_MAIN_THREAD();
  gBlockConstructorLooked = false;
  gBlockConstructor = nullptr;
  gLenB = nullptr;
}

// Catches C++ exceptions and turns them into host exceptions, since none may cross into the host.
// Raising returns, so control still reaches the null at the end.
REALstring REALBuildUnicodeString(const void* bytes, int64_t count, uint32_t encoding) {
  TAG_MAIN_THREAD();
  try {
    return BuildUnicodeString(bytes, count, encoding);
  } catch (const std::exception& e) {
    RaiseRuntimeException(e);
  } catch (...) {
    DebugLog("Unnamed C++ Exception.");
    RaiseException("RuntimeException", "Sorry, but there was an unnamed C++ Exception.");
  }
  return nullptr;
}

// Runs inside the host's exception handler, whose callback returns nothing, so the result travels
// in work->block. That field stays null on every failure, which is how REALBuildMemoryblock
// notices one.
void REALNewMemoryBlockWork(void* arg) {
  TAG_MAIN_THREAD();
  auto* work = static_cast<MemoryBlockWork*>(arg);
  if (!work) return;
  REALobject block = REALnewInstance("MemoryBlock");
  if (!block) return;
  if (!gBlockConstructorLooked) {
    gBlockConstructorLooked = true;
    gBlockConstructor = reinterpret_cast<void (*)(REALobject, int64_t)>(
        REALLoadObjectMethod(block, "Constructor(bytes as Integer)"));
  }
  if (gBlockConstructor) gBlockConstructor(block, work->size);
  // The size is measured instead of assuming the constructor worked: with no constructor, or a
  // block that came out too small, the new object is given back. This test is also what lets the
  // caller copy its bytes without checking again.
  if (REALMemoryBlockGetSize(reinterpret_cast<REALmemoryBlock>(block)) >= work->size) {
    work->block = reinterpret_cast<REALmemoryBlock>(block);
    return;
  }
  REALUnlockObject(block);
}

// Null or empty input returns null quietly; a failed allocation returns null and raises
// OutOfMemoryException. On success the caller owns the block's single reference.
REALmemoryBlock REALBuildMemoryblock(const void* bytes, int64_t length) {
  TAG_MAIN_THREAD();
  if (!bytes || length < 1) return nullptr;
  try {
    MemoryBlockWork work{length, nullptr};
    REALobject caught = REALCallFunctionWithExceptionHandler(REALNewMemoryBlockWork, &work);
    // The caught host exception is dropped here, because the null work.block leads to this
    // function's own exception below.
    if (caught) REALUnlockObject(caught);
    if (work.block) {
      void* data = REALMemoryBlockGetPtr(work.block);
      if (data) {
        memcpy(data, bytes, static_cast<size_t>(length));
        return work.block;
      }
      // A block without a data pointer cannot be filled, so its reference goes back before the
      // failure is raised.
      REALUnlockObject(reinterpret_cast<REALobject>(work.block));
    }
    if (DebugOn())
      LogMessageX("%s%s %lld", kDebugPrefix, "Error: Failed to allocate memoryblock",
                  static_cast<long long>(length));
    RaiseBlockFailure(length);
  } catch (const std::bad_alloc& e) {
    DebugLog("Got C++ exception in REALBuildMemoryblock: ", e.what());
    RaiseBlockFailure(length);
  } catch (const std::exception& e) {
    // Nothing else may cross back into the host.
    RaiseRuntimeException(e);
  }
  return nullptr;
}

REALstring CFString2RBString(CFStringRef str) {
  TAG_MAIN_THREAD();
  if (!str) return nullptr;
  const CFIndex n = CFStringGetLength(str);
  // An empty CFString becomes a null host string, the same result as null input.
  if (n < 1) return nullptr;
  // Six bytes per UTF-16 unit hold any UTF-8 form; short strings stay on the stack.
  if (n <= 99) {
    char buffer[601];
    memset(buffer, 0, sizeof buffer);
    if (!CFStringGetCString(str, buffer, 600, kCFStringEncodingUTF8)) return nullptr;
    // The length passed on is counted in UTF-8 bytes, not UTF-16 units: "é" is one unit but two
    // bytes.
    return REALBuildUnicodeString(buffer, static_cast<int64_t>(strnlen(buffer, 600)),
                                  kRBEncodingUTF8);
  }
  const size_t size = static_cast<size_t>(n) * 6;
  char* buffer = static_cast<char*>(calloc(size, 1));
  if (!buffer) return nullptr;
  REALstring result = nullptr;
  if (CFStringGetCString(str, buffer, static_cast<CFIndex>(size), kCFStringEncodingUTF8))
    result = REALBuildUnicodeString(buffer, static_cast<int64_t>(strnlen(buffer, size)),
                                    kRBEncodingUTF8);
  free(buffer);
  return result;
}

// Raw bytes are decoded here, other encodings go first to the host's own conversion, and only when
// that gives null are the bytes decoded by hand. The caller must CFRelease any non-null result.
CFStringRef RBString2CFString(REALstring str) {
  TAG_MAIN_THREAD();
  if (!str) return nullptr;
  const uint32_t encoding = REALGetStringEncoding(str);
  // An empty host string may have no bytes at all; CF still wants a valid pointer.
  static const UInt8 kNoBytes[1] = {0};
  // MacRoman assigns a character to each of the 256 byte values, so no raw byte is invalid in it.
  if (encoding == kRBEncodingRawBytes) {
    rbData data(str);
    return CFStringCreateWithBytes(kCFAllocatorDefault, data.bytes ? data.bytes : kNoBytes,
                                   static_cast<CFIndex>(data.length), kCFStringEncodingMacRoman,
                                   true);
  }
  if (CFStringRef copy = REALGetStringCFString(str)) return copy;

  rbData data(str);
  const UInt8* bytes = data.bytes ? data.bytes : kNoBytes;
  if (encoding == kRBEncodingUTF16) {
    // The host's bytes need not be aligned for UTF-16 units; out of memory gives null (no
    // exception may cross back into the host).
    const size_t units = static_cast<size_t>(data.length / 2);
    UniChar* chars = static_cast<UniChar*>(calloc(units ? units : 1, sizeof(UniChar)));
    if (!chars) return nullptr;
    if (units) memcpy(chars, bytes, units * sizeof(UniChar));
    CFStringRef result =
        CFStringCreateWithCharacters(kCFAllocatorDefault, chars, static_cast<CFIndex>(units));
    // CFStringCreateWithCharacters copied the units, so the buffer can go at once.
    free(chars);
    return result;
  }
  // The switch only decides whether to log; each case reaches the same call, which takes the
  // host's encoding number as the CoreFoundation one.
  switch (encoding) {
    case kRBEncodingMacRoman:
    case kRBEncodingLatin1:
    case kRBEncodingWindowsLatin1:
    case kRBEncodingUTF8:
    case kRBEncodingUTF32:
      break;
    default:
      DebugLog("other encoding", encoding);
  }
  return CFStringCreateWithBytes(kCFAllocatorDefault, bytes, static_cast<CFIndex>(data.length),
                                 encoding, true);
}

// Takes its own reference before asking for the contents, since that pointer is valid only while
// the string is held. bytes must therefore not outlive this object. A null string takes no
// reference.
rbData::rbData(REALstring str) {
  TAG_MAIN_THREAD();
  if (!str) return;
  REALLockString(str);
  string = str;
  bytes = static_cast<const uint8_t*>(REALGetStringContents(str));
  if (!gLenB)
    gLenB = reinterpret_cast<int64_t (*)(REALstring)>(
        REALLoadFrameworkMethod("LenB( s as string ) as integer"));
  // Without LenB the length is 0, so readers see an empty string even when bytes is set.
  length = gLenB ? gLenB(str) : 0;
  if (!bytes && length != 0) {
    length = 0;
    DebugLog("data is NULL, so size fixed to zero.");
  }
  // A negative length from the host would make every reader run wild.
  if (length < 0) length = 0;
}

rbData::~rbData() {
  TAG_MAIN_THREAD();
  if (string) REALUnlockString(string);
  string = nullptr;
  bytes = nullptr;
  length = 0;
}

// Keeps the addresses of the caller's variables, not their values: what they hold at scope end is
// given back. Setting a variable to null beforehand keeps its reference from being released. Both
// variables must outlive the guard, and either address may be null.
rbFreeLater::rbFreeLater(REALobject* obj, REALstring* str) : obj_(obj), str_(str) {
  TAG_MAIN_THREAD();
}

rbFreeLater::~rbFreeLater() {
  TAG_MAIN_THREAD();
  if (obj_ && *obj_) {
    REALUnlockObject(*obj_);
    *obj_ = nullptr;
  }
  if (str_ && *str_) {
    REALUnlockString(*str_);
    *str_ = nullptr;
  }
}

// Unlike rbFreeLater, this holds the value itself, so later changes to the caller's variable have
// no effect. It takes over one reference.
fmCFReleaseLater::fmCFReleaseLater(CFTypeRef ref) : ref_(ref) {}

fmCFReleaseLater::~fmCFReleaseLater() {
  // CFRelease crashes on null, hence the test.
  if (ref_) CFRelease(ref_);
  ref_ = nullptr;
}
