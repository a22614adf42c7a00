// The host failing to make objects of one class at a time, memory blocks that come out short and
// an array layout that fails the plugin's check, while the whole script runs: nothing crashes,
// what could not be made is nil, short blocks raise OutOfMemoryException, lists are the same
// whichever way the plugin reads the script's arrays.
#include <string>

#include "script.h"

namespace faults {
namespace {

struct FailedClass {
  const char* className;
  Outcome changes;
};

const char* const kMemoryBlockSysex = "status=0 complete=1 read=nil: f0 7d 01 02 f7 (nil)";

const FailedClass kFailedClasses[] = {
    // Classes the plugin never makes, or makes only where the script does not look.
    {"MidiObjectVKT", {}},
    {"MidiClientVKT", {}},
    {"MidiPortVKT", {}},
    {"MIDISysexSendRequestVKT", {}},
    {"MidiThruConnectionEndpointVKT", {}},
    {"MidiThruConnectionTransformVKT", {}},
    {"MidiThruConnectionControlTransformVKT", {}},
    {"MidiThruConnectionValueMapVKT", {}},
    {"CFStringVKT", {}},
    {"CFBinaryDataVKT", {}},
    {"CFObjectVKT", {}},
    {"CFDictionaryVKT", {}},
    {"OutOfMemoryException", {}},
    {"RuntimeException", {}},
    // The setup walk meets nil where a device or entity would be.
    {"MidiDeviceVKT",
     {{"walk", "devices=1 external=1 sources=1 destinations=1: nil[] external nil by nil"}}},
    {"MidiEntityVKT",
     {{"walk",
       "devices=1 external=1 sources=1 destinations=1: Loopback Bus[nil in=0 out=0 "
       "first=nil of nil] external Studio Synth by Example Instruments"}}},
    // No endpoint objects: nothing to connect, send to or route from; the new virtual source
    // goes again since the script could never reach it.
    {"MidiEndpointVKT",
     {{"walk",
       "devices=1 external=1 sources=1 destinations=1: Loopback Bus[Bus 1 in=1 out=1 "
       "first=nil of nil] external Studio Synth by Example Instruments"},
      {"find", "nil nil, nil"},
      {"endpoints", "source=0 nil sources=1 destination=0 fault destination"},
      {"receive", "connect=-1 read=none"},
      {"send", "status=-1 out=none back=none"},
      {"virtual", "received=nil read=none send=0 read=nil: c0 05 (2)"},
      {"thru", "create=-10834 routed=none found=0"},
      {"close", "thru=-1 in=0 destination=0 client=0"},
      // The 2.0 source is an endpoint object of its own class, so it still hears.
      {"midi2",
       "available=yes port=0 read=none source=0 received=0 read=fault source 2.0: 40903c00 "
       "c1230000 translated=1 messages close=0,0"},
      {"events", "SetupChanged=1"}}},
    // Received lists without their packets, or no list at all.
    {"MidiPacketVKT",
     {{"receive", "connect=0 read=Bus 1: empty"},
      {"send", "status=0 out=80 3c 40 back=Bus 1: empty"},
      {"virtual", "received=0 read=fault source: empty send=0 read=nil: empty"},
      {"sysex", "status=0 complete=1 read=nil: empty"},
      {"player", "read=yes status=0 finished=1 lasterror=0 read=nil: empty; nil: empty"},
      {"thru", "create=0 routed=nil: empty found=1 sources=1"}}},
    {"MidiPacketListVKT",
     {{"receive", "connect=0 read=Bus 1: nil list"},
      {"send", "status=0 out=80 3c 40 back=Bus 1: nil list"},
      {"virtual", "received=0 read=fault source: nil list send=0 read=nil: nil list"},
      {"sysex", "status=0 complete=1 read=nil: nil list"},
      {"player", "read=yes status=0 finished=1 lasterror=0 read=nil: nil list; nil: nil list"},
      {"thru", "create=0 routed=nil: nil list found=1 sources=1"}}},
    // Find finds the connection but cannot hand it out; its parameters cannot be read back.
    {"MidiThruConnectionVKT", {{"thru", "create=0 routed=nil: 90 4c 50 (3) found=0"}}},
    {"MidiThruConnectionParamsVKT",
     {{"thru", "create=0 routed=nil: 90 4c 50 (3) found=1 sources=nil"}}},
    // An exception class the host lacks: the general one carries the message.
    {"NilObjectException",
     {{"errors",
       "OutOfBoundsException \"The parameter index to method ChannelMap is too big. "
       "Range is 0 to 15, but value is 16.\", RuntimeException \"Parameter is nil\""}}},
    {"OutOfBoundsException",
     {{"errors",
       "RuntimeException \"The parameter index to method ChannelMap is too big. Range "
       "is 0 to 15, but value is 16.\", NilObjectException \"Parameter is nil\""}}},
    {"MemoryBlock", NoMemoryBlocks(9, kMemoryBlockSysex)},
};

void PrintTo(const FailedClass& c, std::ostream* os) {
  *os << c.className;
}

class FailedClassTest : public FaultTest, public ::testing::WithParamInterface<FailedClass> {
 protected:
  FailedClassTest() { options_.failNew = {GetParam().className}; }
};

TEST_P(FailedClassTest, ScriptSurvivesWithNilWhereObjectsWouldBe) {
  ExpectOutcome(RunScript(H()), BaselineWith(GetParam().changes));
}

INSTANTIATE_TEST_SUITE_P(EachClass, FailedClassTest, ::testing::ValuesIn(kFailedClasses),
                         [](const ::testing::TestParamInfo<FailedClass>& info) {
                           return std::string(info.param.className);
                         });

// Memory blocks a few bytes short of what was asked: each is given back and the script is told
// how many bytes it asked for.
class ShortBlockTest : public FaultTest, public ::testing::WithParamInterface<int64_t> {
 protected:
  ShortBlockTest() { options_.memoryBlockShortfall = GetParam(); }
};

TEST_P(ShortBlockTest, ScriptSurvivesAndBlocksRaise) {
  ExpectOutcome(RunScript(H()), BaselineWith(NoMemoryBlocks(9, kMemoryBlockSysex)));
  host::Obj packet = NewObject("MidiPacketVKT");
  ASSERT_FALSE(
      H().Set(packet, "DataString", host::Value(H().MakeString("\x90\x3C\x64", 0xFFFF))).exception);
  host::Result r = H().Get(packet, "DataMemory");
  EXPECT_TRUE(r.value.IsNil());
  ASSERT_TRUE(r.exception);
  EXPECT_EQ(r.exception->className, "OutOfMemoryException");
  EXPECT_EQ(r.exception->message, "Failed to allocate a memoryblock with 3 bytes in size.");
}

INSTANTIATE_TEST_SUITE_P(Shortfall, ShortBlockTest, ::testing::Values(1, 3));

// Whether the plugin reads the script's packet arrays directly or element by element, the lists
// are the same; only a layout that passes the check is read directly.
class ArrayLayoutTest : public FaultTest,
                        public ::testing::WithParamInterface<host::Options::ArrayLayout> {
 protected:
  ArrayLayoutTest() { options_.arrayLayout = GetParam(); }
};

TEST_P(ArrayLayoutTest, ListsAreTheSameEitherWay) {
  ExpectOutcome(RunScript(H()), Baseline());
  const bool direct = GetParam() == host::Options::ArrayLayout::Documented;
  EXPECT_EQ(H().LookupCount("RuntimeDirectReadObjectArray") == 0, direct);
}

std::string LayoutName(const ::testing::TestParamInfo<host::Options::ArrayLayout>& info) {
  switch (info.param) {
    case host::Options::ArrayLayout::Documented:
      return "Documented";
    case host::Options::ArrayLayout::WrongRefCount:
      return "WrongRefCount";
    case host::Options::ArrayLayout::WrongDimensions:
      return "WrongDimensions";
  }
  return "Other";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ArrayLayoutTest,
                         ::testing::Values(host::Options::ArrayLayout::Documented,
                                           host::Options::ArrayLayout::WrongRefCount,
                                           host::Options::ArrayLayout::WrongDimensions),
                         LayoutName);

}  // namespace
}  // namespace faults
