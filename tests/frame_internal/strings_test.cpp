// Host strings and memory blocks made and read by the frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linked_fixture.h"
#include "pf/cf.h"
#include "support/host_options.h"

namespace {

// Same number as CoreFoundation's kCFStringEncodingUTF8, so host strings and CFString calls agree
// on it.
constexpr uint32_t kUTF8 = 0x08000100;

// Takes over the one reference the build function returns. The handle gives it back at the end of
// its scope, so the tests below need no unlock of their own.
host::Str Adopt(REALstring s) {
  return host::Str::Adopt(s);
}
// Lends the raw handle without adding a reference, so the result is good only while the host::Str
// lives. The reference count checks below rely on that.
REALstring R(const host::Str& s) {
  return static_cast<REALstring>(s.get());
}

class StringTest : public LinkedTest {};

struct BuildCase {
  std::string bytes;
  uint32_t encoding;
  uint32_t marked;  // encoding the host string carries
  std::string result;
};

TEST_F(StringTest, BuildMarksEncodings) {
  // Plain ASCII bytes come back marked 0x600 whether they went in as 0xFFFF, 0, 0x201 or 0x500; a
  // single byte of 0x80 or more keeps the encoding given. UTF-16 input is converted: E9 00 42 00
  // holds the units 00E9 and 0042 and comes out as C3 A9 42 in UTF-8. The explicit lengths keep
  // the zero bytes in the input.
  const BuildCase cases[] = {
      {"abc", 0xFFFF, 0x600, "abc"},
      {"\x41\xC3", 0xFFFF, 0xFFFF, "\x41\xC3"},
      {"abc", 0, 0x600, "abc"},
      {"\x8E", 0, 0, "\x8E"},
      {"abc", 0x201, 0x600, "abc"},
      {"\xE9", 0x201, 0x201, "\xE9"},
      {"abc", 0x500, 0x600, "abc"},
      {"\x80", 0x500, 0x500, "\x80"},
      {"abc", 0x600, 0x600, "abc"},
      {"\xC3\xA9", kUTF8, kUTF8, "\xC3\xA9"},
      {std::string("A\0", 2), 0x100, kUTF8, "A"},
      {std::string("\xE9\x00\x42\x00", 4), 0x100, kUTF8,
       "\xC3\xA9"
       "B"},
  };
  for (const auto& c : cases) {
    host::Str s = Adopt(
        REALBuildUnicodeString(c.bytes.data(), static_cast<int64_t>(c.bytes.size()), c.encoding));
    ASSERT_TRUE(s) << c.encoding;
    EXPECT_EQ(s.Encoding(), c.marked) << std::hex << c.encoding;
    EXPECT_EQ(s.Bytes(), c.result) << std::hex << c.encoding;
    // The caller holds the sole reference, on the direct path as well as after a conversion.
    EXPECT_EQ(s.RefCount(), 1);
  }
}

TEST_F(StringTest, BuildRefusesEmptyNullAndHugeCounts) {
  const char bytes[] = "abc";
  // Zero and negative counts and a null pointer give null. These calls stand outside the trace
  // below, so the two lines counted there come from the huge counts.
  EXPECT_EQ(REALBuildUnicodeString(bytes, 0, kUTF8), nullptr);
  EXPECT_EQ(REALBuildUnicodeString(bytes, -1, kUTF8), nullptr);
  EXPECT_EQ(REALBuildUnicodeString(nullptr, 3, kUTF8), nullptr);
  // Too big for the host's 32-bit count: refused before any byte is read.
  const auto lines = Traced([&] {
    EXPECT_EQ(REALBuildUnicodeString(bytes, int64_t{1} << 31, kUTF8), nullptr);
    // 1 << 40 cut down to 32 bits is 0, so the count has to be compared while it still has 64
    // bits.
    EXPECT_EQ(REALBuildUnicodeString(bytes, int64_t{1} << 40, 0xFFFF), nullptr);
  });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "VKT Debug: Count too big for REALBuildUnicodeString.");
  // A refused build shows as a null result and a log line; the host gets no exception from it.
  EXPECT_FALSE(H().TakePendingException());
}

// UnderHost takes this function as a template argument, so the setup is a function and not an
// object.
host::Options NoEncodedBuilder() {
  return hosts::Refusing({"REALBuildStringWithEncoding"});
}
using NoEncodedBuildTest = UnderHost<LinkedTest, NoEncodedBuilder>;

// The largest 32-bit count still goes to the host (which here has no builder); one more does not.
TEST_F(NoEncodedBuildTest, LargestCountIsPassedOnAndOneMoreIsNot) {
  // Four bytes stand behind a claimed count of 2147483647. The test works because nothing reads
  // them before the missing builder ends the call.
  const char bytes[] = "abc";
  EXPECT_TRUE(Traced([&] {
                EXPECT_EQ(REALBuildUnicodeString(bytes, (int64_t{1} << 31) - 1, kUTF8), nullptr);
              }).empty());
  // The lookup proves that the count passed the size check. After the refused call below the
  // number is still 1, so that call stopped earlier.
  EXPECT_EQ(H().LookupCount("REALBuildStringWithEncoding"), 1);
  EXPECT_EQ(
      Traced([&] { EXPECT_EQ(REALBuildUnicodeString(bytes, int64_t{1} << 31, kUTF8), nullptr); }),
      std::vector<std::string>{"VKT Debug: Count too big for REALBuildUnicodeString."});
  EXPECT_EQ(H().LookupCount("REALBuildStringWithEncoding"), 1);
}

TEST_F(StringTest, UnknownEncodingIsLoggedAndPassedOn) {
  host::Str s;
  // The log prints the encoding in decimal: 0x7777 is 30583.
  EXPECT_EQ(
      Traced([&] { s = Adopt(REALBuildUnicodeString("xyz", 3, 0x7777)); }),
      std::vector<std::string>{"VKT Debug: Unknown encoding in REALBuildUnicodeString 30583"});
  ASSERT_TRUE(s);
  // The unknown value is kept as it is, although "xyz" is plain ASCII and would be marked 0x600
  // under the known one-byte encodings.
  EXPECT_EQ(s.Encoding(), 0x7777u);
}

// At this version the frame builds with REALBuildString and sets the encoding in a separate step.
host::Options OldHost() {
  return hosts::Version(2011.5);
}
using OldHostStringTest = UnderHost<LinkedTest, OldHost>;

TEST_F(OldHostStringTest, BuildsWithTheOldEntryPointAndMarksTheEncoding) {
  host::Str a = Adopt(REALBuildUnicodeString("abc", 3, 0xFFFF));
  ASSERT_TRUE(a);
  EXPECT_EQ(a.Encoding(), 0x600u);
  // UTF-16 goes through an intermediate string here too and ends as UTF-8, the same result as on a
  // newer host.
  host::Str b = Adopt(REALBuildUnicodeString("A\0", 2, 0x100));
  ASSERT_TRUE(b);
  EXPECT_EQ(b.Bytes(), "A");
  EXPECT_EQ(b.Encoding(), kUTF8);
  // The version alone decides: the newer entry point is not even looked up.
  EXPECT_EQ(H().LookupCount("REALBuildStringWithEncoding"), 0);
  EXPECT_GE(H().LookupCount("REALBuildString"), 1);
}

// The version selects the old entry point, and refusing that one leaves the frame with no builder
// at all.
host::Options OldHostWithoutBuilder() {
  return hosts::Refusing({"REALBuildString"}, 2011.5);
}
using OldHostNoBuilderTest = UnderHost<LinkedTest, OldHostWithoutBuilder>;

TEST_F(OldHostNoBuilderTest, NoIntermediateUTF16StringIsLoggedAndGivesNull) {
  // Two calls fail but one line is expected: the UTF-16 path logs its missing intermediate string,
  // the UTF-8 path returns null silently.
  EXPECT_EQ(Traced([] {
              EXPECT_EQ(REALBuildUnicodeString("A\0", 2, 0x100), nullptr);
              EXPECT_EQ(REALBuildUnicodeString("abc", 3, kUTF8), nullptr);
            }),
            std::vector<std::string>{"VKT Debug: Out of memory in REALBuildUnicodeStringUTF16."});
  // With no string built, the later steps must not run; converting or marking would work on a null
  // handle.
  EXPECT_EQ(H().LookupCount("REALConvertString"), 0);
  EXPECT_EQ(H().LookupCount("REALSetStringEncoding"), 0);
  EXPECT_FALSE(H().TakePendingException());
}

TEST_F(StringTest, CFStringToHostString) {
  const std::string e = "\xC3\xA9";  // two bytes, one unit
  std::string e99, e100, a99, a100;
  // Lengths on both sides of 100 units, in one-byte and two-byte text. e99 is 99 units but 198
  // bytes, so a buffer sized by units would cut it short; e1000 needs 3000 bytes for 1000 units.
  for (int i = 0; i < 99; ++i) e99 += e, a99 += 'a';
  e100 = e99 + e;
  a100 = a99 + 'a';
  std::string e1000;
  for (int i = 0; i < 1000; ++i) e1000 += "\xE2\x82\xAC";  // three bytes per unit
  for (const std::string& text : {std::string("Port 1"), a99, a100, e99, e100, e1000}) {
    CFStringRef cf = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
    ASSERT_NE(cf, nullptr);
    host::Str s = Adopt(CFString2RBString(cf));
    // Released before the host string is examined, so the text must have been copied by then.
    CFRelease(cf);
    ASSERT_TRUE(s) << text.size();
    EXPECT_EQ(s.Bytes(), text);
    EXPECT_EQ(s.Encoding(), kUTF8) << text.size();  // UTF-8 is passed on as it is
  }
  CFStringRef empty = CFStringCreateWithCString(nullptr, "", kCFStringEncodingUTF8);
  // An empty CFString gives null, in line with the builder's answer to a count of zero.
  EXPECT_EQ(CFString2RBString(empty), nullptr);
  CFRelease(empty);
  EXPECT_EQ(CFString2RBString(nullptr), nullptr);
}

// Gives null and a failed conversion their own texts, so a failing comparison tells them apart.
// The reference stays with the caller, and text that does not fit the 256 bytes counts as a
// failure.
std::string CFText(CFStringRef cf) {
  if (!cf) return "<null>";
  char buffer[256] = {};
  if (!CFStringGetCString(cf, buffer, sizeof buffer, kCFStringEncodingUTF8)) return "<fail>";
  return buffer;
}

TEST_F(StringTest, HostStringToCFString) {
  EXPECT_EQ(RBString2CFString(nullptr), nullptr);

  host::Str utf8 = H().MakeString("\xC3\xA9t\xC3\xA9", kUTF8);
  CFStringRef a = RBString2CFString(R(utf8));
  EXPECT_EQ(CFText(a), "\xC3\xA9t\xC3\xA9");
  // The CFString belongs to the caller. The test for null is needed because CFRelease does not
  // accept null.
  if (a) CFRelease(a);
  // One lookup shows that the host's own conversion was used for the UTF-8 string. The number must
  // not grow for the raw string below.
  EXPECT_EQ(H().LookupCount("REALGetStringCFString"), 1);

  // Raw bytes are taken as Mac Roman and never handed to the host's own conversion.
  host::Str raw = H().MakeString(
      "\x8E"
      "a",
      0xFFFF);
  CFStringRef b = RBString2CFString(R(raw));
  EXPECT_EQ(CFText(b),
            "\xC3\xA9"
            "a");
  if (b) CFRelease(b);
  EXPECT_EQ(H().LookupCount("REALGetStringCFString"), 1);
  // Converting leaves both host strings with the reference the test holds.
  EXPECT_EQ(utf8.RefCount(), 1);
  EXPECT_EQ(raw.RefCount(), 1);
}

host::Options NoHostCFString() {
  return hosts::Refusing({"REALGetStringCFString"});
}
using NoHostCFStringTest = UnderHost<LinkedTest, NoHostCFString>;

TEST_F(NoHostCFStringTest, FallsBackToTheBytesAndEncoding) {
  struct Case {
    std::string bytes;
    uint32_t encoding;
    std::string text;
  };
  // Byte E9 in encoding 0x201 and byte 8E in encoding 0 are the same letter, so both must read as
  // C3 A9 in UTF-8. The fallback therefore has to honour the encoding and not just copy bytes.
  const Case cases[] = {
      {"abc", kUTF8, "abc"},   {"\xC3\xA9", kUTF8, "\xC3\xA9"},         {"\xE9", 0x201, "\xC3\xA9"},
      {"\x8E", 0, "\xC3\xA9"}, {std::string("A\0B\0", 4), 0x100, "AB"}, {"x", 0x600, "x"},
  };
  const std::vector<std::string> lines = Traced([&] {
    for (const auto& c : cases) {
      host::Str s = H().MakeString(c.bytes, c.encoding);
      CFStringRef cf = RBString2CFString(R(s));
      EXPECT_EQ(CFText(cf), c.text) << std::hex << c.encoding;
      if (cf) CFRelease(cf);
    }
  });
  // Of the encodings above only ASCII is outside the expected set.
  EXPECT_EQ(lines, std::vector<std::string>{"VKT Debug: other encoding 1536"});
}

TEST_F(StringTest, RbDataHoldsTheStringForItsScope) {
  host::Str s = H().MakeString("hello", kUTF8);
  {
    rbData d(R(s));
    // One reference is the test's, the second belongs to rbData and goes when its scope ends. The
    // pointer in bytes is meant for use within that scope.
    EXPECT_EQ(s.RefCount(), 2);
    ASSERT_NE(d.bytes, nullptr);
    EXPECT_EQ(d.length, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.bytes), 5), "hello");
  }
  EXPECT_EQ(s.RefCount(), 1);
  rbData none(nullptr);
  EXPECT_EQ(none.bytes, nullptr);
  EXPECT_EQ(none.length, 0);
  EXPECT_EQ(H().LookupCount("REALLoadGlobalMethod"), 1);  // LenB kept once found
}

host::Options NoStringBytes() {
  return hosts::Refusing({"StringGetCString"});
}
using NoStringBytesTest = UnderHost<LinkedTest, NoStringBytes>;

// LenB is still available and would report 5. The length is forced to zero so that a caller
// looping over it does not read through the null pointer.
TEST_F(NoStringBytesTest, NoBytesMeansLengthZero) {
  host::Str s = H().MakeString("hello", kUTF8);
  EXPECT_EQ(Traced([&] {
              rbData d(R(s));
              EXPECT_EQ(d.bytes, nullptr);
              EXPECT_EQ(d.length, 0);
            }),
            std::vector<std::string>{"VKT Debug: data is NULL, so size fixed to zero."});
}

host::Options NoLenB() {
  return hosts::Refusing({"REALLoadGlobalMethod"});
}
using NoLenBTest = UnderHost<LinkedTest, NoLenB>;

// A failed LenB lookup is not remembered. Two rbData objects cause two lookups, the third finds
// the method, and the fourth uses the kept one, so the count ends at 3. The memory block
// constructor behaves differently, see ConstructorIsLookedUpOnceOnly.
TEST_F(NoLenBTest, LenBIsAskedAgainUntilFound) {
  host::Str s = H().MakeString("hello", kUTF8);
  {
    rbData d(R(s));
    EXPECT_EQ(d.length, 0);
  }
  {
    rbData d(R(s));
    EXPECT_EQ(d.length, 0);
  }
  EXPECT_EQ(H().LookupCount("REALLoadGlobalMethod"), 2);
  H().Answer("REALLoadGlobalMethod");
  {
    rbData d(R(s));
    EXPECT_EQ(d.length, 5);
  }
  {
    rbData d(R(s));
    EXPECT_EQ(d.length, 5);
  }
  EXPECT_EQ(H().LookupCount("REALLoadGlobalMethod"), 3);
}

TEST_F(StringTest, ScopeGuardsGiveBack) {
  host::Obj keep = H().New("MemoryBlock");
  ASSERT_TRUE(keep);
  host::Str str = H().MakeString("s");
  REALobject o = static_cast<REALobject>(keep.get());
  REALstring t = R(str);
  // Takes the extra references that the guard is to give back; without them it would release those
  // held by keep and str.
  REALLockObject(o);
  REALLockString(t);
  { rbFreeLater guard(&o, &t); }
  // The guard gets the addresses of the variables and clears them, so a released handle is not
  // left behind in them.
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(keep.RefCount(), 1);
  EXPECT_EQ(str.RefCount(), 1);
  { rbFreeLater nothing(nullptr, nullptr); }
  // Here the address is valid but the variable holds nil, a different case from the null addresses
  // above.
  REALobject nilObject = nullptr;
  { rbFreeLater nilGuard(&nilObject, nullptr); }

  const long before = pf::LiveCFObjects();
  { fmCFReleaseLater release(CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8)); }
  EXPECT_EQ(pf::LiveCFObjects(), before);
  { fmCFReleaseLater none(nullptr); }
}

class MemoryBlockTest : public LinkedTest {};

TEST_F(MemoryBlockTest, CopiesTheBytes) {
  // The zero in the middle shows that the copy goes by the count and does not stop as a C string
  // would.
  const uint8_t bytes[] = {1, 2, 3, 0, 255};
  host::Obj block = host::Obj::Adopt(REALBuildMemoryblock(bytes, sizeof bytes));
  ASSERT_TRUE(block);
  EXPECT_EQ(H().MemoryBlockBytes(block), std::vector<uint8_t>(bytes, bytes + sizeof bytes));
  EXPECT_EQ(block.RefCount(), 1);
  EXPECT_FALSE(H().TakePendingException());
}

TEST_F(MemoryBlockTest, ConstructorIsLookedUpAtTheFirstBlockOnly) {
  const uint8_t bytes[] = {4, 5, 6};
  for (int i = 0; i < 3; ++i) {
    // The blocks are 3, 2 and 1 bytes long, so the kept constructor is shown to work with a new
    // size each time.
    host::Obj block = host::Obj::Adopt(REALBuildMemoryblock(bytes, 3 - i));
    ASSERT_TRUE(block);
    EXPECT_EQ(H().MemoryBlockBytes(block), std::vector<uint8_t>(bytes, bytes + 3 - i));
  }
  EXPECT_EQ(H().LookupCount("REALLoadObjectMethod"), 1);
  EXPECT_EQ(H().LookupCount("PluginCallFunctionWithExceptionHandler"), 1);
}

TEST_F(MemoryBlockTest, EmptyInputGivesNilWithoutException) {
  const uint8_t bytes[] = {1};
  EXPECT_EQ(REALBuildMemoryblock(bytes, 0), nullptr);
  EXPECT_EQ(REALBuildMemoryblock(bytes, -5), nullptr);
  EXPECT_EQ(REALBuildMemoryblock(nullptr, 1), nullptr);
  EXPECT_FALSE(H().TakePendingException());
}

// One byte missing is the smallest shortfall, so the check must compare the exact size.
host::Options ShortBlocks() {
  return hosts::ShortBlocks(1);
}
using ShortBlockTest = UnderHost<LinkedTest, ShortBlocks>;

TEST_F(ShortBlockTest, ShortBlockIsGivenBackAndRaises) {
  std::vector<uint8_t> bytes(300, 7);
  EXPECT_EQ(Traced([&] { EXPECT_EQ(REALBuildMemoryblock(bytes.data(), 300), nullptr); }),
            std::vector<std::string>{"VKT Debug: Error: Failed to allocate memoryblock 300"});
  const host::Exception e = Pending();
  EXPECT_EQ(e.className, "OutOfMemoryException");
  EXPECT_EQ(e.message, "Failed to allocate a memoryblock with 300 bytes in size.");
  EXPECT_EQ(e.errorNumber, 0);
}

host::Options NoExceptionHandler() {
  return hosts::Refusing({"PluginCallFunctionWithExceptionHandler"});
}
using NoExceptionHandlerTest = UnderHost<LinkedTest, NoExceptionHandler>;

// Without the host's exception handler wrapper the constructor is called straight away, and the
// block is just as good.
TEST_F(NoExceptionHandlerTest, MakesTheBlockDirectly) {
  const uint8_t bytes[] = {9, 8};
  host::Obj block = host::Obj::Adopt(REALBuildMemoryblock(bytes, 2));
  ASSERT_TRUE(block);
  EXPECT_EQ(H().MemoryBlockBytes(block), (std::vector<uint8_t>{9, 8}));
}

host::Options NoConstructor() {
  return hosts::Refusing({"REALLoadObjectMethod"});
}
using NoConstructorTest = UnderHost<LinkedTest, NoConstructor>;

TEST_F(NoConstructorTest, ConstructorIsLookedUpOnceOnly) {
  const uint8_t bytes[] = {1, 2};
  EXPECT_EQ(REALBuildMemoryblock(bytes, 2), nullptr);
  EXPECT_EQ(Pending().className, "OutOfMemoryException");
  // The host would now supply the constructor, yet the second build still fails and the count
  // stays at 1. Unlike LenB, a missing constructor is not asked for again.
  H().Answer("REALLoadObjectMethod");
  // The first answer (none) is kept for the process.
  EXPECT_EQ(REALBuildMemoryblock(bytes, 2), nullptr);
  EXPECT_EQ(Pending().message, "Failed to allocate a memoryblock with 2 bytes in size.");
  EXPECT_EQ(H().LookupCount("REALLoadObjectMethod"), 1);
}

// Every way the host can fail to supply a block of the full size ends the same way: the block
// (if any) is given back and "OutOfMemoryException" names the requested size.
struct BlockFault {
  // Becomes part of the test's name, so it must consist of letters, digits and underscores.
  const char* name;
  host::Options options;
};

host::Options HostOf(const BlockFault& f) {
  return f.options;
}
using BlockFaultTest = UnderHostParam<LinkedTest, BlockFault>;

TEST_P(BlockFaultTest, RaisesOutOfMemoryWithTheSize) {
  const std::vector<uint8_t> bytes(40, 1);
  EXPECT_EQ(REALBuildMemoryblock(bytes.data(), 40), nullptr);
  const host::Exception e = Pending();
  EXPECT_EQ(e.className, "OutOfMemoryException");
  EXPECT_EQ(e.message, "Failed to allocate a memoryblock with 40 bytes in size.");
  // Once the exception has been taken, nothing may be left alive. In the cases where a block was
  // made, this proves that it was released.
  EXPECT_EQ(H().LiveObjects(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BlockFaultTest,
    ::testing::Values(BlockFault{"NoGetSize", hosts::Refusing({"memoryBlockGetSize"})},
                      BlockFault{"NoGetPtr", hosts::Refusing({"memoryBlockGetPtr"})},
                      BlockFault{"NoObjectMethod", hosts::Refusing({"REALLoadObjectMethod"})},
                      BlockFault{"NoMemoryBlockClass", hosts::FailingNew({"MemoryBlock"})},
                      BlockFault{"ShortByHalf", hosts::ShortBlocks(20)}),
    [](const ::testing::TestParamInfo<BlockFault>& info) { return info.param.name; });

}  // namespace
