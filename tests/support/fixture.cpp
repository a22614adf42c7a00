#include "fixture.h"

#include "pf/cf.h"
#include "pf/control.h"
#include "pf/midi_control.h"

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "\n  " + l;
  return out;
}

void PluginTest::SetUp() {
  // A fresh default MIDI setup; whatever an earlier test left is disposed (and not counted here).
  pf::ResetMidi();
  // A destination's real sysex pace (3125 bytes a second unless it names another) would make a
  // 64 KiB dump take 21 s; the tests of the plugin send at a megabyte a second. The stand-in's own
  // tests check the pace.
  pf::SetSysexTestRate(1000000);
  baseline_ = audit::Now(nullptr);
  host_ = std::make_unique<host::Host>(HostOptions());
  ASSERT_TRUE(host_->Load()) << host_->LoadError();
  auto errors = host_->RegistrationErrors();
  EXPECT_TRUE(errors.empty()) << "registration errors:" << JoinLines(errors);
}

void PluginTest::TearDown() {
  if (!host_) return;
  audit::ExpectCleanEnd(*host_, baseline_);
  host_.reset();
}

host::Obj PluginTest::NewObject(const char* cls) {
  host::Obj o = H().New(cls);
  EXPECT_TRUE(o) << "cannot make a " << cls;
  return o;
}

host::Obj PluginTest::CFStr(const char* utf8) {
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, utf8, kCFStringEncodingUTF8);
  host::Obj w = H().WrapCF("CFStringVKT", s);
  // The wrapper holds its own reference; CFRelease does not accept null.
  if (s) CFRelease(s);
  return w;
}

host::Obj PluginTest::CFWrap(const char* wrapperClass, CFTypeRef ref) {
  return H().WrapCF(wrapperClass, ref);
}
