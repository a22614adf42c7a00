// Registration rules and the entry-point caches, checked on records of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "linked_fixture.h"
#include "support/host_options.h"

namespace {

// One row of the rule: the flags in a record, the host version, and the flags expected after the
// rewrite.
struct FlagCase {
  uint32_t in;
  double host;
  uint32_t out;
};

TEST(FlagRule, RewritesByHostVersion) {
  // On hosts before 2020.02 the rows replace the bits 0x308 by 0x4 and keep the others: 0x1308
  // becomes 0x1000 + 0x4 = 0x1004. With 0x400 also set, as in 0x708, nothing changes. The bit
  // 0x40000 is removed on old and new hosts alike, and 0x4 takes its place except on 2009.5; so
  // 0x40308 on 2021.0 keeps 0x308 and gains 0x4, giving 0x30C. Version 0.0 counts as an old host.
  const FlagCase cases[] = {
      {0x308, 2019.9, 0x4},     {0x308, 2020.02, 0x308},  {0x308, 0.0, 0x4},
      {0x30C, 2019.9, 0x4},     {0x708, 2019.9, 0x708},   {0x708, 2020.02, 0x708},
      {0x708, 0.0, 0x708},      {0x40000, 2015.0, 0x4},   {0x40000, 2009.5, 0x0},
      {0x40000, 2010.029, 0x4}, {0x40308, 2015.0, 0x4},   {0x40308, 2021.0, 0x30C},
      {0x4, 2019.9, 0x4},       {0x26, 2019.9, 0x26},     {0x6, 2009.5, 0x6},
      {0x0, 2020.02, 0x0},      {0x1308, 2019.9, 0x1004}, {0x40004, 2009.5, 0x4},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FixFlag(c.in, c.host), c.out) << std::hex << c.in << " on " << c.host;
}

TEST(FlagRule, ChoosesRecordVersion) {
  // The steps are probed from both sides: 2013.039 still gives 12 while 2013.04 gives 13, and
  // 2012.999 gives 10 while 2013.0 gives 11. Version 9 is the floor, also for an unknown host of
  // 0.0.
  const std::pair<double, uint32_t> cases[] = {
      {2013.04, 13}, {2013.039, 12}, {2013.03, 12}, {2013.0, 11}, {2012.999, 10},
      {2012.0, 10},  {2011.5, 9},    {0.0, 9},      {2021.0, 13},
  };
  for (const auto& c : cases) EXPECT_EQ(ControlVersionForHost(c.first), c.second) << c.first;
}

TEST(FlagRule, FixFlagsRewritesExactlyCountRecords) {
  // FixFlags takes the host version from this global, not from an argument. No fixture restores
  // it, so the test does, and it uses only EXPECT checks so that the last line is always reached.
  const double saved = rbversion_rbversion;
  rbversion_rbversion = 2019.9;
  REALmethodDefinition methods[3] = {};
  // The third record lies past the count given below and shows whether the loop runs too far.
  for (auto& m : methods) m.flags = 0x308;
  FixFlags(methods, 2);
  EXPECT_EQ(methods[0].flags, 0x4u);
  EXPECT_EQ(methods[1].flags, 0x4u);
  EXPECT_EQ(methods[2].flags, 0x308u);
  // A zero or negative count and a null array must all be accepted and change nothing.
  FixFlags(methods + 2, 0);
  FixFlags(methods + 2, -1);
  FixFlags(static_cast<REALmethodDefinition*>(nullptr), 5);
  EXPECT_EQ(methods[2].flags, 0x308u);

  REALproperty props[2] = {};
  props[0].flags = 0x40000;
  props[1].flags = 0x40000;
  FixFlags(props, 1);
  EXPECT_EQ(props[0].flags, 0x4u);
  EXPECT_EQ(props[1].flags, 0x40000u);
  FixFlags(static_cast<REALproperty*>(nullptr), 1);
  rbversion_rbversion = saved;
}

TEST(NullResolver, ChoosesVersionNineAndRegistersNothing) {
  // The entry point leaves its result in globals, which the checks below read directly.
  REALPluginMain(nullptr);
  EXPECT_EQ(gResolver, nullptr);
  EXPECT_EQ(CurrentREALControlVersion, 9u);
  // Every wrapper yields its default without a resolver.
  EXPECT_EQ(REALnewInstance("MemoryBlock"), nullptr);
  EXPECT_EQ(REALGetStringEncoding(nullptr), 0u);
  EXPECT_EQ(REALMemoryBlockGetSize(nullptr), 0);
  // Without a resolver the upper bound is 0, which differs from the -1 of an array that exists but
  // is empty.
  EXPECT_EQ(REALGetArrayUBound(nullptr), 0);
  EXPECT_EQ(REALGetArrayValueInteger(nullptr, 0), 0);
  int calls = 0;
  EXPECT_EQ(REALCallFunctionWithExceptionHandler([](void* p) { ++*static_cast<int*>(p); }, &calls),
            nullptr);
  EXPECT_EQ(calls, 1);  // without the host's handler the function runs directly
}

// A record of the test's own, registered through the same path as the plugin's classes.
struct TestClass {
  // The record points into this object's own name and events, so the object has to outlive every
  // use of the record.
  explicit TestClass(std::string n, uint64_t size = 0) : name(std::move(n)) {
    events[0].declaration = "Ping()";
    record.name = name.c_str();
    record.dataSize = size;
    record.flags = 0x4;
    record.events = events;
    record.eventCount = 1;
  }
  // A copy's record would still point at the name and events of the object it was copied from.
  // Declaring these also suppresses the implicit moves.
  TestClass(const TestClass&) = delete;
  TestClass& operator=(const TestClass&) = delete;
  std::string name;
  REALevent events[1] = {};
  REALclassDefinition record = {};
};

class RegistrationTest : public LinkedTest {};

TEST_F(RegistrationTest, RoundsDataSizesAndStampsTheVersion) {
  // Sizes go up to the next multiple of 16: 17 and 24 become 32, while 0, 16 and 1024 stay as they
  // are.
  const std::pair<uint64_t, uint64_t> sizes[] = {{24, 32}, {16, 16},     {0, 0},
                                                 {1, 16},  {1024, 1024}, {17, 32}};
  // Held by pointer because TestClass can be neither copied nor moved when the vector grows.
  std::vector<std::unique_ptr<TestClass>> classes;
  for (const auto& s : sizes) {
    classes.push_back(std::make_unique<TestClass>("FrameSize" + std::to_string(s.first), s.first));
    MyREALRegisterClass(&classes.back()->record);
    // Registration rewrites the caller's record in place; the host's view of the class is checked
    // separately below.
    EXPECT_EQ(classes.back()->record.dataSize, s.second);
    EXPECT_EQ(classes.back()->record.version, CurrentREALControlVersion);
    const auto* info = H().FindClass(classes.back()->name);
    ASSERT_NE(info, nullptr) << classes.back()->name;
    EXPECT_EQ(info->dataSize, s.second);
    EXPECT_EQ(info->version, 13u);  // default host 2021.0
  }
  EXPECT_TRUE(H().RegistrationErrors().empty());
}

TEST_F(RegistrationTest, EachNameIsResolvedOnce) {
  EXPECT_EQ(H().LookupCount("REALGetRBVersion"), 1);
  EXPECT_EQ(H().LookupCount("RegisterPluginVersion"), 1);
  EXPECT_EQ(H().LookupCount("PluginRegisterClass"), 1);  // however many classes there are
  for (int i = 0; i < 3; ++i) {
    REALobject obj = REALnewInstance("MemoryBlock");
    ASSERT_NE(obj, nullptr);
    // The new object comes with one reference and the lock adds a second, hence two unlocks; a
    // missing one would show up as a live object in the teardown audit.
    REALLockObject(obj);
    REALUnlockObject(obj);
    REALUnlockObject(obj);
  }
  // Three rounds of use, yet one lookup: the first answer is kept.
  EXPECT_EQ(H().LookupCount("PluginNewInstance"), 1);
  EXPECT_EQ(H().LookupCount("REALLockObject"), 1);
  EXPECT_EQ(H().LookupCount("REALUnlockObject"), 1);
}

TEST_F(RegistrationTest, RefusedNameIsAskedAtEachUseAndPickedUpLater) {
  // A refusal is not cached, so each of the two calls below asks the host again.
  H().Refuse("PluginNewInstance");
  EXPECT_EQ(REALnewInstance("MemoryBlock"), nullptr);
  EXPECT_EQ(REALnewInstance("MemoryBlock"), nullptr);
  EXPECT_EQ(H().LookupCount("PluginNewInstance"), 2);
  // The other entry points keep working.
  host::Str s = H().MakeString("x");
  EXPECT_EQ(REALGetStringEncoding(static_cast<REALstring>(s.get())), 0x08000100u);

  H().Answer("PluginNewInstance");
  REALobject obj = REALnewInstance("MemoryBlock");
  ASSERT_NE(obj, nullptr);
  REALUnlockObject(obj);
  obj = REALnewInstance("MemoryBlock");
  ASSERT_NE(obj, nullptr);
  REALUnlockObject(obj);
  // Two refused lookups and one that succeeded; the fourth call used the cached entry.
  EXPECT_EQ(H().LookupCount("PluginNewInstance"), 3);
}

TEST_F(RegistrationTest, TwoWrappersOfOneNameKeepTheirOwnCaches) {
  host::Str s = H().MakeString("abc");
  // Both wrappers ask for the same host name, but each remembers its own answer.
  CFStringRef a = REALGetStringCFString(static_cast<REALstring>(s.get()));
  CFStringRef b = REALCopyStringCFString(static_cast<REALstring>(s.get()));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Each wrapper returns a reference the caller must release; the fixture compares the count of
  // live CF objects at teardown.
  CFRelease(a);
  CFRelease(b);
  CFRelease(REALGetStringCFString(static_cast<REALstring>(s.get())));
  // One lookup per wrapper: the third call, through the first wrapper again, adds none.
  EXPECT_EQ(H().LookupCount("REALGetStringCFString"), 2);
}

// The array entry points hand out a procedure per array; the integer store takes the value
// before the index.
TEST_F(RegistrationTest, ArrayWrappersPassTheirArgumentsInTheHostsOrder) {
  // The second argument is the upper bound, not the count, so 2 makes three items.
  host::Obj ints = host::Obj::Adopt(REALCreateArray(11, 2));
  ASSERT_TRUE(ints);
  auto* a = static_cast<REALarray>(ints.get());
  EXPECT_EQ(REALGetArrayUBound(a), 2);
  REALSetArrayValueInteger(a, 0, 70);
  REALSetArrayValueInteger(a, 2, -9);
  // The untouched middle item reads 0. With value and index swapped, the first store would have
  // aimed at index 70, past the bound.
  EXPECT_EQ(H().IntegerArrayItems(ints), (std::vector<int64_t>{70, 0, -9}));
  EXPECT_EQ(REALGetArrayValueInteger(a, 2), -9);

  // An upper bound of -1 makes an empty array, into which index 0 is a valid place to insert.
  host::Obj objects = host::Obj::Adopt(REALCreateArray(4, -1));
  ASSERT_TRUE(objects);
  auto* list = static_cast<REALarray>(objects.get());
  EXPECT_EQ(REALGetArrayUBound(list), -1);
  host::Obj item = H().New("MemoryBlock");
  ASSERT_TRUE(item);
  REALInsertArrayValueObject(list, 0, static_cast<REALobject>(item.get()));
  EXPECT_EQ(item.RefCount(), 2);  // the array's own reference
  REALobject read = REALGetArrayObject(list, 0);
  EXPECT_EQ(read, item.get());
  EXPECT_EQ(item.RefCount(), 3);  // a counted reference for the reader
  // Gives back only the reader's reference; the array and item keep theirs until their owners go.
  REALUnlockObject(read);
  EXPECT_FALSE(H().TakePendingException());
}

host::Options NoRegisterClass() {
  return hosts::Refusing({"PluginRegisterClass"});
}
using RefusedRegistrationTest = UnderHost<LinkedTest, NoRegisterClass>;

TEST_F(RefusedRegistrationTest, EveryClassAsksAgainAndNoneIsRegistered) {
  EXPECT_TRUE(H().Classes().empty());
  // Since a refusal is not remembered, the count of lookups equals the number of classes.
  EXPECT_EQ(H().LookupCount("PluginRegisterClass"), static_cast<int>(kRegisteredClassCount));
  // The plugin version goes through an entry point of its own and arrives even though no class
  // does.
  EXPECT_EQ(H().RegisteredPluginVersion(), std::optional<uint32_t>(13));
}

// Event lookup: version 9 hosts put the value behind one more record, later ones in place.
using EventLookupTest = UnderHostParam<LinkedTest, RecordVersionCase>;

TEST_P(EventLookupTest, FindsTheHandlerThroughTheRecord) {
  // Confirms that this host led to the record version of the row; otherwise the lookup would be
  // tested against the wrong layout.
  ASSERT_EQ(CurrentREALControlVersion, GetParam().record);
  TestClass cls("FrameEvents");
  MyREALRegisterClass(&cls.record);
  ASSERT_NE(H().FindClass("FrameEvents"), nullptr);
  {
    host::Obj obj = H().New("FrameEvents");
    ASSERT_TRUE(obj);
    auto* o = static_cast<REALobject>(obj.get());
    EXPECT_EQ(FindEventHandler(o, cls.record, 0), nullptr);  // no handler yet
    H().SetHandler(obj, "Ping", [](const host::Obj&, const std::vector<host::Value>&) {});
    EXPECT_NE(FindEventHandler(o, cls.record, 0), nullptr);
    // The record declares one event, so index 1 is past its end and yields null even with a
    // handler set.
    EXPECT_EQ(FindEventHandler(o, cls.record, 1), nullptr);  // no such event
    EXPECT_EQ(FindEventHandler(nullptr, cls.record, 0), nullptr);
    // Clearing must show at once, so the result of an earlier lookup may not be kept.
    H().ClearHandler(obj, "Ping");
    EXPECT_EQ(FindEventHandler(o, cls.record, 0), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, EventLookupTest, ::testing::ValuesIn(kRecordVersions));

}  // namespace
