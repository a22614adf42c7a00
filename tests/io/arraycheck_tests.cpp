// The once-per-process check of the host's array layout, seen through FillList's trace lines:
// what it finds under each host layout and version and with the host's array functions missing,
// that it runs once, and that FillList fills the same list whatever it found.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "io/ports_fixture.h"
#include "support/host_options.h"
#include "support/trace.h"

namespace midi_test {
namespace {

using Layout = host::Options::ArrayLayout;

struct CheckCase {
  const char* name;
  Layout layout;
  std::optional<double> version;
  const char* failure;  // the line of the first failed test, null when the check passes
  std::set<std::string> refused = {};
  // FillList of {a, nil, c}: the array's size as FillList saw it and the packets it kept.
  int64_t seen = 3;
  int64_t kept = 2;
};

const CheckCase kChecks[] = {
    {"Documented", Layout::Documented, 2021.0, nullptr},
    {"WrongRefCount", Layout::WrongRefCount, 2021.0, "refCount wrong 2"},
    {"WrongDimensions", Layout::WrongDimensions, 2021.0, "DimensionCount wrong 2"},
    // Before 2021 the dimension count is 32 bits and the bound sits at byte 76.
    {"DocumentedOldHost", Layout::Documented, 2020.0, nullptr},
    {"WrongRefCountOldHost", Layout::WrongRefCount, 2020.0, "refCount wrong 2"},
    {"WrongDimensionsOldHost", Layout::WrongDimensions, 2020.0, "DimensionCount wrong 2"},
    // A host that tells no version counts as older than 2021.
    {"NoVersion", Layout::Documented, std::nullopt, nullptr},
    {"NoArrayCreation",
     Layout::Documented,
     2021.0,
     "Failed to allocate array",
     {"RuntimeArrayCreateSingleDimBoundedArray"}},
    {"NoSetProcedure",
     Layout::Documented,
     2021.0,
     "Index 0 failed 0",
     {"PluginIntegerArraySetProc"}},
    {"NoGetProcedure",
     Layout::Documented,
     2021.0,
     "Index 0 failed 0",
     {"PluginIntegerArrayGetProc"}},
    // Without the bound every array looks one element long.
    {"NoUBound", Layout::Documented, 2021.0, "ubound failed 0", {"RuntimeUBound"}, 1, 1},
};

// The host version as the check logs it.
std::string VersionText(const std::optional<double>& version) {
  char text[32];
  snprintf(text, sizeof text, "%f", version.value_or(0.0));
  return text;
}

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

host::Options HostOf(const CheckCase& c) {
  host::Options o = hosts::Refusing(c.refused, c.version);
  o.arrayLayout = c.layout;
  return o;
}

class ArrayCheckTest : public UnderHostParam<PortsTest, CheckCase> {
 protected:
  void TearDown() override {
    H().SetShared("MidiThruConnectionVKT", "Debugging", Value(false));
    PortsTest::TearDown();
  }

  // FillList with the Debugging switch on: its trace lines.
  std::vector<std::string> TracedFill(const Obj& list, const Value& array) {
    return trace::Traced(H(), [&] { EXPECT_FALSE(H().Call(list, "FillList", {array}).exception); });
  }
};

TEST_P(ArrayCheckTest, RunsOnceAndFillListFillsEitherWay) {
  const CheckCase& k = GetParam();
  Obj a = Packet(1, "\x90\x3C\x7F");
  Obj c = Packet(3, "\xFC");
  Obj list = Make("MidiPacketListVKT");
  const std::string count = "VKT Debug: array count " + std::to_string(k.seen);
  const std::string kept = "VKT Debug: count " + std::to_string(k.kept);

  std::vector<std::string> expected = {"VKT Debug: FillList", count,
                                       "VKT Debug: TestArray " + VersionText(k.version)};
  if (k.failure) expected.push_back(std::string("VKT Debug: ") + k.failure);
  expected.push_back(kept);
  EXPECT_EQ(TracedFill(list, Value(H().MakeObjectArray({a, Obj(), c}))), expected);
  const std::vector<Obj> items = k.kept == 2 ? std::vector<Obj>{a, c} : std::vector<Obj>{a};
  ASSERT_EQ(Get(list, "Count").i, k.kept);
  for (size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(Call(list, "Item", {Value(static_cast<int64_t>(i))}).o, items[i]) << i;

  // Later calls do not check again, whatever the first check found: no trace of it, and no more
  // host calls the second time than the third.
  const std::vector<std::string> again = {"VKT Debug: FillList", count, kept};
  uint64_t calls[2];
  for (uint64_t& n : calls) {
    Value array(H().MakeObjectArray({a, Obj(), c}));
    const uint64_t before = host::EntryCallsOnThisThread();
    EXPECT_EQ(TracedFill(list, array), again);
    n = host::EntryCallsOnThisThread() - before;
  }
  EXPECT_EQ(calls[0], calls[1]);
  EXPECT_EQ(Get(list, "Count").i, k.kept);

  // Only a passed check lets FillList read the array's storage itself.
  EXPECT_EQ(H().LookupCount("RuntimeDirectReadObjectArray") == 0, k.failure == nullptr);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ArrayCheckTest, ::testing::ValuesIn(kChecks),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

// The check waits for the first array with elements in it.
using ArrayCheckStartTest = ArrayCheckTest;

TEST_P(ArrayCheckStartTest, NotForNilOrEmptyArrays) {
  Obj list = Make("MidiPacketListVKT");
  EXPECT_EQ(TracedFill(list, Value(nullptr)), std::vector<std::string>{"VKT Debug: FillList"});
  EXPECT_EQ(TracedFill(list, Value(H().MakeObjectArray({}))),
            (std::vector<std::string>{"VKT Debug: FillList", "VKT Debug: array count 0"}));
  const std::vector<std::string> lines = TracedFill(list, Value(H().MakeObjectArray({Obj()})));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "VKT Debug: TestArray 2021.000000");
}

INSTANTIATE_TEST_SUITE_P(Host, ArrayCheckStartTest, ::testing::Values(kChecks[0]),
                         [](const ::testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace midi_test
