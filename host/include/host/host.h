// The simulated host: loads the plugin, reads its class records byte by byte, makes objects,
// strings, memory blocks and arrays, calls members as a script would, raises events and audits
// what the plugin does with the host's values.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pf/cf.h"

#ifndef MIDIPLUGIN_PATH
#define MIDIPLUGIN_PATH ""
#endif

namespace host {

struct Options {
  std::optional<double> version = 2021.0;  // nullopt: "REALGetRBVersion" missing
  std::set<std::string> refused;           // entry-point names the resolver answers with null
  bool siblingPlugin = true;  // the CoreFoundation wrapper classes (CFObjectVKT, ...) exist
  std::set<std::string> badSignature;  // wrapper classes whose new objects lack the RBCF word
  std::set<std::string> failNew;       // class names for which "PluginNewInstance" returns null
  int64_t memoryBlockShortfall = 0;    // memory blocks come out this many bytes smaller
  enum class ArrayLayout { Documented, WrongRefCount, WrongDimensions };
  ArrayLayout arrayLayout = ArrayLayout::Documented;
};

// A counted reference to a host object, held by the test: copying locks, destruction unlocks.
class Obj {
 public:
  Obj() = default;
  static Obj Adopt(void* h);   // takes over a counted reference
  static Obj Retain(void* h);  // takes a new counted reference
  Obj(const Obj& other);
  Obj(Obj&& other) noexcept;
  Obj& operator=(const Obj& other);
  Obj& operator=(Obj&& other) noexcept;
  ~Obj();
  void* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset();
  std::string ClassName() const;
  int64_t RefCount() const;
  // The object's address plus the class data offset of that class (white-box access).
  uint8_t* Data(const char* className) const;
  bool operator==(const Obj& o) const { return h_ == o.h_; }
  bool operator!=(const Obj& o) const { return h_ != o.h_; }

 private:
  void* h_ = nullptr;
};

// A counted reference to a host string.
class Str {
 public:
  Str() = default;
  static Str Adopt(void* h);
  static Str Retain(void* h);
  Str(const Str& other);
  Str(Str&& other) noexcept;
  Str& operator=(const Str& other);
  Str& operator=(Str&& other) noexcept;
  ~Str();
  void* get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset();
  std::string Bytes() const;
  uint32_t Encoding() const;
  int64_t RefCount() const;

 private:
  void* h_ = nullptr;
};

// A script value.
struct Value {
  enum class Kind { Void, Nil, Integer, UInt64, Double, Boolean, String, Object };
  Kind kind = Kind::Void;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  bool b = false;
  Str s;
  Obj o;
  Value() = default;
  Value(std::nullptr_t) : kind(Kind::Nil) {}
  Value(int v) : kind(Kind::Integer), i(v) {}
  Value(long v) : kind(Kind::Integer), i(v) {}
  Value(long long v) : kind(Kind::Integer), i(v) {}
  Value(unsigned v) : kind(Kind::Integer), i(v) {}
  Value(unsigned long v) : kind(Kind::UInt64), u(v) {}
  Value(double v) : kind(Kind::Double), d(v) {}
  Value(bool v) : kind(Kind::Boolean), b(v) {}
  Value(Str v) : kind(v ? Kind::String : Kind::Nil), s(std::move(v)) {}
  Value(Obj v) : kind(v ? Kind::Object : Kind::Nil), o(std::move(v)) {}
  static Value U64(uint64_t v) {
    Value r;
    r.kind = Kind::UInt64;
    r.u = v;
    return r;
  }
  bool IsNil() const { return kind == Kind::Nil; }
};

struct Exception {
  std::string className, message;
  int64_t errorNumber = 0;
};

struct Result {
  Value value;
  std::optional<Exception> exception;  // the exception pending when the call returned
};

// Host entry points called on the calling thread since it started, by any host (for benchmarks
// that count the host calls of a path instead of assuming them).
uint64_t EntryCallsOnThisThread();

class Host {
 public:
  // Becomes the current host; the calling thread becomes the main thread (pf::SetMainThread).
  explicit Host(Options options = {});
  ~Host();  // unloads the plugin; objects should be gone by then (the audit reports the rest)
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Copies the file to a fresh temporary path, dlopen()s it and calls REALPluginMain(resolver):
  // every Load gets fresh plugin statics.
  bool Load(const std::string& pluginPath = MIDIPLUGIN_PATH);
  // For tests linked with the plugin's sources (or that build records themselves).
  bool LoadLinked(void (*pluginMain)(void*));
  bool LoadLinked(void (*pluginMain)(void* (*)(const char*)));
  void CallPluginMainWithNullResolver();
  std::string LoadError() const { return loadError_; }

  // The resolver, as a plain C function (reaches the current host through a global).
  static void* Resolve(const char* name);
  // Resolver control.
  void Refuse(const std::string& name);
  void Answer(const std::string& name);
  int LookupCount(const std::string& name) const;
  std::optional<uint32_t> RegisteredPluginVersion() const;
  // Names the plugin asked for that this host does not offer at all (not merely refused).
  std::vector<std::string> UnansweredLookups() const;

  // The registry, as read from the records.
  struct MethodInfo {
    std::string declaration, name;
    uint32_t flags = 0;
    void* function = nullptr;
    void* setter = nullptr;
    // As declared: each parameter's name and type text (an array parameter's type ends in
    // "()"), and the result type text ("" when the member returns nothing).
    std::vector<std::pair<std::string, std::string>> params;
    std::string resultType;
  };
  struct PropertyInfo {
    std::string name, type;
    uint32_t flags = 0;
    void* getter = nullptr;
    void* setter = nullptr;
    uint64_t param = 0;
    bool fieldBacked = false;
    std::vector<std::pair<std::string, std::string>> attributes;
  };
  struct EventInfo {
    std::string declaration, name;
    uint64_t value = 0;
  };
  struct ClassInfo {
    std::string name, superName;
    uint32_t version = 0, flags = 0;
    uint64_t dataSize = 0, dataOffset = 0;
    void* constructor = nullptr;
    void* destructor = nullptr;
    std::vector<PropertyInfo> properties, sharedProperties;
    std::vector<MethodInfo> methods, sharedMethods;
    std::vector<EventInfo> events;
    std::vector<std::string> constants;
    const void* record = nullptr;  // the plugin's class record (null for host classes)
  };
  std::vector<const ClassInfo*> Classes() const;  // plugin classes in registration order
  const ClassInfo* FindClass(const std::string& name) const;  // plugin or host class
  // Malformed records and references to unknown classes/types, one line each.
  std::vector<std::string> RegistrationErrors() const;

  // Script-like API.
  Obj New(const std::string& className);  // "new X" (constructors run); nil if it cannot be made
  Str MakeString(const std::string& bytes, uint32_t encoding = 0x08000100);
  Obj MakeMemoryBlock(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> MemoryBlockBytes(const Obj& block) const;
  Obj MakeObjectArray(const std::vector<Obj>& items);
  Obj MakeIntegerArray(const std::vector<int64_t>& items);
  std::vector<Obj> ArrayItems(const Obj& array) const;
  std::vector<int64_t> IntegerArrayItems(const Obj& array) const;
  int64_t ArrayUBound(const Obj& array) const;
  Obj WrapCF(const std::string& wrapperClass, CFTypeRef ref);  // a wrapper holding a retain on ref
  CFTypeRef CFRefOf(const Obj& wrapper) const;                 // word at offset 48
  bool IsA(const Obj& obj, const std::string& className) const;  // class or a subclass of it

  Result Call(const Obj& self, const std::string& method, std::vector<Value> args = {});
  Result CallShared(const std::string& className, const std::string& method,
                    std::vector<Value> args = {});
  // Properties (accessor or field-backed); a parameterless method is read the same way, and an
  // assignable parameterless method is assigned the same way.
  Result Get(const Obj& self, const std::string& property);
  Result Set(const Obj& self, const std::string& property, Value v);
  Result GetShared(const std::string& className, const std::string& property);
  Result SetShared(const std::string& className, const std::string& property, Value v);
  Result Assign(const Obj& self, const std::string& method, std::vector<Value> args, Value v);

  // Event handlers: called with the object and the declared parameters (borrowed values).
  using Handler = std::function<void(const Obj& self, const std::vector<Value>& args)>;
  void SetHandler(const Obj& obj, const std::string& eventName, Handler h);
  void ClearHandler(const Obj& obj, const std::string& eventName);

  std::optional<Exception> TakePendingException();

  size_t RunPending();  // runs the main queue once through
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));

  // Audits.
  struct Audit {
    std::vector<std::string> violations;
    int64_t liveObjects = 0, liveStrings = 0;
    std::vector<std::string> leaked;  // one line per live object or string
  };
  Audit TakeAudit() const;  // clears the violations it returns
  int64_t LiveObjects() const;
  int64_t LiveStrings() const;
  std::vector<std::string> Violations() const;  // without clearing

  static Host* Current();

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
  Host* previous_ = nullptr;
  std::string loadError_;
};

}  // namespace host
