// Every registered class swept member by member in each of its states: quiet, with debugging on,
// under a host too old to tell its version (the oldest record version and string paths), and
// under a host that makes no object the plugin asks for. One test per class, state and mode, so
// they run side by side.
#include <cctype>

#include "sweep/sweep.h"

namespace sweep {
namespace {

enum class Mode { Quiet, Debugging, OldestHost, HostMakesNothing };
using Param = std::tuple<std::pair<std::string, std::string>, Mode>;

class MemberSweep : public SweepTest, public ::testing::WithParamInterface<Param> {
 protected:
  Mode mode() const { return std::get<1>(GetParam()); }
  host::Options HostOptions() override {
    host::Options o;
    if (mode() == Mode::OldestHost) o.version = std::nullopt;
    if (mode() == Mode::HostMakesNothing) {
      // No object of the plugin's classes, of the wrappers or memory blocks for the plugin's
      // results (the sweep itself still makes its own).
      static const std::vector<std::string> registered = RegisteredClasses();
      o.failNew.insert(registered.begin(), registered.end());
      o.failNew.insert({"MemoryBlock", "CFObjectVKT", "CFStringVKT", "CFBinaryDataVKT",
                        "CFDictionaryVKT", "CFNumberVKT", "CFArrayVKT", "CFBooleanVKT"});
      MakeNothing();
    }
    return o;
  }
};

TEST_P(MemberSweep, EveryMemberWithHostileInput) {
  const auto& [cls, state] = std::get<0>(GetParam());
  Sweep(cls, state, mode() == Mode::Debugging);
}

std::string TestName(const ::testing::TestParamInfo<Param>& info) {
  static const char* const kSuffix[] = {"", "_Debugging", "_OldestHost", "_HostMakesNothing"};
  const auto& [cls, state] = std::get<0>(info.param);
  std::string name = cls + "_";
  bool upper = true;
  for (char c : state) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return name + kSuffix[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Registered, MemberSweep,
                         ::testing::Combine(::testing::ValuesIn(ClassStates()),
                                            ::testing::Values(Mode::Quiet, Mode::Debugging,
                                                              Mode::OldestHost,
                                                              Mode::HostMakesNothing)),
                         TestName);

}  // namespace
}  // namespace sweep
