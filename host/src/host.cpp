// The host object: loading the plugin, the resolver, the test-facing values and the audits.
#include "host/host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "internal.h"
#include "pf/control.h"

namespace host {

namespace {
// Runs one simulated host at a time for a plugin: it loads the plugin, answers its name lookups,
// makes values for tests and reports what leaked. Everything that has no host argument, such as
// Resolve and the Obj and Str handles, reaches its state through this pointer to the current host.
// Constructing a host makes it current and destroying it brings back the one before, so hosts must
// nest. Handles own one reference each and give it back to whichever host is current at that
// moment, so they should be released while their own host is current.
Host* gCurrent = nullptr;
}

Host::Impl* CurrentImpl() {
  return gCurrent ? &gCurrent->impl() : nullptr;
}

Host* Host::Current() {
  return gCurrent;
}

// The entry points and host classes are installed before the host becomes current, so Resolve
// never sees a half-built host. The constructing thread becomes the main thread, the only one on
// which Resolve answers.
Host::Host(Options options) : impl_(std::make_unique<Impl>()) {
  pf::SetMainThread();
  impl_->self = this;
  impl_->opt = std::move(options);
  impl_->InstallEntryPoints();
  impl_->InstallHostClasses();
  previous_ = gCurrent;
  gCurrent = this;
}

Host::~Host() {
  Impl& im = *impl_;
  // Units queued by this plugin must not run after it is unloaded.
  pf::RunMainQueue();
  // Handlers are moved out and their slots emptied before any handler is destroyed. A handler may
  // hold Obj or Str values whose release comes back into this host, and it then finds the slot
  // table already cleared.
  std::vector<Handler> handlers;
  for (auto& s : im.slots) {
    handlers.push_back(std::move(s.handler));
    s = HandlerSlot();
  }
  handlers.clear();
  // The host's own reference to an undelivered exception is dropped by a normal Unlock, so this
  // has to come before the remaining objects are freed and before the plugin is closed.
  if (void* p = im.pending) {
    im.pending = nullptr;
    im.Unlock(p);
  }
  // What is left is a leak the audit has reported; free it without calling into the plugin.
  for (auto& [p, r] : im.objects) {
    // A memory block's storage is a separate allocation whose pointer lives inside the object, so
    // it is read and freed before the object itself.
    if (r->cls == im.memoryBlockClass)
      std::free(Rd<void*>(p, im.memoryBlockClass->info.dataOffset));
    std::free(p);
  }
  im.objects.clear();
  for (auto& [h, r] : im.strings) std::free(h);
  im.strings.clear();
  im.objectQuarantine.Clear();
  im.stringQuarantine.Clear();
  for (void* e : im.extraRecords) std::free(e);
  im.extraRecords.clear();
  // Closing comes after the handlers, the pending exception and the records are gone, since
  // releasing those may still need the plugin's code to be mapped.
  if (im.dl) dlclose(im.dl);
  if (!im.tempPath.empty()) ::unlink(im.tempPath.c_str());
  // Handles released earlier in this destructor needed this host to be current, hence the restore
  // comes last. With A created before B, destroying B makes A current again.
  if (gCurrent == this) gCurrent = previous_;
}

namespace {
using PluginMain = void (*)(void* (*)(const char*));
}

// Copies the plugin to a temporary file, opens the copy and calls its main with either Resolve or
// null. On failure it returns false with the reason in error; whatever was already stored in im is
// cleaned up by the destructor.
static bool LoadFile(Host& h, Host::Impl& im, const std::string& path, bool nullResolver,
                     std::string& error) {
  // The host keeps a single library handle and a single temporary path, so a second load is
  // refused.
  if (im.dl) {
    error = "a plugin is already loaded into this host";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream content;
  content << in.rdbuf();
  std::string bytes = content.str();
  // A fresh copy gives the plugin fresh statics; it finds the platform library already loaded.
  char tmpl[] = "/tmp/midiplugin-XXXXXX.so";
  // The 3 is the length of the ".so" suffix, which mkstemps leaves alone while it replaces the six
  // X characters before it.
  int fd = ::mkstemps(tmpl, 3);
  if (fd < 0) {
    error = "cannot make a temporary file";
    return false;
  }
  // write may accept fewer bytes than asked, so the loop goes on from where it stopped. An error
  // or a zero count ends it, and the size comparison below turns that into a failure.
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  // Stored before the size check so that the destructor removes the file even when the write fell
  // short.
  im.tempPath = tmpl;
  if (done != bytes.size()) {
    error = "cannot write " + im.tempPath;
    return false;
  }
  // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first call.
  // RTLD_LOCAL keeps the copy's symbols from being used to resolve libraries loaded later.
  void* dl = ::dlopen(tmpl, RTLD_NOW | RTLD_LOCAL);
  if (!dl) {
    const char* e = dlerror();
    error = e ? e : "dlopen failed";
    return false;
  }
  // Stored before the symbol lookup, so a library without the expected main is still closed by the
  // destructor.
  im.dl = dl;
  auto main = reinterpret_cast<PluginMain>(::dlsym(dl, "REALPluginMain"));
  if (!main) {
    error = "no REALPluginMain in " + path;
    return false;
  }
  (void)h;
  main(nullResolver ? nullptr : &Host::Resolve);
  return true;
}

bool Host::Load(const std::string& pluginPath) {
  return LoadFile(*this, *impl_, pluginPath, false, loadError_);
}

// Calls a main that is already in the process: no copy is made and no library handle is kept, so
// the plugin's statics carry over from one host to the next. This overload fits a main that takes
// the resolver as an untyped pointer.
bool Host::LoadLinked(void (*pluginMain)(void*)) {
  if (!pluginMain) return false;
  pluginMain(reinterpret_cast<void*>(&Host::Resolve));
  return true;
}

bool Host::LoadLinked(void (*pluginMain)(void* (*)(const char*))) {
  if (!pluginMain) return false;
  pluginMain(&Host::Resolve);
  return true;
}

// The result is dropped; a failure to load shows only in loadError_.
void Host::CallPluginMainWithNullResolver() {
  LoadFile(*this, *impl_, MIDIPLUGIN_PATH, true, loadError_);
}

// The plugin passes nothing but a name, so the host is found through CurrentImpl. An off-thread
// call is recorded as a violation and answered with null.
void* Host::Resolve(const char* name) {
  Impl* im = CurrentImpl();
  if (!im || !name) return nullptr;
  if (!pf::IsMainThread()) {
    im->Violation(std::string("the resolver was called off the main thread for ") + name);
    return nullptr;
  }
  // Counted before the refusal checks, so LookupCount includes names that were refused or are
  // unknown.
  im->lookups[name]++;
  if (im->opt.refused.count(name)) return nullptr;
  if (!im->opt.version && std::string(name) == "REALGetRBVersion") return nullptr;
  auto it = im->entryPoints.find(name);
  return it == im->entryPoints.end() ? nullptr : it->second;
}

void Host::Refuse(const std::string& name) {
  impl_->opt.refused.insert(name);
}
void Host::Answer(const std::string& name) {
  impl_->opt.refused.erase(name);
}
int Host::LookupCount(const std::string& name) const {
  auto it = impl_->lookups.find(name);
  return it == impl_->lookups.end() ? 0 : it->second;
}
std::optional<uint32_t> Host::RegisteredPluginVersion() const {
  return impl_->pluginVersion;
}

std::vector<std::string> Host::UnansweredLookups() const {
  std::vector<std::string> out;
  // Tests for a missing entry point, not for a null answer: a refused name that has an entry point
  // is not listed. The version lookup is left out because options can turn it off.
  for (const auto& [name, count] : impl_->lookups)
    if (!impl_->entryPoints.count(name) && name != "REALGetRBVersion") out.push_back(name);
  return out;
}

// The pointers lead into records owned by this host and must not outlive it.
std::vector<const Host::ClassInfo*> Host::Classes() const {
  std::vector<const ClassInfo*> out;
  for (ClassRec* c : impl_->pluginOrder) out.push_back(&c->info);
  return out;
}

const Host::ClassInfo* Host::FindClass(const std::string& name) const {
  ClassRec* c = impl_->Find(name);
  return c ? &c->info : nullptr;
}

std::vector<std::string> Host::RegistrationErrors() const {
  // Works on a copy, so the deferred errors are computed afresh on each call and do not pile up in
  // regErrors.
  std::vector<std::string> out = impl_->regErrors;
  for (auto& e : impl_->DeferredErrors()) out.push_back(e);
  return out;
}

// --- values -------------------------------------------------------------------------------

Obj Host::New(const std::string& className) {
  ClassRec* c = impl_->Find(className);
  // Arrays are turned away because they need an element type, which MakeObjectArray and
  // MakeIntegerArray supply.
  if (!c || c == impl_->arrayClass) return Obj();
  return Obj::Adopt(impl_->NewObject(c));
}

Str Host::MakeString(const std::string& bytes, uint32_t encoding) {
  return Str::Adopt(impl_->NewString(bytes.data(), bytes.size(), encoding));
}

Obj Host::MakeMemoryBlock(const std::vector<uint8_t>& bytes) {
  Obj b = Obj::Adopt(impl_->NewObject(impl_->memoryBlockClass));
  void* data = impl_->AllocBlockData(b.get(), static_cast<int64_t>(bytes.size()));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return b;
}

std::vector<uint8_t> Host::MemoryBlockBytes(const Obj& block) const {
  ObjRec* r = impl_->LiveObj(block.get());
  if (!r || r->cls != impl_->memoryBlockClass)
    throw std::logic_error("MemoryBlockBytes: not a live MemoryBlock");
  // The block's data area holds the storage pointer first and the 64-bit size 8 bytes after it.
  size_t off = impl_->memoryBlockClass->info.dataOffset;
  auto* data = Rd<const uint8_t*>(block.get(), off);
  int64_t size = Rd<int64_t>(block.get(), off + 8);
  return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
}

Obj Host::MakeObjectArray(const std::vector<Obj>& items) {
  // Type 4 means objects, and an upper bound of -1 makes the array start empty.
  Obj a = Obj::Adopt(impl_->NewArray(4, -1));
  ObjRec* r = impl_->LiveObj(a.get());
  for (const Obj& o : items) {
    // The array holds its own reference to each element, apart from the caller's. A null item is
    // stored as 0 and takes no lock.
    if (o) impl_->Lock(o.get());
    r->array->elems.push_back(reinterpret_cast<W>(o.get()));
  }
  // Elements were added straight to the host-side vector, so the array's block must be brought
  // into line before anyone reads it.
  impl_->SyncArray(a.get());
  return a;
}

Obj Host::MakeIntegerArray(const std::vector<int64_t>& items) {
  Obj a = Obj::Adopt(impl_->NewArray(11, -1));
  ObjRec* r = impl_->LiveObj(a.get());
  // The cast keeps the bits, so -1 is stored as all ones and IntegerArrayItems turns it back into
  // -1.
  for (int64_t v : items) r->array->elems.push_back(static_cast<W>(v));
  impl_->SyncArray(a.get());
  return a;
}

static ArrayRec& ArrayOf(Host::Impl& im, const Obj& a) {
  ObjRec* r = im.LiveObj(a.get());
  if (!r || !r->array) throw std::logic_error("not a live array");
  return *r->array;
}

std::vector<Obj> Host::ArrayItems(const Obj& array) const {
  std::vector<Obj> out;
  for (W e : ArrayOf(*impl_, array).elems)
    out.push_back(e ? Obj::Retain(reinterpret_cast<void*>(e)) : Obj());
  return out;
}

std::vector<int64_t> Host::IntegerArrayItems(const Obj& array) const {
  std::vector<int64_t> out;
  for (W e : ArrayOf(*impl_, array).elems) out.push_back(static_cast<int64_t>(e));
  return out;
}

int64_t Host::ArrayUBound(const Obj& array) const {
  // Three elements give 2, and an empty array gives -1.
  return static_cast<int64_t>(ArrayOf(*impl_, array).elems.size()) - 1;
}

Obj Host::WrapCF(const std::string& wrapperClass, CFTypeRef ref) {
  ClassRec* c = impl_->Find(wrapperClass);
  if (!c || !impl_->wrapperBase || !impl_->IsA(c, impl_->wrapperBase))
    throw std::logic_error("WrapCF: " + wrapperClass + " is not a CoreFoundation wrapper class");
  Obj w = Obj::Adopt(impl_->NewObject(c));
  // The reference sits right after the 48-byte object header. The wrapper gets a retain of its
  // own, leaving the caller's untouched; CFRetain does not accept null, so a null ref is skipped.
  if (ref) Wr<CFTypeRef>(w.get(), 48, CFRetain(ref));
  return w;
}

// The result is borrowed: nothing is retained, so a caller who needs it beyond the wrapper's life
// must retain it.
CFTypeRef Host::CFRefOf(const Obj& wrapper) const {
  if (!wrapper) return nullptr;
  if (!impl_->LiveObj(wrapper.get())) throw std::logic_error("CFRefOf: dead object");
  return Rd<CFTypeRef>(wrapper.get(), 48);
}

bool Host::IsA(const Obj& obj, const std::string& className) const {
  ObjRec* r = impl_->LiveObj(obj.get());
  ClassRec* c = impl_->Find(className);
  return r && c && impl_->IsA(r->cls, c);
}

std::optional<Exception> Host::TakePendingException() {
  void* p = impl_->pending;
  if (!p) return std::nullopt;
  // Described before Unlock, which may destroy the object. The pending field is cleared first too,
  // so it never points at a released exception.
  auto ex = impl_->Describe(p);
  impl_->pending = nullptr;
  impl_->Unlock(p);
  return ex;
}

size_t Host::RunPending() {
  return pf::RunMainQueue();
}

// The queue runs and done is tested before the deadline is looked at, so even a zero timeout gives
// one full try.
bool Host::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    pf::RunMainQueue();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Platform threads post meanwhile; poll briefly rather than spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// --- audits -------------------------------------------------------------------------------

Host::Audit Host::TakeAudit() const {
  Audit a;
  // Must come before the swap below, because damage found here is itself recorded as a violation.
  for (auto& [p, r] : impl_->objects) impl_->CheckPrivate(p, *r, "while it lived");
  {
    std::lock_guard<std::mutex> g(impl_->violationsMutex);
    // Swapping empties the host's list, so the next audit reports only newer violations.
    // Violations() copies the list and leaves it in place.
    a.violations.swap(impl_->violations);
  }
  a.liveObjects = LiveObjects();
  a.liveStrings = LiveStrings();
  for (auto& [p, r] : impl_->objects)
    a.leaked.push_back(r->cls->info.name + " object " + Hex(p) + " with " +
                       std::to_string(r->refs) + " reference(s)" +
                       (p == impl_->pending ? " (an exception raised but never delivered)" : ""));
  for (auto& [p, r] : impl_->strings) {
    char enc[16];
    // A 32-bit value needs at most 11 characters with its prefix and terminator; 256 prints as
    // 0x100.
    std::snprintf(enc, sizeof enc, "0x%X", r->encoding);
    a.leaked.push_back("string \"" + r->bytes.substr(0, 60) + "\" (" + enc + ") " + Hex(p) +
                       " with " + std::to_string(r->refs) + " reference(s)");
  }
  return a;
}

int64_t Host::LiveObjects() const {
  return static_cast<int64_t>(impl_->objects.size());
}
int64_t Host::LiveStrings() const {
  return static_cast<int64_t>(impl_->strings.size());
}

std::vector<std::string> Host::Violations() const {
  std::lock_guard<std::mutex> g(impl_->violationsMutex);
  return impl_->violations;
}

// --- Obj and Str --------------------------------------------------------------------------

Obj Obj::Adopt(void* h) {
  Obj o;
  o.h_ = h;
  return o;
}

Obj Obj::Retain(void* h) {
  Obj o;
  o.h_ = h;
  if (h)
    if (Host::Impl* im = CurrentImpl()) im->Lock(h);
  return o;
}

Obj::Obj(const Obj& other) : h_(other.h_) {
  if (h_)
    if (Host::Impl* im = CurrentImpl()) im->Lock(h_);
}

Obj::Obj(Obj&& other) noexcept : h_(other.h_) {
  other.h_ = nullptr;
}

Obj& Obj::operator=(const Obj& other) {
  if (this != &other) {
    // The copy locks the new object before its destructor releases the old one, so the count
    // cannot touch zero when both handles name the same object.
    Obj copy(other);
    std::swap(h_, copy.h_);
  }
  return *this;
}

Obj& Obj::operator=(Obj&& other) noexcept {
  if (this != &other) {
    reset();
    h_ = other.h_;
    other.h_ = nullptr;
  }
  return *this;
}

Obj::~Obj() {
  reset();
}

void Obj::reset() {
  void* h = h_;
  // Cleared before Unlock, which may run other code, so this handle is already empty if it is
  // reached again.
  h_ = nullptr;
  if (h)
    if (Host::Impl* im = CurrentImpl()) im->Unlock(h);
}

std::string Obj::ClassName() const {
  Host::Impl* im = CurrentImpl();
  ObjRec* r = im ? im->LiveObj(h_) : nullptr;
  return r ? r->cls->info.name : std::string();
}

int64_t Obj::RefCount() const {
  Host::Impl* im = CurrentImpl();
  ObjRec* r = im ? im->LiveObj(h_) : nullptr;
  return r ? r->refs : 0;
}

uint8_t* Obj::Data(const char* className) const {
  Host::Impl* im = CurrentImpl();
  ObjRec* r = im ? im->LiveObj(h_) : nullptr;
  ClassRec* c = im ? im->Find(className) : nullptr;
  if (!r || !c || !im->IsA(r->cls, c))
    throw std::logic_error(std::string("Obj::Data: not a live ") + className);
  // The offset is that of the named class, not of the object's own, so naming a base class gives
  // the base's part of the data.
  return static_cast<uint8_t*>(h_) + c->info.dataOffset;
}

Str Str::Adopt(void* h) {
  Str s;
  s.h_ = h;
  return s;
}

Str Str::Retain(void* h) {
  Str s;
  s.h_ = h;
  if (h)
    if (Host::Impl* im = CurrentImpl()) im->LockStr(h);
  return s;
}

Str::Str(const Str& other) : h_(other.h_) {
  if (h_)
    if (Host::Impl* im = CurrentImpl()) im->LockStr(h_);
}

Str::Str(Str&& other) noexcept : h_(other.h_) {
  other.h_ = nullptr;
}

Str& Str::operator=(const Str& other) {
  if (this != &other) {
    Str copy(other);
    std::swap(h_, copy.h_);
  }
  return *this;
}

Str& Str::operator=(Str&& other) noexcept {
  if (this != &other) {
    reset();
    h_ = other.h_;
    other.h_ = nullptr;
  }
  return *this;
}

Str::~Str() {
  reset();
}

void Str::reset() {
  void* h = h_;
  h_ = nullptr;
  if (h)
    if (Host::Impl* im = CurrentImpl()) im->UnlockStr(h);
}

// Looks the handle up without recording a violation, so a null or released string reads as empty
// bytes, encoding 0 and count 0.
static StrRec* LiveStr(void* h) {
  Host::Impl* im = CurrentImpl();
  if (!im) return nullptr;
  auto it = im->strings.find(h);
  return it == im->strings.end() ? nullptr : it->second.get();
}

std::string Str::Bytes() const {
  StrRec* r = LiveStr(h_);
  return r ? r->bytes : std::string();
}

uint32_t Str::Encoding() const {
  StrRec* r = LiveStr(h_);
  return r ? r->encoding : 0;
}

int64_t Str::RefCount() const {
  StrRec* r = LiveStr(h_);
  return r ? r->refs : 0;
}

}  // namespace host
