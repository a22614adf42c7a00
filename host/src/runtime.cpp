// The host's entry points and the values behind them: objects, strings, memory blocks, arrays,
// exceptions and the host's own classes.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "internal.h"
#include "pf/cf.h"
#include "pf/control.h"

#if !defined(__SANITIZE_ADDRESS__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces AddressSanitizer through __has_feature and GCC through this macro, so defining
// it here leaves one name for the later test.
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define HOST_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define HOST_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
// Without the sanitizer a dead block is filled with 0xDD, so a stale read finds that pattern
// instead of plausible old contents. Nothing has to be undone before the free, so the counterpart
// only evaluates its arguments.
#define HOST_POISON(p, n) std::memset(p, 0xDD, n)
#define HOST_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace host {

// Takes ownership of a block that is already logically dead and delays its free, so a late access
// still hits poisoned memory. The oldest blocks leave first, until both limits hold again. With
// maxBytes at 100, adding a block of 150 evicts everything, the new block included.
void Quarantine::Add(void* p, size_t size, std::unordered_set<void*>* dead) {
  HOST_POISON(p, size);
  blocks.push_back({p, size});
  bytes += size;
  while (!blocks.empty() && (blocks.size() > maxBlocks || bytes > maxBytes)) {
    Block b = blocks.front();
    blocks.pop_front();
    bytes -= b.size;
    HOST_UNPOISON(b.p, b.size);
    // Once freed, the address may come back from the allocator for something else, so it must stop
    // counting as dead. From here on a stale handle is reported as one the host never made.
    if (dead) dead->erase(b.p);
    std::free(b.p);
  }
}

// Frees everything held, whatever the limits. The dead sets are not passed in and keep their
// addresses, which is one reason NewObject, NewArray and NewString erase the address they receive.
void Quarantine::Clear() {
  for (Block& b : blocks) {
    HOST_UNPOISON(b.p, b.size);
    std::free(b.p);
  }
  blocks.clear();
  bytes = 0;
}

namespace {

// Kept per thread and raised before the checks in Enter, so refused calls count too, and a call
// off the main thread shows up in the count of the thread that made it.
thread_local uint64_t tEntryCalls = 0;

// Every entry point starts here: no current host, or a call off the main thread, makes it
// return its default without touching the host's state.
Host::Impl* Enter(const char* name) {
  ++tEntryCalls;
  Host::Impl* im = CurrentImpl();
  if (!im) return nullptr;
  if (!pf::IsMainThread()) {
    im->Violation(std::string(name) + " called off the main thread");
    return nullptr;
  }
  return im;
}

// Maps the encoding number stored in a StrRec to an iconv name. Two numbers share UTF-16LE and two
// share UTF-32LE. A number not listed gives null, which makes Convert fail.
const char* IconvName(uint32_t enc) {
  switch (enc) {
    case 0x0000:
      return "MACINTOSH";
    case 0x0100:
      return "UTF-16LE";
    case 0x0201:
      return "ISO-8859-1";
    case 0x0500:
      return "CP1252";
    case 0x0600:
      return "ASCII";
    case 0x08000100:
      return "UTF-8";
    case 0x0C000100:
      return "UTF-32LE";
    case 0x10000100:
      return "UTF-16BE";
    case 0x14000100:
      return "UTF-16LE";
    case 0x18000100:
      return "UTF-32BE";
    case 0x1C000100:
      return "UTF-32LE";
    default:
      return nullptr;
  }
}

// Rewrites the bytes from one encoding to another. Equal encodings, or 0xFFFF (no encoding) on
// either side, copy the bytes unchanged and succeed. On a conversion error the result is false,
// and out may already hold the part converted so far.
bool Convert(const std::string& in, uint32_t from, uint32_t to, std::string& out) {
  if (from == to || from == 0xFFFF || to == 0xFFFF) {
    out = in;
    return true;
  }
  const char* f = IconvName(from);
  const char* t = IconvName(to);
  if (!f || !t) return false;
  iconv_t cd = iconv_open(t, f);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  std::string src = in;
  char* ip = src.empty() ? nullptr : &src[0];
  size_t il = src.size();
  // Five input bytes give a buffer of 36. The size is no hard limit: when iconv stops with E2BIG,
  // the loop saves what was written and goes on from where ip and il now stand.
  std::vector<char> buf(in.size() * 4 + 16);
  bool ok = true;
  while (il > 0) {
    char* op = buf.data();
    size_t ol = buf.size();
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf.data(), buf.size() - ol);
    // Apart from E2BIG, a failure means bytes that are invalid or cut short in the source
    // encoding. Another pass would stop at the same place, so the loop has to end here.
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok;
}

// --- entry points -------------------------------------------------------------------------

double GetRBVersion() {
  Host::Impl* im = Enter("REALGetRBVersion");
  return im ? im->opt.version.value_or(0.0) : 0.0;
}

void RegisterPluginVersion(uint32_t v) {
  if (Host::Impl* im = Enter("RegisterPluginVersion")) im->pluginVersion = v;
}

void PluginRegisterClass(void* rec) {
  if (Host::Impl* im = Enter("PluginRegisterClass")) im->RegisterClass(static_cast<uint8_t*>(rec));
}

// The caller receives the object's first reference. A name listed in opt.failNew yields null as if
// creation had failed. The array class is refused because NewObject attaches no ArrayRec; arrays
// have to come from NewArray.
void* PluginNewInstance(const char* name) {
  Host::Impl* im = Enter("PluginNewInstance");
  if (!im || !name) return nullptr;
  if (im->opt.failNew.count(name)) return nullptr;
  ClassRec* c = im->Find(name);
  if (!c || c == im->arrayClass) return nullptr;
  return im->NewObject(c);
}

void LockObject(void* o) {
  Host::Impl* im = Enter("REALLockObject");
  if (im && o) im->Lock(o);
}

void UnlockObject(void* o) {
  Host::Impl* im = Enter("REALUnlockObject");
  if (im && o) im->Unlock(o);
}

void LockString(void* s) {
  Host::Impl* im = Enter("REALLockString");
  if (im && s) im->LockStr(s);
}

void UnlockString(void* s) {
  Host::Impl* im = Enter("REALUnlockString");
  if (im && s) im->UnlockStr(s);
}

// Finds the function a plugin calls to fire an event. The value leads to a class and an event
// index, and that pair leads to the object's handler slot, whose trampoline is returned. An
// unknown value, or an object not derived from the declaring class, is a violation; an event
// without a handler is normal and gives a silent null.
void* GetEventInstance(void* obj, W value) {
  Host::Impl* im = Enter("GetEventInstance");
  if (!im) return nullptr;
  ObjRec* r = im->CheckObj(obj, "GetEventInstance");
  if (!r) return nullptr;
  auto ev = im->eventsByValue.find(value);
  if (ev == im->eventsByValue.end()) {
    im->Violation("GetEventInstance: unknown event value " + std::to_string(value));
    return nullptr;
  }
  if (!im->IsA(r->cls, ev->second.first)) {
    im->Violation("GetEventInstance: event " +
                  ev->second.first->info.events[ev->second.second].name + " of " +
                  ev->second.first->info.name + " asked for an object of " + r->cls->info.name);
    return nullptr;
  }
  auto h = r->handlers.find({ev->second.first, ev->second.second});
  if (h == r->handlers.end()) return nullptr;
  return kTrampolineTable[h->second];
}

void RuntimeRaiseException(void* obj) {
  Host::Impl* im = Enter("RuntimeRaiseException");
  if (!im || !obj || !im->CheckObj(obj, "RuntimeRaiseException")) return;
  im->SetPending(obj);
}

int SetPropValueString(void* obj, const char* name, void* str) {
  Host::Impl* im = Enter("REALSetPropValueString");
  if (!im || !obj || !name || !im->CheckObj(obj, "REALSetPropValueString")) return 0;
  // A null string is let through and reaches the property as a zero word; a handle that is not
  // null must be live.
  if (str && !im->CheckStr(str, "REALSetPropValueString")) return 0;
  return im->SetPropertyRaw(obj, name, reinterpret_cast<W>(str), TK::Str) ? 1 : 0;
}

int SetPropValueInteger(void* obj, const char* name, int64_t v) {
  Host::Impl* im = Enter("REALSetPropValueInteger");
  if (!im || !obj || !name || !im->CheckObj(obj, "REALSetPropValueInteger")) return 0;
  return im->SetPropertyRaw(obj, name, static_cast<W>(v), TK::Int) ? 1 : 0;
}

void* BuildString(const void* bytes, int32_t len) {
  Host::Impl* im = Enter("REALBuildString");
  // A null pointer is accepted with length 0 and makes an empty string, not a null handle.
  if (!im || len < 0 || (!bytes && len > 0)) return nullptr;
  // Old hosts make strings without an encoding; the caller marks it.
  return im->NewString(bytes, static_cast<size_t>(len), 0xFFFF);
}

void* BuildStringWithEncoding(const void* bytes, int32_t len, uint32_t enc) {
  Host::Impl* im = Enter("REALBuildStringWithEncoding");
  if (!im || len < 0 || (!bytes && len > 0)) return nullptr;
  return im->NewString(bytes, static_cast<size_t>(len), enc);
}

// Changes the label only and leaves the bytes alone. The record is shared, so everyone holding
// this handle sees the new encoding. ConvertString is the call that rewrites the bytes, and it
// makes a new string for them.
void SetStringEncoding(void* s, uint32_t enc) {
  Host::Impl* im = Enter("REALSetStringEncoding");
  if (!im || !s) return;
  if (StrRec* r = im->CheckStr(s, "REALSetStringEncoding")) r->encoding = enc;
}

uint32_t GetStringEncoding(void* s) {
  Host::Impl* im = Enter("REALGetStringEncoding");
  if (!im || !s) return 0;
  StrRec* r = im->CheckStr(s, "REALGetStringEncoding");
  return r ? r->encoding : 0;
}

void* ConvertString(void* s, uint32_t enc) {
  Host::Impl* im = Enter("REALConvertString");
  if (!im || !s) return nullptr;
  StrRec* r = im->CheckStr(s, "REALConvertString");
  if (!r) return nullptr;
  std::string out;
  if (!Convert(r->bytes, r->encoding, enc, out)) return nullptr;
  return im->NewString(out.data(), out.size(), enc);
}

CFStringRef GetStringCFString(void* s, W) {
  Host::Impl* im = Enter("REALGetStringCFString");
  if (!im || !s) return nullptr;
  StrRec* r = im->CheckStr(s, "REALGetStringCFString");
  // Core Foundation needs an encoding to read the bytes, so a string still marked 0xFFFF gives
  // null until SetStringEncoding has labelled it. The CFString returned follows the Create rule
  // and is the caller's to release.
  if (!r || r->encoding == 0xFFFF) return nullptr;
  return CFStringCreateWithBytes(kCFAllocatorDefault,
                                 reinterpret_cast<const UInt8*>(r->bytes.data()),
                                 static_cast<CFIndex>(r->bytes.size()), r->encoding, false);
}

// The pointer leads into the string record itself and is valid only while the string lives; the
// last UnlockString ends it. An embedded zero byte cuts the text short for C functions, while LenB
// still counts the full length.
const char* StringGetCString(void* s) {
  Host::Impl* im = Enter("StringGetCString");
  if (!im || !s) return nullptr;
  StrRec* r = im->CheckStr(s, "StringGetCString");
  return r ? r->bytes.c_str() : nullptr;
}

int64_t LenB(void* s) {
  Host::Impl* im = Enter("LenB");
  if (!im || !s) return 0;
  StrRec* r = im->CheckStr(s, "LenB");
  return r ? static_cast<int64_t>(r->bytes.size()) : 0;
}

void* LoadGlobalMethod(const char*, const char* decl) {
  Host::Impl* im = Enter("REALLoadGlobalMethod");
  if (!im || !decl) return nullptr;
  // Both sides go through NormalizeDecl, so the comparison is between normalized forms and not the
  // caller's exact spelling. LenB is the one global method offered.
  if (NormalizeDecl(decl) == NormalizeDecl("LenB(s as string) as integer"))
    return reinterpret_cast<void*>(&LenB);
  return nullptr;
}

void* LoadObjectMethod(void* obj, const char* decl) {
  Host::Impl* im = Enter("REALLoadObjectMethod");
  if (!im || !obj || !decl) return nullptr;
  ObjRec* r = im->CheckObj(obj, "REALLoadObjectMethod");
  if (!r) return nullptr;
  std::string want = NormalizeDecl(decl);
  // The search starts at the object's own class and climbs through the superclass names, so a
  // declaration in a subclass wins over the same one in its base. An empty or unknown superclass
  // name ends it.
  for (ClassRec* c = r->cls; c;
       c = c->info.superName.empty() ? nullptr : im->Find(c->info.superName))
    for (const auto& m : c->info.methods)
      if (NormalizeDecl(m.declaration) == want) return m.function;
  return nullptr;
}

void* CallWithExceptionHandler(void (*fn)(void*), void* arg) {
  Host::Impl* im = Enter("PluginCallFunctionWithExceptionHandler");
  if (!im || !fn) return nullptr;
  // Clearing pending first means that whatever is found after fn was raised by fn. If A was
  // pending and fn raises B, the caller gets B and A is pending again, so calls can nest.
  void* saved = im->pending;
  im->pending = nullptr;
  fn(arg);
  void* raised = im->pending;  // its reference passes to the caller
  im->pending = saved;
  return raised;
}

// Compares the exact class and not the ancestry, so an object of a subclass is refused as well.
bool IsBlock(Host::Impl* im, const ObjRec* r, const char* where) {
  if (r->cls == im->memoryBlockClass) return true;
  im->Violation(std::string(where) + ": a " + r->cls->info.name + " object is not a MemoryBlock");
  return false;
}

// Gives storage to a block object that already exists. A negative size raises a host exception,
// not a violation. The shortfall option makes the block smaller than requested, with zero as the
// floor: size 100 with a shortfall of 16 gives 84, and size 10 gives 0.
void MemoryBlockConstructor(void* block, int64_t size) {
  Host::Impl* im = Enter("MemoryBlock.Constructor");
  if (!im || !block) return;
  ObjRec* r = im->CheckObj(block, "MemoryBlock.Constructor");
  if (!r || !IsBlock(im, r, "MemoryBlock.Constructor")) return;
  if (size < 0) {
    im->RaiseHostException("OutOfBoundsException", "negative memory block size");
    return;
  }
  im->AllocBlockData(block, std::max<int64_t>(0, size - im->opt.memoryBlockShortfall));
}

void* MemoryBlockGetPtr(void* block) {
  Host::Impl* im = Enter("memoryBlockGetPtr");
  if (!im || !block) return nullptr;
  ObjRec* r = im->CheckObj(block, "memoryBlockGetPtr");
  if (!r || !IsBlock(im, r, "memoryBlockGetPtr")) return nullptr;
  return Rd<void*>(block, im->memoryBlockClass->info.dataOffset);
}

int64_t MemoryBlockGetSize(void* block) {
  Host::Impl* im = Enter("memoryBlockGetSize");
  if (!im || !block) return 0;
  ObjRec* r = im->CheckObj(block, "memoryBlockGetSize");
  if (!r || !IsBlock(im, r, "memoryBlockGetSize")) return 0;
  // The size sits eight bytes after the data pointer, the layout AllocBlockData writes.
  return Rd<int64_t>(block, im->memoryBlockClass->info.dataOffset + 8);
}

// Returns the element record of a live array of the wanted type, or null after reporting a
// violation. Type 0 accepts either kind, which is how UBound works for both; type 4 holds object
// references and type 11 integers.
ArrayRec* CheckArray(Host::Impl* im, void* a, const char* where, int32_t type) {
  ObjRec* r = im->CheckObj(a, where);
  if (!r) return nullptr;
  if (!r->array) {
    im->Violation(std::string(where) + ": " + r->cls->info.name + " object is not an array");
    return nullptr;
  }
  if (type && r->array->type != type) {
    im->Violation(std::string(where) + ": array of type " + std::to_string(r->array->type) +
                  ", not " + std::to_string(type));
    return nullptr;
  }
  return r->array.get();
}

void* CreateArray(int32_t type, int64_t ubound) {
  Host::Impl* im = Enter("RuntimeArrayCreateSingleDimBoundedArray");
  return im ? im->NewArray(type, ubound) : nullptr;
}

int64_t UBound(void* a) {
  Host::Impl* im = Enter("RuntimeUBound");
  if (!im || !a) return 0;
  ArrayRec* ar = CheckArray(im, a, "RuntimeUBound", 0);
  // The upper bound is the index of the last element, so three elements give 2 and an empty array
  // gives -1.
  return ar ? static_cast<int64_t>(ar->elems.size()) - 1 : 0;
}

// The limit is exclusive, and the sign is tested before the cast because a negative index would
// turn into a huge unsigned one. A bad index raises a pending OutOfBoundsException and not a
// violation, and the caller then returns its default.
bool OutOfBounds(Host::Impl* im, int64_t index, size_t limit) {
  if (index >= 0 && static_cast<uint64_t>(index) < limit) return false;
  im->RaiseHostException("OutOfBoundsException",
                         "index " + std::to_string(index) + " outside the array");
  return true;
}

void ObjectArrayInsert(void* a, int64_t index, void* obj) {
  Host::Impl* im = Enter("ObjectArrayInsert");
  if (!im || !a) return;
  ArrayRec* ar = CheckArray(im, a, "ObjectArrayInsert", 4);
  // The limit is one above the element count so that an insert may append: an array of three
  // accepts indexes 0 to 3.
  if (!ar || OutOfBounds(im, index, ar->elems.size() + 1)) return;
  if (obj) {
    // Lock would report a bad handle too, but it returns nothing, so without this test the bad
    // handle would still be stored in the array.
    if (!im->CheckObj(obj, "ObjectArrayInsert")) return;
    im->Lock(obj);  // the array's own reference
  }
  ar->elems.insert(ar->elems.begin() + index, reinterpret_cast<W>(obj));
  // The insert can move the vector's storage and changes the count, so the data pointer and upper
  // bound kept in the object block must be written again.
  im->SyncArray(a);
}

int64_t IntegerArrayGet(void* a, int64_t index) {
  Host::Impl* im = Enter("IntegerArrayGet");
  if (!im || !a) return 0;
  ArrayRec* ar = CheckArray(im, a, "IntegerArrayGet", 11);
  if (!ar || OutOfBounds(im, index, ar->elems.size())) return 0;
  return static_cast<int64_t>(ar->elems[index]);
}

// The value comes before the index here, unlike ObjectArrayInsert, where the index comes first.
// The write stays in place, so the pointer and bound in the block remain right without SyncArray.
void IntegerArraySet(void* a, int64_t value, int64_t index) {
  Host::Impl* im = Enter("IntegerArraySet");
  if (!im || !a) return;
  ArrayRec* ar = CheckArray(im, a, "IntegerArraySet", 11);
  if (!ar || OutOfBounds(im, index, ar->elems.size())) return;
  ar->elems[index] = static_cast<W>(value);
}

// Hands out the insert function only for a live object array. The function returned checks its
// array again on each call, so the check here does not bind it to this array.
void* ObjectArrayInsertProc(void* a) {
  Host::Impl* im = Enter("PluginObjectArrayInsertProc");
  if (!im || !a || !CheckArray(im, a, "PluginObjectArrayInsertProc", 4)) return nullptr;
  return reinterpret_cast<void*>(&ObjectArrayInsert);
}

void* IntegerArrayGetProc(void* a) {
  Host::Impl* im = Enter("PluginIntegerArrayGetProc");
  if (!im || !a || !CheckArray(im, a, "PluginIntegerArrayGetProc", 11)) return nullptr;
  return reinterpret_cast<void*>(&IntegerArrayGet);
}

void* IntegerArraySetProc(void* a) {
  Host::Impl* im = Enter("PluginIntegerArraySetProc");
  if (!im || !a || !CheckArray(im, a, "PluginIntegerArraySetProc", 11)) return nullptr;
  return reinterpret_cast<void*>(&IntegerArraySet);
}

void* DirectReadObjectArray(void* a, int64_t index) {
  Host::Impl* im = Enter("RuntimeDirectReadObjectArray");
  if (!im || !a) return nullptr;
  ArrayRec* ar = CheckArray(im, a, "RuntimeDirectReadObjectArray", 4);
  if (!ar || OutOfBounds(im, index, ar->elems.size())) return nullptr;
  void* e = reinterpret_cast<void*>(ar->elems[index]);
  // The caller gets a reference of its own, so the element outlives a later change to the array
  // and has to be unlocked by the caller. An empty element is returned as null.
  if (e) im->Lock(e);
  return e;
}

template <class F>
void* Fn(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

// --- setup --------------------------------------------------------------------------------

void Host::Impl::InstallEntryPoints() {
  // The table through which entry points are found by name. LenB, MemoryBlockConstructor and the
  // array insert, get and set functions are left out because plugins reach them through
  // LoadGlobalMethod, LoadObjectMethod and the three Proc calls.
  entryPoints = {
      {"REALGetRBVersion", Fn(&GetRBVersion)},
      {"RegisterPluginVersion", Fn(&RegisterPluginVersion)},
      {"PluginRegisterClass", Fn(&PluginRegisterClass)},
      {"PluginNewInstance", Fn(&PluginNewInstance)},
      {"REALLockObject", Fn(&LockObject)},
      {"REALUnlockObject", Fn(&UnlockObject)},
      {"REALLockString", Fn(&LockString)},
      {"REALUnlockString", Fn(&UnlockString)},
      {"GetEventInstance", Fn(&GetEventInstance)},
      {"RuntimeRaiseException", Fn(&RuntimeRaiseException)},
      {"REALSetPropValueString", Fn(&SetPropValueString)},
      {"REALSetPropValueInteger", Fn(&SetPropValueInteger)},
      {"REALBuildString", Fn(&BuildString)},
      {"REALBuildStringWithEncoding", Fn(&BuildStringWithEncoding)},
      {"REALSetStringEncoding", Fn(&SetStringEncoding)},
      {"REALGetStringEncoding", Fn(&GetStringEncoding)},
      {"REALConvertString", Fn(&ConvertString)},
      {"REALGetStringCFString", Fn(&GetStringCFString)},
      {"StringGetCString", Fn(&StringGetCString)},
      {"REALLoadGlobalMethod", Fn(&LoadGlobalMethod)},
      {"REALLoadObjectMethod", Fn(&LoadObjectMethod)},
      {"PluginCallFunctionWithExceptionHandler", Fn(&CallWithExceptionHandler)},
      {"memoryBlockGetPtr", Fn(&MemoryBlockGetPtr)},
      {"memoryBlockGetSize", Fn(&MemoryBlockGetSize)},
      {"RuntimeArrayCreateSingleDimBoundedArray", Fn(&CreateArray)},
      {"RuntimeUBound", Fn(&UBound)},
      {"PluginObjectArrayInsertProc", Fn(&ObjectArrayInsertProc)},
      {"PluginIntegerArrayGetProc", Fn(&IntegerArrayGetProc)},
      {"PluginIntegerArraySetProc", Fn(&IntegerArraySetProc)},
      {"RuntimeDirectReadObjectArray", Fn(&DirectReadObjectArray)},
  };
}

// The record lives on the heap and classes owns it, so the raw pointer returned and the one in
// byName stay valid when the vector grows.
ClassRec* Host::Impl::AddHostClass(const std::string& name, const std::string& super,
                                   uint64_t dataSize, Native native) {
  auto c = std::make_unique<ClassRec>();
  c->info.name = name;
  c->info.superName = super;
  c->info.dataSize = dataSize;
  c->native = native;
  ClassRec* raw = c.get();
  classes.push_back(std::move(c));
  byName[name] = raw;
  return raw;
}

void Host::Impl::InstallHostClasses() {
  // Data size plus header comes to kArrayBlockSize, the size NewArray allocates directly.
  arrayClass = AddHostClass("<array>", "", kArrayBlockSize - kHeaderSize, Native::Array);

  memoryBlockClass = AddHostClass("MemoryBlock", "", 16, Native::MemoryBlock);
  Host::MethodInfo ctor;
  ctor.declaration = "Constructor(bytes as Integer)";
  ctor.name = "Constructor";
  ctor.function = Fn(&MemoryBlockConstructor);
  memoryBlockClass->info.methods.push_back(ctor);
  memoryBlockClass->methodDecls.push_back(ParseDecl(ctor.declaration));

  exceptionClass = AddHostClass("RuntimeException", "", 16, Native::Exception);
  // Describes a property that is a plain field: no accessor functions, only an offset into the
  // class's data. The offsets 0 and 8 must agree with RaiseHostException, Describe and Destroy,
  // which read or write the same fields directly.
  auto field = [&](const char* name, const char* type, uint64_t off) {
    Host::PropertyInfo p;
    p.name = name;
    p.type = type;
    p.getter = p.setter = reinterpret_cast<void*>(kAllOnes);
    p.fieldBacked = true;
    p.param = off;
    exceptionClass->info.properties.push_back(p);
    exceptionClass->propTypes.push_back(ParseType(type));
  };
  field("Message", "String", 0);
  field("ErrorNumber", "Integer", 8);
  // These classes add no data and are marked Native::None, so the message is released once, at the
  // RuntimeException step of the chain in Destroy.
  for (const char* n : {"NilObjectException", "OutOfBoundsException", "OutOfMemoryException"})
    AddHostClass(n, "RuntimeException", 0, Native::None);

  if (opt.siblingPlugin) {
    // The reference lies at byte 48 of the object and the signature word at 64.
    wrapperBase = AddHostClass("CFObjectVKT", "", 32, Native::Wrapper);
    // The subclasses add no data of their own and carry no native kind, so the Core Foundation
    // reference is released once, at the base class.
    for (const char* n : {"CFStringVKT",
                          "CFBinaryDataVKT",
                          "CFDictionaryVKT",
                          "CFURLVKT",
                          "CFNumberVKT",
                          "CFArrayVKT",
                          "CFBooleanVKT",
                          "CFCharacterSetVKT",
                          "CFBundleVKT",
                          "CFSetVKT",
                          "CFBagVKT",
                          "CFUUIDVKT",
                          "CFTimeZoneVKT",
                          "CFDateVKT",
                          "CFAttributedStringVKT",
                          "CFErrorVKT",
                          "CTFontVKT",
                          "CTFontCollectionVKT",
                          "CTFrameVKT",
                          "CTFramesetterVKT",
                          "CTGlyphInfoVKT",
                          "CTLineVKT",
                          "CTParagraphStyleVKT",
                          "CTRunVKT",
                          "CTTypesetterVKT",
                          "CTRunDelegateVKT"})
      AddHostClass(n, "CFObjectVKT", 0, Native::None);
  }
  SettleOffsets();
}

// --- objects ------------------------------------------------------------------------------

uint64_t EntryCallsOnThisThread() {
  return tEntryCalls;
}

void Host::Impl::Violation(const std::string& text) const {
  // The lock is needed because Enter reports calls made off the main thread, so several threads
  // may add to the list at once.
  std::lock_guard<std::mutex> g(violationsMutex);
  violations.push_back(text);
}

// The silent lookup, for places where a dead or null handle is no error. CheckObj does the same
// lookup and reports a miss.
ObjRec* Host::Impl::LiveObj(void* p) const {
  auto it = objects.find(p);
  return it == objects.end() ? nullptr : it->second.get();
}

ObjRec* Host::Impl::CheckObj(void* p, const char* where) const {
  if (ObjRec* r = LiveObj(p)) return r;
  if (!p)
    Violation(std::string(where) + ": nil object");
  else if (deadObjects.count(p))
    Violation(std::string(where) + ": object " + Hex(p) + " used after release");
  else
    Violation(std::string(where) + ": object handle " + Hex(p) + " that the host never made");
  return nullptr;
}

// The count in ObjRec decides when an object dies; the word in the object's memory is a copy for
// plugins to read. Each change to refs must be followed by this call. The WrongRefCount option
// shows arrays one reference too many without changing the real count.
void Host::Impl::MirrorRefs(void* p, const ObjRec& r) {
  int64_t shown = r.refs;
  if (r.array && opt.arrayLayout == Options::ArrayLayout::WrongRefCount) shown += 1;
  Wr<int64_t>(p, kRefCountOffset, shown);
}

void* Host::Impl::NewObject(ClassRec* c) {
  if (!c || !c->chainComplete) return nullptr;
  std::vector<ClassRec*> chain = Chain(c);
  size_t size = kHeaderSize;
  for (ClassRec* k : chain) size += k->info.dataSize;
  // Zeroed memory is relied on later: Destroy skips fields that are null, and AllocBlockData frees
  // the old data pointer without asking whether one was ever set.
  void* p = std::calloc(1, size);
  if (!p) return nullptr;
  auto r = std::make_unique<ObjRec>();
  r->cls = c;
  r->size = size;
  r->refs = 1;
  ObjRec* raw = r.get();
  // The allocator can hand out an address that an earlier object had, and the new object must not
  // be taken for the dead one.
  deadObjects.erase(p);
  objects[p] = std::move(r);
  FillPrivate(p, *raw);
  MirrorRefs(p, *raw);
  if (wrapperBase && IsA(c, wrapperBase) && !opt.badSignature.count(c->info.name))
    Wr<W>(p, 64, kSignature);
  // Plugin constructors run last, once the object is registered and its header filled, so they can
  // already pass it to entry points. Destroy walks the same chain backwards.
  for (ClassRec* k : chain)
    if (k->plugin && k->info.constructor) reinterpret_cast<void (*)(void*)>(k->info.constructor)(p);
  return p;
}

void* Host::Impl::NewArray(int32_t type, int64_t ubound) {
  // An upper bound of -1 makes an empty array and 2 makes three elements. Types other than 4 and
  // 11 are refused.
  if ((type != 4 && type != 11) || ubound < -1 || ubound > (1 << 26)) return nullptr;
  void* p = std::calloc(1, kArrayBlockSize);
  if (!p) return nullptr;
  auto r = std::make_unique<ObjRec>();
  r->cls = arrayClass;
  r->size = kArrayBlockSize;
  r->refs = 1;
  r->array = std::make_unique<ArrayRec>();
  r->array->type = type;
  r->array->elems.assign(static_cast<size_t>(ubound + 1), 0);
  deadObjects.erase(p);
  ObjRec* raw = r.get();
  objects[p] = std::move(r);
  FillPrivate(p, *raw);
  SyncArray(p);
  return p;
}

// Copies the state of the element vector into the block that plugins read: data pointer, dimension
// count, upper bound and reference count. It must run after anything that resizes the vector.
void Host::Impl::SyncArray(void* p) {
  ObjRec* r = LiveObj(p);
  if (!r || !r->array) return;
  auto& e = r->array->elems;
  Wr<void*>(p, 56, e.empty() ? nullptr : e.data());
  // From version 2021.0 the dimension count takes eight bytes and the upper bound sits at 84;
  // before that, or with no version set, it takes four bytes and the bound sits at 76.
  // PrivateRanges leaves exactly these fields out, so the two must change together.
  bool wide = opt.version.value_or(0.0) >= 2021.0;
  int64_t dims = opt.arrayLayout == Options::ArrayLayout::WrongDimensions ? 2 : 1;
  if (wide)
    Wr<int64_t>(p, 64, dims);
  else
    Wr<int32_t>(p, 64, static_cast<int32_t>(dims));
  Wr<int32_t>(p, wide ? 84 : 76, static_cast<int32_t>(static_cast<int64_t>(e.size()) - 1));
  MirrorRefs(p, *r);
}

namespace {

using Ranges = std::vector<std::pair<size_t, size_t>>;

// Host-private byte ranges [from, to) of an object: the header but its reference count, and for
// arrays the words between the documented fields of the layout in use.
Ranges PrivateRanges(const ObjRec& r, bool wide) {
  // For an object that is not an array only the header is watched; the class data after it belongs
  // to the classes and may be written freely.
  if (!r.array) return {{0, kRefCountOffset}, {kRefCountOffset + 8, kHeaderSize}};
  if (wide) return {{0, 24}, {32, 56}, {72, 84}, {88, kArrayBlockSize}};
  return {{0, 24}, {32, 56}, {68, 76}, {80, kArrayBlockSize}};
}

constexpr uint8_t kPrivateByte = 0xA5;

}  // namespace

void Host::Impl::FillPrivate(void* p, const ObjRec& r) const {
  for (auto [from, to] : PrivateRanges(r, opt.version.value_or(0.0) >= 2021.0))
    std::memset(static_cast<uint8_t*>(p) + from, kPrivateByte, to - from);
}

// Looks for the first byte in the private ranges that no longer holds the fill pattern, which
// shows that something wrote outside the documented fields.
void Host::Impl::CheckPrivate(void* p, const ObjRec& r, const char* when) const {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  for (auto [from, to] : PrivateRanges(r, opt.version.value_or(0.0) >= 2021.0))
    for (size_t i = from; i < to; ++i)
      if (b[i] != kPrivateByte) {
        Violation(r.cls->info.name + " object " + Hex(p) + ": host-private byte " +
                  std::to_string(i) + " overwritten " + when);
        FillPrivate(p, r);  // reported once
        return;
      }
}

// Compares an object with the type a declaration promises. Null or dead handles and class names
// the host does not know pass silently. An array must have type 4 when objects are declared as
// elements, and type 11 otherwise.
void Host::Impl::CheckDeclared(void* o, const TypeRef& t, const std::string& where) const {
  ObjRec* r = LiveObj(o);
  if (!r) return;
  if (t.kind == TK::Array) {
    int32_t want = t.elem == TK::Obj ? 4 : 11;
    if (!r->array || r->array->type != want)
      Violation(where + ": a " + r->cls->info.name + " object where " + t.text + " is declared");
    return;
  }
  if (t.kind != TK::Obj || t.name.empty()) return;
  ClassRec* want = Find(t.name);
  if (!want || IsA(r->cls, want)) return;
  // A wrapper factory falls back to the base wrapper class when the named one cannot be made.
  if (wrapperBase && IsA(want, wrapperBase) && IsA(r->cls, wrapperBase)) return;
  Violation(where + ": a " + r->cls->info.name + " object where " + t.text + " is declared");
}

void Host::Impl::Lock(void* p) {
  ObjRec* r = CheckObj(p, "REALLockObject");
  if (!r) return;
  ++r->refs;
  MirrorRefs(p, *r);
}

void Host::Impl::Unlock(void* p) {
  ObjRec* r = CheckObj(p, "REALUnlockObject");
  if (!r) return;
  // An object stays in the table with a count of zero while its destructors run, so an extra
  // unlock from one of them ends up here.
  if (r->refs <= 0) {
    Violation("REALUnlockObject: " + r->cls->info.name + " object " + Hex(p) +
              " unlocked below zero");
    return;
  }
  --r->refs;
  MirrorRefs(p, *r);
  // The dying flag stops a second Destroy when a destructor locks and unlocks its own object,
  // taking the count from 0 to 1 and back to 0.
  if (r->refs == 0 && !r->dying) Destroy(p);
}

// Runs plugin destructors in the reverse of constructor order, each followed by the release of
// what the host keeps for that class. The object stays registered meanwhile, so destructors can
// still call entry points with it.
void Host::Impl::Destroy(void* p) {
  ObjRec* r = LiveObj(p);
  if (!r) return;
  r->dying = true;
  std::vector<ClassRec*> chain = Chain(r->cls);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    ClassRec* k = *it;
    if (k->plugin && k->info.destructor) reinterpret_cast<void (*)(void*)>(k->info.destructor)(p);
    if (k->native == Native::Exception) {
      void* msg = Rd<void*>(p, k->info.dataOffset);
      // The field is cleared before the string is released, so the object never shows a message
      // that is already gone.
      Wr<void*>(p, k->info.dataOffset, nullptr);
      if (msg) UnlockStr(msg);
    } else if (k->native == Native::Wrapper) {
      CFTypeRef ref = Rd<CFTypeRef>(p, 48);
      Wr<CFTypeRef>(p, 48, nullptr);
      if (ref) CFRelease(ref);
    } else if (k->native == Native::MemoryBlock) {
      std::free(Rd<void*>(p, k->info.dataOffset));
      Wr<void*>(p, k->info.dataOffset, nullptr);
    }
  }
  if (r->array) {
    std::vector<W> elems;
    // Unlocking an element can run a destructor that comes back to this array. Moving the elements
    // out first leaves that code an empty array and keeps the loop's own vector unchanged.
    elems.swap(r->array->elems);
    Wr<void*>(p, 56, nullptr);
    if (r->array->type == 4)
      for (W e : elems)
        if (e) Unlock(reinterpret_cast<void*>(e));
  }
  if (r->refs != 0)
    Violation(r->cls->info.name + " object " + Hex(p) + " locked during its destructor");
  // This has to happen before the block goes to quarantine, where poisoning would overwrite the
  // pattern or make it unreadable.
  CheckPrivate(p, *r, "by the time it died");
  // Erasing the object's entry destroys the record r points to, so the size must be copied out
  // first.
  size_t size = r->size;
  std::vector<Host::Handler> dropped;  // destroyed once the object is gone
  for (auto& h : r->handlers) {
    // Moving the handler out first means that resetting the slot does not destroy it while the
    // object is still registered.
    dropped.push_back(std::move(slots[h.second].handler));
    slots[h.second] = HandlerSlot();
  }
  objects.erase(p);
  // The address must be marked dead before Add runs. Add may evict this very block at once and
  // erase the mark; in the other order the mark would stay on an address already freed.
  deadObjects.insert(p);
  objectQuarantine.Add(p, size, &deadObjects);
}

// --- strings ------------------------------------------------------------------------------

void* Host::Impl::NewString(const void* bytes, size_t len, uint32_t encoding) {
  auto r = std::make_unique<StrRec>();
  if (len) r->bytes.assign(static_cast<const char*>(bytes), len);
  r->encoding = encoding;
  r->refs = 1;
  // The handle is a block of its own that outlives the string in quarantine; the bytes die with
  // the string, so a plugin still reading them after the release is caught.
  void* h = std::malloc(kStringHandleSize);
  if (!h) return nullptr;
  std::memset(h, kPrivateByte, kStringHandleSize);
  deadStrings.erase(h);
  strings[h] = std::move(r);
  return h;
}

StrRec* Host::Impl::CheckStr(void* s, const char* where) const {
  auto it = strings.find(s);
  if (it != strings.end()) return it->second.get();
  if (!s)
    Violation(std::string(where) + ": nil string");
  else if (deadStrings.count(s))
    Violation(std::string(where) + ": string " + Hex(s) + " used after release");
  else
    Violation(std::string(where) + ": string handle " + Hex(s) + " that the host never made");
  return nullptr;
}

void Host::Impl::LockStr(void* s) {
  if (StrRec* r = CheckStr(s, "REALLockString")) ++r->refs;
}

void Host::Impl::UnlockStr(void* s) {
  StrRec* r = CheckStr(s, "REALUnlockString");
  if (!r) return;
  if (r->refs <= 0) {
    Violation("REALUnlockString: string " + Hex(s) + " unlocked below zero");
    return;
  }
  if (--r->refs == 0) {
    // The bytes go now, while the handle block waits in quarantine, so a later use of the handle
    // can be named as use after release.
    strings.erase(s);
    deadStrings.insert(s);
    stringQuarantine.Add(s, kStringHandleSize, &deadStrings);
  }
}

// --- exceptions and memory blocks ---------------------------------------------------------

void Host::Impl::SetPending(void* obj) {
  // The new exception is locked before the old one is released. If the same object is raised twice
  // and pending holds its last reference, the count goes from 1 to 2 and back to 1 and never
  // touches zero.
  Lock(obj);
  void* old = pending;
  pending = obj;
  if (old) Unlock(old);
}

void Host::Impl::RaiseHostException(const char* className, const std::string& message) {
  void* e = NewObject(Find(className));
  if (!e) return;
  void* s = NewString(message.data(), message.size(), 0x08000100);
  Wr<void*>(e, exceptionClass->info.dataOffset, s);  // the field owns that reference
  SetPending(e);
  // NewObject gave one reference and SetPending added a second, so dropping the first leaves the
  // pending slot as sole owner.
  Unlock(e);
}

// Reads an exception without changing or reporting anything. A dead handle gives no result, and an
// object not derived from RuntimeException gives only its class name. The message is looked up
// directly, so an unset one stays empty and causes no violation.
std::optional<Exception> Host::Impl::Describe(void* obj) const {
  ObjRec* r = LiveObj(obj);
  if (!r) return std::nullopt;
  Exception ex;
  ex.className = r->cls->info.name;
  if (IsA(r->cls, exceptionClass)) {
    void* msg = Rd<void*>(obj, exceptionClass->info.dataOffset);
    auto it = strings.find(msg);
    if (it != strings.end()) ex.message = it->second->bytes;
    ex.errorNumber = Rd<int64_t>(obj, exceptionClass->info.dataOffset + 8);
  }
  return ex;
}

void* Host::Impl::AllocBlockData(void* block, int64_t size) {
  size_t off = memoryBlockClass->info.dataOffset;
  // A second call on the same block replaces its storage, so pointers handed out earlier by
  // MemoryBlockGetPtr stop being valid.
  std::free(Rd<void*>(block, off));
  // At least one byte is allocated so that a block of size 0 still has a pointer and null can mean
  // failure. The recorded size stays the requested one, or 0 if the allocation failed.
  void* data = std::calloc(1, static_cast<size_t>(std::max<int64_t>(size, 1)));
  Wr<void*>(block, off, data);
  Wr<int64_t>(block, off + 8, data ? size : 0);
  return data;
}

}  // namespace host
