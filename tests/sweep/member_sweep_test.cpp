// Every registered class swept member by member; one test per class, so they run side by side.
#include "sweep/sweep.h"

namespace sweep {
namespace {

class MemberSweep : public SweepTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(MemberSweep, EveryMemberWithHostileInput) {
  SweepClass(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Registered, MemberSweep, ::testing::ValuesIn(RegisteredClasses()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace sweep
