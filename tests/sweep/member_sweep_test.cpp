// Every registered class swept member by member: quiet, with debugging on, and under a host too
// old to tell its version (the oldest record version and string paths). One test per class and
// mode, so they run side by side.
#include "sweep/sweep.h"

namespace sweep {
namespace {

enum class Mode { Quiet, Debugging, OldestHost };

class MemberSweep : public SweepTest,
                    public ::testing::WithParamInterface<std::tuple<std::string, Mode>> {
 protected:
  host::Options HostOptions() override {
    host::Options o;
    if (std::get<1>(GetParam()) == Mode::OldestHost) o.version = std::nullopt;
    return o;
  }
};

TEST_P(MemberSweep, EveryMemberWithHostileInput) {
  SweepClass(std::get<0>(GetParam()), std::get<1>(GetParam()) == Mode::Debugging);
}

std::string TestName(const ::testing::TestParamInfo<std::tuple<std::string, Mode>>& info) {
  static const char* const kSuffix[] = {"", "_Debugging", "_OldestHost"};
  return std::get<0>(info.param) + kSuffix[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(Registered, MemberSweep,
                         ::testing::Combine(::testing::ValuesIn(RegisteredClasses()),
                                            ::testing::Values(Mode::Quiet, Mode::Debugging,
                                                              Mode::OldestHost)),
                         TestName);

}  // namespace
}  // namespace sweep
