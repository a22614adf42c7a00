// Objects of the CoreFoundation stand-in: reference counts, collection ownership, equality,
// numbers and type identifiers.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "pf/cf.h"
#include "pf/control.h"
#include "pf/coretext.h"

namespace {

CFStringRef Str(const char* s) {
  return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8);
}

// The type code has to match the variable, since CFNumberCreate reads as many bytes from the
// address as the code says. The value is copied, so the address of a parameter is enough.
CFNumberRef Int(SInt32 v) {
  return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
}

// Every test must give back what it made.
class CFObjects : public ::testing::Test {
 protected:
  // The starting count is kept and compared later, so objects that were alive before the test do
  // not count against it.
  void SetUp() override { baseline_ = pf::LiveCFObjects(); }
  void TearDown() override { EXPECT_EQ(pf::LiveCFObjects(), baseline_); }
  long baseline_ = 0;
};

TEST_F(CFObjects, RetainReleaseAndLiveCount) {
  CFStringRef s = Str("x");
  EXPECT_EQ(pf::LiveCFObjects(), baseline_ + 1);
  EXPECT_EQ(CFGetRetainCount(s), 1);
  // CFRetain returns its argument, which allows a retain inside an expression, as the table in
  // EqualityAndHash uses it.
  EXPECT_EQ(CFRetain(s), static_cast<CFTypeRef>(s));
  EXPECT_EQ(CFGetRetainCount(s), 2);
  CFRelease(s);
  EXPECT_EQ(CFGetRetainCount(s), 1);
  CFRelease(s);
  EXPECT_EQ(pf::LiveCFObjects(), baseline_);

  // Immortal constants are never counted and never freed.
  for (CFTypeRef c : {static_cast<CFTypeRef>(kCFBooleanTrue), static_cast<CFTypeRef>(kCFNull),
                      static_cast<CFTypeRef>(CFSTR("c"))}) {
    CFIndex n = CFGetRetainCount(c);
    // These two releases have no matching retain. An ordinary object would be freed by them, but a
    // constant has to keep its count.
    CFRelease(c);
    CFRelease(c);
    EXPECT_EQ(CFGetRetainCount(c), n);
  }
}

TEST_F(CFObjects, RetainReleaseIsThreadSafe) {
  CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("abc"), 3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([d] {
      // Each thread retains before it releases, so the count never falls below the creator's 1 and
      // the object cannot vanish during the run. Four threads do 80000 pairs in total; a lost
      // update would leave a count other than 1.
      for (int i = 0; i < 20000; ++i) {
        CFRetain(d);
        CFRelease(d);
      }
    });
  }
  // The count is meaningful only once no thread is changing it any more.
  for (auto& t : threads) t.join();
  EXPECT_EQ(CFGetRetainCount(d), 1);
  CFRelease(d);
}

TEST_F(CFObjects, ArrayOwnsItsValues) {
  CFStringRef a = Str("a");
  CFStringRef b = Str("b");
  const void* values[] = {a, b};
  CFArrayRef fixed = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
  // One reference belongs to the test and one to the array.
  EXPECT_EQ(CFGetRetainCount(a), 2);
  EXPECT_EQ(CFArrayGetCount(fixed), 2);
  EXPECT_EQ(CFArrayGetValueAtIndex(fixed, 1), static_cast<const void*>(b));

  CFMutableArrayRef m = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFArrayAppendValue(m, a);
  CFArrayAppendValue(m, b);
  CFArrayAppendValue(m, a);
  // The total is 1 for the test, 1 for fixed and 2 for m, because an array retains a value once
  // for each time it holds it.
  EXPECT_EQ(CFGetRetainCount(a), 4);
  CFArrayRef copy = CFArrayCreateCopy(nullptr, fixed);  // of an immutable array: a retain
  EXPECT_EQ(copy, fixed);
  // The copy is the same object as fixed, so this gives back the extra retain and the array lives
  // on.
  CFRelease(copy);
  CFMutableArrayRef mcopy = CFArrayCreateMutableCopy(nullptr, 0, fixed);
  EXPECT_TRUE(CFEqual(mcopy, fixed));
  EXPECT_EQ(CFGetRetainCount(a), 5);
  CFRelease(mcopy);
  EXPECT_EQ(CFGetRetainCount(a), 4);
  // The first a is released and the rest move down, which leaves b at index 0 and a at index 1.
  CFArrayRemoveValueAtIndex(m, 0);
  EXPECT_EQ(CFGetRetainCount(a), 3);
  EXPECT_EQ(CFArrayGetValueAtIndex(m, 0), static_cast<const void*>(b));
  // Replacing a value retains the new one and releases the old. b falls from 3 to 2, held by the
  // test and by fixed, and a rises to 4 again.
  CFArraySetValueAtIndex(m, 0, a);
  EXPECT_EQ(CFGetRetainCount(b), 2);
  CFRelease(fixed);
  EXPECT_EQ(CFGetRetainCount(b), 1);
  // m now holds a twice, so freeing it takes the count of a from 3 down to 1.
  CFRelease(m);
  EXPECT_EQ(CFGetRetainCount(a), 1);

  // Without callbacks nothing is retained.
  CFMutableArrayRef plain = CFArrayCreateMutable(nullptr, 0, nullptr);
  CFArrayAppendValue(plain, a);
  EXPECT_EQ(CFGetRetainCount(a), 1);
  CFRelease(plain);
  CFRelease(a);
  CFRelease(b);
}

TEST_F(CFObjects, DictionaryLooksUpByValueAndOwnsKeysAndValues) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                       &kCFTypeDictionaryValueCallBacks);
  CFStringRef key = Str("uniqueID");
  CFNumberRef one = Int(1);
  CFNumberRef two = Int(2);
  CFDictionarySetValue(d, key, one);
  EXPECT_EQ(CFGetRetainCount(key), 2);
  EXPECT_EQ(CFGetRetainCount(one), 2);

  // Another object with the same text finds the entry; so does the constant.
  CFStringRef probe = Str("uniqueID");
  // The lookup compares keys by value through the key callbacks; probe is a different object with
  // the same text.
  EXPECT_EQ(CFDictionaryGetValue(d, probe), static_cast<const void*>(one));
  EXPECT_TRUE(CFDictionaryContainsKey(d, CFSTR("uniqueID")));
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("name")), nullptr);

  CFDictionarySetValue(d, probe, two);  // replaces: old value released, first key kept
  EXPECT_EQ(CFDictionaryGetCount(d), 1);
  EXPECT_EQ(CFGetRetainCount(one), 1);
  EXPECT_EQ(CFGetRetainCount(two), 2);
  // The entry keeps its first key, so probe was used for the search but not retained.
  EXPECT_EQ(CFGetRetainCount(probe), 1);
  // The retain of the new value and the release of the old one hit the same object here and must
  // cancel out.
  CFDictionarySetValue(d, key, two);  // the same value again
  EXPECT_EQ(CFGetRetainCount(two), 2);

  CFDictionarySetValue(d, CFSTR("name"), one);
  // CFDictionaryGetKeysAndValues gets no array size and writes one slot per entry. Two slots are
  // enough because the dictionary holds "uniqueID" and "name" at this point.
  const void* keys[2];
  const void* values[2];
  CFDictionaryGetKeysAndValues(d, keys, values);
  // A dictionary promises no order, so the keys are compared as a set. They are compared by
  // address, which works because equal CFSTR literals give the same object.
  std::set<const void*> gotKeys(keys, keys + 2);
  EXPECT_EQ(gotKeys, (std::set<const void*>{key, CFSTR("name")}));

  CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, d);
  EXPECT_TRUE(CFEqual(copy, d));
  // Removal also finds the entry by value, and it changes d but not the copy made before.
  CFDictionaryRemoveValue(d, probe);
  EXPECT_FALSE(CFEqual(copy, d));
  EXPECT_EQ(CFGetRetainCount(key), 2);  // the copy still holds it
  CFRelease(copy);
  EXPECT_EQ(CFGetRetainCount(key), 1);
  // Both the entry in d and the copy are gone, so only the test's own reference to two is left.
  EXPECT_EQ(CFGetRetainCount(two), 1);
  CFRelease(d);
  EXPECT_EQ(CFGetRetainCount(one), 1);
  for (CFTypeRef r : {static_cast<CFTypeRef>(key), static_cast<CFTypeRef>(probe),
                      static_cast<CFTypeRef>(one), static_cast<CFTypeRef>(two)})
    CFRelease(r);
}

TEST_F(CFObjects, DictionaryCreateWithNumberKeys) {
  double oneD = 1.0;
  CFNumberRef k1 = Int(1);
  CFNumberRef k1d = CFNumberCreate(nullptr, kCFNumberDoubleType, &oneD);
  CFNumberRef k2 = Int(2);
  // The integer 1 and the double 1.0 count as the same key, so the third pair replaces "a" with
  // "c" and the dictionary ends up with 2 entries.
  const void* keys[] = {k1, k2, k1d};  // k1d equals k1: its value wins
  const void* values[] = {CFSTR("a"), CFSTR("b"), CFSTR("c")};
  CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, values, 3, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
  EXPECT_EQ(CFDictionaryGetCount(d), 2);
  EXPECT_EQ(CFDictionaryGetValue(d, k1), static_cast<const void*>(CFSTR("c")));
  const void* v = nullptr;
  EXPECT_TRUE(CFDictionaryGetValueIfPresent(d, k2, &v));
  EXPECT_EQ(v, static_cast<const void*>(CFSTR("b")));
  CFRelease(d);
  CFRelease(k1);
  CFRelease(k1d);
  CFRelease(k2);
}

TEST_F(CFObjects, EqualityAndHash) {
  double oneD = 1.0, halfD = 0.5;
  SInt64 one64 = 1;
  // Each row owns one reference to both of its objects and the loop releases them. The constants
  // are passed through CFRetain so that they can be treated like the created objects.
  struct Case {
    CFTypeRef a, b;
    bool equal;
  } cases[] = {
      {Str("a"), Str("a"), true},
      {Str("a"), Str("b"), false},
      {CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\x01\x02"), 2),
       CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\x01\x02"), 2), true},
      {CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\x01"), 1),
       CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("\x01\x02"), 2), false},
      {Int(1), CFNumberCreate(nullptr, kCFNumberDoubleType, &oneD), true},
      {Int(1), CFNumberCreate(nullptr, kCFNumberSInt64Type, &one64), true},
      {Int(0), CFNumberCreate(nullptr, kCFNumberDoubleType, &halfD), false},
      {CFRetain(kCFBooleanTrue), pf::CreateTestObject(CFBooleanGetTypeID()), false},
      {CFRetain(kCFBooleanFalse), pf::CreateTestObject(CFBooleanGetTypeID()), true},
      {CFRetain(kCFNull), pf::CreateTestObject(CFNullGetTypeID()), true},
      {Str("1"), Int(1), false},
      {pf::CreateTestObject(CFURLGetTypeID()), pf::CreateTestObject(CFURLGetTypeID()), false},
  };
  int row = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(CFEqual(c.a, c.b) != 0, c.equal) << "row " << row;
    // Equality must hold in both directions, also where the two numbers have different storage
    // types.
    EXPECT_EQ(CFEqual(c.b, c.a) != 0, c.equal) << "row " << row;
    if (c.equal) {
      // Equal objects need equal hashes, or a hashed lookup could miss a key of another number
      // type. Unequal objects may share a hash, so nothing is demanded of them.
      EXPECT_EQ(CFHash(c.a), CFHash(c.b)) << "row " << row;
    }
    EXPECT_TRUE(CFEqual(c.a, c.a));
    CFRelease(c.a);
    CFRelease(c.b);
    ++row;
  }
}

TEST_F(CFObjects, NumbersConvertAndReportLoss) {
  SInt32 big = 300;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &big);
  // kCFNumberIntType is stored under its fixed-size equivalent, so the type that comes back is not
  // the one passed in.
  EXPECT_EQ(CFNumberGetType(n), kCFNumberSInt32Type);
  EXPECT_FALSE(CFNumberIsFloatType(n));
  SInt8 small = 0;
  // 300 is above 127, the largest value of a signed 8-bit integer, so the conversion has to report
  // the loss.
  EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt8Type, &small));
  SInt64 wide = 0;
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberLongLongType, &wide));
  EXPECT_EQ(wide, 300);
  double d = 0;
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberDoubleType, &d));
  EXPECT_EQ(d, 300.0);
  CFRelease(n);

  double frac = 2.5;
  n = CFNumberCreate(nullptr, kCFNumberFloat64Type, &frac);
  SInt32 truncated = 0;
  // A lossy conversion returns false but still writes its result: 2.5 becomes 2. The return value
  // is the only sign of the lost fraction.
  EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt32Type, &truncated));
  EXPECT_EQ(truncated, 2);
  CFRelease(n);
  // An unknown type code gives null, so there is nothing to release.
  EXPECT_EQ(CFNumberCreate(nullptr, 99, &frac), nullptr);
}

TEST_F(CFObjects, MutableDataGrows) {
  CFMutableDataRef d = CFDataCreateMutable(nullptr, 0);
  EXPECT_EQ(CFDataGetLength(d), 0);
  EXPECT_NE(CFDataGetBytePtr(d), nullptr);  // valid even when empty
  CFDataAppendBytes(d, reinterpret_cast<const UInt8*>("\xF0\x7E"), 2);
  // The source lies inside the buffer that is about to grow. If growing moves the buffer, the old
  // bytes must still be readable while they are copied.
  CFDataAppendBytes(d, CFDataGetBytePtr(d), 2);  // from its own bytes
  EXPECT_EQ(CFDataGetLength(d), 4);
  // The length is passed explicitly because the bytes of a data object are not terminated by a
  // zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), 4), "\xF0\x7E\xF0\x7E");
  CFRelease(d);
}

TEST_F(CFObjects, TypeIdsAreDistinctAndTestObjectsCarryThem) {
  std::vector<CFTypeID> ids = {CFNullGetTypeID(),
                               CFURLGetTypeID(),
                               CFDictionaryGetTypeID(),
                               CFStringGetTypeID(),
                               CFNumberGetTypeID(),
                               CFArrayGetTypeID(),
                               CFBooleanGetTypeID(),
                               CFDataGetTypeID(),
                               CFCharacterSetGetTypeID(),
                               CFBundleGetTypeID(),
                               CFSetGetTypeID(),
                               CFBagGetTypeID(),
                               CFUUIDGetTypeID(),
                               CFTimeZoneGetTypeID(),
                               CFDateGetTypeID(),
                               CFAttributedStringGetTypeID(),
                               CFErrorGetTypeID(),
                               CTFontGetTypeID(),
                               CTFontCollectionGetTypeID(),
                               CTFrameGetTypeID(),
                               CTFramesetterGetTypeID(),
                               CTGlyphInfoGetTypeID(),
                               CTLineGetTypeID(),
                               CTParagraphStyleGetTypeID(),
                               CTRunGetTypeID(),
                               CTTypesetterGetTypeID(),
                               CTRunDelegateGetTypeID()};
  // A set drops duplicates, so an equal size means that no two types share an identifier.
  std::set<CFTypeID> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), ids.size());
  EXPECT_EQ(unique.count(0), 0u);
  // The value 1 has to be free, because it serves below as an identifier that none of the listed
  // types has.
  EXPECT_EQ(unique.count(1), 0u);

  ids.push_back(1);
  ids.push_back(12345);
  for (CFTypeID id : ids) {
    // A test object can carry any identifier, including the two that belong to no listed type, and
    // starts with a count of 1 like any created object.
    CFTypeRef obj = pf::CreateTestObject(id);
    EXPECT_EQ(CFGetTypeID(obj), id);
    EXPECT_EQ(CFGetRetainCount(obj), 1);
    CFRelease(obj);
  }
  // Test objects of real types are usable values.
  CFTypeRef s = pf::CreateTestObject(CFStringGetTypeID());
  EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(s)), 0);
  CFRelease(s);
  EXPECT_EQ(CFGetTypeID(kCFNull), CFNullGetTypeID());
  EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
}

TEST(CFObjectsDeathTest, ReleasingNullAborts) {
  // EXPECT_DEATH runs the statement in a child process and matches the text against what that
  // process writes to standard error, so the test itself survives the abort.
  EXPECT_DEATH(CFRelease(nullptr), "CFRelease: NULL argument");
  // kCFNull is a valid object of another type. The cast silences the compiler, so it is the check
  // at run time that stops the call.
  EXPECT_DEATH(CFStringGetLength(reinterpret_cast<CFStringRef>(kCFNull)), "wrong CF type");
}

}  // namespace
