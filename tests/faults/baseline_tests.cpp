// The script on a well-behaved host and platform: every step does its work.
#include "script.h"

namespace faults {
namespace {

using BaselineTest = FaultTest;

TEST_F(BaselineTest, EveryStepWorks) {
  Outcome o = RunScript(H());

  ExpectOutcome(o, Baseline());
}

}  // namespace
}  // namespace faults
