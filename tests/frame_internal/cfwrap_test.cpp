// CoreFoundation values wrapped into the sibling plugin's classes, and read back from arguments.
#include <gtest/gtest.h>

#include <string>

#include "linked_fixture.h"
#include "pf/cf.h"
#include "pf/coretext.h"
#include "support/host_options.h"

namespace {

// Checks how Core Foundation references become host objects and how a reference is read back from
// such an object. WrapCFByType picks the class from the value's type ID, the class-name factory
// takes it from the caller, and CFRefOfArgument goes the other way. Objects returned by the
// wrapping functions are adopted into host::Obj, whose end of scope or reset drops them, so retain
// counts and live object counts can then show that nothing is left over. The later fixtures repeat
// the wrapping under hosts where the classes are absent, cannot be created or carry a bad
// signature.
class WrapTest : public LinkedTest {};

// kCFNull, a value whose type ID is 1 and a null pointer all give nil, and the final count shows
// that no object was left behind on the way.
TEST_F(WrapTest, NullAndTypeOneGiveNil) {
  EXPECT_EQ(WrapCFByType(kCFNull), nullptr);
  CFTypeRef one = pf::CreateTestObject(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(WrapCFByType(one), nullptr);
  CFRelease(one);
  EXPECT_EQ(WrapCFByType(nullptr), nullptr);
  EXPECT_EQ(H().LiveObjects(), 0);
}

// If the count is 1 before wrapping, it is 2 while the wrapper lives and 1 again after the inner
// scope closes.
TEST_F(WrapTest, DataGetsABinaryWrapperWithOneMoreRetain) {
  const UInt8 bytes[] = {1, 2, 3};
  CFDataRef data = CFDataCreate(nullptr, bytes, 3);
  const CFIndex before = CFGetRetainCount(data);
  {
    // Adopt takes over the reference that the call returns, which is why the count below is 1.
    host::Obj wrapper = host::Obj::Adopt(WrapCFByType(data));
    ASSERT_TRUE(wrapper);
    EXPECT_EQ(wrapper.ClassName(), "CFBinaryDataVKT");
    EXPECT_EQ(wrapper.RefCount(), 1);
    EXPECT_EQ(H().CFRefOf(wrapper), data);
    EXPECT_EQ(CFGetRetainCount(data), before + 1);
    EXPECT_EQ(CFRefOfArgument(static_cast<REALobject>(wrapper.get())), data);
  }
  EXPECT_EQ(CFGetRetainCount(data), before);  // the sibling gives its retain back
  CFRelease(data);
}

// The type ID is held as a function because Core Foundation hands out its IDs through calls at run
// time. A null cls means that nil is expected.
struct Row {
  CFTypeID (*typeID)();
  const char* cls;
};

CFTypeID TypeOne() {
  return 1;
}
// An ID that no other row uses, to reach the general CFObjectVKT case.
CFTypeID Unlisted() {
  return 987654;
}

TEST_F(WrapTest, DispatchByType) {
  const Row rows[] = {
      {CFURLGetTypeID, "CFURLVKT"},
      {CFDictionaryGetTypeID, "CFDictionaryVKT"},
      {CFStringGetTypeID, "CFStringVKT"},
      {CFNumberGetTypeID, "CFNumberVKT"},
      {CFArrayGetTypeID, "CFArrayVKT"},
      {CFBooleanGetTypeID, "CFBooleanVKT"},
      {CFDataGetTypeID, "CFBinaryDataVKT"},
      {CFCharacterSetGetTypeID, "CFCharacterSetVKT"},
      {CFBundleGetTypeID, "CFBundleVKT"},
      {CFSetGetTypeID, "CFSetVKT"},
      {CFBagGetTypeID, "CFBagVKT"},
      {CFUUIDGetTypeID, "CFUUIDVKT"},
      {CFTimeZoneGetTypeID, "CFTimeZoneVKT"},
      {CFDateGetTypeID, "CFDateVKT"},
      {CFAttributedStringGetTypeID, "CFAttributedStringVKT"},
      {CFErrorGetTypeID, "CFErrorVKT"},
      {CTFontGetTypeID, "CTFontVKT"},
      {CTFontCollectionGetTypeID, "CTFontCollectionVKT"},
      {CTFrameGetTypeID, "CTFrameVKT"},
      {CTFramesetterGetTypeID, "CTFramesetterVKT"},
      {CTGlyphInfoGetTypeID, "CTGlyphInfoVKT"},
      {CTLineGetTypeID, "CTLineVKT"},
      {CTParagraphStyleGetTypeID, "CTParagraphStyleVKT"},
      {CTRunGetTypeID, "CTRunVKT"},
      {CTTypesetterGetTypeID, "CTTypesetterVKT"},
      {CTRunDelegateGetTypeID, "CTRunDelegateVKT"},
      {Unlisted, "CFObjectVKT"},
      {CFNullGetTypeID, nullptr},
      {TypeOne, nullptr},
  };
  for (const Row& row : rows) {
    // The null row uses the kCFNull singleton; the other rows get a test object made from nothing
    // but a type ID, so the ID alone has to decide the class.
    CFTypeRef value =
        row.typeID() == CFNullGetTypeID() ? kCFNull : pf::CreateTestObject(row.typeID());
    ASSERT_NE(value, nullptr) << row.typeID();
    // Makes sure the value reports the row's type before the choice of class is judged by it.
    ASSERT_EQ(CFGetTypeID(value), row.typeID());
    host::Obj wrapper = host::Obj::Adopt(WrapCFByType(value));
    if (row.cls) {
      ASSERT_TRUE(wrapper) << row.cls;
      EXPECT_EQ(wrapper.ClassName(), row.cls);
      EXPECT_EQ(H().CFRefOf(wrapper), value);
    } else {
      EXPECT_FALSE(wrapper);
    }
    // The wrapper goes first, while the test still holds its own reference to the value.
    wrapper.reset();
    // kCFNull was not created here, so the test has no reference of its own to release.
    if (value != kCFNull) CFRelease(value);
  }
}

TEST_F(WrapTest, FactoriesKeepTheirClassAndRefuseNull) {
  CFStringRef s = CFStringCreateWithCString(nullptr, "name", kCFStringEncodingUTF8);
  {
    host::Obj w = host::Obj::Adopt(NewCFObjectWithClassNameVKT(s, "CFStringVKT"));
    ASSERT_TRUE(w);
    EXPECT_EQ(w.ClassName(), "CFStringVKT");
    // A fixed-class factory does not look at the type.
    host::Obj d = host::Obj::Adopt(NewCFObjectWithClassNameVKT(s, "CFDictionaryVKT"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d.ClassName(), "CFDictionaryVKT");
  }
  CFRelease(s);
  EXPECT_EQ(NewCFObjectWithClassNameVKT(nullptr, "CFStringVKT"), nullptr);
  EXPECT_EQ(NewCFArrayVKT(nullptr), nullptr);
  EXPECT_EQ(NewCFBinaryVKT(nullptr), nullptr);
  EXPECT_EQ(NewCTRunDelegateVKT(nullptr), nullptr);
  // Covers both halves: the two wrappers ended with their scope, and the null calls left no object
  // behind.
  EXPECT_EQ(H().LiveObjects(), 0);
}

TEST_F(WrapTest, ArgumentReference) {
  EXPECT_EQ(CFRefOfArgument(nullptr), nullptr);
  CFStringRef s = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
  const CFIndex before = CFGetRetainCount(s);
  {
    host::Obj w = H().WrapCF("CFStringVKT", s);
    ASSERT_TRUE(w);
    // Taken after wrapping, so the comparison below isolates what CFRefOfArgument does to the
    // count.
    const CFIndex held = CFGetRetainCount(s);
    EXPECT_EQ(CFRefOfArgument(static_cast<REALobject>(w.get())), s);
    EXPECT_EQ(CFGetRetainCount(s), held);  // borrowed, not retained
    // A wrapper around null is still a real object; reading it gives null just as a null argument
    // does.
    host::Obj empty = H().WrapCF("CFStringVKT", nullptr);
    ASSERT_TRUE(empty);
    EXPECT_EQ(CFRefOfArgument(static_cast<REALobject>(empty.get())), nullptr);
  }
  EXPECT_EQ(CFGetRetainCount(s), before);
  CFRelease(s);
}

host::Options WithoutWrappers() {
  return hosts::NoSibling();
}
using NoSiblingTest = UnderHost<LinkedTest, WithoutWrappers>;

// Without the sibling's classes both ways of wrapping give nil, leave the string's retain count as
// it was and raise nothing in the host.
TEST_F(NoSiblingTest, NoWrapperClassGivesNil) {
  CFStringRef s = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
  const CFIndex before = CFGetRetainCount(s);
  EXPECT_EQ(NewCFObjectWithClassNameVKT(s, "CFStringVKT"), nullptr);
  EXPECT_EQ(WrapCFByType(s), nullptr);
  EXPECT_EQ(CFGetRetainCount(s), before);
  CFRelease(s);
  EXPECT_FALSE(H().TakePendingException());
}

host::Options NoCFStringClass() {
  return hosts::FailingNew({"CFStringVKT"});
}
using MissingClassTest = UnderHost<LinkedTest, NoCFStringClass>;

// When the named class cannot be created, the result is a CFObjectVKT that holds the same
// reference, not nil.
TEST_F(MissingClassTest, FallsBackToCFObject) {
  CFStringRef s = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
  {
    host::Obj w = host::Obj::Adopt(NewCFObjectWithClassNameVKT(s, "CFStringVKT"));
    ASSERT_TRUE(w);
    EXPECT_EQ(w.ClassName(), "CFObjectVKT");
    EXPECT_EQ(H().CFRefOf(w), s);
  }
  CFRelease(s);
}

host::Options UnsignedBinaryData() {
  return hosts::BadSignature({"CFBinaryDataVKT"});
}
using BadSignatureTest = UnderHost<LinkedTest, UnsignedBinaryData>;

// Data maps to CFBinaryDataVKT, the class given the bad signature here. Unlike a class that cannot
// be created, this gives nil with no fallback to CFObjectVKT, and neither a live object nor an
// extra retain may remain.
TEST_F(BadSignatureTest, ObjectIsGivenBackAndNilReturned) {
  const UInt8 bytes[] = {1};
  CFDataRef data = CFDataCreate(nullptr, bytes, 1);
  const CFIndex before = CFGetRetainCount(data);
  EXPECT_EQ(WrapCFByType(data), nullptr);
  EXPECT_EQ(CFGetRetainCount(data), before);
  EXPECT_EQ(H().LiveObjects(), 0);
  CFRelease(data);
}

}  // namespace
