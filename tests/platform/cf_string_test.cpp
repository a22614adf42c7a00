// Strings of the CoreFoundation stand-in: encodings, byte order marks, buffer limits, constants.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pf/cf.h"
#include "pf/control.h"

namespace {

using Bytes = std::vector<UInt8>;

// Owns one reference for the test.
struct Ref {
  // Takes over a reference the caller already owns, with no extra retain. Null is allowed, so the
  // result of a failed create call can be wrapped first and checked afterwards.
  explicit Ref(CFTypeRef r = nullptr) : ref(r) {}
  ~Ref() {
    if (ref) CFRelease(ref);
  }
  // Two copies would hold the same pointer and both release the single reference, so copying is
  // ruled out.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  // The cast is unchecked: use it only when ref holds a string.
  CFStringRef str() const { return static_cast<CFStringRef>(ref); }
  CFTypeRef ref;
};

// Passes the length explicitly, so a zero byte inside s does not end the text. The caller owns the
// result and has to release it, normally by wrapping it in a Ref.
CFStringRef FromUTF8(const std::string& s) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                 static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

std::string ToUTF8(CFStringRef s) {
  // One UTF-16 unit takes at most 3 bytes in UTF-8 and a surrogate pair takes 4 for its two units,
  // so 4 per unit is enough. The extra byte is for the terminator and keeps the buffer non-empty
  // for an empty string.
  std::vector<char> buffer(static_cast<size_t>(CFStringGetLength(s)) * 4 + 1);
  EXPECT_TRUE(CFStringGetCString(s, buffer.data(), static_cast<CFIndex>(buffer.size()),
                                 kCFStringEncodingUTF8));
  // The result is read as a C string, so a text with U+0000 inside would be cut there.
  return buffer.data();
}

// Converts the whole string in two passes: the first has no buffer and only measures, the second
// fills a buffer of exactly that size. Both passes must agree on the units converted and the bytes
// needed. Conversion may stop early at a character the encoding lacks, which a caller sees through
// converted.
Bytes GetAllBytes(CFStringRef s, CFStringEncoding enc, bool external = false, UInt8 loss = 0,
                  CFIndex* converted = nullptr) {
  CFRange all = CFRangeMake(0, CFStringGetLength(s));
  CFIndex needed = 0;
  CFIndex n = CFStringGetBytes(s, all, enc, loss, external, nullptr, 0, &needed);
  Bytes out(static_cast<size_t>(needed));
  // Starts at a value no conversion can report, so a call that never sets it fails even when
  // needed is 0.
  CFIndex used = -1;
  // The return value counts UTF-16 units read from the string, while used counts bytes written.
  EXPECT_EQ(n, CFStringGetBytes(s, all, enc, loss, external, out.data(), needed, &used));
  EXPECT_EQ(used, needed);
  if (converted) *converted = n;
  return out;
}

struct EncodingCase {
  // Becomes part of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  CFStringEncoding encoding;
  std::string text;  // UTF-8
  Bytes bytes;       // the text in the encoding
  // Length as CFStringGetLength counts it: a character beyond U+FFFF counts as 2, so the euro sign
  // plus an emoji gives 3.
  CFIndex utf16Length;
};

class EncodingRoundTrip : public ::testing::TestWithParam<EncodingCase> {};

// Decoding and encoding are each checked against fixed bytes, not only against each other, so two
// errors that cancel out in a round trip still show.
TEST_P(EncodingRoundTrip, DecodesAndEncodesBothWays) {
  const EncodingCase& c = GetParam();
  Ref decoded(CFStringCreateWithBytes(nullptr, c.bytes.data(), static_cast<CFIndex>(c.bytes.size()),
                                      c.encoding, false));
  ASSERT_NE(decoded.ref, nullptr);
  EXPECT_EQ(CFStringGetLength(decoded.str()), c.utf16Length);
  EXPECT_EQ(ToUTF8(decoded.str()), c.text);

  Ref original(FromUTF8(c.text));
  ASSERT_NE(original.ref, nullptr);
  CFIndex converted = 0;
  // A loss byte of 0 forbids substitution, so the unit count matches the full length only if every
  // character exists in the encoding.
  EXPECT_EQ(GetAllBytes(original.str(), c.encoding, false, 0, &converted), c.bytes);
  EXPECT_EQ(converted, c.utf16Length);
  // Equality and hash must depend on the text alone, not on the encoding it was created from.
  EXPECT_TRUE(CFEqual(original.ref, decoded.ref));
  EXPECT_EQ(CFHash(original.ref), CFHash(decoded.ref));
}

// The emoji U+1F600 shows how a pair is formed: less 0x10000 it is 0xF600, whose upper ten bits
// 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00. UTF16BE stores that as D8 3D DE 00. The
// host order rows expect a little-endian host.
INSTANTIATE_TEST_SUITE_P(
    AllEncodings, EncodingRoundTrip,
    ::testing::Values(
        EncodingCase{"MacRoman",
                     kCFStringEncodingMacRoman,
                     "caf\xC3\xA9 \xE2\x80\xA0",
                     {'c', 'a', 'f', 0x8E, ' ', 0xA0},
                     6},
        EncodingCase{"WindowsLatin1",
                     kCFStringEncodingWindowsLatin1,
                     "\xE2\x82\xAC caf\xC3\xA9",
                     {0x80, ' ', 'c', 'a', 'f', 0xE9},
                     6},
        EncodingCase{
            "ISOLatin1", kCFStringEncodingISOLatin1, "\xC3\xBF\xC2\xA0x", {0xFF, 0xA0, 'x'}, 3},
        EncodingCase{"ASCII", kCFStringEncodingASCII, "MIDI 1", {'M', 'I', 'D', 'I', ' ', '1'}, 6},
        EncodingCase{"UnicodeHostOrder",
                     kCFStringEncodingUnicode,
                     "\xC3\xA9\xF0\x9F\x98\x80",
                     {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE},
                     3},
        EncodingCase{"UTF8",
                     kCFStringEncodingUTF8,
                     "\xE2\x82\xAC\xF0\x9F\x98\x80",
                     {0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80},
                     3},
        EncodingCase{"UTF32HostOrder",
                     kCFStringEncodingUTF32,
                     "a\xF0\x9F\x98\x80",
                     {'a', 0, 0, 0, 0x00, 0xF6, 0x01, 0x00},
                     3},
        EncodingCase{"UTF16BE",
                     kCFStringEncodingUTF16BE,
                     "\xC3\xA9\xF0\x9F\x98\x80",
                     {0x00, 0xE9, 0xD8, 0x3D, 0xDE, 0x00},
                     3},
        EncodingCase{"UTF16LE",
                     kCFStringEncodingUTF16LE,
                     "\xC3\xA9\xF0\x9F\x98\x80",
                     {0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE},
                     3},
        EncodingCase{"Empty", kCFStringEncodingUTF8, "", {}, 0}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return info.param.name; });

// A decoding error anywhere rejects the whole input: 'a' followed by 0x80 in ASCII yields null,
// not the string "a". In the UTF-32 row the four bytes read as 0x110000, one past the last code
// point.
TEST(CFString, InvalidInputGivesNull) {
  struct Case {
    CFStringEncoding encoding;
    Bytes bytes;
  } cases[] = {
      {kCFStringEncodingUTF8, {0xC3}},              // truncated sequence
      {kCFStringEncodingUTF8, {0xFF, 'a'}},         // never valid
      {kCFStringEncodingASCII, {'a', 0x80}},        // outside ASCII
      {kCFStringEncodingUTF16BE, {0x00, 'a', 0}},   // odd length
      {kCFStringEncodingUTF32LE, {0, 0, 0x11, 0}},  // beyond U+10FFFF
      {0x7777, {'a'}},                              // unknown encoding
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CFStringCreateWithBytes(nullptr, c.bytes.data(), static_cast<CFIndex>(c.bytes.size()),
                                      c.encoding, false),
              nullptr)
        << std::hex << c.encoding;
  }
}

TEST(CFString, ByteOrderMarkOfExternalRepresentation) {
  struct Case {
    CFStringEncoding encoding;
    Bytes bytes;
    bool external;
    // Compared as raw UTF-16 units, so a mark that was wrongly kept appears as 0xFEFF at the
    // front.
    std::vector<UniChar> expected;
  } cases[] = {
      // Generic UTF-16/32: the mark chooses the order and is dropped.
      {kCFStringEncodingUnicode, {0xFE, 0xFF, 0x00, 'A', 0x20, 0xAC}, true, {'A', 0x20AC}},
      {kCFStringEncodingUnicode, {0xFF, 0xFE, 'A', 0x00}, true, {'A'}},
      {kCFStringEncodingUnicode, {'A', 0x00}, true, {'A'}},  // no mark: host order
      {kCFStringEncodingUTF32, {0, 0, 0xFE, 0xFF, 0, 0, 0, 'B'}, true, {'B'}},
      {kCFStringEncodingUTF32, {0xFF, 0xFE, 0, 0, 'B', 0, 0, 0}, true, {'B'}},
      {kCFStringEncodingUTF8, {0xEF, 0xBB, 0xBF, 'C'}, true, {'C'}},
      // Not external: the bytes are all text.
      {kCFStringEncodingUnicode, {0xFF, 0xFE, 'A', 0x00}, false, {0xFEFF, 'A'}},
      // Explicit byte orders never look for a mark.
      {kCFStringEncodingUTF16BE, {0xFE, 0xFF, 0x00, 'A'}, true, {0xFEFF, 'A'}},
  };
  for (const Case& c : cases) {
    Ref s(CFStringCreateWithBytes(nullptr, c.bytes.data(), static_cast<CFIndex>(c.bytes.size()),
                                  c.encoding, c.external));
    // Has to stop the test here, because the lines below read through the string.
    ASSERT_NE(s.ref, nullptr);
    std::vector<UniChar> got(static_cast<size_t>(CFStringGetLength(s.str())));
    CFStringGetCharacters(s.str(), CFRangeMake(0, static_cast<CFIndex>(got.size())), got.data());
    EXPECT_EQ(got, c.expected) << std::hex << c.encoding;
  }

  // The writing direction: the generic encodings put a mark before the text in host order, here FF
  // FE, while an encoding that names its byte order writes none.
  Ref a(FromUTF8("A"));
  EXPECT_EQ(GetAllBytes(a.str(), kCFStringEncodingUnicode, true), (Bytes{0xFF, 0xFE, 'A', 0}));
  EXPECT_EQ(GetAllBytes(a.str(), kCFStringEncodingUTF32, true),
            (Bytes{0xFF, 0xFE, 0, 0, 'A', 0, 0, 0}));
  EXPECT_EQ(GetAllBytes(a.str(), kCFStringEncodingUTF16BE, true), (Bytes{0, 'A'}));
}

TEST(CFString, GetCStringFailsWhenTooSmallOrUnrepresentable) {
  Ref s(FromUTF8("ab\xC3\xA9"));  // "abé": 4 bytes in UTF-8, 3 in Latin 1
  char buffer[8];
  // The size includes the terminator: the 4 text bytes would fit, but not the fifth byte after
  // them.
  EXPECT_FALSE(CFStringGetCString(s.str(), buffer, 4, kCFStringEncodingUTF8));
  EXPECT_STREQ(buffer, "");  // no partial text left behind
  EXPECT_TRUE(CFStringGetCString(s.str(), buffer, 5, kCFStringEncodingUTF8));
  EXPECT_STREQ(buffer, "ab\xC3\xA9");
  EXPECT_TRUE(CFStringGetCString(s.str(), buffer, 4, kCFStringEncodingISOLatin1));
  EXPECT_STREQ(buffer, "ab\xE9");
  // There is room enough here; the call fails because ASCII has no é.
  EXPECT_FALSE(CFStringGetCString(s.str(), buffer, 8, kCFStringEncodingASCII));
  // With size 0 not even the terminator can be written.
  EXPECT_FALSE(CFStringGetCString(s.str(), buffer, 0, kCFStringEncodingUTF8));

  Ref emoji(FromUTF8("\xF0\x9F\x98\x80"));
  EXPECT_FALSE(CFStringGetCString(emoji.str(), buffer, 8, kCFStringEncodingMacRoman));
  // A high surrogate without its partner is no character and has no UTF-8 form, so the conversion
  // fails whatever the buffer size.
  UniChar lone = 0xD800;
  Ref broken(CFStringCreateWithCharacters(nullptr, &lone, 1));
  EXPECT_FALSE(CFStringGetCString(broken.str(), buffer, 8, kCFStringEncodingUTF8));
}

TEST(CFString, GetBytesStopsAtCharacterBoundariesAndSubstitutes) {
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // b would become part of \xAC.
  Ref s(
      FromUTF8("a\xE2\x82\xAC"
               "b"));  // a € b
  UInt8 buffer[8] = {0};
  CFIndex used = 0;
  // Room for "a" and two of the euro's three bytes: only "a" is converted.
  EXPECT_EQ(CFStringGetBytes(s.str(), CFRangeMake(0, 3), kCFStringEncodingUTF8, 0, false, buffer, 3,
                             &used),
            1);
  // Bytes of a character that does not fit are not counted, so a caller can resume at the unit
  // after the returned count.
  EXPECT_EQ(used, 1);
  // Latin 1 has no euro: conversion stops there, or a loss byte stands in.
  EXPECT_EQ(CFStringGetBytes(s.str(), CFRangeMake(0, 3), kCFStringEncodingISOLatin1, 0, false,
                             buffer, 8, &used),
            1);
  CFIndex converted = 0;
  // The loss byte replaces the euro and the euro counts as converted, so all 3 units are consumed.
  EXPECT_EQ(GetAllBytes(s.str(), kCFStringEncodingISOLatin1, false, '?', &converted),
            (Bytes{'a', '?', 'b'}));
  EXPECT_EQ(converted, 3);
  // A sub-range.
  EXPECT_EQ(CFStringGetBytes(s.str(), CFRangeMake(1, 2), kCFStringEncodingWindowsLatin1, 0, false,
                             buffer, 8, &used),
            2);
  // Units 1 and 2 are the euro and b; Windows Latin 1 has the euro at 0x80.
  EXPECT_EQ(Bytes(buffer, buffer + used), (Bytes{0x80, 'b'}));
}

// The direct pointer is only a shortcut that may be refused, even for plain ASCII text, so callers
// need CFStringGetCString as a fallback. Text with an accent must yield null in each encoding
// tried, since its stored bytes could not serve all of them.
TEST(CFString, CStringPtrIsNullOrTheText) {
  Ref ascii(FromUTF8("name"));
  Ref accented(FromUTF8("n\xC3\xA4me"));
  for (CFStringEncoding enc : {kCFStringEncodingUTF8, kCFStringEncodingMacRoman,
                               kCFStringEncodingASCII, kCFStringEncodingUnicode}) {
    const char* p = CFStringGetCStringPtr(ascii.str(), enc);
    if (p) {
      EXPECT_STREQ(p, "name");
    }
    EXPECT_EQ(CFStringGetCStringPtr(accented.str(), enc), nullptr);
  }
  // The loop would accept a pointer to "name" here too, but one-byte text is never valid as
  // UTF-16, so null is required.
  EXPECT_EQ(CFStringGetCStringPtr(ascii.str(), kCFStringEncodingUnicode), nullptr);
}

TEST(CFString, ConstantsAreInternedAndImmortal) {
  // Taken before the constants are used, so the later comparison also shows that they are not
  // counted as live objects.
  long live = pf::LiveCFObjects();
  CFStringRef a = CFSTR("interned constant");
  CFStringRef b = CFSTR("interned constant");  // another use site
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, pf::ImmortalString("interned constant"));
  CFIndex count = CFGetRetainCount(a);
  // Two releases against one retain would lower an ordinary object's count by one; a constant's
  // count must not move.
  CFRelease(a);
  CFRelease(a);
  CFRetain(a);
  EXPECT_EQ(CFGetRetainCount(a), count);
  EXPECT_EQ(pf::LiveCFObjects(), live);
  EXPECT_EQ(ToUTF8(a), "interned constant");

  Ref made(FromUTF8("interned constant"));
  // A string built at run time is not merged with the constant of the same text, so pointer
  // comparison does not replace CFEqual.
  EXPECT_NE(made.ref, a);
  EXPECT_TRUE(CFEqual(made.ref, a));
  EXPECT_EQ(CFHash(made.ref), CFHash(a));
  EXPECT_EQ(CFStringCompare(made.str(), a, 0), kCFCompareEqualTo);
  EXPECT_EQ(CFStringCompare(CFSTR("Abc"), CFSTR("abd"), 0), kCFCompareLessThan);
  EXPECT_EQ(CFStringCompare(CFSTR("ABC"), CFSTR("abc"), kCFCompareCaseInsensitive),
            kCFCompareEqualTo);
  // When one text is a prefix of the other, the longer one sorts later.
  EXPECT_EQ(CFStringCompare(CFSTR("ab"), CFSTR("a"), 0), kCFCompareGreaterThan);
}

TEST(CFString, MutableStringsAndCopies) {
  long live = pf::LiveCFObjects();
  {
    // A maximum length of 0 means no limit. The inner braces end the lifetime of both Refs before
    // the live count is compared.
    CFMutableStringRef m = CFStringCreateMutable(nullptr, 0);
    CFStringAppend(m, CFSTR("port "));
    CFStringAppendCString(m, "\xE9", kCFStringEncodingISOLatin1);
    // Source and destination are the same object, so the append must fix the source length before
    // it grows the string.
    CFStringAppend(m, m);  // appending itself
    Ref owner(m);
    EXPECT_EQ(ToUTF8(m), "port \xC3\xA9port \xC3\xA9");
    EXPECT_EQ(CFStringGetCStringPtr(m, kCFStringEncodingUTF8), nullptr);
    Ref copy(CFStringCreateCopy(nullptr, m));
    // A copy of a mutable string must be a separate object, or the "!" appended below would show
    // up in it.
    EXPECT_NE(copy.ref, static_cast<CFTypeRef>(m));
    CFStringAppend(m, CFSTR("!"));
    EXPECT_EQ(ToUTF8(copy.str()), "port \xC3\xA9port \xC3\xA9");
  }
  EXPECT_EQ(pf::LiveCFObjects(), live);
}

TEST(CFString, MaximumSizeCoversEveryText) {
  // U+FFFF is the worst case for UTF-8 at 3 bytes for one unit; the pair needs just 4 bytes for
  // two.
  Ref s(FromUTF8("\xEF\xBF\xBF\xF0\x9F\x98\x80"));  // U+FFFF and a pair: 3 units, 7 UTF-8 bytes
  CFIndex len = CFStringGetLength(s.str());
  for (CFStringEncoding enc : {kCFStringEncodingUTF8, kCFStringEncodingUnicode,
                               kCFStringEncodingUTF32, kCFStringEncodingUTF16BE}) {
    // The maximum is an upper bound, so it may exceed the real size but never fall below it.
    EXPECT_GE(CFStringGetMaximumSizeForEncoding(len, enc),
              static_cast<CFIndex>(GetAllBytes(s.str(), enc).size()));
  }
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(5, kCFStringEncodingMacRoman), 5);
  // An unknown encoding gives kCFNotFound, which is negative, so check it before using the result
  // as a buffer size.
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(1, 0x7777), kCFNotFound);
}

}  // namespace
