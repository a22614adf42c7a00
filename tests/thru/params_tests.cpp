// The thru-parameter classes as a script uses them: a new set's values, property round trips, the
// indexed entry arrays with their references, bad indexes and values, Close.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "thru_test.h"

namespace thru_test {
namespace {

using ThruParamsTest = ThruTest;

// Properties read and written by plain name that hold an integer, so one loop can test them all.
// ChannelMap holds integers too but takes an index, so it is tested apart from these.
const char* const kIntegerProperties[] = {"SourcesCount",
                                          "DestinationsCount",
                                          "LowNote",
                                          "HighNote",
                                          "LowVelocity",
                                          "HighVelocity",
                                          "FilterOutSysEx",
                                          "FilterOutMTC",
                                          "FilterOutBeatClock",
                                          "FilterOutTuneRequest",
                                          "FilterOutAllControls",
                                          "ControlTransformsCount",
                                          "MapsCount"};
// Each of these holds a reference to a transform object or nil. There are six of them, which is
// the 6 in the reference counts below.
const char* const kTransformProperties[] = {"NoteNumber",      "Velocity",      "KeyPressure",
                                            "ChannelPressure", "ProgramChange", "PitchBend"};

// The entry arrays reached through indexed pairs.
struct Pair {
  // One name serves both ways: called with an index it reads the entry, assigned with an index it
  // writes it.
  const char* method;
  // Valid indexes run from 0 to count - 1.
  int64_t count;
  // The class of object the entries take, used to make items of the right type.
  const char* cls;
};
// ChannelMap is left out because its 16 entries are integers, which have no nil state and no
// reference to count.
const Pair kObjectPairs[] = {{"Source", 8, "MidiThruConnectionEndpointVKT"},
                             {"Destination", 8, "MidiThruConnectionEndpointVKT"},
                             {"ControlTransform", 16, "MidiThruConnectionControlTransformVKT"},
                             {"Map", 16, "MidiThruConnectionValueMapVKT"}};

TEST_F(ThruParamsTest, NewObjectsHoldZeroAndNil) {
  Obj p = Params();
  for (const char* name : kIntegerProperties) EXPECT_EQ(IntOf(p, name), 0) << name;
  for (const char* name : kTransformProperties) EXPECT_TRUE(Get(p, name).IsNil()) << name;
  for (int64_t i = 0; i < 16; ++i) EXPECT_EQ(At(p, "ChannelMap", i).i, 0) << i;
  for (const Pair& pair : kObjectPairs) {
    for (int64_t i = 0; i < pair.count; ++i)
      EXPECT_TRUE(At(p, pair.method, i).IsNil()) << pair.method << " " << i;
  }
  Obj e = Make("MidiThruConnectionEndpointVKT");
  EXPECT_TRUE(Get(e, "Endpoint").IsNil());
  EXPECT_EQ(IntOf(e, "UniqueID"), 0);
  Obj t = Make("MidiThruConnectionTransformVKT");
  Obj c = Make("MidiThruConnectionControlTransformVKT");
  for (const char* name : {"Transform", "Parameter"}) EXPECT_EQ(IntOf(t, name), 0) << name;
  for (const char* name :
       {"Transform", "Parameter", "ControlType", "RemappedControlType", "ControlNumber"})
    EXPECT_EQ(IntOf(c, name), 0) << name;
  Obj m = Make("MidiThruConnectionValueMapVKT");
  for (int64_t j = 0; j < 128; ++j) EXPECT_EQ(At(m, "Value", j).i, 0) << j;
}

// Scalars are stored unchanged, without a range test: the record's width applies only when a set
// is encoded.
TEST_F(ThruParamsTest, IntegerPropertiesRoundTripUnchanged) {
  // The values straddle the widths a narrower field would cut at: 300 does not fit a byte, 70000
  // does not fit 16 bits, and the two extremes fit only a full 64-bit field.
  const int64_t values[] = {1, 127, 300, -1, 70000, INT64_MIN, INT64_MAX};
  Obj p = Params();
  Obj e = Make("MidiThruConnectionEndpointVKT");
  Obj t = Make("MidiThruConnectionTransformVKT");
  Obj c = Make("MidiThruConnectionControlTransformVKT");
  struct Target {
    const Obj* obj;
    std::vector<const char*> names;
  };
  // The same four objects serve every value, so each round overwrites what the round before left.
  const Target targets[] = {
      {&p, std::vector<const char*>(std::begin(kIntegerProperties), std::end(kIntegerProperties))},
      {&e, {"UniqueID"}},
      {&t, {"Transform", "Parameter"}},
      {&c, {"Transform", "Parameter", "ControlType", "RemappedControlType", "ControlNumber"}}};
  for (int64_t v : values) {
    for (const Target& target : targets) {
      // Every field gets a value of its own (wrapping), so a field written at a wrong place
      // shows.
      auto nth = [v](uint64_t k) { return static_cast<int64_t>(static_cast<uint64_t>(v) + k); };
      uint64_t k = 0;
      // All fields are written before any is read, so a setter that spills into another field is
      // caught whichever comes first. With v = 127, SourcesCount gets 127, DestinationsCount 128
      // and so on up to MapsCount with 139. With INT64_MAX the second field gets INT64_MIN; the
      // sum is done unsigned because signed overflow is undefined.
      for (const char* name : target.names) SetOk(*target.obj, name, Value(nth(k++)));
      k = 0;
      for (const char* name : target.names)
        EXPECT_EQ(IntOf(*target.obj, name), nth(k++)) << name << " " << v;
    }
  }
}

TEST_F(ThruParamsTest, ObjectFieldsOwnOneReference) {
  Obj p = Params();
  Obj t = Transform(kAdd, 5);
  for (const char* name : kTransformProperties) SetOk(p, name, Value(t));
  // One reference for the local t and one for each field, although all six hold the same object.
  EXPECT_EQ(t.RefCount(), 1 + 6);
  for (const char* name : kTransformProperties) EXPECT_EQ(Get(p, name).o, t) << name;
  // A change to the shared satellite is seen through every field.
  SetOk(t, "Parameter", Value(9));
  EXPECT_EQ(IntOf(Get(p, "PitchBend").o, "Parameter"), 9);
  // Assigning nil empties the field and must give back exactly one of the six references.
  SetOk(p, "Velocity", Value(nullptr));
  EXPECT_TRUE(Get(p, "Velocity").IsNil());
  EXPECT_EQ(t.RefCount(), 1 + 5);

  Obj e = Make("MidiThruConnectionEndpointVKT");
  Obj endpoint = Wrap("MidiEndpointVKT", pf::Default().loopbackDestination);
  SetOk(e, "Endpoint", Value(endpoint));
  // The local and the entry's field.
  EXPECT_EQ(endpoint.RefCount(), 2);
  EXPECT_EQ(Get(e, "Endpoint").o, endpoint);
  // Dropping the holders gives every reference back.
  p.reset();
  e.reset();
  // Checked only after the set is gone: its five remaining fields each had to release t.
  EXPECT_EQ(t.RefCount(), 1);
  EXPECT_EQ(endpoint.RefCount(), 1);
}

TEST_F(ThruParamsTest, IndexedEntriesStoreReturnAndRelease) {
  for (const Pair& pair : kObjectPairs) {
    SCOPED_TRACE(pair.method);
    Obj p = Params();
    // The test keeps a reference to each item, so the counts can still be read once the sets are
    // destroyed.
    std::vector<Obj> items;
    for (int64_t i = 0; i < pair.count; ++i) {
      // A separate object for each index, so an entry stored or read at the wrong place compares
      // unequal.
      items.push_back(Make(pair.cls));
      AssignOk(p, pair.method, i, Value(items.back()));
    }
    for (int64_t i = 0; i < pair.count; ++i) {
      // Each read gives the same object, with one reference for the caller.
      EXPECT_EQ(At(p, pair.method, i).o, items[i]) << i;
      EXPECT_EQ(At(p, pair.method, i).o, items[i]) << i;
      // One reference from items and one from the entry. Two reads have happened by now, so a
      // getter that leaked its reference would show 4 here.
      EXPECT_EQ(items[i].RefCount(), 2) << i;
    }
    // The object an entry already holds, assigned again, stays there.
    AssignOk(p, pair.method, 1, Value(items[1]));
    EXPECT_EQ(At(p, pair.method, 1).o, items[1]);
    // Still 2: what the setter takes for the new value and gives back for the old one must cancel
    // out when both are the same object.
    EXPECT_EQ(items[1].RefCount(), 2);
    // Another object replaces it; nil empties an entry.
    AssignOk(p, pair.method, 1, Value(items[0]));
    EXPECT_EQ(items[1].RefCount(), 1);
    // Held by items, by entry 0 and now by entry 1 as well.
    EXPECT_EQ(items[0].RefCount(), 3);
    AssignOk(p, pair.method, 2, Value(nullptr));
    EXPECT_TRUE(At(p, pair.method, 2).IsNil());
    EXPECT_EQ(items[2].RefCount(), 1);
    // The same object in another set holds a reference of its own.
    Obj other = Params();
    AssignOk(other, pair.method, 0, Value(items[3]));
    // Held by items, by entry 3 of p and by entry 0 of other.
    EXPECT_EQ(items[3].RefCount(), 3);
    p.reset();
    other.reset();
    // This covers items[0] too, which sat in two entries of p and must be released once for each.
    for (int64_t i = 0; i < pair.count; ++i) EXPECT_EQ(items[i].RefCount(), 1) << i;
  }
}

TEST_F(ThruParamsTest, BadIndexesRaiseOutOfBoundsAndChangeNothing) {
  struct Case {
    const char* method;
    int64_t index;
    // The same text is expected for a read and for a write.
    const char* message;
  };
  const Case cases[] = {
      {"Source", 8,
       "The parameter index to method Source is too big. Range is 0 to 7, but "
       "value is 8."},
      {"Source", -1,
       "The parameter index to method Source is too small. Range is 0 to 7, but "
       "value is -1."},
      {"Destination", 8,
       "The parameter index to method Destination is too big. Range is 0 to "
       "7, but value is 8."},
      {"Destination", INT64_MIN,
       "The parameter index to method Destination is too small. Range "
       "is 0 to 7, but value is -9223372036854775808."},
      {"ChannelMap", -1,
       "The parameter index to method ChannelMap is too small. Range is 0 to "
       "15, but value is -1."},
      {"ChannelMap", 16,
       "The parameter index to method ChannelMap is too big. Range is 0 to "
       "15, but value is 16."},
      {"ControlTransform", 16,
       "The parameter index to method ControlTransform is too big. "
       "Range is 0 to 15, but value is 16."},
      {"Map", 100,
       "The parameter index to method Map is too big. Range is 0 to 15, but value "
       "is 100."},
      {"Map", -3,
       "The parameter index to method Map is too small. Range is 0 to 15, but value "
       "is -3."},
  };
  Obj p = Params();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.index));
    host::Result read = H().Call(p, c.method, {Value(c.index)});
    // An assertion rather than an expectation, because the next lines dereference the exception.
    ASSERT_TRUE(read.exception);
    EXPECT_EQ(read.exception->className, "OutOfBoundsException");
    EXPECT_EQ(read.exception->message, c.message);
    // Alongside the exception the call still yields a value, the empty one of its return type: 0
    // for the integer array, nil for the object arrays.
    if (std::string(c.method) == "ChannelMap") {
      EXPECT_EQ(read.value.i, 0);
    } else {
      EXPECT_TRUE(read.value.IsNil());
    }

    const bool objects = std::string(c.method) != "ChannelMap";
    Obj item;
    if (objects) {
      // The item has the class the array takes, so the index is the only thing wrong with the
      // write.
      for (const Pair& pair : kObjectPairs) {
        if (std::string(pair.method) == c.method) item = Make(pair.cls);
      }
    }
    // 3 is a valid channel, so here too only the index can be refused.
    host::Result write =
        H().Assign(p, c.method, {Value(c.index)}, objects ? Value(item) : Value(3));
    ASSERT_TRUE(write.exception);
    EXPECT_EQ(write.exception->className, "OutOfBoundsException");
    EXPECT_EQ(write.exception->message, c.message);
    if (objects) {
      EXPECT_EQ(item.RefCount(), 1);  // not stored anywhere
    }
  }
  // Nothing in range was touched.
  for (const Pair& pair : kObjectPairs) {
    // One set went through all the cases, so this single sweep at the end shows a stray write from
    // any of them.
    for (int64_t i = 0; i < pair.count; ++i) EXPECT_TRUE(At(p, pair.method, i).IsNil());
  }
  for (int64_t i = 0; i < 16; ++i) EXPECT_EQ(At(p, "ChannelMap", i).i, 0);
}

TEST_F(ThruParamsTest, ChannelMapTakesChannelsAnd255Only) {
  struct Case {
    int64_t value;
    int64_t stored;  // what entry 3 holds afterwards, starting from 7
  };
  // Several refused values would look valid if cut to a byte before the test: 256 would become 0,
  // -255 would become 1, and both -1 and 0x1FF would become 255. They must leave the 7 in place,
  // so the range test has to see the full 64-bit value.
  const Case cases[] = {{0, 0},   {15, 15}, {255, 255}, {16, 7},        {-1, 7},
                        {254, 7}, {256, 7}, {-255, 7},  {INT64_MIN, 7}, {0x1FF, 7}};
  for (const Case& c : cases) {
    Obj p = Params();
    // Starting from 7 rather than 0 tells a refused write apart from one that stored 0.
    AssignOk(p, "ChannelMap", 3, Value(7));
    AssignOk(p, "ChannelMap", 3, Value(c.value));
    EXPECT_EQ(At(p, "ChannelMap", 3).i, c.stored) << c.value;
    for (int64_t i = 0; i < 16; ++i) {
      if (i != 3) {
        EXPECT_EQ(At(p, "ChannelMap", i).i, 0) << c.value << " entry " << i;
      }
    }
  }
  Obj p = Params();
  // Every entry gets a different value, so swapped or shifted entries show.
  for (int64_t i = 0; i < 16; ++i) AssignOk(p, "ChannelMap", i, Value(15 - i));
  for (int64_t i = 0; i < 16; ++i) EXPECT_EQ(At(p, "ChannelMap", i).i, 15 - i);
}

TEST_F(ThruParamsTest, ValueMapReportsBadIndexesByResult) {
  Obj m = Make("MidiThruConnectionValueMapVKT");
  struct Case {
    int64_t index, value, stored;  // stored: what Value(index) reads afterwards
  };
  // Values are cut to their low byte: 300 - 256 = 44, -1 gives 255 and 256 gives 0. Stored values
  // therefore read as 0 to 255, which leaves -1 free to mean a bad index. Unlike the parameter
  // set's arrays, the value map raises no exception. The cases share one map and run in order, so
  // index 0 ends at 255 and index 127 at 128.
  const Case cases[] = {{0, 300, 44},    {0, -1, 255},       {127, 256, 0},
                        {127, 128, 128}, {5, 77, 77},        {128, 5, -1},
                        {-1, 5, -1},     {INT64_MIN, 5, -1}, {INT64_MAX, 5, -1}};
  for (const Case& c : cases) {
    host::Result w = H().Assign(m, "Value", {Value(c.index)}, Value(c.value));
    EXPECT_FALSE(w.exception) << c.index;
    host::Result r = H().Call(m, "Value", {Value(c.index)});
    EXPECT_FALSE(r.exception) << c.index;
    EXPECT_EQ(r.value.i, c.stored) << c.index << " <- " << c.value;
  }
  // The bad indexes wrote nowhere.
  EXPECT_EQ(At(m, "Value", 0).i, 255);
  EXPECT_EQ(At(m, "Value", 5).i, 77);
  EXPECT_EQ(At(m, "Value", 127).i, 128);
  // Entries 0, 5 and 127 are the ones the cases wrote; the rest must still be zero.
  for (int64_t j = 1; j < 127; ++j) {
    if (j != 5) {
      EXPECT_EQ(At(m, "Value", j).i, 0) << j;
    }
  }
}

TEST_F(ThruParamsTest, CloseReleasesObjectsAndKeepsScalars) {
  Obj p = Params();
  Obj t = Transform(kAdd, 1);
  Obj e = Entry(pf::Default().loopbackSource, 42);
  Obj c = Control(k7Bit, k7Bit, 7, kFilterOut, 0);
  Obj m = ValueMap([](int64_t j) { return 127 - j; });
  for (const char* name : kTransformProperties) SetOk(p, name, Value(t));
  // The same few objects fill every entry. Before Close, t is held 1 + 6 = 7 times, e 1 + 8 + 8 =
  // 17 times, and c and m 1 + 16 = 17 times each.
  for (int64_t i = 0; i < 8; ++i) {
    AssignOk(p, "Source", i, Value(e));
    AssignOk(p, "Destination", i, Value(e));
  }
  for (int64_t i = 0; i < 16; ++i) {
    AssignOk(p, "ControlTransform", i, Value(c));
    AssignOk(p, "Map", i, Value(m));
  }
  SetOk(p, "LowNote", Value(12));
  SetOk(p, "FilterOutMTC", Value(1));
  SetOk(p, "SourcesCount", Value(3));
  AssignOk(p, "ChannelMap", 4, Value(9));

  Call(p, "Close");
  // Back to the local reference alone, so Close released every field and entry, not just one per
  // object.
  for (const Obj* o : {&t, &e, &c, &m}) EXPECT_EQ(o->RefCount(), 1) << o->ClassName();
  for (const char* name : kTransformProperties) EXPECT_TRUE(Get(p, name).IsNil()) << name;
  for (const Pair& pair : kObjectPairs) {
    for (int64_t i = 0; i < pair.count; ++i) EXPECT_TRUE(At(p, pair.method, i).IsNil());
  }
  EXPECT_EQ(IntOf(p, "LowNote"), 12);
  EXPECT_EQ(IntOf(p, "FilterOutMTC"), 1);
  // The count stays 3 although every source is now nil: it is a stored scalar, not derived from
  // the entries.
  EXPECT_EQ(IntOf(p, "SourcesCount"), 3);
  EXPECT_EQ(At(p, "ChannelMap", 4).i, 9);
  // Closed, the set is still usable; a second Close finds nothing to release.
  AssignOk(p, "Map", 0, Value(m));
  EXPECT_EQ(At(p, "Map", 0).o, m);
  Call(p, "Close");
  Call(p, "Close");
  // The first of the two Close calls gives back the reference entry 0 took. The second must not
  // release it again, or the local's own reference would be lost.
  EXPECT_EQ(m.RefCount(), 1);
}

TEST_F(ThruParamsTest, EndpointEntryCloseKeepsUniqueID) {
  Obj e = Entry(pf::Default().loopbackSource, 1234);
  // Holding the endpoint here lets its count be read after the entry lets go of it. The 2 expected
  // below is this local plus the entry's field.
  Obj endpoint = Get(e, "Endpoint").o;
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint.RefCount(), 2);
  Call(e, "Close");
  EXPECT_TRUE(Get(e, "Endpoint").IsNil());
  EXPECT_EQ(IntOf(e, "UniqueID"), 1234);
  EXPECT_EQ(endpoint.RefCount(), 1);
  // With the endpoint already released, a repeated Close must leave the unique ID as it is.
  Call(e, "Close");
  EXPECT_EQ(IntOf(e, "UniqueID"), 1234);
}

}  // namespace
}  // namespace thru_test
