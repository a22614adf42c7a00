// Every registered class swept member by member, quiet and with debugging on; one test per class
// and mode, so they run side by side.
#include "sweep/sweep.h"

namespace sweep {
namespace {

class MemberSweep : public SweepTest,
                    public ::testing::WithParamInterface<std::tuple<std::string, bool>> {};

TEST_P(MemberSweep, EveryMemberWithHostileInput) {
  SweepClass(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Registered, MemberSweep,
                         ::testing::Combine(::testing::ValuesIn(RegisteredClasses()),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, bool>>& info) {
                           return std::get<0>(info.param) +
                                  (std::get<1>(info.param) ? "_Debugging" : "");
                         });

}  // namespace
}  // namespace sweep
