// Helpers every class of the plugin uses: host value conversion and scope guards, exceptions,
// debug logging, the main-thread hand-off and CoreFoundation value wrapping. The tags are those of
// plugin/rb.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "plugin/sys_dispatch.h"

// ---- Encodings (CoreFoundation values, plus the host's raw-bytes marker)
constexpr uint32_t kRBEncodingMacRoman = 0;
constexpr uint32_t kRBEncodingUTF16 = 0x100;
constexpr uint32_t kRBEncodingLatin1 = 0x201;
constexpr uint32_t kRBEncodingWindowsLatin1 = 0x500;
constexpr uint32_t kRBEncodingASCII = 0x600;
constexpr uint32_t kRBEncodingUTF8 = 0x08000100;
constexpr uint32_t kRBEncodingUTF32 = 0x0C000100;
constexpr uint32_t kRBEncodingRawBytes = 0xFFFF;

// ---- Strings and memory blocks

// [main] [returns +1] [raises] A new host string from count bytes in encoding, or null (raises
// only for a C++ exception caught inside). UTF-16 input yields UTF-8; 8-bit input that is pure
// 7-bit text is marked ASCII.
REALstring REALBuildUnicodeString(const void* bytes, int64_t count, uint32_t encoding);

// [main] [returns +1] [raises] A new host memory block holding a copy of the bytes, or null
// (raises "OutOfMemoryException" when the block cannot be made; nothing for a null or empty input).
REALmemoryBlock REALBuildMemoryblock(const void* bytes, int64_t length);

// The work record handed through the host's exception handler to REALNewMemoryBlockWork.
struct MemoryBlockWork {
  int64_t size;           // requested size
  REALmemoryBlock block;  // the block made (+1 for whoever made the work record), or null
};
// [main] [returns +1] in work->block.
void REALNewMemoryBlockWork(void* work);

// [main] [returns +1] [raises] A new UTF-8 host string from a CoreFoundation string, or null.
REALstring CFString2RBString(CFStringRef str);
// [main] [returns +1] A CoreFoundation string from a host string or nil, or null. Its name says
// nothing of ownership, so the analyser is told: the result is the caller's to release.
CF_RETURNS_RETAINED CFStringRef RBString2CFString(REALstring str);

// The bytes of a host string, held for the scope.
class rbData {
 public:
  explicit rbData(REALstring str);  // [main] [keeps +1] on str until the destructor
  ~rbData();                        // [main] [releases kept] str
  rbData(const rbData&) = delete;
  rbData& operator=(const rbData&) = delete;

  REALstring string = nullptr;
  const uint8_t* bytes = nullptr;  // owned by the string; null when there are none
  int64_t length = 0;              // 0 whenever bytes is null
};

// Gives back the references in *obj and *str (either address may be null) at the end of a scope,
// and nulls them.
class rbFreeLater {
 public:
  rbFreeLater(REALobject* obj, REALstring* str);  // [main] [takes +1] what *obj, *str hold
  ~rbFreeLater();                                 // [main] [gives back] *obj and *str
  rbFreeLater(const rbFreeLater&) = delete;
  rbFreeLater& operator=(const rbFreeLater&) = delete;

 private:
  REALobject* obj_;
  REALstring* str_;
};

// Releases one CoreFoundation reference (possibly null) at the end of a scope.
class fmCFReleaseLater {
 public:
  explicit fmCFReleaseLater(CFTypeRef ref);  // [any] [takes +1]
  ~fmCFReleaseLater();                       // [any] [gives back] ref
  fmCFReleaseLater(const fmCFReleaseLater&) = delete;
  fmCFReleaseLater& operator=(const fmCFReleaseLater&) = delete;

 private:
  CFTypeRef ref_;
};

// ---- Exceptions raised into the host ([raises] in plugin/rb.h says when they arrive)
// [main] [no refs] [raises] An exception of className (RuntimeException when it cannot be made).
void RaiseException(const char* className, const char* message);
// [main] [no refs] [raises]
void RaiseOutOfBoundsException(int64_t value, int64_t count, const char* param, const char* method);
// [main] [no refs] [raises] The class and message chosen by the kind of e.
void RaiseRuntimeException(const std::exception& e);

// ---- Debug logging
// The switch is written on the main thread and read on the receive and sysex-completion threads
// too. It orders nothing, so a relaxed atomic suffices: a platform thread may see a change a
// little late, never a torn or undefined value. Comparing it directly (DebuggingEnabled == 1)
// also works, as a sequentially consistent load.
// [any] written [main], read anywhere; 0 or 1.
extern std::atomic<uint8_t> DebuggingEnabled;
static_assert(sizeof(std::atomic<uint8_t>) == 1 && std::atomic<uint8_t>::is_always_lock_free,
              "one byte, readable on any thread without a lock");
// [any] [no refs]
inline bool DebugOn() {
  return DebuggingEnabled.load(std::memory_order_relaxed) == 1;
}
// [main] [no refs] The hidden shared property's getter and setter.
uint8_t getDebugging();
void setDebugging(int8_t value);
// [main] Records of the shared property and of the attributes it and TimeStamp carry.
extern REALproperty DebuggingSharedProperties[1];
extern REALattribute DebuggingHiddenAttributes[1];
extern REALattribute TimeStampDeprecatedAttributes[1];

constexpr const char* kDebugPrefix = "VKT Debug: ";

// [any] [no refs] One line to the system log (cut at 4095 characters). Does not test
// DebuggingEnabled.
void LogMessageX(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The trace texts are part of the debug log's interface: scripts and tools that read the log
// match them. Some name calls or fields the code no longer makes or has ("MIDIPacketListAdd
// returned", "me->timeStamp", "me->connection"); they stay, text for text, where the log has
// always had them.
//
// [any] [no refs] Log only when DebugOn(), with the prefix and a format chosen by the value's
// type.
// Inline, so with logging off a trace line costs its caller one load and one branch.
inline void DebugLog(const char* text) {
  if (DebugOn()) LogMessageX("%s%s", kDebugPrefix, text);
}
inline void DebugLog(const char* text, int32_t value) {
  if (DebugOn()) LogMessageX("%s%s %d", kDebugPrefix, text, value);
}
inline void DebugLog(const char* text, uint32_t value) {
  if (DebugOn()) LogMessageX("%s%s %u", kDebugPrefix, text, value);
}
inline void DebugLog(const char* text, long value) {
  if (DebugOn()) LogMessageX("%s%s %ld", kDebugPrefix, text, value);
}
inline void DebugLog(const char* text, long long value) {
  if (DebugOn()) LogMessageX("%s%s %lld", kDebugPrefix, text, value);
}
inline void DebugLog(const char* text, unsigned long value) {
  if (DebugOn())
    LogMessageX("%s%s %llu", kDebugPrefix, text, static_cast<unsigned long long>(value));
}
inline void DebugLog(const char* text, unsigned long long value) {
  if (DebugOn()) LogMessageX("%s%s %llu", kDebugPrefix, text, value);
}
inline void DebugLog(const char* text, double value) {
  if (DebugOn()) LogMessageX("%s%s %f", kDebugPrefix, text, value);
}
inline void DebugLog(const char* text, const void* value) {
  if (DebugOn()) LogMessageX("%s%s %p", kDebugPrefix, text, value);
}
inline void DebugLog(const char* text, const char* value) {
  if (DebugOn()) LogMessageX("%s%s %s", kDebugPrefix, text, value ? value : "(null)");
}
inline void DebugLog(const char* text, int64_t a, int64_t b) {
  if (DebugOn())
    LogMessageX("%s%s %lld, %lld", kDebugPrefix, text, static_cast<long long>(a),
                static_cast<long long>(b));
}

// ---- Main-thread hand-off

// [any] [no refs] Posts a ready unit (a function that catches everything itself) to the main
// queue as it is. Inline: it is the last step of every list the receive thread hands over.
inline void HandoffPost(void (*unit)(void*), void* arg) {
  if (unit) dispatch_async_f(dispatch_get_main_queue(), arg, unit);
}

// [main] [no refs] The catch-all around one main-thread function, one instantiation per function.
template <void (*Fn)(void*)>
void HandoffUnit(void* arg) noexcept {
  TAG_MAIN_THREAD();
  try {
    Fn(arg);
  } catch (...) {
    // Nothing may reach the dispatch loop.
  }
}

// [any] [no refs] Posts Fn(arg) to the main queue; returns at once and never runs Fn inside the
// call. An exception escaping Fn is discarded (HandoffUnit). Allocates nothing of its own.
template <void (*Fn)(void*)>
inline void RunOnMainThread(void* arg) {
  HandoffPost(&HandoffUnit<Fn>, arg);
}

// A unit posted for an object the host destroys before the unit runs must never touch it.
// Destructors of objects that platform threads post for call HandoffRevoke(obj) after disposing
// the platform object (so no new unit can be posted for it); main-thread halves call
// HandoffIsLive(obj) before touching it. A unit names its object by address only, with no counted
// reference, so the object's end is not held up by queued work.
void HandoffRevoke(REALobject obj);   // [main] [no refs]
bool HandoffIsLive(REALobject obj);   // [main] [no refs]
size_t HandoffOutstandingBarriers();  // [main] [no refs] for tests and audits

// ---- CoreFoundation value wrapping (sibling plugin's wrapper classes)
constexpr uint64_t kRBCFSignature = 0x52424346;
constexpr size_t kWrapperRefOffset = 48;
constexpr size_t kWrapperSignatureOffset = 64;

// [main] [returns +1] [keeps +1] A wrapper of className (CFObjectVKT when that cannot be made)
// holding a retain of its own on ref, or nil for a null ref or an object without the signature.
REALobject NewCFObjectWithClassNameVKT(CFTypeRef ref, const char* className);
// The same, each for one class.
REALobject NewCFArrayVKT(CFArrayRef ref);                        // [main] [returns +1] [keeps +1]
REALobject NewCFBooleanVKT(CFBooleanRef ref);                    // [main] [returns +1] [keeps +1]
REALobject NewCFBinaryVKT(CFDataRef ref);                        // [main] [returns +1] [keeps +1]
REALobject NewCFCharacterSetVKT(CFCharacterSetRef ref);          // [main] [returns +1] [keeps +1]
REALobject NewCFBundleVKT(CFBundleRef ref);                      // [main] [returns +1] [keeps +1]
REALobject NewCFSetVKT(CFSetRef ref);                            // [main] [returns +1] [keeps +1]
REALobject NewCFBagVKT(CFBagRef ref);                            // [main] [returns +1] [keeps +1]
REALobject NewCFUUIDVKT(CFUUIDRef ref);                          // [main] [returns +1] [keeps +1]
REALobject NewCFTimeZoneVKT(CFTimeZoneRef ref);                  // [main] [returns +1] [keeps +1]
REALobject NewCFDateVKT(CFDateRef ref);                          // [main] [returns +1] [keeps +1]
REALobject NewCFAttributedStringVKT(CFAttributedStringRef ref);  // [main] [returns +1] [keeps +1]
REALobject NewCFErrorVKT(CFErrorRef ref);                        // [main] [returns +1] [keeps +1]
REALobject NewCTFontVKT(CFTypeRef ref);                          // [main] [returns +1] [keeps +1]
REALobject NewCTFontCollectionVKT(CFTypeRef ref);                // [main] [returns +1] [keeps +1]
REALobject NewCTFrameVKT(CFTypeRef ref);                         // [main] [returns +1] [keeps +1]
REALobject NewCTFramesetterVKT(CFTypeRef ref);                   // [main] [returns +1] [keeps +1]
REALobject NewCTGlyphInfoVKT(CFTypeRef ref);                     // [main] [returns +1] [keeps +1]
REALobject NewCTLineVKT(CFTypeRef ref);                          // [main] [returns +1] [keeps +1]
REALobject NewCTParagraphStyleVKT(CFTypeRef ref);                // [main] [returns +1] [keeps +1]
REALobject NewCTRunVKT(CFTypeRef ref);                           // [main] [returns +1] [keeps +1]
REALobject NewCTTypesetterVKT(CFTypeRef ref);                    // [main] [returns +1] [keeps +1]
REALobject NewCTRunDelegateVKT(CFTypeRef ref);                   // [main] [returns +1] [keeps +1]

// [main] [returns +1] [keeps +1] A wrapper chosen by the value's type, or nil (CFNull, type id
// 1, no object).
REALobject WrapCFByType(CFTypeRef ref);

// [main] [returns borrowed] The reference a wrapper argument holds, or null for nil.
CFTypeRef CFRefOfArgument(REALobject wrapper);
