// The plugin as the host loads it: record version, the Debugging switch, resolver use.
#include <gtest/gtest.h>

#include <string>

#include "support/fixture.h"
#include "support/host_options.h"

namespace {

using VersionTableTest = UnderHostParam<PluginTest, RecordVersionCase>;

// Runs once for each entry of kRecordVersions: the version announced to the host and the one in
// each class record must both equal the entry's record value.
TEST_P(VersionTableTest, EveryClassCarriesTheChosenVersion) {
  EXPECT_EQ(H().RegisteredPluginVersion(), std::optional<uint32_t>(GetParam().record));
  // An empty class list would let the loop below pass without checking anything.
  ASSERT_FALSE(H().Classes().empty());
  for (const auto* cls : H().Classes()) EXPECT_EQ(cls->version, GetParam().record) << cls->name;
}

INSTANTIATE_TEST_SUITE_P(Hosts, VersionTableTest, ::testing::ValuesIn(kRecordVersions));

host::Options Unversioned() {
  return hosts::Version(std::nullopt);
}
using NoVersionTest = UnderHost<PluginTest, Unversioned>;

// With no version set in the host options, both the announced version and the class records come
// out as 9.
TEST_F(NoVersionTest, OldestRecordVersion) {
  EXPECT_EQ(H().RegisteredPluginVersion(), std::optional<uint32_t>(9));
  ASSERT_FALSE(H().Classes().empty());
  for (const auto* cls : H().Classes()) EXPECT_EQ(cls->version, 9u) << cls->name;
}

class DebuggingTest : public PluginTest {};

// The first read comes before any write, so it shows the state left by loading; the switch is then
// turned on and off again, with a read after each write.
TEST_F(DebuggingTest, OffAfterLoadAndSwitchable) {
  host::Result r = H().GetShared("MidiThruConnectionVKT", "Debugging");
  ASSERT_FALSE(r.exception);
  EXPECT_EQ(r.value.kind, host::Value::Kind::Boolean);
  EXPECT_FALSE(r.value.b);

  ASSERT_FALSE(H().SetShared("MidiThruConnectionVKT", "Debugging", true).exception);
  EXPECT_TRUE(H().GetShared("MidiThruConnectionVKT", "Debugging").value.b);
  ASSERT_FALSE(H().SetShared("MidiThruConnectionVKT", "Debugging", false).exception);
  EXPECT_FALSE(H().GetShared("MidiThruConnectionVKT", "Debugging").value.b);
}

class ResolverTest : public PluginTest {};

// One lookup of PluginRegisterClass has to serve all the classes, so a found entry point is not
// asked for again.
TEST_F(ResolverTest, RegistrationAsksEachNameOnce) {
  EXPECT_EQ(H().LookupCount("REALGetRBVersion"), 1);
  EXPECT_EQ(H().LookupCount("RegisterPluginVersion"), 1);
  EXPECT_EQ(H().LookupCount("PluginRegisterClass"), 1);
}

host::Options NoRegisterClass() {
  return hosts::Refusing({"PluginRegisterClass"});
}
using RefusedRegisterTest = UnderHost<PluginTest, NoRegisterClass>;

TEST_F(RefusedRegisterTest, NothingRegisteredAndEachClassAsksAgain) {
  EXPECT_TRUE(H().Classes().empty());
  // Only a lower bound: the number of repeated lookups is not pinned down here.
  EXPECT_GE(H().LookupCount("PluginRegisterClass"), 1);
  // Announcing the version does not depend on class registration succeeding.
  EXPECT_EQ(H().RegisteredPluginVersion(), std::optional<uint32_t>(13));
}

host::Options NoRegisterVersion() {
  return hosts::Refusing({"RegisterPluginVersion"});
}
using RefusedVersionStepTest = UnderHost<PluginTest, NoRegisterVersion>;

// The host holds no announced version, yet the class records still carry 13.
TEST_F(RefusedVersionStepTest, ClassesStillRegistered) {
  EXPECT_FALSE(H().RegisteredPluginVersion());
  ASSERT_NE(H().FindClass("MidiThruConnectionVKT"), nullptr);
  EXPECT_EQ(H().FindClass("MidiThruConnectionVKT")->version, 13u);
}

// Uses a bare host instead of the fixture because the entry point must be called with a null
// resolver; no lookup may be counted and no violation audited.
TEST(NullResolver, NothingIsRegistered) {
  host::Host h;
  h.CallPluginMainWithNullResolver();
  EXPECT_TRUE(h.Classes().empty());
  EXPECT_FALSE(h.RegisteredPluginVersion());
  EXPECT_EQ(h.LookupCount("PluginRegisterClass"), 0);
  EXPECT_TRUE(h.TakeAudit().violations.empty());
}

}  // namespace
