// The record decoder driven directly, with records the platform would never hand out (it checks
// every record it is given): records shorter than their counts say, counts beyond what a set
// holds, fields the platform insists on but the decoder does not read. The bytes sit in a block
// of exactly their length, so a read past the end is an address-sanitizer error.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "frame_internal/linked_fixture.h"
#include "support/host_options.h"
#include "thru/params.h"
#include "thru_test.h"

namespace thru_test {
namespace {

class ThruDecoderTest : public LinkedTest {
 protected:
  // The parameter set decoded from exactly these bytes (nil when refused).
  host::Obj Decode(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    if (!bytes.empty()) memcpy(exact.get(), bytes.data(), bytes.size());
    return host::Obj::Adopt(MakeParamsObjectFromBytes(exact.get(), bytes.size()));
  }
  int64_t Int(const host::Obj& o, const char* property) {
    host::Result r = H().Get(o, property);
    EXPECT_FALSE(r.exception) << property;
    return r.value.i;
  }
  host::Value At(const host::Obj& o, const char* method, int64_t index) {
    host::Result r = H().Call(o, method, {host::Value(index)});
    EXPECT_FALSE(r.exception) << method;
    return r.value;
  }
};

// Our choice: a record shorter than its fixed part and its counts say is refused whole. Reading
// only what is there would make a different connection out of it if the set were given back.
TEST_F(ThruDecoderTest, ShortRecordsAreRefusedWhole) {
  struct Case {
    size_t controls, maps;  // the record's counts
    size_t length;          // bytes actually there
    bool decoded;
  };
  const Case cases[] = {
      {0, 0, 0, false},
      {0, 0, 100, false},
      {0, 0, 203, false},
      {0, 0, 204, true},
      {0, 0, 300, true},  // a longer record is read as far as its counts say
      {1, 0, 204, false},
      {1, 0, 211, false},
      {1, 0, 212, true},
      {2, 1, 204 + 16 + 127, false},
      {2, 1, 204 + 16, false},
      {2, 1, 204 + 16 + 128, true},
      {0, 16, 204 + 15 * 128, false},
      {0xFFFF, 0xFFFF, 204 + 8 * 16, false},
  };
  for (const Case& c : cases) {
    Record r(c.controls, c.maps);
    r.bytes.resize(c.length, 0);
    host::Obj p = Decode(r.bytes);
    EXPECT_EQ(static_cast<bool>(p), c.decoded)
        << c.controls << " controls, " << c.maps << " maps in " << c.length << " bytes";
    if (p) {
      EXPECT_EQ(Int(p, "ControlTransformsCount"), static_cast<int64_t>(c.controls));
      EXPECT_EQ(Int(p, "MapsCount"), static_cast<int64_t>(c.maps));
    }
  }
  EXPECT_FALSE(host::Obj::Adopt(MakeParamsObjectFromBytes(nullptr, 0)));
  EXPECT_FALSE(host::Obj::Adopt(MakeParamsObjectFromBytes(nullptr, 204)));
}

TEST_F(ThruDecoderTest, EndpointCountsAreSignedAndCutAtEight) {
  struct Case {
    uint32_t count;
    int64_t reported;
    int64_t entries;
  };
  const Case cases[] = {{0, 0, 0},
                        {3, 3, 3},
                        {8, 8, 8},
                        {9, 9, 8},
                        {100, 100, 8},
                        {0x7FFFFFFF, 0x7FFFFFFF, 8},
                        {0x80000000u, INT32_MIN, 0},
                        {0xFFFFFFFFu, -1, 0}};
  for (const Case& c : cases) {
    Record r;
    r.U32(rec::kNumSources, c.count);
    r.U32(rec::kNumDestinations, c.count);
    for (size_t k = 0; k < 8; ++k) {
      r.Source(k, 0, static_cast<int32_t>(100 + k));
      r.Destination(k, 0, -static_cast<int32_t>(k) - 1);  // unique IDs are sign-extended
    }
    host::Obj p = Decode(r.bytes);
    ASSERT_TRUE(p);
    EXPECT_EQ(Int(p, "SourcesCount"), c.reported) << c.count;
    EXPECT_EQ(Int(p, "DestinationsCount"), c.reported) << c.count;
    for (int64_t i = 0; i < 8; ++i) {
      host::Value s = At(p, "Source", i), d = At(p, "Destination", i);
      EXPECT_EQ(static_cast<bool>(s.o), i < c.entries) << c.count << " " << i;
      EXPECT_EQ(static_cast<bool>(d.o), i < c.entries) << c.count << " " << i;
      if (s.o) {
        EXPECT_EQ(Int(s.o, "UniqueID"), 100 + i);
        EXPECT_TRUE(H().Get(s.o, "Endpoint").value.IsNil());
      }
      if (d.o) {
        EXPECT_EQ(Int(d.o, "UniqueID"), -i - 1);
      }
    }
  }
}

// What the platform insists on but a parameter set does not represent is not read.
TEST_F(ThruDecoderTest, VersionAndReservedBytesAreNotRead) {
  Record r;
  r.U32(rec::kVersion, 7);
  for (size_t at : {size_t{188}, size_t{189}, size_t{190}}) r.U8(at, 0xEE);
  for (size_t at = 196; at < 204; ++at) r.U8(at, 0xDD);
  r.U8(rec::kLowNote, 60);
  host::Obj p = Decode(r.bytes);
  ASSERT_TRUE(p);
  EXPECT_EQ(Int(p, "LowNote"), 60);
  EXPECT_EQ(Int(p, "FilterOutTuneRequest"), 0);
  EXPECT_EQ(Int(p, "FilterOutAllControls"), 0);
  EXPECT_EQ(Int(p, "ControlTransformsCount"), 0);
  EXPECT_EQ(Int(p, "MapsCount"), 0);
}

// Entries the platform would refuse to resolve still encode as written, and decode back.
TEST_F(ThruDecoderTest, EndpointEntriesEncodeAsWritten) {
  host::Obj p = H().New("MidiThruConnectionParamsVKT");
  host::Obj byID = H().New("MidiThruConnectionEndpointVKT");
  ASSERT_FALSE(H().Set(byID, "UniqueID", host::Value(1234)).exception);
  host::Obj endpoint = H().New("MidiEndpointVKT");
  ASSERT_FALSE(H().Set(endpoint, "Handle", host::Value(0x12345678)).exception);
  host::Obj byRef = H().New("MidiThruConnectionEndpointVKT");
  ASSERT_FALSE(H().Set(byRef, "Endpoint", host::Value(endpoint)).exception);
  ASSERT_FALSE(H().Set(byRef, "UniqueID", host::Value(-1)).exception);
  ASSERT_FALSE(H().Assign(p, "Source", {host::Value(3)}, host::Value(byID)).exception);
  ASSERT_FALSE(H().Assign(p, "Destination", {host::Value(6)}, host::Value(byRef)).exception);

  CFDataRef data = CreateData(static_cast<REALobject>(p.get()));
  ASSERT_NE(data, nullptr);
  const UInt8* bytes = CFDataGetBytePtr(data);
  const std::vector<uint8_t> encoded(bytes, bytes + CFDataGetLength(data));
  CFRelease(data);
  Record r;
  r.U32(rec::kNumSources, 1);
  r.Source(0, 0, 1234);
  r.U32(rec::kNumDestinations, 1);
  r.Destination(0, 0x12345678, -1);
  EXPECT_EQ(encoded, r.bytes);

  host::Obj back = Decode(encoded);
  ASSERT_TRUE(back);
  host::Value s = At(back, "Source", 0), d = At(back, "Destination", 0);
  ASSERT_TRUE(s.o && d.o);
  EXPECT_EQ(Int(s.o, "UniqueID"), 1234);
  EXPECT_TRUE(H().Get(s.o, "Endpoint").value.IsNil());
  EXPECT_EQ(Int(d.o, "UniqueID"), -1);
  host::Obj made = H().Get(d.o, "Endpoint").value.o;
  ASSERT_TRUE(made);
  EXPECT_NE(made, endpoint);  // a new wrapper of the same reference
  EXPECT_EQ(Int(made, "Handle"), 0x12345678);
  EXPECT_EQ(Int(made, "Lasterror"), 0);
}

// The host making no satellite object leaves that field nil; decoding goes on.
host::Options NoSatellites() {
  return hosts::FailingNew(
      {"MidiThruConnectionTransformVKT", "MidiEndpointVKT", "MidiThruConnectionValueMapVKT"});
}
using ThruDecoderNoSatellitesTest = UnderHost<ThruDecoderTest, NoSatellites>;

TEST_F(ThruDecoderNoSatellitesTest, MissingObjectsLeaveFieldsNil) {
  Record r(1, 1);
  r.Transform(rec::kNoteNumber, kAdd, 1);
  r.U32(rec::kNumSources, 1);
  r.Source(0, 5, 77);
  r.Control(0, 0, 0, 7, kFilterOut, 0);
  r.U8(rec::kHighNote, 127);
  host::Obj p = Decode(r.bytes);
  ASSERT_TRUE(p);
  EXPECT_TRUE(H().Get(p, "NoteNumber").value.IsNil());
  host::Value entry = At(p, "Source", 0);
  ASSERT_TRUE(entry.o);
  EXPECT_EQ(Int(entry.o, "UniqueID"), 77);
  EXPECT_TRUE(H().Get(entry.o, "Endpoint").value.IsNil());
  EXPECT_TRUE(At(p, "ControlTransform", 0).o);
  EXPECT_TRUE(At(p, "Map", 0).IsNil());
  EXPECT_EQ(Int(p, "MapsCount"), 1);
  EXPECT_EQ(Int(p, "HighNote"), 127);
}

host::Options NoParameterSet() {
  return hosts::FailingNew({"MidiThruConnectionParamsVKT"});
}
using ThruDecoderNoSetTest = UnderHost<ThruDecoderTest, NoParameterSet>;

TEST_F(ThruDecoderNoSetTest, NoParameterSetGivesNil) {
  Record r(1, 1);
  EXPECT_FALSE(Decode(r.bytes));
}

}  // namespace
}  // namespace thru_test
