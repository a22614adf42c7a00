// The whole script on every host version whose records, strings or arrays the plugin treats
// differently; each version is a test of its own, so each runs in a process of its own.
#include <string>

#include "script.h"

namespace faults {
namespace {

class HostVersionTest : public FaultTest, public ::testing::WithParamInterface<double> {
 protected:
  HostVersionTest() { options_.version = GetParam(); }
};

TEST_P(HostVersionTest, EveryStepWorks) {
  ExpectOutcome(RunScript(H()), Baseline());
}

INSTANTIATE_TEST_SUITE_P(Versions, HostVersionTest,
                         ::testing::Values(2009.5, 2011.5, 2012.0, 2013.0, 2013.03, 2013.04, 2015.0,
                                           2019.9, 2020.02, 2021.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           std::string n = std::to_string(info.param);
                           n = n.substr(0, n.find_last_not_of('0') + 1);
                           for (char& c : n)
                             if (c == '.') c = '_';
                           if (n.back() == '_') n += '0';
                           return n;
                         });

}  // namespace
}  // namespace faults
