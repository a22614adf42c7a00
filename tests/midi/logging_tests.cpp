// Trace lines of the MIDI object model while the hidden Debugging switch is on.
#include <functional>
#include <string>
#include <vector>

#include "midi_test.h"

namespace midi_test {
namespace {

class LoggingTest : public MidiTest {
 protected:
  void SetUp() override {
    MidiTest::SetUp();
    pf::CaptureLog(true);
    pf::TakeLog();
  }
  void TearDown() override {
    H().SetShared("MidiThruConnectionVKT", "Debugging", Value(false));
    pf::CaptureLog(false);
    MidiTest::TearDown();
  }
  // The captured lines, traced with Debugging on around fn.
  std::vector<std::string> Trace(const std::function<void()>& fn) {
    H().SetShared("MidiThruConnectionVKT", "Debugging", Value(true));
    fn();
    H().SetShared("MidiThruConnectionVKT", "Debugging", Value(false));
    std::vector<std::string> lines;
    for (std::string l : pf::TakeLog()) {
      while (!l.empty() && (l.back() == '\n')) l.pop_back();
      lines.push_back(l);
    }
    return lines;
  }
};

TEST_F(LoggingTest, MethodsTraceStartEndAndSteps) {
  Obj c = Make("MidiClientVKT");
  Obj d = Wrap("MidiDeviceVKT", pf::Default().loopbackDevice);
  std::vector<std::string> lines = Trace([&] {
    Call(d, "IntegerProperty", {Value(Key(kMIDIPropertyUniqueID))});
    Get(d, "Name");  // the four string properties log nothing
    Call(c, "Init", {Value(Str("traced"))});
  });
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "VKT Debug: MidiObjectVKT.GetIntegerProperty start");
  EXPECT_EQ(lines[1], "VKT Debug: MidiObjectVKT.GetIntegerProperty end");
  EXPECT_EQ(lines[2], "VKT Debug: InitClient");
  EXPECT_EQ(lines[3], "VKT Debug: client " + std::to_string(HandleOf(c)));
  EXPECT_EQ(lines[4], "VKT Debug: lasterror 0");
  Call(c, "Close");
}

TEST_F(LoggingTest, NothingIsLoggedWhileOff) {
  Obj c = Client();
  Call(c, "GetDevice", {Value(0)});
  Call(c, "Close");
  EXPECT_TRUE(pf::TakeLog().empty());
}

}  // namespace
}  // namespace midi_test
