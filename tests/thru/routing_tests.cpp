// Thru connections made by the plugin, routing end to end: MIDI played at the loopback device's
// source arrives, changed as the parameter set says, at a virtual destination.
#include <functional>
#include <string>
#include <vector>

#include "support/packet_sink.h"
#include "thru_test.h"

namespace thru_test {
namespace {

class ThruRoutingTest : public ThruTest {
 protected:
  void SetUp() override {
    ThruTest::SetUp();
    client_ = Client("thru routing");
    CFStringRef name = CFStringCreateWithCString(nullptr, "thru sink", kCFStringEncodingUTF8);
    ASSERT_EQ(
        MIDIDestinationCreate(HandleOf(client_), name, PacketSink::Read, &sink_, &destination_), 0);
    CFRelease(name);
  }
  void TearDown() override {
    Call(client_, "Close");  // its virtual destination goes with it
    client_.reset();
    ThruTest::TearDown();
  }

  // Loopback source to the virtual destination, every channel to itself, every note.
  Obj Through() {
    Obj p = Params();
    const MIDIEndpointRef source = pf::Default().loopbackSource;
    AssignOk(p, "Source", 0, Value(Entry(source, UniqueID(source))));
    AssignOk(p, "Destination", 0, Value(Entry(destination_, UniqueID(destination_))));
    for (int64_t i = 0; i < 16; ++i) AssignOk(p, "ChannelMap", i, Value(i));
    SetOk(p, "HighNote", Value(127));
    return p;
  }

  // Plays bytes at the loopback source and returns what reached the sink.
  std::vector<uint8_t> Play(const std::vector<uint8_t>& bytes) {
    EXPECT_EQ(pf::InjectInput(pf::Default().loopbackSource, bytes), 0);
    EXPECT_TRUE(pf::WaitMidiIdle());
    Pump();  // the client's notifications
    return sink_.Take();
  }

  Obj client_;
  PacketSink sink_;
  MIDIEndpointRef destination_ = 0;
};

TEST_F(ThruRoutingTest, ParameterSetShapesWhatArrives) {
  struct Case {
    const char* what;
    std::function<void(const Obj&)> shape;
    std::vector<uint8_t> in, out;
  };
  const Case cases[] = {
      {"unchanged",
       [](const Obj&) {},
       {0x90, 60, 100, 0xB3, 7, 90, 0x80, 60, 0},
       {0x90, 60, 100, 0xB3, 7, 90, 0x80, 60, 0}},
      // Channel 1 to channel 6, channel 2 dropped; notes an octave up; controls keep their
      // number and value.
      {"channel map and transpose",
       [this](const Obj& p) {
         AssignOk(p, "ChannelMap", 0, Value(5));
         AssignOk(p, "ChannelMap", 1, Value(255));
         SetOk(p, "NoteNumber", Value(Transform(kAdd, 12)));
       },
       {0x90, 60, 100, 0x91, 61, 100, 0x82, 62, 0, 0xB0, 7, 100},
       {0x95, 72, 100, 0x82, 74, 0, 0xB5, 7, 100}},
      {"all controls filtered",
       [this](const Obj& p) { SetOk(p, "FilterOutAllControls", Value(1)); },
       {0xB0, 7, 100, 0x90, 60, 100, 0xB1, 10, 64},
       {0x90, 60, 100}},
      // Velocity through a value map: v becomes 127 - v.
      {"velocity map",
       [this](const Obj& p) {
         AssignOk(p, "Map", 0, Value(ValueMap([](int64_t j) { return 127 - j; })));
         SetOk(p, "Velocity", Value(Transform(kMapValue, 0)));
       },
       {0x90, 60, 100, 0x90, 62, 27},
       {0x90, 60, 27, 0x90, 62, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Obj p = Through();
    c.shape(p);
    Obj connection = Create(p);
    EXPECT_EQ(Play(c.in), c.out);
    Call(connection, "Close");
    EXPECT_EQ(Lasterror(connection), 0);
    EXPECT_TRUE(Play(c.in).empty());  // closed: nothing routes
  }
}

TEST_F(ThruRoutingTest, NewParametersRouteAtOnce) {
  Obj p = Through();
  Obj transpose = Transform(kAdd, 12);
  SetOk(p, "NoteNumber", Value(transpose));
  Obj connection = Create(p);
  EXPECT_EQ(Play({0x90, 60, 100}), (std::vector<uint8_t>{0x90, 72, 100}));
  SetOk(transpose, "Parameter", Value(-12));
  ASSERT_FALSE(H().Set(connection, "Parameter", Value(p)).exception);
  EXPECT_EQ(Lasterror(connection), 0);
  EXPECT_EQ(Play({0x90, 60, 100}), (std::vector<uint8_t>{0x90, 48, 100}));
  // Parameters read back and given again route the same way.
  ASSERT_FALSE(H().Set(connection, "Parameter", Get(connection, "Parameter")).exception);
  EXPECT_EQ(Play({0x90, 60, 100}), (std::vector<uint8_t>{0x90, 48, 100}));
  Call(connection, "Close");
}

// Without owner the routing ends with the object; with an owner it goes on until a found object
// closes it.
TEST_F(ThruRoutingTest, RoutingLastsAsLongAsTheConnection) {
  Obj transient = Create(Through());
  EXPECT_EQ(Play({0xC0, 5}), (std::vector<uint8_t>{0xC0, 5}));
  transient.reset();
  EXPECT_TRUE(Play({0xC0, 5}).empty());

  Obj persistent = Create(Through(), "org.example.route");
  persistent.reset();
  EXPECT_EQ(Play({0xC0, 6}), (std::vector<uint8_t>{0xC0, 6}));
  std::vector<Obj> found = Find("org.example.route");
  ASSERT_EQ(found.size(), 1u);
  Call(found[0], "Close");
  EXPECT_TRUE(Play({0xC0, 6}).empty());
}

}  // namespace
}  // namespace thru_test
