// Arrays and dictionaries with the caller's callbacks (normally the CFType ones: retain on
// insert, release on removal and destruction, CFEqual/CFHash for keys).
#include <vector>

#include "cf_internal.h"

namespace pf {
namespace cf {
namespace {

// Adapts CFRetain to the callback signature, ignoring the allocator. The returned reference is
// what the collection stores.
const void* RetainCF(CFAllocatorRef, const void* value) {
  return CFRetain(value);
}
void ReleaseCF(CFAllocatorRef, const void* value) {
  CFRelease(value);
}
Boolean EqualCF(const void* a, const void* b) {
  return CFEqual(a, b);
}
CFHashCode HashCF(const void* value) {
  return CFHash(value);
}
// String keys are copied, so a mutable key changed later cannot corrupt the dictionary.
const void* CopyStringKey(CFAllocatorRef, const void* value) {
  // The result is a reference of its own, possibly to another object than the caller's key. The
  // collection has to store this one, and ReleaseCF later balances it.
  return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value));
}

// The callbacks a collection actually uses; null callbacks mean identity and no ownership.
struct ValueOps {
  // The null defaults are meaningful: a callback left null is skipped by the methods below.
  CFDictionaryRetainCallBack retain = nullptr;
  CFDictionaryReleaseCallBack release = nullptr;
  CFDictionaryEqualCallBack equal = nullptr;
  CFDictionaryHashCallBack hash = nullptr;

  // Store the result and not the argument, since a retain callback may return a different object,
  // as CopyStringKey can.
  const void* Retain(const void* v) const { return retain ? retain(nullptr, v) : v; }
  void Release(const void* v) const {
    if (release) release(nullptr, v);
  }
  // Identical pointers count as equal without calling the callback. Without a callback, identity
  // is the only equality.
  bool Equal(const void* a, const void* b) const { return a == b || (equal && equal(a, b)); }
  // Without a hash callback the pointer value is the hash. If such keys have an equal callback,
  // two equal but distinct keys get different hashes, and Dictionary::Find does not match them.
  CFHashCode Hash(const void* v) const { return hash ? hash(v) : reinterpret_cast<CFHashCode>(v); }
  bool operator==(const ValueOps& o) const {
    return retain == o.retain && release == o.release && equal == o.equal && hash == o.hash;
  }
};

// Copies the function pointers, so the caller's structure need not outlive the call. Array
// callbacks have no hash, which therefore stays null.
ValueOps FromArray(const CFArrayCallBacks* cb) {
  ValueOps ops;
  if (cb) {
    ops.retain = cb->retain;
    ops.release = cb->release;
    ops.equal = cb->equal;
  }
  return ops;
}

ValueOps FromKeys(const CFDictionaryKeyCallBacks* cb) {
  ValueOps ops;
  if (cb) {
    ops.retain = cb->retain;
    ops.release = cb->release;
    ops.equal = cb->equal;
    ops.hash = cb->hash;
  }
  return ops;
}

// Values are compared but not hashed, so hash stays null here as well.
ValueOps FromValues(const CFDictionaryValueCallBacks* cb) {
  ValueOps ops;
  if (cb) {
    ops.retain = cb->retain;
    ops.release = cb->release;
    ops.equal = cb->equal;
  }
  return ops;
}

// Holds one retained reference for each element, taken through ops when it is stored and given
// back on removal or in the destructor. Code that touches values directly has to keep that
// balance.
class Array : public Object {
 public:
  Array(ValueOps ops_, bool mutable__)
      : Object(kArrayTypeID, false), ops(ops_), isMutable(mutable__) {}
  ~Array() override {
    for (const void* v : values) ops.Release(v);
  }
  // Elements are compared pairwise in order with this array's equal callback. The cast relies on
  // the caller having checked that both objects are arrays.
  bool Equal(const Object& other) const override {
    auto& o = static_cast<const Array&>(other);
    if (values.size() != o.values.size()) return false;
    for (size_t i = 0; i < values.size(); ++i)
      if (!ops.Equal(values[i], o.values[i])) return false;
    return true;
  }
  // Equal arrays have equal sizes, so the count is a valid hash, though a coarse one: two
  // different arrays of 2 elements both give 2. Appending to a mutable array changes its hash.
  CFHashCode Hash() const override { return values.size(); }

  // Constant, so an element is released with the same callbacks that retained it.
  const ValueOps ops;
  const bool isMutable;
  std::vector<const void*> values;
};

class Dictionary : public Object {
 public:
  // hash is computed from the stored key at insertion and kept, so a lookup need not hash the
  // stored keys again. A stored key whose hash changes later is no longer found.
  struct Entry {
    const void* key;
    const void* value;
    CFHashCode hash;
  };
  Dictionary(ValueOps keyOps_, ValueOps valueOps_, bool mutable__)
      : Object(kDictionaryTypeID, false),
        keyOps(keyOps_),
        valueOps(valueOps_),
        isMutable(mutable__) {}
  ~Dictionary() override {
    for (auto& e : entries) {
      keyOps.Release(e.key);
      valueOps.Release(e.value);
    }
  }
  // Linear search on cached hashes: property dictionaries are small.
  Entry* Find(const void* key) {
    // The cheap hash comparison comes first, so the equal callback runs only for candidates. The
    // returned pointer leads into the vector and is invalid after the next insertion or removal.
    CFHashCode h = keyOps.Hash(key);
    for (auto& e : entries)
      if (e.hash == h && keyOps.Equal(e.key, key)) return &e;
    return nullptr;
  }
  const Entry* Find(const void* key) const { return const_cast<Dictionary*>(this)->Find(key); }
  // Does not look for an existing entry: callers call Find first, or copy from a dictionary whose
  // keys are already unique. A duplicate added here would be hidden behind the first match.
  void Add(const void* key, const void* value) {
    const void* k = keyOps.Retain(key);
    const void* v = valueOps.Retain(value);
    // Hashes the stored key k, which may be a copy, so the cached hash belongs to the object that
    // is kept.
    entries.push_back({k, v, keyOps.Hash(k)});
  }
  // Only the value changes; the stored key and its cached hash remain.
  void Replace(Entry* e, const void* value) {
    // Retain first: the new value may be the old one.
    const void* v = valueOps.Retain(value);
    valueOps.Release(e->value);
    e->value = v;
  }
  // Order does not matter: {a: 1, b: 2} equals {b: 2, a: 1}. Since keys are unique and the sizes
  // match, finding each key of one side in the other is enough.
  bool Equal(const Object& other) const override {
    auto& o = static_cast<const Dictionary&>(other);
    if (entries.size() != o.entries.size()) return false;
    for (auto& e : entries) {
      const Entry* m = o.Find(e.key);
      if (m == nullptr || !valueOps.Equal(e.value, m->value)) return false;
    }
    return true;
  }
  // As with arrays, the count is enough for equal dictionaries to have equal hashes.
  CFHashCode Hash() const override { return entries.size(); }

  const ValueOps keyOps, valueOps;
  const bool isMutable;
  std::vector<Entry> entries;
};

// fn is the name of the public function, passed along so that a misuse is reported under the name
// the caller used.
Array* A(CFTypeRef ref, const char* fn) {
  return As<Array>(ref, kArrayTypeID, fn);
}
// Used by the functions that change an array. They go on to modify it without another test, so
// they depend on Misuse not returning.
Array* MA(CFTypeRef ref, const char* fn) {
  Array* a = A(ref, fn);
  if (!a->isMutable) Misuse(fn, "array is immutable");
  return a;
}
Dictionary* Dict(CFTypeRef ref, const char* fn) {
  return As<Dictionary>(ref, kDictionaryTypeID, fn);
}
Dictionary* MDict(CFTypeRef ref, const char* fn) {
  Dictionary* d = Dict(ref, fn);
  if (!d->isMutable) Misuse(fn, "dictionary is immutable");
  return d;
}

// The limit is exclusive. Reading and removing pass the size, inserting and setting pass size + 1:
// with 3 elements, the former accept 0 to 2 and the latter 0 to 3, where 3 means the end.
void CheckIndex(const Array* a, CFIndex idx, size_t limit, const char* fn) {
  if (idx < 0 || static_cast<size_t>(idx) >= limit) Misuse(fn, "index out of bounds");
  (void)a;
}

// A shallow copy: the elements go through the source's retain callback again but are not
// themselves duplicated, unless that callback copies.
Array* CopyArray(const Array* src, bool isMutable) {
  auto* a = new Array(src->ops, isMutable);
  a->values.reserve(src->values.size());
  for (const void* v : src->values) a->values.push_back(a->ops.Retain(v));
  return a;
}

// Going through Add retains keys and values for the new dictionary and hashes the keys it stores.
// The entries keep their order.
Dictionary* CopyDictionary(const Dictionary* src, bool isMutable) {
  auto* d = new Dictionary(src->keyOps, src->valueOps, isMutable);
  d->entries.reserve(src->entries.size());
  for (auto& e : src->entries) d->Add(e.key, e.value);
  return d;
}

}  // namespace
}  // namespace cf
}  // namespace pf

using namespace pf::cf;

extern "C" {

// Version 0 and no description callback; the other entries are the CF adapters above.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, RetainCF, ReleaseCF, nullptr, EqualCF};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,       RetainCF, ReleaseCF,
                                                                nullptr, EqualCF,  HashCF};
// Differs from the ordinary key callbacks only in the retain step, which copies the string.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, CopyStringKey, ReleaseCF, nullptr, EqualCF, HashCF};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, RetainCF, ReleaseCF, nullptr,
                                                                    EqualCF};

CFTypeID CFArrayGetTypeID(void) {
  return kArrayTypeID;
}
CFTypeID CFDictionaryGetTypeID(void) {
  return kDictionaryTypeID;
}

// Arrays.

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
  // A negative count yields null, whereas null values with a positive count are a misuse. Zero
  // elements with null values give an empty array.
  if (numValues < 0) return nullptr;
  if (values == nullptr && numValues > 0) Misuse("CFArrayCreate", "NULL values");
  auto* a = new Array(FromArray(callBacks), false);
  a->values.reserve(static_cast<size_t>(numValues));
  for (CFIndex i = 0; i < numValues; ++i) a->values.push_back(a->ops.Retain(values[i]));
  return ToRef<CFArrayRef>(a);
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray) {
  Array* src = A(theArray, "CFArrayCreateCopy");
  // An immutable array cannot change, so the copy is the same object with one more reference. The
  // caller releases it as it would a real copy.
  if (!src->isMutable) return static_cast<CFArrayRef>(CFRetain(theArray));
  return ToRef<CFArrayRef>(CopyArray(src, false));
}

// The capacity argument is ignored; the array grows as needed.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex, const CFArrayCallBacks* callBacks) {
  return ToRef<CFMutableArrayRef>(new Array(FromArray(callBacks), true));
}

// Makes a new object even from an immutable source, since the result must be changeable on its
// own.
CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex, CFArrayRef theArray) {
  return ToRef<CFMutableArrayRef>(CopyArray(A(theArray, "CFArrayCreateMutableCopy"), true));
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
  return static_cast<CFIndex>(A(theArray, "CFArrayGetCount")->values.size());
}

const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
  Array* a = A(theArray, "CFArrayGetValueAtIndex");
  CheckIndex(a, idx, a->values.size(), "CFArrayGetValueAtIndex");
  // The reference is borrowed: it is not retained for the caller, who must retain it to keep it
  // beyond its removal from the array.
  return a->values[static_cast<size_t>(idx)];
}

void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values) {
  Array* a = A(theArray, "CFArrayGetValues");
  // The signs are tested before the casts, and two non-negative CFIndex values cannot overflow the
  // unsigned sum. With 5 elements, location 3 and length 3 give 6 and are refused, while location
  // 5 with length 0 is an empty range and passes.
  if (range.location < 0 || range.length < 0 ||
      static_cast<size_t>(range.location) + static_cast<size_t>(range.length) > a->values.size())
    Misuse("CFArrayGetValues", "range outside the array");
  if (range.length > 0 && values == nullptr) Misuse("CFArrayGetValues", "NULL buffer");
  for (CFIndex i = 0; i < range.length; ++i)
    values[i] = a->values[static_cast<size_t>(range.location + i)];
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
  Array* a = MA(theArray, "CFArrayAppendValue");
  a->values.push_back(a->ops.Retain(value));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
  Array* a = MA(theArray, "CFArrayInsertValueAtIndex");
  // The size itself is a valid index here and appends.
  CheckIndex(a, idx, a->values.size() + 1, "CFArrayInsertValueAtIndex");
  a->values.insert(a->values.begin() + idx, a->ops.Retain(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
  Array* a = MA(theArray, "CFArraySetValueAtIndex");
  CheckIndex(a, idx, a->values.size() + 1, "CFArraySetValueAtIndex");
  // Retained before the old element is released, so setting an element to itself cannot destroy it
  // in between.
  const void* v = a->ops.Retain(value);
  // An index equal to the size extends the array by one; there is no old element to release.
  if (static_cast<size_t>(idx) == a->values.size()) {
    a->values.push_back(v);
  } else {
    a->ops.Release(a->values[static_cast<size_t>(idx)]);
    a->values[static_cast<size_t>(idx)] = v;
  }
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
  Array* a = MA(theArray, "CFArrayRemoveValueAtIndex");
  CheckIndex(a, idx, a->values.size(), "CFArrayRemoveValueAtIndex");
  const void* v = a->values[static_cast<size_t>(idx)];
  a->values.erase(a->values.begin() + idx);
  a->ops.Release(v);  // after the erase: releasing may run code that looks at the array
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
  Array* a = MA(theArray, "CFArrayRemoveAllValues");
  std::vector<const void*> old;
  // The swap empties the array before the first release, so code run by a release callback sees an
  // empty array and cannot disturb this loop.
  old.swap(a->values);
  for (const void* v : old) a->ops.Release(v);
}

// Dictionaries.

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
  if (numValues < 0) return nullptr;
  if ((keys == nullptr || values == nullptr) && numValues > 0)
    Misuse("CFDictionaryCreate", "NULL keys or values");
  auto* d = new Dictionary(FromKeys(keyCallBacks), FromValues(valueCallBacks), false);
  // For the keys a, b, a with the values 1, 2, 3 the result has two entries, a: 3 and b: 2. Find
  // before Add keeps the keys unique.
  for (CFIndex i = 0; i < numValues; ++i) {
    // A repeated key keeps its last value, as with SetValue.
    if (Dictionary::Entry* e = d->Find(keys[i]))
      d->Replace(e, values[i]);
    else
      d->Add(keys[i], values[i]);
  }
  return ToRef<CFDictionaryRef>(d);
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
  Dictionary* src = Dict(theDict, "CFDictionaryCreateCopy");
  // As with arrays, an immutable dictionary is shared by retaining it, and only a mutable one is
  // copied.
  if (!src->isMutable) return static_cast<CFDictionaryRef>(CFRetain(theDict));
  return ToRef<CFDictionaryRef>(CopyDictionary(src, false));
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
  return ToRef<CFMutableDictionaryRef>(
      new Dictionary(FromKeys(keyCallBacks), FromValues(valueCallBacks), true));
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex,
                                                     CFDictionaryRef theDict) {
  return ToRef<CFMutableDictionaryRef>(
      CopyDictionary(Dict(theDict, "CFDictionaryCreateMutableCopy"), true));
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
  return static_cast<CFIndex>(Dict(theDict, "CFDictionaryGetCount")->entries.size());
}

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
  // Null stands both for an absent key and for a stored null value; CFDictionaryGetValueIfPresent
  // tells them apart. The value is borrowed.
  const Dictionary::Entry* e = Dict(theDict, "CFDictionaryGetValue")->Find(key);
  return e ? e->value : nullptr;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key,
                                      const void** value) {
  const Dictionary::Entry* e = Dict(theDict, "CFDictionaryGetValueIfPresent")->Find(key);
  // When the key is absent, *value stays untouched, so the caller must look at the result first.
  // value may be null for a mere presence test.
  if (e && value) *value = e->value;
  return e != nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
  return Dict(theDict, "CFDictionaryContainsKey")->Find(key) != nullptr;
}

// The caller provides room for as many pointers as CFDictionaryGetCount reports; no size is passed
// or checked. Either array may be null. The same index in both belongs to the same entry, and the
// references are borrowed.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
  Dictionary* d = Dict(theDict, "CFDictionaryGetKeysAndValues");
  size_t i = 0;
  for (auto& e : d->entries) {
    if (keys) keys[i] = e.key;
    if (values) values[i] = e.value;
    ++i;
  }
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
  Dictionary* d = MDict(theDict, "CFDictionarySetValue");
  // An existing entry keeps its original key object and only gets the new value; the key passed in
  // is then not retained.
  if (Dictionary::Entry* e = d->Find(key))
    d->Replace(e, value);
  else
    d->Add(key, value);
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
  Dictionary* d = MDict(theDict, "CFDictionaryAddValue");
  // An existing key keeps its old value, and nothing is retained.
  if (!d->Find(key)) d->Add(key, value);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
  Dictionary* d = MDict(theDict, "CFDictionaryReplaceValue");
  // An absent key is ignored, and nothing is added.
  if (Dictionary::Entry* e = d->Find(key)) d->Replace(e, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
  Dictionary* d = MDict(theDict, "CFDictionaryRemoveValue");
  Dictionary::Entry* e = d->Find(key);
  if (!e) return;
  // Copied out first, because the erase moves the later entries down and e would then point at
  // another entry or past the end.
  Dictionary::Entry gone = *e;
  // The distance from the start of the storage turns the entry pointer into an index for the
  // iterator.
  d->entries.erase(d->entries.begin() + (e - d->entries.data()));
  // Released after the erase: the caller's key may be the very object being released.
  d->keyOps.Release(gone.key);
  d->valueOps.Release(gone.value);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
  Dictionary* d = MDict(theDict, "CFDictionaryRemoveAllValues");
  std::vector<Dictionary::Entry> old;
  // Emptied before the releases, for the same reason as in CFArrayRemoveAllValues.
  old.swap(d->entries);
  for (auto& e : old) {
    d->keyOps.Release(e.key);
    d->valueOps.Release(e.value);
  }
}

}  // extern "C"
