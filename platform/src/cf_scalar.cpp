// Numbers, booleans and null.
#include <cmath>
#include <cstring>
#include <limits>

#include "cf_internal.h"

namespace pf {
namespace cf {
namespace {

// A number keeps its value as a 64-bit integer or a double, and its normalised type.
class Number : public Object {
 public:
  // The type must already have gone through Normalise: IsFloat tests only the two normalised float
  // types, so an alias such as kCFNumberDoubleType would count as an integer. CFNumberCreate
  // leaves whichever of i and d the type doesn't use at 0.
  Number(CFNumberType type_, SInt64 i_, double d_)
      : Object(kNumberTypeID, false), numberType(type_), i(i_), d(d_) {}
  bool IsFloat() const {
    return numberType == kCFNumberFloat32Type || numberType == kCFNumberFloat64Type;
  }
  // The cast is unchecked, so other must be a Number too.
  bool Equal(const Object& other) const override {
    auto& o = static_cast<const Number&>(other);
    // Two integers compare in 64 bits, because a detour through double would make 2^53 and 2^53 +
    // 1 equal. A mixed pair compares as doubles, so integer 3 equals 3.0.
    if (!IsFloat() && !o.IsFloat()) return i == o.i;
    return AsDouble() == o.AsDouble();
  }
  CFHashCode Hash() const override {
    // Equal numbers hash alike: integral doubles hash as the integer.
    if (!IsFloat()) return static_cast<CFHashCode>(i);
    // The bound lies just under 2^63 (about 9.223e18), so the cast to SInt64 can't overflow.
    // Negative zero passes the test and hashes as 0, like positive zero.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
      return static_cast<CFHashCode>(static_cast<SInt64>(d));
    // A fraction such as 0.5 has no integer to hash as. Float32 values are held widened to double,
    // so 0.5 hashes the same from either float type.
    return HashBytes(&d, sizeof d);
  }
  double AsDouble() const { return IsFloat() ? d : static_cast<double>(i); }

  // One of the six types Normalise returns. It records the type asked for, not the smallest that
  // fits: 5 created as SInt64 stays SInt64.
  const CFNumberType numberType;
  const SInt64 i;
  const double d;
};

// Equality goes by value, not address, so a boolean from NewMortalBoolean equals kCFBooleanFalse
// although the pointers differ.
class Boolean_ : public Object {
 public:
  Boolean_(bool value_, bool immortal_) : Object(kBooleanTypeID, immortal_), value(value_) {}
  bool Equal(const Object& other) const override {
    return value == static_cast<const Boolean_&>(other).value;
  }
  CFHashCode Hash() const override { return value ? 1 : 0; }
  const bool value;
};

class Null : public Object {
 public:
  explicit Null(bool immortal_) : Object(kNullTypeID, immortal_) {}
  bool Equal(const Object&) const override { return true; }
  // All nulls are equal, so they must share one hash.
  CFHashCode Hash() const override { return 0x6e756c6c; }
};

// Carries a type identifier and no data, and keeps the Equal and Hash it inherits from Object.
class Bare : public Object {
 public:
  explicit Bare(CFTypeID type_) : Object(type_, false) {}
};

// Normalises the requested type to one of SInt8/16/32/64 and Float32/64; 0 when unknown.
CFNumberType Normalise(CFNumberType t) {
  // Aliases collapse here so that the other switches need only six cases. Callers must test for 0
  // before using the result.
  switch (t) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
      return kCFNumberSInt8Type;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
      return kCFNumberSInt16Type;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
      return kCFNumberSInt32Type;
    case kCFNumberSInt64Type:
    // long and the index types count as 64 bits wide, so a caller's variable must supply or hold 8
    // bytes.
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
      return kCFNumberSInt64Type;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
      return kCFNumberFloat32Type;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
      return kCFNumberFloat64Type;
    default:
      return 0;
  }
}

// Copying bytes instead of dereferencing a cast pointer allows any alignment; sizeof(T) bytes must
// be readable at p.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// Integer conversion with a check that the value survived.
template <class T>
bool StoreInt(void* p, const Number& n) {
  T v;
  bool exact;
  if (n.IsFloat()) {
    double d = n.d;
    // NaN fails every ordered comparison below and would reach the cast, which is undefined for
    // it.
    if (std::isnan(d)) {
      v = 0;
      exact = false;
    } else if (d >= static_cast<double>(std::numeric_limits<T>::max())) {
      v = std::numeric_limits<T>::max();
      exact = false;
    } else if (d <= static_cast<double>(std::numeric_limits<T>::min())) {
      // The minimum is a power of two and so exact as a double: for SInt8, -128.0 survives, while
      // -129.0 is clamped to -128 and reported as inexact.
      v = std::numeric_limits<T>::min();
      exact = d == static_cast<double>(std::numeric_limits<T>::min());
    } else {
      // The cast drops the fraction, so 3.7 stores 3 and returns false.
      v = static_cast<T>(d);
      exact = static_cast<double>(v) == d;
    }
  } else {
    // Integers that don't fit keep their low bits instead of being clamped: 300 as SInt8 stores 44
    // and returns false.
    v = static_cast<T>(n.i);
    exact = static_cast<SInt64>(v) == n.i;
  }
  // The value is written even when inexact, so callers get the nearest attempt along with false.
  Store(p, v);
  return exact;
}

Number* N(CFTypeRef ref, const char* fn) {
  return As<Number>(ref, kNumberTypeID, fn);
}

Boolean_& TrueObject() {
  // Built on first use, so the object exists whenever a static initialiser asks for it, and never
  // deleted.
  static auto* obj = new Boolean_(true, true);
  return *obj;
}
Boolean_& FalseObject() {
  static auto* obj = new Boolean_(false, true);
  return *obj;
}
Null& NullObject() {
  static auto* obj = new Null(true);
  return *obj;
}

}  // namespace

CFTypeRef NewMortalBoolean() {
  return new Boolean_(false, false);
}
CFTypeRef NewMortalNull() {
  return new Null(false);
}
CFTypeRef NewBareObject(CFTypeID type) {
  return new Bare(type);
}

}  // namespace cf
}  // namespace pf

using namespace pf::cf;

extern "C" {

const CFBooleanRef kCFBooleanTrue = ToRef<CFBooleanRef>(&TrueObject());
const CFBooleanRef kCFBooleanFalse = ToRef<CFBooleanRef>(&FalseObject());
const CFNullRef kCFNull = ToRef<CFNullRef>(&NullObject());

CFTypeID CFNumberGetTypeID(void) {
  return kNumberTypeID;
}
CFTypeID CFBooleanGetTypeID(void) {
  return kBooleanTypeID;
}
CFTypeID CFNullGetTypeID(void) {
  return kNullTypeID;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
  CFNumberType t = Normalise(theType);
  // Tested before the pointer, so an unknown type gives a null result even with a NULL valuePtr.
  if (t == 0) return nullptr;
  if (valuePtr == nullptr) Misuse("CFNumberCreate", "NULL value pointer");
  SInt64 i = 0;
  double d = 0;
  // The normalised type decides how many bytes are read from valuePtr.
  switch (t) {
    case kCFNumberSInt8Type:
      i = Load<SInt8>(valuePtr);
      break;
    case kCFNumberSInt16Type:
      i = Load<SInt16>(valuePtr);
      break;
    case kCFNumberSInt32Type:
      i = Load<SInt32>(valuePtr);
      break;
    case kCFNumberSInt64Type:
      i = Load<SInt64>(valuePtr);
      break;
    case kCFNumberFloat32Type:
      d = Load<float>(valuePtr);
      break;
    default:
      d = Load<double>(valuePtr);
      break;
  }
  return ToRef<CFNumberRef>(new Number(t, i, d));
}

// Reports the normalised type: a number created as kCFNumberIntType answers kCFNumberSInt32Type.
CFNumberType CFNumberGetType(CFNumberRef number) {
  return N(number, "CFNumberGetType")->numberType;
}

CFIndex CFNumberGetByteSize(CFNumberRef number) {
  switch (N(number, "CFNumberGetByteSize")->numberType) {
    case kCFNumberSInt8Type:
      return 1;
    case kCFNumberSInt16Type:
      return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type:
      return 4;
    default:
      return 8;
  }
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
  return N(number, "CFNumberIsFloatType")->IsFloat();
}

// Converts to the requested type; false when the value did not survive exactly.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
  Number* n = N(number, "CFNumberGetValue");
  CFNumberType t = Normalise(theType);
  // Nothing is written to valuePtr for an unknown type.
  if (t == 0) return false;
  if (valuePtr == nullptr) Misuse("CFNumberGetValue", "NULL value pointer");
  switch (t) {
    case kCFNumberSInt8Type:
      return StoreInt<SInt8>(valuePtr, *n);
    case kCFNumberSInt16Type:
      return StoreInt<SInt16>(valuePtr, *n);
    case kCFNumberSInt32Type:
      return StoreInt<SInt32>(valuePtr, *n);
    case kCFNumberSInt64Type:
      return StoreInt<SInt64>(valuePtr, *n);
    case kCFNumberFloat32Type: {
      float f = static_cast<float>(n->AsDouble());
      Store(valuePtr, f);
      // NaN needs its own test because it never equals itself. Otherwise the float is widened
      // back: 0.5 survives, 0.1 held as a double does not.
      return n->IsFloat() ? (std::isnan(n->d) || static_cast<double>(f) == n->d)
                          : static_cast<SInt64>(f) == n->i;
    }
    default: {
      double d = n->AsDouble();
      Store(valuePtr, d);
      // The bound comes before the cast because the largest SInt64 rounds up to 2^63 as a double,
      // which no longer fits. 2^53 + 1 becomes 2^53 and returns false.
      return n->IsFloat() || (std::fabs(d) < 9.2e18 && static_cast<SInt64>(d) == n->i);
    }
  }
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  return As<Boolean_>(boolean, kBooleanTypeID, "CFBooleanGetValue")->value;
}

}  // extern "C"
