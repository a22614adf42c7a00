// Direct access to host arrays: the host's array object layout is its private business and has
// changed between versions, so it is tested once per process on an array whose contents the
// library controls, and used only when every test passes.
#include "io/arraycheck.h"

#include <cstring>

#include "plugin/frame.h"
#include "plugin/rb.h"

// Decides whether array memory may be read directly, and does those reads. ArrayAccessAllowed
// builds a throwaway Integer array and passes it to TestArray, which writes and reads it through
// the host's accessors, then looks for the same values at raw offsets. The two flags carry the
// verdict to later calls. ArrayStorage and ArrayHeaderUBound use the offsets ArrayLayoutFor gave
// the test, so a passed test vouches for them.
uint8_t ArrayAccessTested = 0;
uint8_t ArrayAccessSuccess = 0;

namespace {

constexpr int32_t kIntegerArrayType = 11;
// The last index, not the count: the test array has 1235 elements.
constexpr int64_t kTestUBound = 1234;
constexpr int64_t kValueAt0 = 12345;
constexpr int64_t kValueAt9 = 123456;

bool WideHeader(double hostVersion) {
  return hostVersion >= 2021.0;
}

// Copying with memcpy keeps the read free of alignment and aliasing rules; the caller answers for
// the offset lying inside the object.
template <class T>
T ReadAt(const void* object, size_t offset) {
  T value;
  memcpy(&value, static_cast<const uint8_t*>(object) + offset, sizeof value);
  return value;
}

// The host's own accessors, each behind a fresh look at the bound.
bool IndexInRange(REALarray array, int64_t index) {
  const int64_t bound = REALGetArrayUBound(array);
  if (index <= bound) return true;
  RaiseOutOfBoundsException(index, bound + 1, "index", nullptr);
  return false;
}

void SetChecked(REALarray array, int64_t index, int64_t value) {
  if (IndexInRange(array, index)) REALSetArrayValueInteger(array, index, value);
}

// An index past the bound gives 0 with the exception raised.
int64_t GetChecked(REALarray array, int64_t index) {
  return IndexInRange(array, index) ? REALGetArrayValueInteger(array, index) : 0;
}

void Fail(const char* message) {
  DebugLog(message);
}

void Fail(const char* message, int64_t value) {
  DebugLog(message, static_cast<long long>(value));
}

}  // namespace

// Host 2020.2 gives a 4-byte dimension count and the bound at 76; 2021.0 gives 8 bytes and 84.
ArrayLayoutOffsets ArrayLayoutFor(double hostVersion) {
  if (WideHeader(hostVersion)) return {24, 56, 64, 8, 84};
  return {24, 56, 64, 4, 76};
}

void TestArray(REALarray array) {
  TAG_MAIN_THREAD();
  if (!array) return Fail("Failed to allocate array");
  const int64_t bound = REALGetArrayUBound(array);
  if (bound != kTestUBound) return Fail("ubound failed", bound);

  SetChecked(array, 0, kValueAt0);
  SetChecked(array, 9, kValueAt9);
  const int64_t at0 = GetChecked(array, 0);
  // Never written, so it must still hold zero.
  const int64_t at1 = GetChecked(array, 1);
  const int64_t at9 = GetChecked(array, 9);
  if (at0 != kValueAt0) return Fail("Index 0 failed", at0);
  if (at1 != 0) return Fail("Index 1 failed", at1);
  if (at9 != kValueAt9) return Fail("Index 9 failed", at9);

  const ArrayLayoutOffsets at = ArrayLayoutFor(rbversion_rbversion);
  // A fresh array has only its creator's reference; one that is shared fails here.
  const int64_t refCount = ReadAt<int64_t>(array, at.refCount);
  if (refCount != 1) return Fail("refCount wrong", refCount);
  const int64_t dimensions = at.dimensionsWidth == 8 ? ReadAt<int64_t>(array, at.dimensions)
                                                     : ReadAt<int32_t>(array, at.dimensions);
  if (dimensions != 1) return Fail("DimensionCount wrong", dimensions);
  const int32_t headerBound = ReadAt<int32_t>(array, at.upperBound);
  if (headerBound != kTestUBound) return Fail("ubound wrong", headerBound);
  const auto* storage = ReadAt<const int64_t*>(array, at.storage);
  // The pointer is followed only after the header fields have matched.
  if (!storage) return Fail("data is nil");
  if (storage[0] != kValueAt0) return Fail("Index 0 failed", storage[0]);
  // Found at byte 72, which confirms elements are 8 bytes apart.
  if (storage[9] != kValueAt9) return Fail("Index 9 failed", storage[9]);

  ArrayAccessSuccess = 1;
}

bool ArrayAccessAllowed() {
  TAG_MAIN_THREAD();
  if (!ArrayAccessTested) {
    if (DebugOn()) LogMessageX("%s%s %f", kDebugPrefix, "TestArray", rbversion_rbversion);
    // Marked before the test runs, so a failure is final and not retried.
    ArrayAccessTested = 1;
    ArrayAccessSuccess = 0;
    REALarray array = REALCreateArray(kIntegerArrayType, kTestUBound);
    TestArray(array);
    if (array) REALUnlockObject(reinterpret_cast<REALobject>(array));
  }
  return ArrayAccessSuccess != 0;
}

void* const* ArrayStorage(REALarray array) {
  TAG_MAIN_THREAD();
  return ReadAt<void* const*>(array, ArrayLayoutFor(rbversion_rbversion).storage);
}

int64_t ArrayHeaderUBound(REALarray array) {
  TAG_MAIN_THREAD();
  // Widened with its sign: a stored -1 stays -1.
  return ReadAt<int32_t>(array, ArrayLayoutFor(rbversion_rbversion).upperBound);
}
