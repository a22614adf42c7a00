// Every registered class swept member by member: quiet, with debugging on, under a host too old
// to tell its version (the oldest record version and string paths), and under a host that makes
// no object the plugin asks for. One test per class and mode, so they run side by side.
#include "sweep/sweep.h"

namespace sweep {
namespace {

enum class Mode { Quiet, Debugging, OldestHost, HostMakesNothing };

class MemberSweep : public SweepTest,
                    public ::testing::WithParamInterface<std::tuple<std::string, Mode>> {
 protected:
  host::Options HostOptions() override {
    host::Options o;
    if (std::get<1>(GetParam()) == Mode::OldestHost) o.version = std::nullopt;
    if (std::get<1>(GetParam()) == Mode::HostMakesNothing) {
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
  SweepClass(std::get<0>(GetParam()), std::get<1>(GetParam()) == Mode::Debugging);
}

std::string TestName(const ::testing::TestParamInfo<std::tuple<std::string, Mode>>& info) {
  static const char* const kSuffix[] = {"", "_Debugging", "_OldestHost", "_HostMakesNothing"};
  return std::get<0>(info.param) + kSuffix[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Registered, MemberSweep,
                         ::testing::Combine(::testing::ValuesIn(RegisteredClasses()),
                                            ::testing::Values(Mode::Quiet, Mode::Debugging,
                                                              Mode::OldestHost,
                                                              Mode::HostMakesNothing)),
                         TestName);

}  // namespace
}  // namespace sweep
