// The class records as the host reads them, compared with the records written out in
// expected_class_records.h: the classes in registration order, and for each its superclass, data
// size, flags, constructor and destructor, and every property, method, event, constant, shared
// property and shared method in order with its flags and how the host reaches it. Under hosts on
// both sides of the 2020.02 flag rule and the oldest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/expected_class_records.h"
#include "support/fixture.h"
#include "support/host_options.h"

namespace {

using ClassInfo = host::Host::ClassInfo;

// Method flags as registered under this host: below 2020.02, 0x308 (bits 0x8, 0x100 and 0x200
// without 0x400) is replaced by 0x4.
uint32_t FlagsUnder(double host, uint32_t declared) {
  if (host < 2020.02 && (declared & 0x708) == 0x308) return (declared & ~0x70Cu) | 0x4;
  return declared;
}

void ExpectProperties(const std::vector<host::Host::PropertyInfo>& actual,
                      const std::vector<expected::Property>& expected, const char* kind) {
  ASSERT_EQ(actual.size(), expected.size()) << kind;
  for (size_t i = 0; i < expected.size(); ++i) {
    const host::Host::PropertyInfo& p = actual[i];
    const expected::Property& e = expected[i];
    SCOPED_TRACE(std::string(kind) + " " + e.name);
    EXPECT_EQ(p.name, e.name);
    EXPECT_EQ(p.type, e.type);
    EXPECT_EQ(p.flags, e.flags);
    EXPECT_EQ(p.fieldBacked, e.access == expected::Access::kField);
    EXPECT_EQ(p.param, e.param);
    if (e.access != expected::Access::kField) {
      EXPECT_NE(p.getter, nullptr);
      EXPECT_EQ(p.setter != nullptr, e.access == expected::Access::kReadWrite);
    }
    EXPECT_EQ(p.attributes, e.attributes);
  }
}

void ExpectMethods(const std::vector<host::Host::MethodInfo>& actual,
                   const std::vector<expected::Method>& expected, double host, const char* kind) {
  ASSERT_EQ(actual.size(), expected.size()) << kind;
  for (size_t i = 0; i < expected.size(); ++i) {
    const host::Host::MethodInfo& m = actual[i];
    const expected::Method& e = expected[i];
    SCOPED_TRACE(std::string(kind) + " " + e.declaration);
    EXPECT_EQ(m.declaration, e.declaration);
    EXPECT_EQ(m.flags, FlagsUnder(host, e.flags));
    EXPECT_NE(m.function, nullptr);
    EXPECT_EQ(m.setter != nullptr, e.assignable);
  }
}

std::vector<std::string> Declarations(const std::vector<host::Host::EventInfo>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.declaration);
  return out;
}

void ExpectClass(const ClassInfo& cls, const expected::ClassRecord& e, double host) {
  EXPECT_EQ(cls.superName, e.super);
  EXPECT_EQ(cls.dataSize, e.dataSize);
  EXPECT_EQ(cls.flags, e.flags);
  EXPECT_EQ(cls.constructor != nullptr, e.constructor);
  EXPECT_EQ(cls.destructor != nullptr, e.destructor != expected::Destructor::kNone);
  if (e.destructor == expected::Destructor::kClose) {
    const host::Host::MethodInfo* close = nullptr;
    for (const auto& m : cls.methods)
      if (m.declaration == "Close") close = &m;
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(cls.destructor, close->function) << "Close is also the destructor";
  }
  ExpectProperties(cls.properties, e.properties, "property");
  ExpectMethods(cls.methods, e.methods, host, "method");
  EXPECT_EQ(Declarations(cls.events), e.events);
  EXPECT_EQ(cls.constants, e.constants);
  ExpectProperties(cls.sharedProperties, e.sharedProperties, "shared property");
  ExpectMethods(cls.sharedMethods, e.sharedMethods, host, "shared method");
}

using ClassRecordTest = UnderHostParam<PluginTest, double>;

TEST_P(ClassRecordTest, AsTheHostReadsThem) {
  const std::vector<expected::ClassRecord> records = expected::ClassRecords();
  std::vector<std::string> order, expectedOrder;
  for (const ClassInfo* c : H().Classes()) order.push_back(c->name);
  for (const auto& e : records) expectedOrder.push_back(e.name);
  EXPECT_EQ(order, expectedOrder) << "registration order";

  for (const expected::ClassRecord& e : records) {
    SCOPED_TRACE(e.name);
    const ClassInfo* cls = H().FindClass(e.name);
    ASSERT_NE(cls, nullptr);
    ExpectClass(*cls, e, GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ClassRecordTest,
                         ::testing::Values(host::Options{}.version.value(), 2020.02, 2019.9,
                                           2009.5));

}  // namespace
