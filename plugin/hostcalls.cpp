// Wrappers of the host entry points. Each resolves its name on first use and keeps the answer;
// a null answer is not kept, so a host that supplies the function later is picked up at the next
// use. All run on the host's main thread, so the caches are plain statics.
#include "plugin/rb.h"

// What the host told REALPluginMain, which writes them. They sit here, at the bottom of the frame,
// because the wrappers and everything above them read them.
REALResolver gResolver = nullptr;
double rbversion_rbversion = 0.0;

namespace {

// Bumped when a new resolver arrives, so no cache keeps a function of an earlier one.
uint32_t gGeneration = 1;

template <class F>
struct Cache {
  F fn = nullptr;
  uint32_t generation = 0;
};

template <class F>
F Resolve(Cache<F>& cache, const char* name) {
  if (cache.generation != gGeneration) {
    cache.fn = nullptr;
    cache.generation = gGeneration;
  }
  if (!cache.fn && gResolver) cache.fn = reinterpret_cast<F>(gResolver(name));
  return cache.fn;
}

}  // namespace

void ResetHostEntryCaches() {
  TAG_MAIN_THREAD();
  ++gGeneration;
}

void REALRegisterClass(REALclassDefinition* cls) {
  TAG_MAIN_THREAD();
  static Cache<void (*)(REALclassDefinition*)> cache;
  if (Resolve(cache, "PluginRegisterClass")) cache.fn(cls);
}

REALobject REALnewInstance(const char* className) {
  TAG_MAIN_THREAD();
  static Cache<REALobject (*)(const char*)> cache;
  return Resolve(cache, "PluginNewInstance") ? cache.fn(className) : nullptr;
}

// Every unlock is paired with a lock the library took or with a reference the host handed out.
// A host without the lock function took none of the former, so giving them back would free what
// the script still holds. Our choice: while the lock cannot be resolved, unlocks are skipped too;
// the host's own references then stay with the library (a leak, never a use after free).
namespace {
Cache<void (*)(REALobject)> gLockObject;
Cache<void (*)(REALstring)> gLockString;
}  // namespace

bool REALLockObject(REALobject obj) {
  TAG_MAIN_THREAD();
  if (!Resolve(gLockObject, "REALLockObject")) return false;
  gLockObject.fn(obj);
  return true;
}

void REALUnlockObject(REALobject obj) {
  TAG_MAIN_THREAD();
  static Cache<void (*)(REALobject)> cache;
  if (!Resolve(gLockObject, "REALLockObject")) return;
  if (Resolve(cache, "REALUnlockObject")) cache.fn(obj);
}

void REALLockString(REALstring str) {
  TAG_MAIN_THREAD();
  if (Resolve(gLockString, "REALLockString")) gLockString.fn(str);
}

void REALUnlockString(REALstring str) {
  TAG_MAIN_THREAD();
  static Cache<void (*)(REALstring)> cache;
  if (!Resolve(gLockString, "REALLockString")) return;
  if (Resolve(cache, "REALUnlockString")) cache.fn(str);
}

void* REALGetEventInstance(REALobject obj, uint64_t eventValue) {
  TAG_MAIN_THREAD();
  static Cache<void* (*)(REALobject, uint64_t)> cache;
  return Resolve(cache, "GetEventInstance") ? cache.fn(obj, eventValue) : nullptr;
}

void REALRaiseException(REALobject exception) {
  TAG_MAIN_THREAD();
  static Cache<void (*)(REALobject)> cache;
  if (Resolve(cache, "RuntimeRaiseException")) cache.fn(exception);
}

void REALSetPropValueString(REALobject obj, const char* propName, REALstring value) {
  TAG_MAIN_THREAD();
  static Cache<void (*)(REALobject, const char*, REALstring)> cache;
  if (Resolve(cache, "REALSetPropValueString")) cache.fn(obj, propName, value);
}

void REALSetPropValueInteger(REALobject obj, const char* propName, int64_t value) {
  TAG_MAIN_THREAD();
  static Cache<void (*)(REALobject, const char*, int64_t)> cache;
  if (Resolve(cache, "REALSetPropValueInteger")) cache.fn(obj, propName, value);
}

REALstring originalREALBuildString(const void* bytes, int32_t length) {
  TAG_MAIN_THREAD();
  static Cache<REALstring (*)(const void*, int32_t)> cache;
  return Resolve(cache, "REALBuildString") ? cache.fn(bytes, length) : nullptr;
}

REALstring REALBuildStringWithEncoding(const void* bytes, int32_t length, uint32_t encoding) {
  TAG_MAIN_THREAD();
  static Cache<REALstring (*)(const void*, int32_t, uint32_t)> cache;
  return Resolve(cache, "REALBuildStringWithEncoding") ? cache.fn(bytes, length, encoding)
                                                       : nullptr;
}

void REALSetStringEncoding(REALstring str, uint32_t encoding) {
  TAG_MAIN_THREAD();
  static Cache<void (*)(REALstring, uint32_t)> cache;
  if (Resolve(cache, "REALSetStringEncoding")) cache.fn(str, encoding);
}

REALstring REALConvertString(REALstring str, uint32_t encoding) {
  TAG_MAIN_THREAD();
  static Cache<REALstring (*)(REALstring, uint32_t)> cache;
  return Resolve(cache, "REALConvertString") ? cache.fn(str, encoding) : nullptr;
}

uint32_t REALGetStringEncoding(REALstring str) {
  TAG_MAIN_THREAD();
  static Cache<uint32_t (*)(REALstring)> cache;
  return Resolve(cache, "REALGetStringEncoding") ? cache.fn(str) : 0;
}

// Two wrappers of one host name, each with a cache of its own.
CFStringRef REALCopyStringCFString(REALstring str) {
  TAG_MAIN_THREAD();
  static Cache<CFStringRef (*)(REALstring, uint32_t)> cache;
  return Resolve(cache, "REALGetStringCFString") ? cache.fn(str, 0) : nullptr;
}

CFStringRef REALGetStringCFString(REALstring str) {
  TAG_MAIN_THREAD();
  static Cache<CFStringRef (*)(REALstring, uint32_t)> cache;
  return Resolve(cache, "REALGetStringCFString") ? cache.fn(str, 0) : nullptr;
}

const void* REALGetStringContents(REALstring str) {
  TAG_MAIN_THREAD();
  static Cache<const void* (*)(REALstring)> cache;
  return Resolve(cache, "StringGetCString") ? cache.fn(str) : nullptr;
}

void* REALLoadFrameworkMethod(const char* declaration) {
  TAG_MAIN_THREAD();
  static Cache<void* (*)(const void*, const char*)> cache;
  return Resolve(cache, "REALLoadGlobalMethod") ? cache.fn(nullptr, declaration) : nullptr;
}

void* REALLoadObjectMethod(REALobject obj, const char* declaration) {
  TAG_MAIN_THREAD();
  static Cache<void* (*)(REALobject, const char*)> cache;
  return Resolve(cache, "REALLoadObjectMethod") ? cache.fn(obj, declaration) : nullptr;
}

REALobject REALCallFunctionWithExceptionHandler(void (*function)(void*), void* arg) {
  TAG_MAIN_THREAD();
  static Cache<REALobject (*)(void (*)(void*), void*)> cache;
  if (Resolve(cache, "PluginCallFunctionWithExceptionHandler")) return cache.fn(function, arg);
  function(arg);
  return nullptr;
}

void* REALMemoryBlockGetPtr(REALmemoryBlock block) {
  TAG_MAIN_THREAD();
  static Cache<void* (*)(REALmemoryBlock)> cache;
  return Resolve(cache, "memoryBlockGetPtr") ? cache.fn(block) : nullptr;
}

int64_t REALMemoryBlockGetSize(REALmemoryBlock block) {
  TAG_MAIN_THREAD();
  static Cache<int64_t (*)(REALmemoryBlock)> cache;
  return Resolve(cache, "memoryBlockGetSize") ? cache.fn(block) : 0;
}

REALarray REALCreateArray(int32_t type, int64_t ubound) {
  TAG_MAIN_THREAD();
  static Cache<REALarray (*)(int32_t, int64_t)> cache;
  return Resolve(cache, "RuntimeArrayCreateSingleDimBoundedArray") ? cache.fn(type, ubound)
                                                                   : nullptr;
}

int64_t REALGetArrayUBound(REALarray array) {
  TAG_MAIN_THREAD();
  static Cache<int64_t (*)(REALarray)> cache;
  return Resolve(cache, "RuntimeUBound") ? cache.fn(array) : 0;
}

// The three array accessors ask the host for a procedure that fits the array, then call it.
void REALInsertArrayValueObject(REALarray array, int64_t index, REALobject value) {
  TAG_MAIN_THREAD();
  typedef void (*InsertProc)(REALarray, int64_t, REALobject);
  static Cache<InsertProc (*)(REALarray)> cache;
  if (!Resolve(cache, "PluginObjectArrayInsertProc")) return;
  InsertProc insert = cache.fn(array);
  if (insert) insert(array, index, value);
}

int64_t REALGetArrayValueInteger(REALarray array, int64_t index) {
  TAG_MAIN_THREAD();
  typedef int64_t (*GetProc)(REALarray, int64_t);
  static Cache<GetProc (*)(REALarray)> cache;
  if (!Resolve(cache, "PluginIntegerArrayGetProc")) return 0;
  GetProc get = cache.fn(array);
  return get ? get(array, index) : 0;
}

void REALSetArrayValueInteger(REALarray array, int64_t index, int64_t value) {
  TAG_MAIN_THREAD();
  typedef void (*SetProc)(REALarray, int64_t value, int64_t index);
  static Cache<SetProc (*)(REALarray)> cache;
  if (!Resolve(cache, "PluginIntegerArraySetProc")) return;
  SetProc set = cache.fn(array);
  if (set) set(array, value, index);
}

REALobject REALGetArrayObject(REALarray array, int64_t index) {
  TAG_MAIN_THREAD();
  static Cache<REALobject (*)(REALarray, int64_t)> cache;
  return Resolve(cache, "RuntimeDirectReadObjectArray") ? cache.fn(array, index) : nullptr;
}
