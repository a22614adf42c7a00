// Shared helpers of the thru-connection tests: parameter sets and their satellite objects built as
// a script builds them, the platform's record built byte by byte at its published offsets, and
// connections reached both through the plugin and through the platform's C API.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "midi/midi_test.h"
#include "support/trace.h"

namespace thru_test {

using host::Obj;
using host::Value;

// The platform's thru-connection record (little-endian, 4-byte aligned).
namespace rec {
constexpr size_t kVersion = 0;
constexpr size_t kNumSources = 4;
constexpr size_t kSources = 8;  // 8 entries: endpointRef u32, uniqueID s32
constexpr size_t kNumDestinations = 72;
constexpr size_t kDestinations = 76;
constexpr size_t kChannelMap = 140;
constexpr size_t kLowVelocity = 156;
constexpr size_t kHighVelocity = 157;
constexpr size_t kLowNote = 158;
constexpr size_t kHighNote = 159;
constexpr size_t kNoteNumber = 160;  // transform u16, param s16; the six follow each other
constexpr size_t kVelocity = 164;
constexpr size_t kKeyPressure = 168;
constexpr size_t kChannelPressure = 172;
constexpr size_t kProgramChange = 176;
constexpr size_t kPitchBend = 180;
constexpr size_t kFilterOutSysEx = 184;
constexpr size_t kFilterOutMTC = 185;
constexpr size_t kFilterOutBeatClock = 186;
constexpr size_t kFilterOutTuneRequest = 187;
constexpr size_t kFilterOutAllControls = 191;
constexpr size_t kNumControlTransforms = 192;
constexpr size_t kNumMaps = 194;
constexpr size_t kFixedSize = 204;
constexpr size_t kControlSize = 8;  // controlType u8, remapped u8, number u16, transform u16, param
constexpr size_t kMapSize = 128;
}  // namespace rec

// Transform kinds and control types, as the platform numbers them.
constexpr int64_t kFilterOut = 1, kMapControl = 2, kAdd = 8, kScale = 9, kMinValue = 10,
                  kMaxValue = 11, kMapValue = 12;
constexpr int64_t k7Bit = 0, k14Bit = 1;

// One record, written byte by byte (never through the platform's structs).
struct Record {
  std::vector<uint8_t> bytes;

  explicit Record(size_t controls = 0, size_t maps = 0)
      : bytes(rec::kFixedSize + rec::kControlSize * controls + rec::kMapSize * maps, 0) {
    U16(rec::kNumControlTransforms, static_cast<uint16_t>(controls));
    U16(rec::kNumMaps, static_cast<uint16_t>(maps));
  }
  void U8(size_t at, uint8_t v) { bytes.at(at) = v; }
  void U16(size_t at, uint16_t v) {
    U8(at, static_cast<uint8_t>(v));
    U8(at + 1, static_cast<uint8_t>(v >> 8));
  }
  void U32(size_t at, uint32_t v) {
    U16(at, static_cast<uint16_t>(v));
    U16(at + 2, static_cast<uint16_t>(v >> 16));
  }
  void Source(size_t k, uint32_t ref, int32_t uid) { Entry(rec::kSources, k, ref, uid); }
  void Destination(size_t k, uint32_t ref, int32_t uid) { Entry(rec::kDestinations, k, ref, uid); }
  void Entry(size_t base, size_t k, uint32_t ref, int32_t uid) {
    U32(base + 8 * k, ref);
    U32(base + 8 * k + 4, static_cast<uint32_t>(uid));
  }
  void Transform(size_t at, uint16_t kind, int16_t param) {
    U16(at, kind);
    U16(at + 2, static_cast<uint16_t>(param));
  }
  void Control(size_t k, uint8_t type, uint8_t remapped, uint16_t number, uint16_t transform,
               int16_t param) {
    const size_t at = rec::kFixedSize + rec::kControlSize * k;
    U8(at, type);
    U8(at + 1, remapped);
    U16(at + 2, number);
    U16(at + 4, transform);
    U16(at + 6, static_cast<uint16_t>(param));
  }
  // Map m of a record with `controls` control transforms.
  size_t MapAt(size_t controls, size_t m) const {
    return rec::kFixedSize + rec::kControlSize * controls + rec::kMapSize * m;
  }
};

class ThruTest : public midi_test::MidiTest {
 protected:
  void TearDown() override {
    H().SetShared("MidiThruConnectionVKT", "Debugging", Value(false));
    pf::CaptureLog(false);
    pf::TakeLog();
    midi_test::MidiTest::TearDown();
  }

  Obj Params() { return Make("MidiThruConnectionParamsVKT"); }
  // An endpoint entry; ref 0 leaves its Endpoint nil.
  Obj Entry(MIDIEndpointRef ref, int64_t uniqueID) {
    Obj e = Make("MidiThruConnectionEndpointVKT");
    if (ref != 0) SetOk(e, "Endpoint", Value(Wrap("MidiEndpointVKT", ref)));
    SetOk(e, "UniqueID", Value(uniqueID));
    return e;
  }
  Obj Transform(int64_t kind, int64_t param) {
    Obj t = Make("MidiThruConnectionTransformVKT");
    SetOk(t, "Transform", Value(kind));
    SetOk(t, "Parameter", Value(param));
    return t;
  }
  Obj Control(int64_t type, int64_t remapped, int64_t number, int64_t transform, int64_t param) {
    Obj c = Make("MidiThruConnectionControlTransformVKT");
    SetOk(c, "ControlType", Value(type));
    SetOk(c, "RemappedControlType", Value(remapped));
    SetOk(c, "ControlNumber", Value(number));
    SetOk(c, "Transform", Value(transform));
    SetOk(c, "Parameter", Value(param));
    return c;
  }
  // A value map with value j = f(j).
  template <class F>
  Obj ValueMap(F f) {
    Obj m = Make("MidiThruConnectionValueMapVKT");
    for (int64_t j = 0; j < 128; ++j) AssignOk(m, "Value", j, Value(static_cast<int64_t>(f(j))));
    return m;
  }

  void SetOk(const Obj& o, const char* property, Value v) {
    host::Result r = H().Set(o, property, std::move(v));
    EXPECT_FALSE(r.exception) << property << ": " << r.exception->message;
  }
  // Assigns an indexed pair (Source, Map, Value, ...).
  void AssignOk(const Obj& o, const char* method, int64_t index, Value v) {
    host::Result r = H().Assign(o, method, {Value(index)}, std::move(v));
    EXPECT_FALSE(r.exception) << method << "(" << index << "): " << r.exception->message;
  }
  Value At(const Obj& o, const char* method, int64_t index) {
    return Call(o, method, {Value(index)});
  }
  int64_t IntOf(const Obj& o, const char* property) { return Get(o, property).i; }

  // A connection made by the plugin from params; owner null: without persistent owner.
  Obj Create(const Obj& params, const char* owner = nullptr) {
    Obj c = Make("MidiThruConnectionVKT");
    Call(c, "Create", {owner ? Value(Str(owner)) : Value(nullptr), Value(params)});
    EXPECT_EQ(Lasterror(c), 0);
    EXPECT_NE(HandleOf(c), 0u);
    return c;
  }

  // The platform's side.
  std::vector<uint8_t> PlatformRecord(MIDIThruConnectionRef connection) {
    CFDataRef data = nullptr;
    EXPECT_EQ(MIDIThruConnectionGetParams(connection, &data), 0);
    if (!data) return {};
    const UInt8* p = CFDataGetBytePtr(data);
    std::vector<uint8_t> bytes(p, p + CFDataGetLength(data));
    CFRelease(data);
    return bytes;
  }
  MIDIThruConnectionRef PlatformCreate(const Record& r, const char* owner = nullptr) {
    CFDataRef data = CFDataCreate(nullptr, r.bytes.data(), static_cast<CFIndex>(r.bytes.size()));
    CFStringRef id =
        owner ? CFStringCreateWithCString(nullptr, owner, kCFStringEncodingUTF8) : nullptr;
    MIDIThruConnectionRef connection = 0;
    EXPECT_EQ(MIDIThruConnectionCreate(id, data, &connection), 0);
    if (id) CFRelease(id);
    CFRelease(data);
    return connection;
  }
  // The platform's answer to Find, in its order.
  std::vector<MIDIThruConnectionRef> PlatformFind(const char* owner) {
    CFStringRef id = CFStringCreateWithCString(nullptr, owner, kCFStringEncodingUTF8);
    CFDataRef list = nullptr;
    EXPECT_EQ(MIDIThruConnectionFind(id, &list), 0);
    CFRelease(id);
    std::vector<MIDIThruConnectionRef> refs;
    if (!list) return refs;
    refs.resize(static_cast<size_t>(CFDataGetLength(list)) / 4);
    if (!refs.empty()) memcpy(refs.data(), CFDataGetBytePtr(list), refs.size() * 4);
    CFRelease(list);
    return refs;
  }

  // Find through the plugin; `array` receives the result (nil on a platform error).
  std::vector<Obj> Find(const char* owner, Obj* array = nullptr) {
    host::Result r = H().CallShared("MidiThruConnectionVKT", "Find",
                                    {owner ? Value(H().MakeString(owner)) : Value(nullptr)});
    EXPECT_FALSE(r.exception);
    if (array) *array = r.value.o;
    return r.value.o ? H().ArrayItems(r.value.o) : std::vector<Obj>{};
  }

  // The platform record of a parameter set, as the plugin encodes it for a new connection.
  std::vector<uint8_t> Encoded(const Obj& params) {
    Obj c = Create(params);
    std::vector<uint8_t> bytes = PlatformRecord(HandleOf(c));
    Call(c, "Close");
    return bytes;
  }
  // The parameter set the plugin decodes from a record the platform holds.
  Obj Decoded(const Record& r) {
    Obj c = Wrap("MidiThruConnectionVKT", PlatformCreate(r));
    Obj params = Get(c, "Parameter").o;
    EXPECT_EQ(Lasterror(c), 0);
    Call(c, "Close");
    EXPECT_EQ(Lasterror(c), 0);
    return params;
  }
};

}  // namespace thru_test
