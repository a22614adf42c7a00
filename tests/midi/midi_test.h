// Shared helpers of the MIDI object model tests: script-like access to the MIDI classes through
// the simulated host, and white-box reads of the shared instance record.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "pf/cf.h"
#include "pf/control.h"
#include "pf/coremidi.h"
#include "pf/midi_control.h"
#include "support/fixture.h"

namespace midi_test {

using host::Obj;
using host::Value;

// Offsets in the instance record shared by every MIDI class.
constexpr size_t kHandleOffset = 0;
constexpr size_t kLasterrorOffset = 8;
constexpr size_t kCallbackReferenceOffset = 16;
constexpr size_t kOwnsEndpointOffset = 32;
constexpr size_t kOwnsPortOffset = 33;

class MidiTest : public PluginTest {
 protected:
  // A CFStringVKT holding a new CoreFoundation string.
  Obj Str(const char* text) {
    CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    Obj o = H().WrapCF("CFStringVKT", s);
    CFRelease(s);
    return o;
  }
  // A CFBinaryDataVKT holding a new CFData of these bytes.
  Obj Blob(const std::vector<UInt8>& bytes) {
    CFDataRef data = CFDataCreate(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()));
    Obj o = H().WrapCF("CFBinaryDataVKT", data);
    CFRelease(data);
    return o;
  }
  // A CFStringVKT around a platform property-name constant.
  Obj Key(CFStringRef constant) { return H().WrapCF("CFStringVKT", constant); }

  Obj Make(const char* cls) {
    Obj o = H().New(cls);
    EXPECT_TRUE(o) << cls;
    return o;
  }

  // An opened client.
  Obj Client(const char* name = "test client") {
    Obj c = Make("MidiClientVKT");
    Call(c, "Init", {Value(Str(name))});
    EXPECT_EQ(Lasterror(c), 0);
    EXPECT_NE(HandleOf(c), 0u);
    return c;
  }

  // Calls a member and fails the test on an exception.
  Value Call(const Obj& o, const std::string& method, std::vector<Value> args = {}) {
    host::Result r = H().Call(o, method, std::move(args));
    EXPECT_FALSE(r.exception.has_value()) << method << ": " << r.exception->className;
    return r.value;
  }
  Value Get(const Obj& o, const std::string& property) {
    host::Result r = H().Get(o, property);
    EXPECT_FALSE(r.exception.has_value()) << property;
    return r.value;
  }
  int64_t Lasterror(const Obj& o) { return Get(o, "Lasterror").i; }
  // The platform reference (low 32 bits of Handle).
  MIDIObjectRef HandleOf(const Obj& o) {
    return static_cast<MIDIObjectRef>(static_cast<uint64_t>(Get(o, "Handle").i) & 0xFFFFFFFFu);
  }
  uint8_t Byte(const Obj& o, size_t offset) { return o.Data("MidiObjectVKT")[offset]; }
  uint64_t Word(const Obj& o, size_t offset) {
    uint64_t w;
    memcpy(&w, o.Data("MidiObjectVKT") + offset, sizeof w);
    return w;
  }

  std::string Text(const Value& v) { return v.s ? v.s.Bytes() : std::string(); }
  // The UTF-8 text of a CFStringVKT result (empty for nil).
  std::string CFText(const Obj& wrapper) {
    if (!wrapper) return "";
    auto s = static_cast<CFStringRef>(H().CFRefOf(wrapper));
    if (!s) return "";
    char buf[1024] = {0};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    return buf;
  }

  // An object of cls wrapping ref (as a script would by assigning Handle).
  Obj Wrap(const char* cls, MIDIObjectRef ref) {
    Obj o = Make(cls);
    EXPECT_FALSE(H().Set(o, "Handle", Value(static_cast<long long>(ref))).exception);
    return o;
  }

  SInt32 UniqueID(MIDIObjectRef ref) {
    SInt32 id = 0;
    EXPECT_EQ(MIDIObjectGetIntegerProperty(ref, kMIDIPropertyUniqueID, &id), 0) << ref;
    return id;
  }

  // Runs the main queue until it is empty (notifications are queued there).
  void Pump() {
    H().RunUntil([] { return pf::PendingMainQueue() == 0; });
  }
};

}  // namespace midi_test
