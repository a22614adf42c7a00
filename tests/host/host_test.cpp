// The simulated host checked on its own, with a small fake plugin whose class records are built
// here byte by byte at their documented offsets.
#include "host/host.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pf/cf.h"
#include "pf/control.h"
#include "pf/coremidi.h"
#include "support/audit.h"
#include "support/fixture.h"

using host::Host;
using host::Obj;
using host::Options;
using host::Str;
using host::Value;

namespace {

// The bytes are copied with memcpy because the records are plain byte arrays with no typed object
// at the offset. The width written is that of T, so a literal needs its type spelled out:
// Put<uint64_t>(r, 64, 6) fills the 8-byte word, while a bare 6 would write only 4 bytes.
template <class T>
void Put(void* base, size_t off, T v) {
  std::memcpy(static_cast<uint8_t*>(base) + off, &v, sizeof v);
}
// T appears only in the result, so the caller names it, and with it the number of bytes read. The
// same offset can be read as 4 or 8 bytes, which the array layout test relies on.
template <class T>
T Get(const void* base, size_t off) {
  T v;
  std::memcpy(&v, static_cast<const uint8_t*>(base) + off, sizeof v);
  return v;
}
template <class F>
void* P(F f) {
  return reinterpret_cast<void*>(f);
}
// An all-ones address marks a property as a plain field. It stands in both the getter and the
// setter slot, and the property's param is then the field's offset within the class's instance
// data, such as 8 for Child.
void* const kField = reinterpret_cast<void*>(~uintptr_t{0});

// ---- the fake plugin ---------------------------------------------------------------------
namespace fake {

// Set by Main on each load. The fake members look their host functions up through it, so none of
// them may run before Main has.
void* (*gResolve)(const char*) = nullptr;
// The name is looked up afresh at each call and F is not checked against it, so a wrong signature
// here compiles and misbehaves only when called.
template <class F>
F Entry(const char* name) {
  return reinterpret_cast<F>(gResolve(name));
}

// Class copies this into a record while Build runs, and Fire reads it to tell the two event
// layouts apart. A test that wants another version sets it before loading the plugin.
uint32_t recordVersion = 13;
int destructorCalls = 0;
// Written by BaseCtor before it stores anything, so it shows the state the host handed the
// constructor.
bool ctorSawZero = false;

// Static because the host writes back into them and the members read them long after Main returns.
// The table sizes are entries times stride, 96 bytes for a property and 48 for a method; a new
// entry needs a larger array here and a larger count in Build.
alignas(8) uint8_t baseRec[232], subRec[232], badRec[232];
alignas(8) uint8_t baseProps[96 * 6], baseMethods[48 * 6], baseEvents[32], baseShared[48];
alignas(8) uint8_t subProps[96], subMethods[48];

// The offset at 32 is filled in by the host during registration. Passing a different record picks
// a different slice of the same object: with the offsets the tests expect, a FakeSub has its
// FakeBase data at 48 and its own at 80.
uint8_t* Data(void* obj, const uint8_t* rec) {
  return static_cast<uint8_t*>(obj) + Get<uint64_t>(rec, 32);
}
// FakeBase instance data: count @0, child object @8, label string @16, ratio (a Double) @24.
int64_t& Count(void* obj) {
  return *reinterpret_cast<int64_t*>(Data(obj, baseRec));
}

// The zero check has to come before the store of 7, which would spoil it. FakeSub has no
// constructor of its own, yet its objects start with a count of 7 because this one runs for them
// too.
void BaseCtor(void* obj) {
  const uint8_t* d = Data(obj, baseRec);
  ctorSawZero = std::all_of(d, d + 32, [](uint8_t b) { return b == 0; });
  Count(obj) = 7;
}
// Child and Label each hold one reference that the field owns, and this gives them back. A field
// that was never set, or was set to null, is still zero and is skipped.
void BaseDtor(void* obj) {
  ++destructorCalls;
  if (void* child = Get<void*>(Data(obj, baseRec), 8))
    Entry<void (*)(void*)>("REALUnlockObject")(child);
  if (void* label = Get<void*>(Data(obj, baseRec), 16))
    Entry<void (*)(void*)>("REALUnlockString")(label);
}
int64_t GetTwice(void* obj, int64_t) {
  return Count(obj) * 2;
}
// The new value arrives third, after the object and an argument ignored here. Division drops an
// odd remainder: setting 7 stores 3, and Twice then reads 6.
void SetTwice(void* obj, int64_t, int64_t v) {
  Count(obj) = v / 2;
}
int64_t Add(void* obj, int64_t n) {
  return Count(obj) += n;
}
// Integer and Double parameters interleaved: each kind keeps its own order.
double Mix(void* obj, int64_t a, double x, int64_t b, double y) {
  // With a count of 7, the arguments 1, 2.5, 3, -4.0 give 7000 + 10 + 3 - 10 = 7003. The weights
  // differ so that swapped integers change the result.
  return static_cast<double>(Count(obj) * 1000 + a * 10 + b) + x * y;
}
double GetHalf(void* obj, int64_t) {
  return static_cast<double>(Count(obj)) / 2;
}
void SetHalf(void* obj, int64_t, double v) {
  Count(obj) = static_cast<int64_t>(v * 2);
}
bool Negate(void*, bool on) {
  return !on;
}
// The message and number are set before the raise. RuntimeRaiseException returns here instead of
// unwinding, so the last line still runs and gives back the reference PluginNewInstance handed
// out; the pending exception lives on through the host's own reference.
void Fail(void*, void* message) {
  void* e = Entry<void* (*)(const char*)>("PluginNewInstance")("OutOfBoundsException");
  Entry<int (*)(void*, const char*, void*)>("REALSetPropValueString")(e, "Message", message);
  Entry<int (*)(void*, const char*, int64_t)>("REALSetPropValueInteger")(e, "ErrorNumber", 5);
  Entry<void (*)(void*)>("RuntimeRaiseException")(e);
  Entry<void (*)(void*)>("REALUnlockObject")(e);
}
bool Fire(void* obj, int64_t n) {
  uint64_t word = Get<uint64_t>(baseEvents, 8);
  // In a version 9 record the word at 8 is a pointer to a block that holds the event value at its
  // own offset 8. In the other version tested, 13, the word is the value itself.
  uint64_t value = recordVersion == 9 ? Get<uint64_t>(reinterpret_cast<void*>(word), 8) : word;
  void* h = Entry<void* (*)(void*, uint64_t)>("GetEventInstance")(obj, value);
  // No handler is set for this object, so there is nothing to call. The test reads this false
  // after it has cleared the handler.
  if (!h) return false;
  void* s = Entry<void* (*)(const void*, int32_t, uint32_t)>("REALBuildStringWithEncoding")(
      "hi", 2, 0x08000100);
  // The argument order must match the declaration of Ping in Build, after the object itself. The
  // string is only lent to the handler: Fire built it and unlocks it afterwards.
  reinterpret_cast<void (*)(void*, int64_t, void*)>(h)(obj, n, s);
  Entry<void (*)(void*)>("REALUnlockString")(s);
  return true;
}
// Declared to give a FakeSub, gives its superclass.
void* Stranger(void*) {
  return Entry<void* (*)(const char*)>("PluginNewInstance")("FakeBase");
}
void* MakeSub() {
  return Entry<void* (*)(const char*)>("PluginNewInstance")("FakeSub");
}
// Reads one value from each class's slice of the object, so a wrong offset for either shows in the
// sum: 100 in Extra and 4 in Count give 104.
int64_t ExtraPlusCount(void* obj) {
  return Get<int64_t>(Data(obj, subRec), 0) + Count(obj);
}
// A broken destructor: gives back a reference it does not hold.
void BadDtor(void* obj) {
  Entry<void (*)(void*)>("REALUnlockObject")(obj);
}

// Only the pointers to name and type are stored, so the strings must outlive the record; the
// callers pass literals. The other bytes of the 96-byte entry are left alone, so the caller clears
// the table first.
void Property(uint8_t* p, const char* name, const char* type, void* get, void* set,
              uint64_t param) {
  Put(p, 8, name);
  Put(p, 16, type);
  Put<uint32_t>(p, 24, 6);
  Put(p, 32, get);
  Put(p, 40, set);
  Put(p, 48, param);
}
// Writes three slots of a 48-byte entry and leaves the rest as it was. The host rejects an entry
// whose reserved word at 40 is not zero, so the entry must be cleared beforehand.
void Method(uint8_t* m, void* fn, const char* decl) {
  Put(m, 0, fn);
  Put(m, 16, decl);
  Put<uint32_t>(m, 24, 4);
}
// Clearing the whole record also wipes the offset an earlier host wrote at 32, so each load starts
// from a fresh record. The size has to be a multiple of 16, and a null super means the class has
// no superclass.
void Class(uint8_t* r, const char* name, const char* super, uint64_t size) {
  std::memset(r, 0, 232);
  Put(r, 0, recordVersion);
  Put(r, 8, name);
  Put(r, 16, super);
  Put(r, 24, size);
  Put<uint32_t>(r, 160, 4);
}

// Runs again for each host that loads the plugin. The tables are cleared first because the
// previous host left its event value in baseEvents and because the helpers fill in only some of
// the slots.
void Build() {
  std::memset(baseProps, 0, sizeof baseProps);
  std::memset(baseMethods, 0, sizeof baseMethods);
  std::memset(baseEvents, 0, sizeof baseEvents);
  std::memset(baseShared, 0, sizeof baseShared);
  std::memset(subProps, 0, sizeof subProps);
  std::memset(subMethods, 0, sizeof subMethods);

  Class(baseRec, "FakeBase", nullptr, 32);
  Put(baseRec, 40, P(&BaseCtor));
  Put(baseRec, 48, P(&BaseDtor));
  Property(baseProps + 0, "Count", "Integer", kField, kField, 0);
  Property(baseProps + 96, "Child", "FakeBase", kField, kField, 8);
  Property(baseProps + 192, "Label", "String", kField, kField, 16);
  Property(baseProps + 288, "Twice", "Integer", P(&GetTwice), P(&SetTwice), 0);
  Property(baseProps + 384, "Ratio", "Double", kField, kField, 24);
  Property(baseProps + 480, "Half", "Double", P(&GetHalf), P(&SetHalf), 0);
  Put(baseRec, 56, baseProps);
  // This count must agree with the number of entries built above; the method, event and shared
  // tables below each have one as well.
  Put<uint64_t>(baseRec, 64, 6);
  Method(baseMethods + 0, P(&Add), "Add(n as integer) as integer");
  Method(baseMethods + 48, P(&Negate), "Negate(on as boolean) as Boolean");
  Method(baseMethods + 96, P(&Fail), "Fail(message as String)");
  Method(baseMethods + 144, P(&Fire), "Fire(n as integer) as boolean");
  Method(baseMethods + 192, P(&Stranger), "Stranger as FakeSub");
  Method(baseMethods + 240, P(&Mix),
         "Mix(a as integer, x as double, b as integer, y as double) as Double");
  Put(baseRec, 72, baseMethods);
  Put<uint64_t>(baseRec, 80, 6);
  // Fire calls the handler with exactly these parameters, so the two have to be changed together.
  Put(baseEvents, 0, "Ping(n as integer, s as string)");
  Put(baseRec, 88, baseEvents);
  Put<uint64_t>(baseRec, 96, 1);
  Method(baseShared, P(&MakeSub), "MakeSub as FakeSub");
  Put(baseRec, 184, baseShared);
  Put<uint64_t>(baseRec, 192, 1);

  Class(subRec, "FakeSub", "FakeBase", 16);
  Property(subProps, "Extra", "Integer", kField, kField, 0);
  Put(subRec, 56, subProps);
  Put<uint64_t>(subRec, 64, 1);
  Method(subMethods, P(&ExtraPlusCount), "ExtraPlusCount as integer");
  Put(subRec, 72, subMethods);
  Put<uint64_t>(subRec, 80, 1);

  // No instance data and no members: the class exists only for its destructor, which
  // RecordsViolations sets off.
  Class(badRec, "FakeBad", nullptr, 0);
  Put(badRec, 48, P(&BadDtor));
}

// The subclass goes first: its offset is settled once its superclass arrives.
uint64_t subOffsetBeforeBase = 0;
// The resolver is stored first, since Entry needs it. The subclass's offset is read between the
// two registrations, so that a test can show it was rewritten when FakeBase arrived.
void Main(void* (*resolver)(const char*)) {
  gResolve = resolver;
  Build();
  auto reg = Entry<void (*)(void*)>("PluginRegisterClass");
  reg(subRec);
  subOffsetBeforeBase = Get<uint64_t>(subRec, 32);
  reg(baseRec);
  reg(badRec);
}

}  // namespace fake

class HostTest : public ::testing::Test {
 protected:
  // Puts the default back before each test, so a version 9 chosen by one test does not carry over.
  // A parameterised test overrides it after this and before Start.
  HostTest() { fake::recordVersion = 13; }
  // Called by the test itself and not from SetUp, so that a test can first choose its options and
  // the record version.
  void Start(Options o = {}) {
    fake::destructorCalls = 0;
    // Counted before the host exists, hence the null, so that whatever the host creates and leaves
    // behind shows up as a difference at the end.
    baseline_ = audit::Now(nullptr);
    host_ = std::make_unique<Host>(std::move(o));
    ASSERT_TRUE(host_->LoadLinked(&fake::Main));
    auto errors = host_->RegistrationErrors();
    EXPECT_TRUE(errors.empty()) << JoinLines(errors);
  }
  // The audit needs a living host, so the host goes last. By now the test body has returned and
  // its local Obj and Str handles have given up their references. A test that never called Start
  // has nothing to audit.
  void TearDown() override {
    if (!host_) return;
    audit::ExpectCleanEnd(*host_, baseline_);
    host_.reset();
  }
  audit::Counts baseline_;
  Host& H() { return *host_; }
  template <class F>
  F Entry(const char* name) {
    return reinterpret_cast<F>(Host::Resolve(name));
  }
  std::unique_ptr<Host> host_;
};

// ---- registration ------------------------------------------------------------------------

class HostRecordVersion : public HostTest, public ::testing::WithParamInterface<uint32_t> {};

// The subclass's offset is 48 for the header plus 32 for the base's data, which makes 80. The
// event part checks that the value the host wrote into the plugin's record is the one
// GetEventInstance later accepts, in both layouts.
TEST_P(HostRecordVersion, WritesOffsetsAndEventValues) {
  fake::recordVersion = GetParam();
  Start();
  // Header 48 bytes, then the base's 32 bytes, then the subclass's data.
  EXPECT_EQ(Get<uint64_t>(fake::baseRec, 32), 48u);
  EXPECT_EQ(Get<uint64_t>(fake::subRec, 32), 80u);
  EXPECT_NE(fake::subOffsetBeforeBase, 80u);  // rewritten once the chain was known
  const auto* info = H().FindClass("FakeBase");
  ASSERT_TRUE(info);
  ASSERT_EQ(info->events.size(), 1u);
  uint64_t word = Get<uint64_t>(fake::baseEvents, 8);
  if (GetParam() == 9) {
    EXPECT_EQ(Get<uint64_t>(reinterpret_cast<void*>(word), 8), info->events[0].value);
  } else {
    EXPECT_EQ(word, info->events[0].value);
  }
  // The event is found through the value the plugin read from the record.
  Obj o = H().New("FakeSub");
  int64_t got = 0;
  std::string text;
  // Ping is declared by FakeBase but set on a FakeSub, so events are inherited. The handler refers
  // to locals of this test and is cleared before they go.
  H().SetHandler(o, "Ping", [&](const Obj& self, const std::vector<Value>& args) {
    EXPECT_EQ(self, o);
    got = args.at(0).i;
    text = args.at(1).s.Bytes();
  });
  EXPECT_TRUE(H().Call(o, "Fire", {5}).value.b);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(text, "hi");
  H().ClearHandler(o, "Ping");
  EXPECT_FALSE(H().Call(o, "Fire", {6}).value.b);
}

// These are the two ends of the range the host accepts, and they differ in where the event value
// is kept.
INSTANTIATE_TEST_SUITE_P(Versions, HostRecordVersion, ::testing::Values(9u, 13u));

// Each case starts from a valid record and spoils one thing just before registration, so exactly
// one error is expected and it can only come from that change.
TEST(HostRegistration, RejectsMalformedRecords) {
  struct Case {
    const char* what;
    void (*spoil)(uint8_t* rec, uint8_t* method);
    const char* expect;
  };
  const Case cases[] = {
      {"version", [](uint8_t* r, uint8_t*) { Put<uint32_t>(r, 0, 8); }, "outside 9..13"},
      {"size", [](uint8_t* r, uint8_t*) { Put<uint64_t>(r, 24, 24); }, "multiple of 16"},
      {"name", [](uint8_t* r, uint8_t*) { Put<const char*>(r, 8, nullptr); }, "null class name"},
      {"table", [](uint8_t* r, uint8_t*) { Put<void*>(r, 72, nullptr); }, "table null"},
      {"reserved", [](uint8_t* r, uint8_t*) { Put<uint64_t>(r, 120, 1); }, "reserved"},
      {"declaration", [](uint8_t*, uint8_t* m) { Put<const char*>(m, 16, nullptr); },
       "null declaration"},
      {"parse", [](uint8_t*, uint8_t* m) { Put(m, 16, "Go(x integer)"); }, "unparsable"},
      {"method reserved", [](uint8_t*, uint8_t* m) { Put<uint64_t>(m, 40, 3); }, "reserved"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The plugin main below is a plain function pointer and can capture nothing, so it reaches the
    // record, the method and the current case through statics.
    alignas(8) static uint8_t rec[232], method[48];
    static const Case* current;
    current = &c;
    // A new host for each case, so that the errors of an earlier case do not add to the count.
    Host h;
    h.LoadLinked(+[](void* (*resolve)(const char*)) {
      // The statics still hold the spoiled bytes of the previous case.
      std::memset(rec, 0, sizeof rec);
      std::memset(method, 0, sizeof method);
      Put<uint32_t>(rec, 0, 13);
      Put(rec, 8, "Broken");
      Put<uint64_t>(rec, 24, 16);
      fake::Method(method, P(&fake::Add), "Go(x as integer)");
      Put(rec, 72, method);
      Put<uint64_t>(rec, 80, 1);
      current->spoil(rec, method);
      reinterpret_cast<void (*)(void*)>(resolve("PluginRegisterClass"))(rec);
    });
    auto errors = h.RegistrationErrors();
    ASSERT_EQ(errors.size(), 1u) << JoinLines(errors);
    EXPECT_NE(errors[0].find(c.expect), std::string::npos) << errors[0];
    EXPECT_TRUE(h.Classes().empty());
    EXPECT_EQ(Get<uint64_t>(rec, 32), 0u);  // nothing written into a rejected record
  }
}

// A superclass may legally arrive after its subclass, as the fake plugin's does, so its absence is
// asked about only once loading has finished. Both faults of the one record have to be reported.
TEST(HostRegistration, ReportsUnknownTypesAndMissingSuperclass) {
  alignas(8) static uint8_t rec[232], prop[96];
  Host h;
  h.LoadLinked(+[](void* (*resolve)(const char*)) {
    std::memset(rec, 0, sizeof rec);
    std::memset(prop, 0, sizeof prop);
    Put<uint32_t>(rec, 0, 13);
    Put(rec, 8, "Orphan");
    Put(rec, 16, "NoSuchBase");
    fake::Property(prop, "Thing", "Widget", P(&fake::GetTwice), nullptr, 0);
    Put(rec, 56, prop);
    Put<uint64_t>(rec, 64, 1);
    reinterpret_cast<void (*)(void*)>(resolve("PluginRegisterClass"))(rec);
  });
  auto errors = JoinLines(h.RegistrationErrors());
  EXPECT_NE(errors.find("superclass NoSuchBase is not registered"), std::string::npos) << errors;
  EXPECT_NE(errors.find("unknown class 'Widget'"), std::string::npos) << errors;
  EXPECT_FALSE(h.New("Orphan"));  // no object of an incomplete chain
}

// ---- objects and members -----------------------------------------------------------------

TEST_F(HostTest, ObjectsAndMembers) {
  Start();
  Obj o = H().New("FakeSub");
  ASSERT_TRUE(o);
  EXPECT_TRUE(fake::ctorSawZero);
  EXPECT_EQ(Get<int64_t>(o.get(), 24), 1);  // reference count in the header
  // The count runs through the next lines: 7 from the constructor, 10 after adding 3, so Twice
  // reads 20; setting Twice to 8 makes it 4, and with Extra at 100 the sum is 104.
  EXPECT_EQ(H().Get(o, "Count").value.i, 7);
  EXPECT_EQ(H().Call(o, "Add", {3}).value.i, 10);
  EXPECT_EQ(H().Get(o, "Twice").value.i, 20);
  H().Set(o, "Twice", 8);
  EXPECT_EQ(H().Get(o, "Count").value.i, 4);
  H().Set(o, "Extra", 100);
  EXPECT_EQ(H().Call(o, "ExtraPlusCount").value.i, 104);
  EXPECT_EQ(H().Get(o, "ExtraPlusCount").value.i, 104);  // parameterless method read as a value
  EXPECT_TRUE(H().Call(o, "Negate", {false}).value.b);
  EXPECT_FALSE(H().Call(o, "Negate", {true}).value.b);
  Obj made = H().CallShared("FakeBase", "MakeSub").value.o;
  EXPECT_EQ(made.ClassName(), "FakeSub");
  // The reference the method returned passes to the handle; a count of 2 would mean the host had
  // taken one more and would leak it.
  EXPECT_EQ(made.RefCount(), 1);

  // Wrong kinds and classes are test bugs.
  EXPECT_THROW(H().Call(o, "Add", {true}), std::logic_error);
  EXPECT_THROW(H().Set(o, "Child", H().New("MemoryBlock")), std::logic_error);
  EXPECT_THROW(H().Call(o, "NoSuchMethod"), std::logic_error);

  // A host exception raised by the member comes back with the result.
  auto r = H().Call(o, "Fail", {H().MakeString("bad index")});
  ASSERT_TRUE(r.exception);
  EXPECT_EQ(r.exception->className, "OutOfBoundsException");
  EXPECT_EQ(r.exception->message, "bad index");
  EXPECT_EQ(r.exception->errorNumber, 5);
  // The call has already taken the exception out of the host, so none is left pending to fail the
  // audit.
  EXPECT_FALSE(H().TakePendingException());
}

// The audit every fixture ends with (support/audit.h) fails a test for each kind of thing it left
// alive, and for a host function called off the main thread.
TEST_F(HostTest, TheAuditFailsATestForWhatItLeavesAlive) {
  Start();
  struct Leftover {
    const char* what;
    const char* message;
    std::function<std::function<void()>()> leave;  // leaves one, returns how to end it
  };
  const Leftover cases[] = {
      {"a host object", "live host values",
       [&] {
         // Allocated on the heap so that it outlives this function. The returned function owns it
         // and ends it by deleting it.
         auto* o = new Obj(H().New("FakeSub"));
         return std::function<void()>([o] { delete o; });
       }},
      {"a host string", "live host values",
       [&] {
         auto* s = new host::Str(H().MakeString("left"));
         return std::function<void()>([s] { delete s; });
       }},
      {"a CoreFoundation object", "CoreFoundation objects left behind",
       [] {
         CFStringRef s = CFStringCreateWithCString(nullptr, "left", kCFStringEncodingUTF8);
         return std::function<void()>([s] { CFRelease(s); });
       }},
      {"a platform MIDI client", "platform MIDI objects left behind",
       [] {
         MIDIClientRef client = 0;
         EXPECT_EQ(MIDIClientCreate(CFSTR("left"), nullptr, nullptr, &client), 0);
         return std::function<void()>([client] { MIDIClientDispose(client); });
       }},
      {"a host function off the main thread", "host violations",
       [&] {
         // Nothing stays alive here, so there is nothing to end. The first audit takes the
         // recorded violation with it, which is why the second one passes.
         auto encoding = Entry<uint32_t (*)(void*)>("REALGetStringEncoding");
         std::thread([&] { encoding(nullptr); }).join();
         return std::function<void()>([] {});
       }},
  };
  for (const Leftover& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's host is already running and holds things of its own, so each case compares
    // against the counts taken just before its leftover.
    const audit::Counts before = audit::Now(&H());
    std::function<void()> end = c.leave();
    // The macro wants exactly one failure, containing this text, so a leftover that upset two
    // checks of the audit would fail here.
    EXPECT_NONFATAL_FAILURE(audit::ExpectCleanEnd(H(), before), c.message);
    end();
    audit::ExpectCleanEnd(H(), before);
  }
}

// Double parameters and results travel in floating-point registers, beside the integer ones;
// a Double field is its 8 bytes.
TEST_F(HostTest, DoubleMembersAndFields) {
  Start();
  Obj o = H().New("FakeBase");
  ASSERT_TRUE(o);
  // An answer of 7003 needs both kinds of argument in the right places: 7 * 1000 + 1 * 10 + 3,
  // plus 2.5 * -4.
  EXPECT_EQ(H().Call(o, "Mix", {1, 2.5, 3, -4.0}).value.d, 7000.0 + 13 - 10.0);
  EXPECT_EQ(H().Call(o, "Mix", {1, 2, 3, 4}).value.d, 7000.0 + 13 + 8);  // integers convert
  EXPECT_EQ(H().Get(o, "Half").value.d, 3.5);
  H().Set(o, "Half", 10.0);
  EXPECT_EQ(H().Get(o, "Count").value.i, 20);
  H().Set(o, "Ratio", 0.125);
  // Read straight from the instance data, past the host's own conversion. 0.125 has an exact
  // binary form, so equality is a fair test.
  EXPECT_EQ(Get<double>(o.Data("FakeBase"), 24), 0.125);
  EXPECT_EQ(H().Get(o, "Ratio").value.d, 0.125);
  EXPECT_THROW(H().Set(o, "Ratio", true), std::logic_error);
}

TEST_F(HostTest, ReferenceFieldsOwnOneReference) {
  Start();
  Obj o = H().New("FakeBase");
  Obj child = H().New("FakeBase");
  H().Set(o, "Child", child);
  // One reference belongs to the test's handle and one to the field. The read below adds a third
  // for as long as its handle lives, and setting the field to null takes the field's away.
  EXPECT_EQ(child.RefCount(), 2);
  {
    Obj read = H().Get(o, "Child").value.o;
    EXPECT_EQ(read, child);
    EXPECT_EQ(child.RefCount(), 3);
  }
  H().Set(o, "Child", nullptr);
  EXPECT_EQ(child.RefCount(), 1);
  // Set once more so that the destructor has a child to give back at the end.
  H().Set(o, "Child", child);

  Str label = H().MakeString("name");
  H().Set(o, "Label", label);
  EXPECT_EQ(label.RefCount(), 2);
  // Storing a new string releases the old one, so label drops from 2 to 1, while "other" is kept
  // alive by the field alone.
  H().Set(o, "Label", H().MakeString("other"));
  EXPECT_EQ(label.RefCount(), 1);
  EXPECT_EQ(H().Get(o, "Label").value.s.Bytes(), "other");

  // The class's destructor gives the fields back.
  o.reset();
  EXPECT_EQ(fake::destructorCalls, 1);
  EXPECT_EQ(child.RefCount(), 1);
  EXPECT_EQ(H().LiveStrings(), 1);  // only `label`
}

// ---- arrays ------------------------------------------------------------------------------

struct ArrayCase {
  double version;
  Options::ArrayLayout layout;
  int64_t refWord, dims;
  size_t boundAt;
  bool wideDims;
};

class HostArrays : public HostTest, public ::testing::WithParamInterface<ArrayCase> {};

TEST_P(HostArrays, Layout) {
  const ArrayCase& c = GetParam();
  Options o;
  o.version = c.version;
  o.arrayLayout = c.layout;
  Start(o);
  void* a = Entry<void* (*)(int32_t, int64_t)>("RuntimeArrayCreateSingleDimBoundedArray")(11, 1234);
  ASSERT_TRUE(a);
  Obj arr = Obj::Adopt(a);
  EXPECT_EQ(Entry<int64_t (*)(void*)>("RuntimeUBound")(a), 1234);
  // The setter takes the value before the index, unlike the getter, whose second argument is the
  // index.
  auto set = reinterpret_cast<void (*)(void*, int64_t, int64_t)>(
      Entry<void* (*)(void*)>("PluginIntegerArraySetProc")(a));
  auto get = reinterpret_cast<int64_t (*)(void*, int64_t)>(
      Entry<void* (*)(void*)>("PluginIntegerArrayGetProc")(a));
  set(a, 12345, 0);
  set(a, 123456, 9);
  EXPECT_EQ(get(a, 9), 123456);
  EXPECT_EQ(get(a, 1), 0);
  // Under the WrongRefCount layout this word reads 2 although the array has one reference. The
  // fault lies only in the memory a plugin sees, as the next check shows.
  EXPECT_EQ(Get<int64_t>(a, 24), c.refWord);
  EXPECT_EQ(arr.RefCount(), 1);  // the host's own counting stays right
  if (c.wideDims)
    EXPECT_EQ(Get<int64_t>(a, 64), c.dims);
  else
    EXPECT_EQ(Get<int32_t>(a, 64), c.dims);
  EXPECT_EQ(Get<int32_t>(a, c.boundAt), 1234);
  // A read of the other host generation's layout finds no plausible value.
  if (c.wideDims)
    EXPECT_NE(Get<int32_t>(a, 76), 1234);
  else
    EXPECT_NE(Get<int64_t>(a, 64), c.dims);
  // The elements lie one after another as 8-byte integers, and the pointer to them is at 56.
  const int64_t* storage = Get<const int64_t*>(a, 56);
  ASSERT_TRUE(storage);
  EXPECT_EQ(storage[0], 12345);
  EXPECT_EQ(storage[9], 123456);
  // Out of range through the host's procedures raises, it does not write.
  set(a, 1, 1235);
  // The bound is the last valid index, so 1234 allows 0 to 1234 and the write to 1235 is the first
  // one outside.
  auto ex = H().TakePendingException();
  ASSERT_TRUE(ex);
  EXPECT_EQ(ex->className, "OutOfBoundsException");
}

// The first two are the sound layouts on either side of the change in width, with the bound at 84
// or at 76. The other two each falsify one word of the wide layout.
INSTANTIATE_TEST_SUITE_P(
    Versions, HostArrays,
    ::testing::Values(ArrayCase{2021.0, Options::ArrayLayout::Documented, 1, 1, 84, true},
                      ArrayCase{2020.02, Options::ArrayLayout::Documented, 1, 1, 76, false},
                      ArrayCase{2021.0, Options::ArrayLayout::WrongRefCount, 2, 1, 84, true},
                      ArrayCase{2021.0, Options::ArrayLayout::WrongDimensions, 1, 2, 84, true}));

// A bound of -1 makes an empty array that grows by insertion. The count of x goes from 1 to 3 with
// two inserts and to 4 with the read, whose reference the caller must unlock; releasing the array
// gives back both of its own.
TEST_F(HostTest, ObjectArraysOwnTheirElements) {
  Start();
  Obj x = H().New("FakeBase");
  void* a = Entry<void* (*)(int32_t, int64_t)>("RuntimeArrayCreateSingleDimBoundedArray")(4, -1);
  auto insert = reinterpret_cast<void (*)(void*, int64_t, void*)>(
      Entry<void* (*)(void*)>("PluginObjectArrayInsertProc")(a));
  insert(a, 0, x.get());
  insert(a, 1, x.get());
  EXPECT_EQ(x.RefCount(), 3);
  void* e = Entry<void* (*)(void*, int64_t)>("RuntimeDirectReadObjectArray")(a, 1);
  EXPECT_EQ(e, x.get());
  EXPECT_EQ(x.RefCount(), 4);
  Entry<void (*)(void*)>("REALUnlockObject")(e);
  EXPECT_EQ(Get<void**>(a, 56)[0], x.get());
  Entry<void (*)(void*)>("REALUnlockObject")(a);
  EXPECT_EQ(x.RefCount(), 1);
}

// ---- strings, memory blocks, wrappers ----------------------------------------------------

TEST_F(HostTest, StringsAndMemoryBlocks) {
  Options o;
  o.memoryBlockShortfall = 3;
  Start(o);
  long cf = pf::LiveCFObjects();
  const char utf16[] = {'A', 0};
  void* s = Entry<void* (*)(const void*, int32_t, uint32_t)>("REALBuildStringWithEncoding")(
      utf16, 2, 0x100);
  void* u = Entry<void* (*)(void*, uint32_t)>("REALConvertString")(s, 0x08000100);
  // The handle takes over the reference from REALConvertString, so u is not unlocked by hand,
  // while s is further down.
  Str su = Str::Adopt(u);
  EXPECT_EQ(su.Bytes(), "A");
  EXPECT_EQ(su.Encoding(), 0x08000100u);
  // Global methods are looked up by their whole declaration, not just the name. The result 2
  // counts bytes: one UTF-16 character.
  auto lenb = reinterpret_cast<int64_t (*)(void*)>(Entry<void* (*)(void*, const char*)>(
      "REALLoadGlobalMethod")(nullptr, "LenB( s as string ) as integer"));
  ASSERT_TRUE(lenb);
  EXPECT_EQ(lenb(s), 2);
  auto cfs = Entry<CFStringRef (*)(void*, uint64_t)>("REALGetStringCFString")(u, 0);
  ASSERT_TRUE(cfs);
  EXPECT_EQ(CFStringGetLength(cfs), 1);
  // The copy belongs to the caller. Without this release the count of CoreFoundation objects at
  // the end would be off by one.
  CFRelease(cfs);
  Entry<void (*)(void*)>("REALUnlockString")(s);

  void* mb = Entry<void* (*)(const char*)>("PluginNewInstance")("MemoryBlock");
  // A new MemoryBlock gets its size from its constructor, which a plugin loads and calls like a
  // method. Asking for 10 with a shortfall of 3 leaves 7.
  auto ctor = reinterpret_cast<void (*)(void*, int64_t)>(Entry<void* (*)(void*, const char*)>(
      "REALLoadObjectMethod")(mb, "Constructor(bytes as Integer)"));
  ASSERT_TRUE(ctor);
  ctor(mb, 10);
  EXPECT_EQ(Entry<int64_t (*)(void*)>("memoryBlockGetSize")(mb), 7);  // the fault asked for
  EXPECT_TRUE(Entry<void* (*)(void*)>("memoryBlockGetPtr")(mb));
  Entry<void (*)(void*)>("REALUnlockObject")(mb);
  EXPECT_EQ(pf::LiveCFObjects(), cf);
}

// The wrapper keeps its own retain, so the string counts 2 while it lives and 1 afterwards. Only
// the class named in badSignature lacks the word at 64; CFStringVKT still has it.
TEST_F(HostTest, WrapperClasses) {
  Options o;
  o.badSignature = {"CFDateVKT"};
  Start(o);
  long cf = pf::LiveCFObjects();
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "x", kCFStringEncodingUTF8);
  {
    Obj w = H().WrapCF("CFStringVKT", s);
    EXPECT_EQ(Get<uint64_t>(w.get(), 64), 0x52424346u);
    EXPECT_EQ(H().CFRefOf(w), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    EXPECT_TRUE(H().IsA(w, "CFObjectVKT"));
    Obj bad = H().New("CFDateVKT");
    EXPECT_EQ(Get<uint64_t>(bad.get(), 64), 0u);
  }
  EXPECT_EQ(CFGetRetainCount(s), 1);  // the dead wrapper gave its retain back
  CFRelease(s);
  EXPECT_EQ(pf::LiveCFObjects(), cf);
}

TEST(HostWrappers, AbsentWithoutSiblingPlugin) {
  Options o;
  o.siblingPlugin = false;
  o.failNew = {"FakeBase"};
  Host h(o);
  h.LoadLinked(&fake::Main);
  auto newInstance = reinterpret_cast<void* (*)(const char*)>(Host::Resolve("PluginNewInstance"));
  EXPECT_FALSE(newInstance("CFStringVKT"));
  EXPECT_FALSE(newInstance("CFObjectVKT"));
  EXPECT_FALSE(newInstance("FakeBase"));
  EXPECT_TRUE(h.New("FakeBase"));  // "new" in a script is not the failing entry point
}

// ---- resolver and audits -----------------------------------------------------------------

TEST(HostResolver, RefuseAnswerAndCount) {
  Options o;
  o.version = std::nullopt;
  o.refused = {"REALLockString"};
  Host h(o);
  EXPECT_FALSE(Host::Resolve("REALGetRBVersion"));
  EXPECT_FALSE(Host::Resolve("REALLockString"));
  h.Answer("REALLockString");
  EXPECT_TRUE(Host::Resolve("REALLockString"));
  h.Refuse("REALUnlockString");
  EXPECT_FALSE(Host::Resolve("REALUnlockString"));
  // Refused lookups count as well: one before Answer and one after it.
  EXPECT_EQ(h.LookupCount("REALLockString"), 2);
  EXPECT_FALSE(Host::Resolve("NoSuchEntryPoint"));

  // The first host is still alive and has no version to give, so an answer here shows that Resolve
  // serves the newer host.
  Host h2;
  auto version = reinterpret_cast<double (*)()>(Host::Resolve("REALGetRBVersion"));
  ASSERT_TRUE(version);
  EXPECT_EQ(version(), 2021.0);
}

TEST_F(HostTest, RecordsViolations) {
  Start();
  auto newInstance = Entry<void* (*)(const char*)>("PluginNewInstance");
  auto unlock = Entry<void (*)(void*)>("REALUnlockObject");
  auto lock = Entry<void (*)(void*)>("REALLockObject");

  void* p = newInstance("FakeBase");
  unlock(p);
  // The first unlock already brought the count to zero and ended the object, so this one reaches a
  // dead handle.
  unlock(p);  // used after release
  void* bad = newInstance("FakeBad");
  unlock(bad);  // its destructor unlocks it below zero
  int stranger = 0;
  lock(&stranger);  // a handle the host never made
  void* q = newInstance("FakeBase");
  std::thread([&] { lock(q); }).join();  // off the main thread: recorded, not done
  // The count is still 1 because the lock from the other thread was refused; had it been carried
  // out, it would be 2 and the object would leak.
  EXPECT_EQ(Obj::Adopt(q).RefCount(), 1);

  // Taking the audit also empties the list, so that the violations provoked here do not fail the
  // check in TearDown.
  auto v = JoinLines(H().TakeAudit().violations);
  EXPECT_NE(v.find("used after release"), std::string::npos) << v;
  EXPECT_NE(v.find("unlocked below zero"), std::string::npos) << v;
  EXPECT_NE(v.find("never made"), std::string::npos) << v;
  EXPECT_NE(v.find("REALLockObject called off the main thread"), std::string::npos) << v;
}

TEST_F(HostTest, AuditCountsLiveValuesAndPendingExceptions) {
  Start();
  Obj o = H().New("FakeBase");
  Str s = H().MakeString("kept");
  // The handle is a temporary and dies at the end of this line, so from then on only the host's
  // pending reference keeps the exception alive.
  Entry<void (*)(void*)>("RuntimeRaiseException")(H().New("NilObjectException").get());
  auto a = H().TakeAudit();
  EXPECT_EQ(a.liveObjects, 2);  // o and the pending exception
  EXPECT_EQ(a.liveStrings, 1);
  // Two objects and one string. The exception counts as leaked until it is taken below, which
  // leaves only o.
  EXPECT_EQ(a.leaked.size(), 3u);
  EXPECT_NE(JoinLines(a.leaked).find("never delivered"), std::string::npos);
  EXPECT_EQ(H().TakePendingException()->className, "NilObjectException");
  EXPECT_EQ(H().LiveObjects(), 1);
}

// A released handle is not taken for the value the allocator puts at the same address next.
TEST_F(HostTest, ReleasedHandlesStayDead) {
  Start();
  auto newInstance = Entry<void* (*)(const char*)>("PluginNewInstance");
  auto lockObject = Entry<void (*)(void*)>("REALLockObject");
  auto build = Entry<void* (*)(const void*, int32_t, uint32_t)>("REALBuildStringWithEncoding");
  auto unlockString = Entry<void (*)(void*)>("REALUnlockString");
  auto encoding = Entry<uint32_t (*)(void*)>("REALGetStringEncoding");
  for (int round = 0; round < 50; ++round) {
    void* old = newInstance("FakeBase");
    Entry<void (*)(void*)>("REALUnlockObject")(old);
    Obj fresh = Obj::Adopt(newInstance("FakeBase"));
    // Were the old handle mistaken for the new object at the same address, the count of fresh
    // would rise to 2.
    lockObject(old);
    EXPECT_EQ(fresh.RefCount(), 1);

    void* s = build("a", 1, 0x600);
    unlockString(s);
    Str next = Str::Adopt(build("b", 1, 0x600));
    // A dead string answers 0 and not the 0x600 that both strings were built with.
    EXPECT_EQ(encoding(s), 0u);
  }
  auto v = H().TakeAudit().violations;
  // Two reports a round, one for the object and one for the string, over 50 rounds.
  EXPECT_EQ(std::count_if(v.begin(), v.end(),
                          [](const std::string& l) {
                            return l.find("used after release") != std::string::npos;
                          }),
            100)
      << JoinLines(v);
}

// Writes where no instance data lies (the header, say, through a wrong offset) are reported.
TEST_F(HostTest, ReportsWritesIntoHostPrivateBytes) {
  Start();
  Obj o = H().New("FakeBase");
  Put<uint64_t>(o.get(), 40, 0);  // just below the instance data at 48
  auto v = JoinLines(H().TakeAudit().violations);
  EXPECT_NE(v.find("host-private byte 40 overwritten"), std::string::npos) << v;
  // This write is not looked for until the object is released on the next line, so it covers the
  // check made at death, while the one above covers the check on a live object.
  Put<uint64_t>(o.get(), 0, 0);
  o.reset();
  v = JoinLines(H().TakeAudit().violations);
  EXPECT_NE(v.find("by the time it died"), std::string::npos) << v;
}

TEST_F(HostTest, ReportsValuesOfTheWrongKind) {
  Start();
  Obj o = H().New("FakeBase");
  // The wrong class is reported but the object is still returned, so the handle can release it.
  EXPECT_EQ(H().Call(o, "Stranger").value.o.ClassName(), "FakeBase");
  Obj stranger = H().New("FakeBase");
  auto getPtr = Entry<void* (*)(void*)>("memoryBlockGetPtr");
  EXPECT_FALSE(getPtr(stranger.get()));
  auto v = JoinLines(H().TakeAudit().violations);
  EXPECT_NE(v.find("Stranger result: a FakeBase object where FakeSub is declared"),
            std::string::npos)
      << v;
  EXPECT_NE(v.find("memoryBlockGetPtr: a FakeBase object is not a MemoryBlock"), std::string::npos)
      << v;
}

// A handler pointer kept after its handler was cleared must not reach the next handler.
TEST_F(HostTest, StaleHandlerPointersAreReported) {
  Start();
  Obj o = H().New("FakeBase");
  uint64_t value = H().FindClass("FakeBase")->events[0].value;
  auto lookup = Entry<void* (*)(void*, uint64_t)>("GetEventInstance");
  int calls = 0;
  H().SetHandler(o, "Ping", [&](const Obj&, const std::vector<Value>&) { ++calls; });
  auto stale = reinterpret_cast<void (*)(void*, int64_t, void*)>(lookup(o.get(), value));
  H().ClearHandler(o, "Ping");
  H().SetHandler(o, "Ping", [&](const Obj&, const std::vector<Value>&) { ++calls; });
  // Both handlers add to the same counter, so a count of 0 after the stale call shows that neither
  // the old nor the new one ran.
  EXPECT_NE(reinterpret_cast<void*>(stale), lookup(o.get(), value));
  stale(o.get(), 1, nullptr);
  EXPECT_EQ(calls, 0);
  auto v = JoinLines(H().TakeAudit().violations);
  EXPECT_NE(v.find("after it was cleared"), std::string::npos) << v;
}

TEST(HostRegistration, RecordVersionMustMatchTheAnnouncedOne) {
  alignas(8) static uint8_t rec[232];
  Host h;
  h.LoadLinked(+[](void* (*resolve)(const char*)) {
    std::memset(rec, 0, sizeof rec);
    Put<uint32_t>(rec, 0, 13);
    Put(rec, 8, "Announced");
    // The announcement comes before the class. 12 and 13 are both accepted versions, so the error
    // can only come from their disagreement.
    reinterpret_cast<void (*)(uint32_t)>(resolve("RegisterPluginVersion"))(12);
    reinterpret_cast<void (*)(void*)>(resolve("PluginRegisterClass"))(rec);
  });
  auto errors = JoinLines(h.RegistrationErrors());
  EXPECT_NE(errors.find("differs from the version 12"), std::string::npos) << errors;
}

// Every encoding a plugin hands over converts to UTF-8 and to a CoreFoundation string.
TEST_F(HostTest, ConvertsEveryEncoding) {
  Start();
  struct Case {
    uint32_t encoding;
    std::string bytes, utf8;
  };
  // Strings with zero bytes inside are given an explicit length, since a plain literal would end
  // at the first zero. The UTF-16 case has its low byte first, as a little-endian host stores it.
  const Case cases[] = {
      {0x0, "\x8A", "\xC3\xA4"},                          // Mac Roman a-umlaut
      {0x100, std::string("A\0\xE4\0", 4), "A\xC3\xA4"},  // UTF-16, host order
      {0x201, "\xE4", "\xC3\xA4"},
      {0x500, "\x80", "\xE2\x82\xAC"},  // the euro sign of Windows Latin 1
      {0x600, "abc", "abc"},
      {0x08000100, "\xC3\xA4", "\xC3\xA4"},
      {0x0C000100, std::string("A\0\0\0", 4), "A"},
  };
  auto convert = Entry<void* (*)(void*, uint32_t)>("REALConvertString");
  auto copy = Entry<CFStringRef (*)(void*, uint64_t)>("REALGetStringCFString");
  long cf = pf::LiveCFObjects();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    Str s = H().MakeString(c.bytes, c.encoding);
    // Both conversions return something the caller owns: the handle adopts this one, and the
    // CoreFoundation copy is released at the end of the round.
    Str u = Str::Adopt(convert(s.get(), 0x08000100));
    ASSERT_TRUE(u);
    EXPECT_EQ(u.Bytes(), c.utf8);
    EXPECT_EQ(u.Encoding(), 0x08000100u);
    CFStringRef ref = copy(s.get(), 0);
    ASSERT_TRUE(ref);
    char buf[64] = {};
    EXPECT_TRUE(CFStringGetCString(ref, buf, sizeof buf, kCFStringEncodingUTF8));
    EXPECT_EQ(std::string(buf), c.utf8);
    CFRelease(ref);
  }
  // Raw bytes have no text encoding: no CoreFoundation copy; converting keeps the bytes.
  Str raw = H().MakeString("\x8A\x01", 0xFFFF);
  EXPECT_FALSE(copy(raw.get(), 0));
  EXPECT_EQ(Str::Adopt(convert(raw.get(), 0x08000100)).Bytes(), "\x8A\x01");
  EXPECT_EQ(pf::LiveCFObjects(), cf);
}

}  // namespace
