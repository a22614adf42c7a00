// Each host entry point the plugin resolves, refused in turn while the whole script runs: nothing
// crashes, and only the steps that need the refused entry point come out differently (they do
// nothing, or give the default the entry point stands for).
#include <string>

#include "script.h"

namespace faults {
namespace {

using Layout = host::Options::ArrayLayout;

struct Refusal {
  const char* name;
  Outcome changes;     // steps that differ from the baseline
  bool leaks = false;  // the plugin cannot give references back (or must not)
  double version = 2021.0;
  Layout layout = Layout::Documented;
  bool asked = true;  // the script needs the entry point on this host
};

// A translation of bytes the plugin cannot read from the block finds no message.
Outcome NoBlockBytes(Outcome o) {
  // The file cannot be read: an empty one plays nothing and ends.
  o["player"] = "read=no status=0 finished=1 lasterror=0 read=none";
  o["midi2"] =
      "available=yes port=0 read=Bus 1: 40803c00 80000000 source=0 received=0 read=fault source "
      "2.0: 40903c00 c1230000 translated=0 messages close=0,0";
  return o;
}

const char* const kNoMessages = "OutOfBoundsException \"\", NilObjectException \"\"";

// Without a string builder every name, message and received byte string is empty.
const Outcome kNoStrings = {
    {"walk",
     "devices=1 external=1 sources=1 destinations=1: [ in=1 out=1 first= of ] "
     "external  by "},
    {"find", "MidiEndpointVKT , "},
    {"endpoints", "source=0  sources=2 destination=0 "},
    {"receive", "connect=0 read=:  (nil)"},
    {"send", "status=0 out=80 3c 40 back=:  (nil)"},
    {"virtual", "received=0 read=:  (nil) send=0 read=nil:  (nil)"},
    {"sysex", "status=0 complete=1 read=nil:  (nil)"},
    {"player", "read=yes status=0 finished=1 lasterror=0 read=nil:  (nil); nil:  (nil)"},
    {"thru", "create=0 routed=nil:  (nil) found=1 sources=1"},
    {"errors", kNoMessages},
    {"midi2",
     "available=yes port=0 read=: 40803c00 80000000 source=0 received=0 read=: 40903c00 "
     "c1230000 translated=1 messages close=0,0"},
};

// Received packets carry their bytes, but these cannot be read back from a host string: lists
// built by the script are empty, so nothing reaches the hardware and an empty list comes back.
const Outcome kNoStringBytes = {
    {"receive", "connect=0 read=Bus 1: 90 3c 64 (nil)"},
    {"send", "status=0 out=none back=Bus 1: nil list"},
    {"sysex", "status=0 complete=1 read=nil: f0 7d 01 02 f7 (nil)"},
    {"player",
     "read=yes status=0 finished=1 lasterror=0 read=nil: 90 3c 01 (nil); nil: 80 3c 00 (nil)"},
    {"thru", "create=0 routed=nil: 90 4c 50 (nil) found=1 sources=1"},
    {"virtual", "received=0 read=fault source: nil list send=0 read=nil: nil list"},
};

constexpr double kNew = 2021.0, kOld = 2011.5;
constexpr Layout kDoc = Layout::Documented;
constexpr bool kNotAsked = false;

const Refusal kRefusals[] = {
    // Registration and version: the oldest host's choices, which the script does not notice.
    {"REALGetRBVersion", {}},
    {"RegisterPluginVersion", {}},
    {"PluginRegisterClass",
     {{"client", "available=no init=nil"},
      {"walk", "devices=0 external=0 sources=0 destinations=0: external nil by nil"},
      {"find", "nil nil, nil"},
      {"ports", "in=nil out=nil"},
      {"endpoints", "source=nil nil sources=0 destination=nil nil"},
      {"receive", "connect=nil read=none"},
      {"send", "status=nil out=none back=none"},
      {"virtual", "received=nil read=none send=nil read=none"},
      {"sysex", "status=nil complete=0 read=none"},
      {"player", "read=no status=nil finished=0 lasterror=nil read=none"},
      {"thru", "create=nil routed=none found=nil"},
      {"restart", "status=-1 setup changed=0"},
      {"errors", "nil, nil"},
      {"close", "thru=nil in=nil destination=nil client=nil"},
      {"midi2",
       "available=no port=nil read=none source=nil received=nil read=none translated=nil "
       "close=nil,nil"},
      {"events", "none"}}},
    // No object the plugin makes: nil results, nil event arguments, no exceptions; the
    // platform still works where the script's own objects suffice.
    {"PluginNewInstance",
     {{"walk", "devices=1 external=1 sources=1 destinations=1: nil[] external nil by nil"},
      {"find", "nil nil, nil"},
      {"endpoints", "source=0 nil sources=1 destination=0 fault destination"},
      {"receive", "connect=-1 read=none"},
      {"send", "status=-1 out=none back=none"},
      {"virtual", "received=nil read=none send=0 read=nil: nil list"},
      {"sysex", "status=0 complete=1 read=nil: nil list"},
      {"player", "read=yes status=0 finished=1 lasterror=0 read=nil: nil list; nil: nil list"},
      {"thru", "create=-10834 routed=none found=0"},
      {"errors", "nothing, nothing"},
      {"close", "thru=-1 in=0 destination=0 client=0"},
      // No endpoint object to connect; the new source goes again, unreachable.
      {"midi2",
       "available=yes port=0 read=none source=0 received=nil read=none translated=nil "
       "close=0,nil"},
      {"events", "SetupChanged=1"}}},
    // References: what cannot be counted down stays with the plugin; nothing is freed early.
    {"REALLockString", {}, true},
    {"REALUnlockObject", {}, true},
    {"REALUnlockString", {}, true},
    {"GetEventInstance",
     {{"receive", "connect=0 read=none"},
      {"send", "status=0 out=80 3c 40 back=none"},
      {"virtual", "received=0 read=none send=0 read=none"},
      {"sysex", "status=0 complete=0 read=none"},
      {"player", "read=yes status=0 finished=0 lasterror=0 read=none"},
      {"thru", "create=0 routed=none found=1 sources=1"},
      {"restart", "status=0 setup changed=0"},
      {"midi2",
       "available=yes port=0 read=none source=0 received=0 read=none translated=1 messages "
       "close=0,0"},
      {"events", "none"}}},
    // Exceptions: none raised, or raised without their message.
    {"RuntimeRaiseException", {{"errors", "nothing, nothing"}}},
    {"REALSetPropValueString", {{"errors", kNoMessages}}},
    {"REALSetPropValueInteger", {}},
    // Strings. Hosts from 2012.0 build them in one call, older ones in two.
    {"REALBuildStringWithEncoding", kNoStrings},
    {"REALBuildString", {}, false, kNew, kDoc, kNotAsked},
    {"REALSetStringEncoding", {}, false, kNew, kDoc, kNotAsked},
    {"REALBuildString", kNoStrings, false, kOld},
    {"REALSetStringEncoding", {}, false, kOld},
    // Only UTF-16 text is converted, and the script's strings are all UTF-8.
    {"REALConvertString", {}, false, kNew, kDoc, kNotAsked},
    {"REALGetStringEncoding", {}},
    {"REALGetStringCFString", {}},
    {"StringGetCString", kNoStringBytes},
    {"REALLoadGlobalMethod", kNoStringBytes},
    // Memory blocks. Without the size a sysex request asks for 0 bytes: it completes having
    // sent nothing.
    {"PluginCallFunctionWithExceptionHandler", {}},
    {"REALLoadObjectMethod",
     NoMemoryBlocks(9, "status=0 complete=1 read=nil: f0 7d 01 02 f7 (nil)")},
    {"memoryBlockGetPtr", NoBlockBytes(NoMemoryBlocks(6, "status=-1 complete=0 read=none"))},
    {"memoryBlockGetSize", NoBlockBytes(NoMemoryBlocks(6, "status=0 complete=1 read=none"))},
    // Arrays.
    {"RuntimeArrayCreateSingleDimBoundedArray",
     {{"thru", "create=0 routed=nil: 90 4c 50 (3) found=nil"},
      {"midi2",
       "available=yes port=0 read=Bus 1: 40803c00 80000000 source=0 received=0 read=fault source "
       "2.0: 40903c00 c1230000 translated=nil close=0,0"}}},
    // Find counts its own inserts, so no bound is needed there; the script's lists hold one
    // packet each, which is what FillList reads when the bound reads 0.
    {"RuntimeUBound", {}},
    {"PluginObjectArrayInsertProc",
     {{"thru", "create=0 routed=nil: 90 4c 50 (3) found=0"},
      {"midi2",
       "available=yes port=0 read=Bus 1: 40803c00 80000000 source=0 received=0 read=fault source "
       "2.0: 40903c00 c1230000 translated=0 messages close=0,0"}}},
    {"PluginIntegerArrayGetProc", {}},
    {"PluginIntegerArraySetProc", {}},
    // With direct access checked and allowed no element needs the host's read function; with a
    // layout that fails the check every element does.
    {"RuntimeDirectReadObjectArray", {}, false, kNew, kDoc, kNotAsked},
    {"RuntimeDirectReadObjectArray",
     {{"send", "status=0 out=none back=Bus 1: nil list"},
      {"virtual", "received=0 read=fault source: nil list send=0 read=nil: nil list"}},
     false,
     kNew,
     Layout::WrongRefCount},
};

void PrintTo(const Refusal& r, std::ostream* os) {
  *os << r.name;
}

class RefusedEntryPointTest : public FaultTest, public ::testing::WithParamInterface<Refusal> {
 protected:
  RefusedEntryPointTest() {
    options_.refused = {GetParam().name};
    options_.version = GetParam().version;
    options_.arrayLayout = GetParam().layout;
    leaksExpected_ = GetParam().leaks;
  }
};

TEST_P(RefusedEntryPointTest, ScriptSurvivesAndOnlyItsStepsChange) {
  ExpectOutcome(RunScript(H()), BaselineWith(GetParam().changes));
  // The refusal took effect: the plugin asked for the name, or on this host never needs it.
  if (GetParam().asked) {
    EXPECT_GE(H().LookupCount(GetParam().name), 1);
  } else {
    EXPECT_EQ(H().LookupCount(GetParam().name), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(EachName, RefusedEntryPointTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           std::string n = info.param.name;
                           if (info.param.version != kNew) n += "_old_host";
                           if (info.param.layout != Layout::Documented) n += "_other_layout";
                           return n;
                         });

}  // namespace
}  // namespace faults
