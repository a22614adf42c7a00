// The ownership tags of the internal headers, held to what each function does: one row per
// function and arguments, with the change it must make to the host's counts (live objects and
// strings), to the live CoreFoundation objects, and to the counted references of its argument.
// [returns +1] adds one live value, [keeps +1] and [adds +1] one reference to the argument,
// [takes +1] with [gives back] ends the value handed over, [releases kept] gives back what the
// callee kept, [borrows] and [returns borrowed] change nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/input.h"
#include "io/packetlist.h"
#include "linked_fixture.h"
#include "midi/object.h"
#include "pf/midi_control.h"
#include "thru/params.h"

namespace {

using host::Obj;
using host::Str;
using host::Value;

// Borrows the raw pointer: no reference is added, so it is good while the Obj still holds the
// object, and passing it to a call does not disturb the measured count.
REALobject O(const Obj& o) {
  return static_cast<REALobject>(o.get());
}
REALstring S(const Str& s) {
  return static_cast<REALstring>(s.get());
}

// What a row works on, made before the call and given back after the measurement.
struct Scene {
  Obj object;                // an object argument (its references are measured)
  Obj other;                 // a second object, where a row replaces one with another
  Str string;                // a string argument (its references are measured)
  CFStringRef cf = nullptr;  // a CoreFoundation argument (its retains are measured)
  // A non-null result field means the scene owes one reference, which Release gives back. A row
  // that ends the reference itself has to leave the field null.
  REALobject resultObject = nullptr;
  REALstring resultString = nullptr;
  CFTypeRef resultCF = nullptr;
  REALobject field = nullptr;    // a field that owns one reference
  // Held by pointer so that one lambda can open the scope and another, or Release, can end it.
  std::unique_ptr<rbData> data;  // rbData alive across the call
  Obj client, port;              // for the connection rows
  MIDIPortRef portRef = 0;
  MIDIEndpointRef sourceRef = 0;
};

// Picks the scene member whose references are counted. With None the count is 0 before and after,
// so the expected argument change is 0.
enum class Arg { None, Object, String, CF };

// Differences, after minus before, in the order objects, strings, cf, argument. Wrapping an
// existing CFString is {1, 0, 0, 1}: one new host object and one more retain on the string, but no
// new CoreFoundation object, so cf stays 0.
struct Change {
  int64_t objects = 0, strings = 0;
  long cf = 0;
  int64_t argument = 0;  // counted references of the row's argument
};

struct Row {
  const char* function;
  const char* arguments;
  Arg arg;
  Change expected;
  // Runs before the first count, so what it makes or locks is not part of the measured change. It
  // may be null when the call needs no preparation.
  std::function<void(host::Host&, Scene&)> arrange;
  // The one step between the two counts. It stores what it obtains in the scene, because a
  // reference dropped here would hide the change or leak.
  std::function<void(Scene&)> call;
};

class OwnershipTest : public LinkedTest {
 protected:
  struct Counts {
    int64_t objects, strings;
    long cf;
    int64_t argument;
  };
  // Takes a snapshot of the totals and of the chosen argument's references. The reference the
  // scene itself holds is in both snapshots and cancels out. For Arg::CF the arrange step must
  // have set cf, since CFGetRetainCount needs a real object.
  Counts Now(const Scene& s, Arg arg) {
    int64_t argument = 0;
    if (arg == Arg::Object) argument = s.object.RefCount();
    if (arg == Arg::String) argument = s.string.RefCount();
    if (arg == Arg::CF) argument = static_cast<int64_t>(CFGetRetainCount(s.cf));
    return {H().LiveObjects(), H().LiveStrings(), pf::LiveCFObjects(), argument};
  }
  // Gives back whatever the row's call left with the scene.
  void Release(Scene& s) {
    // Ends a scope the row left open; does nothing where the row has already reset it.
    s.data.reset();
    if (s.port) {
      // Connections and callback are taken down while the port is still open, and the port is
      // closed before its client. This also runs for rows that connected nothing or have already
      // disconnected.
      EndConnectionsOfPort(O(s.port));
      MidiObjectData* d = MidiData(O(s.port));
      // Skipped when no reference is set, as after the row that removes the callback itself.
      if (d->CallbackReference) RemoveNativeCallback(d);
      H().Call(s.port, "Close");
    }
    if (s.client) H().Call(s.client, "Close");
    if (s.resultObject) REALUnlockObject(s.resultObject);
    if (s.resultString) REALUnlockString(s.resultString);
    if (s.resultCF) CFRelease(s.resultCF);
    if (s.field) REALUnlockObject(s.field);
    // This is the scene's own retain from NewCF. A wrapper made from the string holds a separate
    // one, so both have to be given back.
    if (s.cf) CFRelease(s.cf);
  }
};

// The caller owns the one retain of the result and must release it or hand it on.
CFStringRef NewCF(const char* text) {
  return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// A platform list of two packets.
const MIDIPacketList* TwoPackets() {
  // Static, so the returned pointer outlives the call. The callers share this buffer and every
  // call writes the list afresh, so a result must be used before the next call.
  alignas(8) static Byte buffer[64];
  auto* list = reinterpret_cast<MIDIPacketList*>(buffer);
  MIDIPacket* p = MIDIPacketListInit(list);
  // Both packets carry data, so converting the list makes three objects (the list and two packets)
  // and two strings. Emptying it takes back two of each and leaves the list object, hence {3, 2,
  // 0, 0} and {-2, -2, 0, 0} in the rows.
  const Byte on[3] = {0x90, 60, 100}, off[3] = {0x80, 60, 0};
  // The returned position is where the second packet goes: byte 17, or 20 where packets are
  // aligned to 4. The list then ends at byte 30 or 33, well inside the 64.
  p = MIDIPacketListAdd(list, sizeof buffer, p, 1, 3, on);
  MIDIPacketListAdd(list, sizeof buffer, p, 2, 3, off);
  return list;
}

// A client, an input port made through it, and a source endpoint object of the default setup.
void Connectable(host::Host& h, Scene& s) {
  pf::ResetMidi();
  s.client = h.New("MidiClientVKT");
  CFStringRef name = NewCF("owner");
  Obj text = h.WrapCF("CFStringVKT", name);
  // The wrapper has its own retain, so the text stays usable for the two calls below after this
  // one is given back.
  CFRelease(name);
  h.Call(s.client, "Init", {Value(text)});
  s.port = h.New("MidiPortVKT");
  h.Call(s.client, "CreateInputPort", {Value(text), Value(s.port)});
  // The connection functions take the platform references beside the host objects, so both forms
  // are kept in the scene.
  s.portRef = static_cast<MIDIPortRef>(h.Get(s.port, "Handle").value.i);
  s.sourceRef = pf::Default().loopbackSource;
  // The endpoint becomes the measured argument: a connection shows up as one more reference to it.
  s.object = h.New("MidiEndpointVKT");
  h.Set(s.object, "Handle", Value(static_cast<long long>(s.sourceRef)));
}

TEST_F(OwnershipTest, EachFunctionChangesTheCountsItsTagsSay) {
  // Columns: function, a text for its arguments, the argument to count, the expected change,
  // arrange, call. Rows share no scene, so their order carries no meaning and a new one can go
  // anywhere.
  const Row rows[] = {
      {"REALBuildUnicodeString",
       "3 bytes of UTF-8",
       Arg::None,
       {0, 1, 0, 0},
       nullptr,
       [](Scene& s) { s.resultString = REALBuildUnicodeString("abc", 3, kRBEncodingUTF8); }},
      {"REALBuildMemoryblock",
       "4 bytes",
       Arg::None,
       {1, 0, 0, 0},
       nullptr,
       [](Scene& s) {
         // The memory block is kept as a plain object so that Release can unlock it like other
         // results.
         s.resultObject = reinterpret_cast<REALobject>(REALBuildMemoryblock("abcd", 4));
       }},
      {"CFString2RBString",
       "a CoreFoundation string",
       Arg::CF,
       {0, 1, 0, 0},
       [](host::Host&, Scene& s) { s.cf = NewCF("text"); },
       [](Scene& s) { s.resultString = CFString2RBString(s.cf); }},
      {"RBString2CFString",
       "a host string",
       Arg::String,
       {0, 0, 1, 0},
       [](host::Host& h, Scene& s) { s.string = h.MakeString("text"); },
       [](Scene& s) { s.resultCF = RBString2CFString(S(s.string)); }},
      {"REALLockObject",
       "an object",
       Arg::Object,
       {0, 0, 0, 1},
       [](host::Host& h, Scene& s) { s.object = h.New("MidiObjectVKT"); },
       [](Scene& s) {
         // The field takes over the added reference only if the lock succeeded, so Release never
         // unlocks one that was not taken.
         if (REALLockObject(O(s.object))) s.field = O(s.object);
       }},
      {"REALUnlockObject",
       "a reference the caller held",
       Arg::Object,
       {0, 0, 0, -1},
       [](host::Host& h, Scene& s) {
         s.object = h.New("MidiObjectVKT");
         // A second reference for the call to end. Without it the call would end the one the Obj
         // relies on, and the object would be counted after its death.
         REALLockObject(O(s.object));
       },
       [](Scene& s) { REALUnlockObject(O(s.object)); }},
      {"REALLockString",
       "a string",
       Arg::String,
       {0, 0, 0, 1},
       [](host::Host& h, Scene& s) { s.string = h.MakeString("kept"); },
       [](Scene& s) {
         REALLockString(S(s.string));
         // No new string is made; the field just records the added reference so that Release gives
         // it back.
         s.resultString = S(s.string);
       }},
      {"REALUnlockString",
       "a reference the caller held",
       Arg::String,
       {0, 0, 0, -1},
       [](host::Host& h, Scene& s) {
         s.string = h.MakeString("kept");
         REALLockString(S(s.string));
       },
       [](Scene& s) { REALUnlockString(S(s.string)); }},
      {"rbData",
       "a string, the scope still open",
       Arg::String,
       {0, 0, 0, 1},
       [](host::Host& h, Scene& s) { s.string = h.MakeString("bytes"); },
       [](Scene& s) { s.data = std::make_unique<rbData>(S(s.string)); }},
      {"~rbData",
       "the scope's end",
       Arg::String,
       {0, 0, 0, -1},
       [](host::Host& h, Scene& s) {
         s.string = h.MakeString("bytes");
         // Opened here so that the first count already includes the scope's reference and its end
         // shows as -1.
         s.data = std::make_unique<rbData>(S(s.string));
       },
       [](Scene& s) { s.data.reset(); }},
      {"rbFreeLater",
       "an object and a string the caller held, to the scope's end",
       Arg::None,
       {-1, -1, 0, 0},
       [](host::Host&, Scene& s) {
         // Both values are live at the first count and owned by the scene alone, so the end of the
         // scope brings each total down by one.
         s.resultObject = REALnewInstance("MidiObjectVKT");
         s.resultString = REALBuildUnicodeString("x", 1, kRBEncodingUTF8);
       },
       [](Scene& s) { rbFreeLater later(&s.resultObject, &s.resultString); }},
      {"fmCFReleaseLater",
       "a retain the caller held, to the scope's end",
       Arg::None,
       {0, 0, -1, 0},
       [](host::Host&, Scene& s) { s.resultCF = NewCF("released"); },
       [](Scene& s) {
         fmCFReleaseLater later(s.resultCF);
         // Cleared while the guard still exists; the guard releases at the end of the lambda, and
         // Release must not release the same retain again.
         s.resultCF = nullptr;
       }},
      {"NewCFObjectWithClassNameVKT",
       "a string, CFStringVKT",
       Arg::CF,
       {1, 0, 0, 1},
       [](host::Host&, Scene& s) { s.cf = NewCF("wrapped"); },
       [](Scene& s) { s.resultObject = NewCFObjectWithClassNameVKT(s.cf, "CFStringVKT"); }},
      {"WrapCFByType",
       "a string",
       Arg::CF,
       {1, 0, 0, 1},
       [](host::Host&, Scene& s) { s.cf = NewCF("wrapped"); },
       [](Scene& s) { s.resultObject = WrapCFByType(s.cf); }},
      {"CFRefOfArgument",
       "a wrapper",
       Arg::Object,
       {0, 0, 0, 0},
       [](host::Host& h, Scene& s) {
         CFStringRef text = NewCF("inside");
         s.object = h.WrapCF("CFStringVKT", text);
         // From here the wrapper alone keeps the text alive. The row expects no change at all, so
         // the reference it gets back is borrowed and must not be released.
         CFRelease(text);
       },
       [](Scene& s) { (void)CFRefOfArgument(O(s.object)); }},
      {"NewMidiObject",
       "MidiObjectVKT, no platform object",
       Arg::None,
       {1, 0, 0, 0},
       nullptr,
       [](Scene& s) { s.resultObject = NewMidiObject("MidiObjectVKT", 0); }},
      {"MakeMyPacketList",
       "a list of two packets",
       Arg::None,
       {3, 2, 0, 0},
       nullptr,
       [](Scene& s) { s.resultObject = MakeMyPacketList(TwoPackets()); }},
      {"EmptyPacketList",
       "a list of two packets",
       Arg::None,
       {-2, -2, 0, 0},
       [](host::Host&, Scene& s) { s.resultObject = MakeMyPacketList(TwoPackets()); },
       [](Scene& s) { EmptyPacketList(PacketListData(s.resultObject)); }},
      {"InstallNativeCallback",
       "a reference",
       Arg::Object,
       {0, 0, 0, 1},
       [](host::Host& h, Scene& s) {
         Connectable(h, s);
         // Replaces the endpoint that Connectable stored, before the first count, so the
         // references measured are those of the callback's object.
         s.object = h.New("MidiObjectVKT");
       },
       [](Scene& s) { InstallNativeCallback(MidiData(O(s.port)), 1, O(s.object)); }},
      {"InstallNativeCallback",
       "nil",
       Arg::None,
       {0, 0, 0, 0},
       [](host::Host& h, Scene& s) { Connectable(h, s); },
       [](Scene& s) { InstallNativeCallback(MidiData(O(s.port)), 1, nullptr); }},
      {"InstallNativeCallback",
       "another reference, one set before",
       Arg::Object,
       {0, 0, 0, -1},
       [](host::Host& h, Scene& s) {
         Connectable(h, s);
         s.object = h.New("MidiObjectVKT");
         s.other = h.New("MidiObjectVKT");
         // The first object goes from the scene's reference plus the port's to the scene's alone,
         // hence -1. The reference gained by the other object is not measured, as the count reads
         // s.object.
         InstallNativeCallback(MidiData(O(s.port)), 1, O(s.object));
       },
       [](Scene& s) { InstallNativeCallback(MidiData(O(s.port)), 1, O(s.other)); }},
      {"RemoveNativeCallback",
       "a port with a reference set",
       Arg::Object,
       {0, 0, 0, -1},
       [](host::Host& h, Scene& s) {
         Connectable(h, s);
         s.object = h.New("MidiObjectVKT");
         InstallNativeCallback(MidiData(O(s.port)), 1, O(s.object));
       },
       [](Scene& s) { RemoveNativeCallback(MidiData(O(s.port))); }},
      {"ClearField",
       "a field that owns a reference",
       Arg::Object,
       {0, 0, 0, -1},
       [](host::Host& h, Scene& s) {
         s.object = h.New("MidiObjectVKT");
         REALLockObject(O(s.object));
         // The field owns the lock just taken, apart from the scene's own reference, so clearing
         // it lowers the count by one and the object lives on.
         s.field = O(s.object);
       },
       [](Scene& s) { ClearField(&s.field); }},
      {"ConnectPortSource",
       "a port and a source",
       Arg::Object,
       {0, 0, 0, 1},
       Connectable,
       [](Scene& s) { ConnectPortSource(O(s.port), O(s.object), s.portRef, s.sourceRef); }},
      {"DisconnectPortSource",
       "a connected source",
       Arg::Object,
       {0, 0, 0, -1},
       [](host::Host& h, Scene& s) {
         Connectable(h, s);
         // Connected before the first count, so the reference held for the connection is there to
         // be given back by the call.
         ConnectPortSource(O(s.port), O(s.object), s.portRef, s.sourceRef);
       },
       [](Scene& s) { DisconnectPortSource(O(s.port), s.portRef, s.sourceRef); }},
      {"EndConnectionsOfPort",
       "a port with a connected source",
       Arg::Object,
       {0, 0, 0, -1},
       [](host::Host& h, Scene& s) {
         Connectable(h, s);
         ConnectPortSource(O(s.port), O(s.object), s.portRef, s.sourceRef);
       },
       [](Scene& s) { EndConnectionsOfPort(O(s.port)); }},
  };
  for (const Row& row : rows) {
    // Names the row in a failure; the arguments text tells apart the three InstallNativeCallback
    // rows.
    SCOPED_TRACE(std::string(row.function) + "(" + row.arguments + ")");
    // A fresh scene per row. Its Obj and Str members let go at the end of the pass, after Release
    // has dealt with the raw pointers they do not cover.
    Scene s;
    if (row.arrange) row.arrange(H(), s);
    const Counts before = Now(s, row.arg);
    row.call(s);
    const Counts after = Now(s, row.arg);
    // These checks do not stop the test on failure, so Release still runs and the remaining rows
    // are measured too.
    EXPECT_EQ(after.objects - before.objects, row.expected.objects) << "live host objects";
    EXPECT_EQ(after.strings - before.strings, row.expected.strings) << "live host strings";
    EXPECT_EQ(after.cf - before.cf, row.expected.cf) << "live CoreFoundation objects";
    EXPECT_EQ(after.argument - before.argument, row.expected.argument)
        << "counted references of the argument";
    // Comes after the second count, or its unlocks would be taken for the call's own effect. Left
    // out, the raw references would stay live into later rows and the audit at the end of the
    // test.
    Release(s);
  }
}

}  // namespace
