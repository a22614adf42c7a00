// The host side of the plugin interface: handles, the class-description records the host reads
// byte by byte, the registration globals and the cached wrappers of the host entry points.
//
// Tags on the declarations of the plugin's internal headers, and on the platform callbacks a class
// file keeps to itself: one for the thread a function may run on, one for what it does with
// counted references (host objects and strings, CoreFoundation objects), and [raises] where it may
// raise a host exception. Types and constants carry none; a global's tag names the threads that
// read and write it. The thread tags are checked (plugin/thread_tags.h): a [main] function starts
// with TAG_MAIN_THREAD(), a [receive] or [sysex] one with TAG_PLATFORM_THREAD().
//   [main]        the host's main thread only: host entry points, host objects and strings, the
//                 frame's own tables (no lock guards them)
//   [receive]     the platform's receive thread (read procedures): no host function
//   [sysex]       the platform's system-exclusive worker (send completion,
//                 io/MIDISysexSendRequestVKT.cpp): no host function
//   [any]         any thread: touches nothing that is the main thread's alone
//   [returns +1]  the result is a counted reference the caller must give back
//                 (REALUnlockObject, REALUnlockString, CFRelease); null carries none
//   [returns borrowed]  the result is not counted: valid only while its source is held
//   [borrows]     reference arguments are used during the call only; the caller keeps its own
//   [keeps +1]    takes a counted reference of its own to an argument, kept past the call
//   [adds +1]     adds one counted reference to the argument, which the caller then holds
//   [takes +1]    takes over a counted reference the caller held: the caller no longer gives it
//                 back
//   [gives back]  gives back one counted reference the caller held: the caller must not use the
//                 value again unless it holds another
//   [releases kept]  gives back references the callee itself kept (a field, a connection record,
//                 a value it replaces), not the caller's: any destructor can run inside the call,
//                 that of the object whose member is running too
//   [no refs]     touches no counted reference
//   [raises]      may raise a host exception: raising returns, and the host delivers the
//                 exception once the calling member has returned
// A tag may carry a condition where the effect depends on the arguments or the state, as in
// "[keeps +1 unless nil]" or "[releases kept when one was set]"; without one it always holds.
// Arguments are borrowed unless a tag says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "plugin/sys_cf.h"
#include "plugin/thread_tags.h"

typedef struct REALobjectStruct* REALobject;
typedef struct REALstringStruct* REALstring;
typedef struct REALmemoryBlockStruct* REALmemoryBlock;
// NOLINTNEXTLINE(bugprone-reserved-identifier): the host's own name of its array type
typedef struct _REALarrayObject* REALarray;

// The host's resolver: entry point name in, function address (or null) out.
typedef void* (*REALResolver)(const char* name);

// [any] [no refs] Functions in the records have many signatures; the records hold them as plain
// addresses.
template <class F>
inline void* RBFunction(F f) {
  return reinterpret_cast<void*>(f);
}

// Getter and setter word of a field-backed property (the host reads and writes the field itself).
#define RB_FIELD_BACKED (reinterpret_cast<void*>(~static_cast<uintptr_t>(0)))

// Method record (methods and shared methods), 48 bytes.
struct REALmethodDefinition {
  void* function;           // 0: object first, then the declared parameters (shared: parameters)
  void* setter;             // 8: assignable methods only, else null
  const char* declaration;  // 16
  uint32_t flags;           // 24
  uint32_t pad;             // 28
  uint64_t reserved1;       // 32
  uint64_t reserved2;       // 40
};

// Attribute record, 16 bytes.
struct REALattribute {
  const char* name;   // 0
  const char* value;  // 8
};

// Property record (properties and shared properties), 96 bytes.
struct REALproperty {
  const char* group;          // 0: always null here
  const char* name;           // 8
  const char* type;           // 16
  uint32_t flags;             // 24
  uint32_t pad;               // 28
  void* getter;               // 32: RB_FIELD_BACKED for a field
  void* setter;               // 40: RB_FIELD_BACKED for a field, null when read-only
  uint64_t param;             // 48: field offset in the instance data, or the accessor argument
  uint64_t reserved[3];       // 56
  uint64_t attributeCount;    // 80
  REALattribute* attributes;  // 88
};

// Event record, 32 bytes. The host writes hostWord at registration.
struct REALevent {
  const char* declaration;  // 0
  uint64_t hostWord;        // 8
  uint64_t reserved[2];     // 16
};

// Constant record, 40 bytes: "name = value" in one text.
struct REALconstant {
  const char* declaration;  // 0
  uint64_t reserved[4];     // 8
};

// Class record, 232 bytes. Registration rewrites version, dataSize and flags in place; the host
// writes classDataOffset.
struct REALclassDefinition {
  uint32_t version;                     // 0
  uint32_t pad0;                        // 4
  const char* name;                     // 8
  const char* superName;                // 16
  uint64_t dataSize;                    // 24
  uint64_t classDataOffset;             // 32: host-use word
  void* constructor;                    // 40
  void* destructor;                     // 48
  REALproperty* properties;             // 56
  uint64_t propertyCount;               // 64
  REALmethodDefinition* methods;        // 72
  uint64_t methodCount;                 // 80
  REALevent* events;                    // 88
  uint64_t eventCount;                  // 96
  uint64_t reserved1[5];                // 104
  REALconstant* constants;              // 144
  uint64_t constantCount;               // 152
  uint32_t flags;                       // 160
  uint32_t pad1;                        // 164
  REALproperty* sharedProperties;       // 168
  uint64_t sharedPropertyCount;         // 176
  REALmethodDefinition* sharedMethods;  // 184
  uint64_t sharedMethodCount;           // 192
  uint64_t reserved2[4];                // 200
};

static_assert(sizeof(void*) == 8, "the records are laid out for 8-byte pointers");

static_assert(sizeof(REALmethodDefinition) == 48, "method record");
static_assert(offsetof(REALmethodDefinition, function) == 0, "method function");
static_assert(offsetof(REALmethodDefinition, setter) == 8, "method setter");
static_assert(offsetof(REALmethodDefinition, declaration) == 16, "method declaration");
static_assert(offsetof(REALmethodDefinition, flags) == 24, "method flags");
static_assert(offsetof(REALmethodDefinition, pad) == 28, "method pad");
static_assert(offsetof(REALmethodDefinition, reserved1) == 32, "method reserved");
static_assert(offsetof(REALmethodDefinition, reserved2) == 40, "method reserved");

static_assert(sizeof(REALattribute) == 16, "attribute record");
static_assert(offsetof(REALattribute, name) == 0, "attribute name");
static_assert(offsetof(REALattribute, value) == 8, "attribute value");

static_assert(sizeof(REALproperty) == 96, "property record");
static_assert(offsetof(REALproperty, group) == 0, "property group");
static_assert(offsetof(REALproperty, name) == 8, "property name");
static_assert(offsetof(REALproperty, type) == 16, "property type");
static_assert(offsetof(REALproperty, flags) == 24, "property flags");
static_assert(offsetof(REALproperty, pad) == 28, "property pad");
static_assert(offsetof(REALproperty, getter) == 32, "property getter");
static_assert(offsetof(REALproperty, setter) == 40, "property setter");
static_assert(offsetof(REALproperty, param) == 48, "property parameter");
static_assert(offsetof(REALproperty, reserved) == 56, "property reserved");
static_assert(offsetof(REALproperty, attributeCount) == 80, "property attribute count");
static_assert(offsetof(REALproperty, attributes) == 88, "property attributes");

static_assert(sizeof(REALevent) == 32, "event record");
static_assert(offsetof(REALevent, declaration) == 0, "event declaration");
static_assert(offsetof(REALevent, hostWord) == 8, "event host word");
static_assert(offsetof(REALevent, reserved) == 16, "event reserved");

static_assert(sizeof(REALconstant) == 40, "constant record");
static_assert(offsetof(REALconstant, declaration) == 0, "constant declaration");
static_assert(offsetof(REALconstant, reserved) == 8, "constant reserved");

static_assert(sizeof(REALclassDefinition) == 232, "class record");
static_assert(offsetof(REALclassDefinition, version) == 0, "class version");
static_assert(offsetof(REALclassDefinition, pad0) == 4, "class pad");
static_assert(offsetof(REALclassDefinition, name) == 8, "class name");
static_assert(offsetof(REALclassDefinition, superName) == 16, "class superclass");
static_assert(offsetof(REALclassDefinition, dataSize) == 24, "class data size");
static_assert(offsetof(REALclassDefinition, classDataOffset) == 32, "class data offset");
static_assert(offsetof(REALclassDefinition, constructor) == 40, "class constructor");
static_assert(offsetof(REALclassDefinition, destructor) == 48, "class destructor");
static_assert(offsetof(REALclassDefinition, properties) == 56, "class properties");
static_assert(offsetof(REALclassDefinition, propertyCount) == 64, "class property count");
static_assert(offsetof(REALclassDefinition, methods) == 72, "class methods");
static_assert(offsetof(REALclassDefinition, methodCount) == 80, "class method count");
static_assert(offsetof(REALclassDefinition, events) == 88, "class events");
static_assert(offsetof(REALclassDefinition, eventCount) == 96, "class event count");
static_assert(offsetof(REALclassDefinition, reserved1) == 104, "class reserved");
static_assert(offsetof(REALclassDefinition, constants) == 144, "class constants");
static_assert(offsetof(REALclassDefinition, constantCount) == 152, "class constant count");
static_assert(offsetof(REALclassDefinition, flags) == 160, "class flags");
static_assert(offsetof(REALclassDefinition, pad1) == 164, "class pad");
static_assert(offsetof(REALclassDefinition, sharedProperties) == 168, "class shared properties");
static_assert(offsetof(REALclassDefinition, sharedPropertyCount) == 176, "shared property count");
static_assert(offsetof(REALclassDefinition, sharedMethods) == 184, "class shared methods");
static_assert(offsetof(REALclassDefinition, sharedMethodCount) == 192, "shared method count");
static_assert(offsetof(REALclassDefinition, reserved2) == 200, "class reserved");

// [main] [no refs] The entry point; the only exported symbol.
extern "C" __attribute__((visibility("default"))) void REALPluginMain(REALResolver resolver);

// Registration globals, written by REALPluginMain (the first two live in plugin/hostcalls.cpp).
extern REALResolver gResolver;              // [main]
extern double rbversion_rbversion;          // [main] host version, 0.0 when the host does not tell
extern uint32_t CurrentREALControlVersion;  // [main] class-record version, 9 to 13

// Registration steps (exposed for tests of the rules).
uint32_t ControlVersionForHost(double hostVersion);         // [any] [no refs]
uint32_t FixFlag(uint32_t flags, double hostVersion);       // [any] [no refs]
void FixFlags(REALmethodDefinition* table, int64_t count);  // [main] [no refs]
void FixFlags(REALproperty* table, int64_t count);          // [main] [no refs]
void MyREALRegisterClass(REALclassDefinition* cls);         // [main] [no refs]

// The registration list (registration/classes.cpp, above every other folder), in registration
// order.
extern REALclassDefinition* const kRegisteredClasses[];  // [main]
extern const size_t kRegisteredClassCount;               // [any]

// [main] [no refs] Forget every cached host function, so that a new resolver never meets functions
// of an earlier one. REALPluginMain starts with both: ResetHostEntryCaches for the entry points,
// ResetStringCaches for the two functions obtained through them (the memory block constructor and
// LenB, in plugin/strings.cpp).
void ResetHostEntryCaches();
void ResetStringCaches();  // [main] [no refs]

// Host entry points, each resolved by name on first use and cached; a missing one yields the
// default (null, 0, nothing) and is asked for again at the next use.
// [main] [no refs] The host keeps the record's address: records live as long as the library.
void REALRegisterClass(REALclassDefinition* cls);
REALobject REALnewInstance(const char* className);  // [main] [returns +1]
// [main] [adds +1] True when the host took the reference: an object is kept beyond the call only
// then.
bool REALLockObject(REALobject obj);
void REALUnlockObject(REALobject obj);                            // [main] [gives back]
void REALLockString(REALstring str);                              // [main] [adds +1]
void REALUnlockString(REALstring str);                            // [main] [gives back]
void* REALGetEventInstance(REALobject obj, uint64_t eventValue);  // [main] [borrows]
// [main] [borrows] The host holds a reference of its own: the caller still gives its own back.
void REALRaiseException(REALobject exception);
// [main] [borrows]
void REALSetPropValueString(REALobject obj, const char* propName, REALstring value);
// [main] [borrows]
void REALSetPropValueInteger(REALobject obj, const char* propName, int64_t value);
REALstring originalREALBuildString(const void* bytes, int32_t length);  // [main] [returns +1]
// [main] [returns +1]
REALstring REALBuildStringWithEncoding(const void* bytes, int32_t length, uint32_t encoding);
void REALSetStringEncoding(REALstring str, uint32_t encoding);    // [main] [borrows]
REALstring REALConvertString(REALstring str, uint32_t encoding);  // [main] [returns +1]
uint32_t REALGetStringEncoding(REALstring str);                   // [main] [borrows]
CFStringRef REALCopyStringCFString(REALstring str);               // [main] [returns +1]
// [main] [returns +1] Though its name says Get: the analyser is told so.
CF_RETURNS_RETAINED CFStringRef REALGetStringCFString(REALstring str);
const void* REALGetStringContents(REALstring str);                    // [main] [returns borrowed]
void* REALLoadFrameworkMethod(const char* declaration);               // [main] [no refs]
void* REALLoadObjectMethod(REALobject obj, const char* declaration);  // [main] [borrows]
// [main] [returns +1] The object standing for a host exception raised inside fn(arg), or null.
REALobject REALCallFunctionWithExceptionHandler(void (*fn)(void*), void* arg);
void* REALMemoryBlockGetPtr(REALmemoryBlock block);       // [main] [returns borrowed]
int64_t REALMemoryBlockGetSize(REALmemoryBlock block);    // [main] [borrows]
REALarray REALCreateArray(int32_t type, int64_t ubound);  // [main] [returns +1]
int64_t REALGetArrayUBound(REALarray array);              // [main] [borrows]
// [main] [borrows] The array adds a reference of its own.
void REALInsertArrayValueObject(REALarray array, int64_t index, REALobject value);
int64_t REALGetArrayValueInteger(REALarray array, int64_t index);              // [main] [borrows]
void REALSetArrayValueInteger(REALarray array, int64_t index, int64_t value);  // [main] [borrows]
// [main] [returns +1] The element, as a reference the caller then holds (it is not locked again).
REALobject REALGetArrayObject(REALarray array, int64_t index);

// [any] [returns borrowed] Instance data of class cls inside obj: the object plus the offset the
// host wrote into cls.
template <class T>
inline T* ClassData(REALobject obj, const REALclassDefinition& cls) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(obj) + cls.classDataOffset);
}

// [main] [borrows] The script's handler for event eventIndex of cls on obj, or null when there is
// none.
void* FindEventHandler(REALobject obj, const REALclassDefinition& cls, size_t eventIndex);
