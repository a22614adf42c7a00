// Trace lines the plugin logs while its Debugging switch is on: captured around a piece of a test
// and compared with the lines expected.
#pragma once

#include <gtest/gtest.h>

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

// The lines are the expected ones; an expected line ending in '*' matches by prefix (pointers
// print as the platform formats them).
inline ::testing::AssertionResult LinesMatch(const std::vector<std::string>& actual,
                                             const std::vector<std::string>& expected) {
  bool same = actual.size() == expected.size();
  for (size_t i = 0; same && i < actual.size(); ++i) {
    const std::string& e = expected[i];
    same = !e.empty() && e.back() == '*' ? actual[i].rfind(e.substr(0, e.size() - 1), 0) == 0
                                         : actual[i] == e;
  }
  if (same) return ::testing::AssertionSuccess();
  auto out = ::testing::AssertionFailure() << "got:";
  for (const std::string& l : actual) out << "\n  " << l;
  return out;
}

}  // namespace trace
