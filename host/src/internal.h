// Inner parts of the simulated host, shared by its source files.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/host.h"

namespace host {

using W = uint64_t;

// The host reads and writes the plugin's records only through these, by documented offsets.
template <class T>
inline T Rd(const void* base, size_t off) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + off, sizeof v);
  return v;
}
template <class T>
inline void Wr(void* base, size_t off, T v) {
  std::memcpy(static_cast<uint8_t*>(base) + off, &v, sizeof v);
}

// Object header: the reference count at byte 24 (the array layout relies on it).
constexpr size_t kHeaderSize = 48;
constexpr size_t kRefCountOffset = 24;
constexpr uint64_t kSignature = 0x52424346;  // "RBCF", the sibling wrappers' signature word
constexpr size_t kArrayBlockSize = 96;
constexpr size_t kStringHandleSize = 16;
constexpr W kAllOnes = ~static_cast<W>(0);

// Declared types.
enum class TK { Void, Int, UInt, Double, Bool, Str, Obj, Array, Unknown };
struct TypeRef {
  TK kind = TK::Void;
  std::string name;    // class name for Obj ("" = any object); element type name for Array
  TK elem = TK::Void;  // element kind for Array
  std::string text;    // as declared
};
struct Param {
  std::string name;
  TypeRef type;
};
struct Decl {
  bool ok = false;
  std::string error;
  std::string name;
  bool hasParens = false;
  std::vector<Param> params;
  TypeRef result;
};
TypeRef ParseType(const std::string& text);
Decl ParseDecl(const std::string& text);
std::string NormalizeDecl(const std::string& text);
bool IEquals(const std::string& a, const std::string& b);
std::string Hex(const void* p);

// Host-side behaviour of the host's own classes.
enum class Native { None, MemoryBlock, Exception, Wrapper, Array };

struct ClassRec {
  Host::ClassInfo info;
  bool plugin = false;
  uint8_t* record = nullptr;  // the plugin's record (writable)
  Native native = Native::None;
  std::vector<Decl> methodDecls, sharedMethodDecls, eventDecls;
  std::vector<TypeRef> propTypes, sharedPropTypes;
  bool chainComplete = false;
};

struct ArrayRec {
  int32_t type = 0;  // 4 objects, 11 Integer
  std::vector<W> elems;
};

struct ObjRec {
  ClassRec* cls = nullptr;
  size_t size = 0;  // bytes of the heap block behind the handle
  int64_t refs = 0;
  bool dying = false;
  std::unique_ptr<ArrayRec> array;
  std::map<std::pair<const ClassRec*, size_t>, size_t> handlers;  // event → trampoline slot
};

struct StrRec {
  std::string bytes;
  uint32_t encoding = 0;
  int64_t refs = 0;
};

struct HandlerSlot {
  bool used = false;
  void* obj = nullptr;
  const ClassRec* cls = nullptr;
  size_t eventIndex = 0;
  Host::Handler handler;
};

// Released handles stay reserved (and unreadable) for a while, so that a later use of one is
// reported instead of landing on a new value the allocator put at the same address.
struct Quarantine {
  struct Block {
    void* p;
    size_t size;
  };
  std::deque<Block> blocks;
  size_t bytes = 0;
  size_t maxBlocks = 0, maxBytes = 0;
  // p must be a malloc block of size bytes. A block that leaves quarantine is freed and its
  // address leaves dead: from then on the allocator may hand it out for anything, and a stale
  // use still shows as a handle the host never made. Without that, dead grows with every
  // address ever released, which a long run shows as a steady rise in memory.
  void Add(void* p, size_t size, std::unordered_set<void*>* dead = nullptr);
  void Clear();
  ~Quarantine() { Clear(); }
};

constexpr size_t kTrampolines = 512;
extern const std::array<void*, kTrampolines> kTrampolineTable;

struct Host::Impl {
  Host* self = nullptr;
  Options opt;

  // Resolver.
  std::unordered_map<std::string, void*> entryPoints;
  std::map<std::string, int> lookups;
  std::optional<uint32_t> pluginVersion;

  // Classes.
  std::vector<std::unique_ptr<ClassRec>> classes;  // host classes first, then the plugin's
  std::vector<ClassRec*> pluginOrder;
  std::unordered_map<std::string, ClassRec*> byName;
  std::unordered_map<W, std::pair<ClassRec*, size_t>> eventsByValue;
  std::vector<std::string> regErrors;
  std::vector<void*> extraRecords;  // version-9 event records, the host's own
  W nextEventValue = 0x4500;
  ClassRec* arrayClass = nullptr;
  ClassRec* memoryBlockClass = nullptr;
  ClassRec* exceptionClass = nullptr;
  ClassRec* wrapperBase = nullptr;

  // Objects and strings.
  std::unordered_map<void*, std::unique_ptr<ObjRec>> objects;
  std::unordered_set<void*> deadObjects;
  std::unordered_map<void*, std::unique_ptr<StrRec>> strings;
  std::unordered_set<void*> deadStrings;
  Quarantine objectQuarantine{{}, 0, 8192, size_t{32} << 20};
  Quarantine stringQuarantine{{}, 0, 65536, size_t{4} << 20};
  void* pending = nullptr;  // pending exception object (the host holds a reference)

  // Events.
  std::vector<HandlerSlot> slots = std::vector<HandlerSlot>(kTrampolines);
  size_t nextSlot = 0;  // slots are handed out in turn, so a stale handler rarely finds a new one

  // Audit.
  mutable std::mutex violationsMutex;
  mutable std::vector<std::string> violations;

  // Loading.
  void* dl = nullptr;
  std::string tempPath;

  // --- setup (runtime.cpp)
  void InstallEntryPoints();
  void InstallHostClasses();
  ClassRec* AddHostClass(const std::string& name, const std::string& super, uint64_t dataSize,
                         Native native);

  // --- registry (registry.cpp)
  void RegisterClass(uint8_t* rec);
  void SettleOffsets();
  ClassRec* Find(const std::string& name) const;
  std::vector<ClassRec*> Chain(ClassRec* c) const;  // base first; empty when incomplete
  bool IsA(const ClassRec* c, const ClassRec* base) const;
  std::vector<std::string> DeferredErrors() const;
  // lookups along the chain, most derived first
  struct MemberRef {
    ClassRec* owner = nullptr;
    size_t index = 0;
  };
  std::optional<MemberRef> FindProperty(ClassRec* c, const std::string& name, bool shared) const;
  std::vector<MemberRef> FindMethods(ClassRec* c, const std::string& name, bool shared) const;
  std::optional<MemberRef> FindEvent(ClassRec* c, const std::string& name) const;

  // --- objects, strings (runtime.cpp)
  void Violation(const std::string& text) const;
  void* NewObject(ClassRec* c);  // constructors run; refcount 1
  void* NewArray(int32_t type, int64_t ubound);
  void SyncArray(void* a);
  void Lock(void* p);
  void Unlock(void* p);
  void Destroy(void* p);
  void MirrorRefs(void* p, const ObjRec& r);
  // The bytes of an object that belong to the host alone (header, unused array words) carry a
  // pattern; a plugin that writes there has used a wrong offset.
  void FillPrivate(void* p, const ObjRec& r) const;
  void CheckPrivate(void* p, const ObjRec& r, const char* when) const;
  // Object results and event arguments must be of the declared class.
  void CheckDeclared(void* o, const TypeRef& t, const std::string& where) const;
  ObjRec* CheckObj(void* p, const char* where) const;  // null (and a violation) when not live
  ObjRec* LiveObj(void* p) const;                      // null when not live, no violation
  void* NewString(const void* bytes, size_t len, uint32_t encoding);
  StrRec* CheckStr(void* s, const char* where) const;
  void LockStr(void* s);
  void UnlockStr(void* s);
  void SetPending(void* exceptionObj);  // takes its own reference
  void RaiseHostException(const char* className, const std::string& message);
  std::optional<Exception> Describe(void* exceptionObj) const;
  void* AllocBlockData(void* block, int64_t size);  // memory block storage of size bytes

  // --- members (calls.cpp)
  W ReadField(void* obj, const ClassRec* owner, const Host::PropertyInfo& p, const TypeRef& t,
              bool lockRefs);
  void WriteField(void* obj, const ClassRec* owner, const Host::PropertyInfo& p, const TypeRef& t,
                  W value);
  bool SetPropertyRaw(void* obj, const std::string& name, W value, TK expected);
  W Dispatch(size_t slot, const W* words);
};

// Calls a plugin function as a plain C function of n integer-register words.
W CallWords(void* fn, const std::vector<W>& args);
// The same for a function that takes or returns a Double: doubleArgs marks the words that hold a
// double's bits (they travel in floating-point registers), and a Double result comes back as its
// bits. At most six integer and eight Double parameters.
W CallMixed(void* fn, const std::vector<W>& args, const std::vector<bool>& doubleArgs,
            bool doubleResult);

Host::Impl* CurrentImpl();

}  // namespace host
