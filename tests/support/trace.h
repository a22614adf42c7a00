// Trace lines the plugin logs while its Debugging switch is on: captured around a piece of a test
// and compared with the lines expected.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "pf/control.h"

namespace trace {

// The lines logged while fn runs between debugging(true) and debugging(false) (the log drops
// each line's break); what was logged before is dropped, and capture is off afterwards.
template <class Switch, class F>
std::vector<std::string> Capture(Switch&& debugging, F&& fn) {
  pf::CaptureLog(true);
  pf::TakeLog();
  debugging(true);
  std::forward<F>(fn)();
  debugging(false);
  std::vector<std::string> lines = pf::TakeLog();
  pf::CaptureLog(false);
  return lines;
}

// The same with the switch thrown as a script throws it: the shared Debugging property.
template <class F>
std::vector<std::string> Traced(host::Host& h, F&& fn) {
  return Capture(
      [&h](bool on) { h.SetShared("MidiThruConnectionVKT", "Debugging", host::Value(on)); },
      std::forward<F>(fn));
}

// A member run with the switch on, and the lines expected of it.
struct MemberLines {
  std::string member;
  std::function<void()> run;
  std::vector<std::string> lines;
};

// A logged line is the expected one; an expected line ending in '*' matches by prefix (pointers
// print as the platform formats them).
inline bool LineMatches(const std::string& actual, const std::string& expected) {
  return !expected.empty() && expected.back() == '*'
             ? actual.rfind(expected.substr(0, expected.size() - 1), 0) == 0
             : actual == expected;
}

inline ::testing::AssertionResult Got(::testing::AssertionResult out,
                                      const std::vector<std::string>& actual) {
  out << "got:";
  for (const std::string& l : actual) out << "\n  " << l;
  return out;
}

// The lines are the expected ones, no more.
inline ::testing::AssertionResult LinesMatch(const std::vector<std::string>& actual,
                                             const std::vector<std::string>& expected) {
  bool same = actual.size() == expected.size();
  for (size_t i = 0; same && i < actual.size(); ++i) same = LineMatches(actual[i], expected[i]);
  if (same) return ::testing::AssertionSuccess();
  return Got(::testing::AssertionFailure(), actual);
}

// The expected lines come in this order, other lines may come between them.
inline ::testing::AssertionResult LinesInOrder(const std::vector<std::string>& actual,
                                               const std::vector<std::string>& expected) {
  size_t at = 0;
  for (size_t i = 0; i < actual.size() && at < expected.size(); ++i) {
    if (LineMatches(actual[i], expected[at])) ++at;
  }
  if (at == expected.size()) return ::testing::AssertionSuccess();
  return Got(::testing::AssertionFailure() << "first missing: " << expected[at] << "\n", actual);
}

}  // namespace trace
