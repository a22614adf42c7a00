// Exceptions the frame raises into the host: classes, messages and what is given back.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "linked_fixture.h"

namespace {

class ExceptionTest : public LinkedTest {};

TEST_F(ExceptionTest, RaiseSetsMessageAndErrorNumber) {
  RaiseException("NilObjectException", "Parameter is nil");
  const host::Exception e = Pending();
  EXPECT_EQ(e.className, "NilObjectException");
  EXPECT_EQ(e.message, "Parameter is nil");
  EXPECT_EQ(e.errorNumber, 0);

  RaiseException("NilObjectException", nullptr);
  const host::Exception n = Pending();
  EXPECT_EQ(n.className, "NilObjectException");
  EXPECT_EQ(n.message, "");
}

struct BoundsCase {
  int64_t value, count;
  const char* param;
  const char* method;
  const char* message;
};

TEST_F(ExceptionTest, OutOfBoundsMessages) {
  const BoundsCase cases[] = {
      {9, 8, "index", "Source",
       "The parameter index to method Source is too big. Range is 0 to 7, but value is 9."},
      {8, 8, "index", "Map",
       "The parameter index to method Map is too big. Range is 0 to 7, but value is 8."},
      {-1, 16, "index", nullptr,
       "The parameter index  is too small. Range is 0 to 15, but value is -1."},
      {-1, 16, "index", "",
       "The parameter index  is too small. Range is 0 to 15, but value is -1."},
      {3, 0, nullptr, "Item",
       "The parameter ? to method Item is too big. Range is 0 to -1, but value is 3."},
      {INT64_MIN, INT64_MAX, "i", "M",
       "The parameter i to method M is too small. Range is 0 to 9223372036854775806, but value "
       "is -9223372036854775808."},
  };
  for (const auto& c : cases) {
    RaiseOutOfBoundsException(c.value, c.count, c.param, c.method);
    const host::Exception e = Pending();
    EXPECT_EQ(e.className, "OutOfBoundsException");
    EXPECT_EQ(e.message, c.message);
  }
  // Long names get a buffer of their own size: nothing is cut.
  const std::string longName(5000, 'n');
  RaiseOutOfBoundsException(1, 1, longName.c_str(), longName.c_str());
  const host::Exception e = Pending();
  EXPECT_EQ(e.message, "The parameter " + longName + " to method " + longName +
                           " is too big. Range is 0 to 0, but value is 1.");
}

struct EmptyBadAlloc : std::bad_alloc {
  const char* what() const noexcept override { return ""; }
};
struct NullWhat : std::exception {
  const char* what() const noexcept override { return nullptr; }
};

TEST_F(ExceptionTest, RuntimeExceptionsByType) {
  struct Case {
    std::function<void()> raise;
    const char* cls;
    const char* message;
  };
  const Case cases[] = {
      {[] { RaiseRuntimeException(EmptyBadAlloc()); }, "OutOfMemoryException",
       "Failed to allocate memory."},
      {[] { RaiseRuntimeException(std::bad_alloc()); }, "OutOfMemoryException",
       "Failed to allocate memory: std::bad_alloc"},
      {[] { RaiseRuntimeException(std::out_of_range("vector")); }, "OutOfBoundsException",
       "C++ reports range error: vector"},
      {[] { RaiseRuntimeException(std::range_error("r")); }, "OutOfBoundsException",
       "C++ reports range error: r"},
      {[] { RaiseRuntimeException(std::overflow_error("o")); }, "OutOfBoundsException",
       "C++ reports overflow error: o"},
      {[] { RaiseRuntimeException(std::underflow_error("")); }, "OutOfBoundsException",
       "C++ reports underflow error."},
      {[] { RaiseRuntimeException(std::runtime_error("boom")); }, "RuntimeException",
       "C++ Exception: boom"},
      {[] { RaiseRuntimeException(std::logic_error("")); }, "RuntimeException", "C++ Exception."},
      {[] { RaiseRuntimeException(NullWhat()); }, "RuntimeException", "C++ Exception."},
  };
  for (const auto& c : cases) {
    c.raise();
    const host::Exception e = Pending();
    EXPECT_EQ(e.className, c.cls) << c.message;
    EXPECT_EQ(e.message, c.message);
  }
  // A long description is passed on whole.
  const std::string longWhat(3000, 'w');
  RaiseRuntimeException(std::runtime_error(longWhat));
  EXPECT_EQ(Pending().message, "C++ Exception: " + longWhat);
}

class FallbackExceptionTest : public LinkedTest {
  host::Options HostOptions() override {
    host::Options o;
    o.failNew = {"NilObjectException"};
    return o;
  }
};

TEST_F(FallbackExceptionTest, RuntimeExceptionCarriesTheMessage) {
  RaiseException("NilObjectException", "Parameter is nil");
  const host::Exception e = Pending();
  EXPECT_EQ(e.className, "RuntimeException");
  EXPECT_EQ(e.message, "Parameter is nil");
  EXPECT_EQ(e.errorNumber, 0);
}

class NoExceptionClassTest : public LinkedTest {
  host::Options HostOptions() override {
    host::Options o;
    o.failNew = {"NilObjectException", "RuntimeException"};
    return o;
  }
};

TEST_F(NoExceptionClassTest, NothingRaisedAndTheMessageIsGivenBack) {
  RaiseException("NilObjectException", "Parameter is nil");
  EXPECT_FALSE(H().TakePendingException());
  EXPECT_EQ(H().LiveStrings(), 0);
  EXPECT_EQ(H().LiveObjects(), 0);
}

class NoRaiseTest : public LinkedTest {
  host::Options HostOptions() override {
    host::Options o;
    o.refused = {"RuntimeRaiseException"};
    return o;
  }
};

TEST_F(NoRaiseTest, ObjectIsMadeAndReleased) {
  RaiseException("OutOfBoundsException", "x");
  EXPECT_FALSE(H().TakePendingException());
  EXPECT_EQ(H().LiveObjects(), 0);
  EXPECT_EQ(H().LiveStrings(), 0);
}

TEST_F(ExceptionTest, MessageIsPassedAsUTF8) {
  RaiseException("RuntimeException", "\xC3\xA9 caf\xC3\xA9");
  EXPECT_EQ(Pending().message, "\xC3\xA9 caf\xC3\xA9");
}

}  // namespace
