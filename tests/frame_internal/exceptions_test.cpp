// Exceptions the frame raises into the host: classes, messages and what is given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "linked_fixture.h"
#include "support/host_options.h"

namespace {

struct EmptyBadAlloc : std::bad_alloc {
  const char* what() const noexcept override { return ""; }
};
struct NullWhat : std::exception {
  const char* what() const noexcept override { return nullptr; }
};

// One raise and what the host holds after it: the class and message of the pending exception,
// or (cls null) no exception and nothing of the attempt left alive.
struct RaiseCase {
  std::string name;
  std::function<void()> raise;
  const char* cls;
  std::string message;
  host::Options host = {};
};

void PrintTo(const RaiseCase& c, std::ostream* os) {
  *os << c.name;
}
host::Options HostOf(const RaiseCase& c) {
  return c.host;
}

std::function<void()> OutOfBounds(int64_t value, int64_t count, const char* param,
                                  const char* method) {
  return [=] { RaiseOutOfBoundsException(value, count, param, method); };
}
template <class E>
std::function<void()> Runtime(E e) {
  return [e] { RaiseRuntimeException(e); };
}

std::vector<RaiseCase> Cases() {
  static const std::string longName(5000, 'n');
  static const std::string longWhat(3000, 'w');
  return {
      {"Named", [] { RaiseException("NilObjectException", "Parameter is nil"); },
       "NilObjectException", "Parameter is nil"},
      {"NullMessage", [] { RaiseException("NilObjectException", nullptr); }, "NilObjectException",
       ""},
      {"MessageIsUTF8", [] { RaiseException("RuntimeException", "\xC3\xA9 caf\xC3\xA9"); },
       "RuntimeException", "\xC3\xA9 caf\xC3\xA9"},
      {"BoundsTooBig", OutOfBounds(9, 8, "index", "Source"), "OutOfBoundsException",
       "The parameter index to method Source is too big. Range is 0 to 7, but value is 9."},
      {"BoundsOneOver", OutOfBounds(8, 8, "index", "Map"), "OutOfBoundsException",
       "The parameter index to method Map is too big. Range is 0 to 7, but value is 8."},
      {"BoundsNullMethod", OutOfBounds(-1, 16, "index", nullptr), "OutOfBoundsException",
       "The parameter index  is too small. Range is 0 to 15, but value is -1."},
      {"BoundsEmptyMethod", OutOfBounds(-1, 16, "index", ""), "OutOfBoundsException",
       "The parameter index  is too small. Range is 0 to 15, but value is -1."},
      {"BoundsNullParam", OutOfBounds(3, 0, nullptr, "Item"), "OutOfBoundsException",
       "The parameter ? to method Item is too big. Range is 0 to -1, but value is 3."},
      {"BoundsExtremes", OutOfBounds(INT64_MIN, INT64_MAX, "i", "M"), "OutOfBoundsException",
       "The parameter i to method M is too small. Range is 0 to 9223372036854775806, but value "
       "is -9223372036854775808."},
      // Long names get a buffer of their own size: nothing is cut.
      {"BoundsLongNames", OutOfBounds(1, 1, longName.c_str(), longName.c_str()),
       "OutOfBoundsException",
       "The parameter " + longName + " to method " + longName +
           " is too big. Range is 0 to 0, but value is 1."},
      {"EmptyBadAlloc", Runtime(EmptyBadAlloc()), "OutOfMemoryException",
       "Failed to allocate memory."},
      {"BadAlloc", Runtime(std::bad_alloc()), "OutOfMemoryException",
       "Failed to allocate memory: std::bad_alloc"},
      {"OutOfRange", Runtime(std::out_of_range("vector")), "OutOfBoundsException",
       "C++ reports range error: vector"},
      {"RangeError", Runtime(std::range_error("r")), "OutOfBoundsException",
       "C++ reports range error: r"},
      {"Overflow", Runtime(std::overflow_error("o")), "OutOfBoundsException",
       "C++ reports overflow error: o"},
      {"EmptyUnderflow", Runtime(std::underflow_error("")), "OutOfBoundsException",
       "C++ reports underflow error."},
      {"RuntimeError", Runtime(std::runtime_error("boom")), "RuntimeException",
       "C++ Exception: boom"},
      {"EmptyLogicError", Runtime(std::logic_error("")), "RuntimeException", "C++ Exception."},
      {"NullWhat", Runtime(NullWhat()), "RuntimeException", "C++ Exception."},
      // A long description is passed on whole.
      {"LongWhat", Runtime(std::runtime_error(longWhat)), "RuntimeException",
       "C++ Exception: " + longWhat},
      // Hosts that cannot make the exception asked for.
      {"NoNamedClass", [] { RaiseException("NilObjectException", "Parameter is nil"); },
       "RuntimeException", "Parameter is nil", hosts::FailingNew({"NilObjectException"})},
      {"NoExceptionClass", [] { RaiseException("NilObjectException", "Parameter is nil"); },
       nullptr, "", hosts::FailingNew({"NilObjectException", "RuntimeException"})},
      {"NoRaise", [] { RaiseException("OutOfBoundsException", "x"); }, nullptr, "",
       hosts::Refusing({"RuntimeRaiseException"})},
  };
}

// Raises c and checks what the host holds after it.
void ExpectRaised(host::Host& h, const RaiseCase& c) {
  SCOPED_TRACE(c.name);
  c.raise();
  const std::optional<host::Exception> e = h.TakePendingException();
  if (!c.cls) {
    // The exception object and the message string are given back.
    EXPECT_FALSE(e);
    EXPECT_EQ(h.LiveStrings(), 0);
    EXPECT_EQ(h.LiveObjects(), 0);
    return;
  }
  ASSERT_TRUE(e);
  EXPECT_EQ(e->className, c.cls);
  EXPECT_EQ(e->message, c.message);
  EXPECT_EQ(e->errorNumber, 0);
}

using ExceptionTest = UnderHostParam<LinkedTest, RaiseCase>;

TEST_P(ExceptionTest, ClassAndMessage) {
  ExpectRaised(H(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Raises, ExceptionTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RaiseCase>& info) {
                           return info.param.name;
                         });

// The raises of the default host one after the other in one process: none depends on being
// the first.
using ExceptionSequenceTest = LinkedTest;

TEST_F(ExceptionSequenceTest, EveryRaiseInTurn) {
  for (const RaiseCase& c : Cases()) {
    if (c.host.failNew.empty() && c.host.refused.empty()) ExpectRaised(H(), c);
  }
}

}  // namespace
