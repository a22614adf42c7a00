/*
 * Calls the members of a registered class with typical and hostile arguments and checks that each
 * scene leaves nothing behind. Sweep picks a state; SweepScene walks the class chain and, for each
 * choice of values from Args, counts live objects, builds the scene, calls through CallMember and
 * ends in EndScene. CallMember judges exceptions and reads objects back. EndScene sends MIDI
 * traffic, drops the object and then its clients, and compares the counts. SweepShared covers
 * shared members, which need no object. ownerIds_ gathers strings used as names or owner ids until
 * EndScene clears what was stored under them.
 */
#include "sweep/sweep.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <regex>
#include <utility>

namespace sweep {

namespace {

constexpr size_t kMiB = size_t{1} << 20;
constexpr size_t kSysexChunkBytes = pf::kSysexChunkBytes;

// A crash shows no test output: SWEEP_TRACE=1 names each call before it is made.
bool Tracing() {
  // Read once for the whole process. Being set is enough: SWEEP_TRACE=0 turns the trace on as
  // well.
  static const bool trace = std::getenv("SWEEP_TRACE") != nullptr;
  return trace;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A native read callback that does nothing: the one non-zero address that may be handed to
// SetCallback, which can only take an address on trust.
void QuietCallback(void*, const MIDIPacketList*) {}

// The caller must release the result, which is null when the bytes are not valid UTF-8. The length
// is passed along, so a NUL inside the text is kept, and the last argument says that no byte order
// mark is expected.
CFStringRef MakeCFString(const std::string& utf8) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                 static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
}

std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A string with an unpaired surrogate: it has no UTF-8 form.
CFStringRef MakeLoneSurrogate() {
  // Three units, of which the middle one is half a pair. A conversion to UTF-8 has to fail or
  // substitute something here.
  const UniChar units[] = {'x', 0xD800, 'y'};
  return CFStringCreateWithCharacters(nullptr, units, 3);
}

CFDataRef MakeCFData(size_t bytes) {
  std::vector<UInt8> b(bytes, 0x42);
  return CFDataCreate(nullptr, b.data(), static_cast<CFIndex>(b.size()));
}

// Makes the argument part of a test label: "nil" and "0" give "(nil, 0)", and an empty list gives
// "()".
std::string Describe(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) out += (out.empty() ? "" : ", ") + l;
  return "(" + out + ")";
}

}  // namespace

// --- allowed exceptions ----------------------------------------------------------------------

bool AllowedException(const std::string& ownerClass, const std::string& member,
                      const host::Exception& e) {
  // Decides whether an exception is part of a member's contract. An error number other than 0
  // rules it out at once; otherwise one rule must fit the declaring class, the exception class and
  // the whole message.
  if (e.errorNumber != 0) return false;
  struct Rule {
    const char* owner;  // nullptr: any member may raise it (a standard exception caught inside)
    const char* className;
    std::string pattern;
  };
  // The two parts join around a method name: for a method X the accepted text is "The parameter
  // index to method X is too big. Range is 0 to 3, but value is 7." The upper bound may be
  // negative, as in "0 to -1" for an empty list.
  const std::string index = "The parameter index ";
  const std::string range =
      R"( is too (small|big)\. Range is 0 to -?[0-9]+, but value is -?[0-9]+\.)";
  // Rebuilt on each call because one pattern contains the member's name. The name goes in
  // unescaped, so it must hold no characters with a meaning in a regular expression.
  const std::vector<Rule> rules = {
      {nullptr, "OutOfMemoryException", R"(Failed to allocate memory(: .+|\.))"},
      {nullptr, "OutOfBoundsException",
       R"(C\+\+ reports (range|overflow|underflow) error(: .+|\.))"},
      {nullptr, "RuntimeException", R"(C\+\+ Exception(: .+|\.))"},
      {nullptr, "RuntimeException", R"(Sorry, but there was an unnamed C\+\+ Exception\.)"},
      {"MidiPacketVKT", "NilObjectException", R"(Memoryblock is nil)"},
      {"MidiPacketVKT", "OutOfMemoryException",
       R"(Failed to allocate a memoryblock with [0-9]+ bytes in size\.)"},
      {"MidiPacketListVKT", "OutOfBoundsException", index + " " + range},
      {"MidiPacketListVKT", "OutOfBoundsException", "Out of Bounds"},
      {"MidiThruConnectionParamsVKT", "OutOfBoundsException",
       index + "to method " + member + range},
      {"MidiThruConnectionParamsVKT", "OutOfBoundsException", "Out of Bounds"},
      {"MidiThruConnectionVKT", "NilObjectException",
       R"(Parameter is nil|Connection not initialized\.)"},
  };
  for (const Rule& r : rules) {
    if (r.owner && ownerClass != r.owner) continue;
    if (e.className != r.className) continue;
    // regex_match needs the pattern to cover the message from end to end, so added text makes the
    // exception a failure. A miss goes on to the next rule, as a class can have several.
    if (std::regex_match(e.message, std::regex(r.pattern))) return true;
  }
  return false;
}

// --- the registry ----------------------------------------------------------------------------

std::vector<std::string> RegisteredClasses() {
  // Loads the plugin into a host of its own, since the list of tests is needed before a fixture
  // exists. The names are copied out because the class records belong to that host.
  std::vector<std::string> names;
  host::Host h;
  // A failed load gives an empty list and no error here.
  if (!h.Load()) return names;
  for (const auto* c : h.Classes()) names.push_back(c->name);
  return names;
}

// --- fixture ---------------------------------------------------------------------------------

void SweepTest::SetUp() {
  MidiTest::SetUp();
  pf::SetSysexByteRate(0);  // requests of a MiB finish at once
  CFStringRef name = MakeCFString("sweep traffic");
  // A client and port of the sweep's own, so that Deliver can send whatever state the swept
  // objects are in. They are made before the first count is taken and so appear on both sides of
  // each comparison.
  MIDIClientCreate(name, nullptr, nullptr, &trafficClient_);
  MIDIOutputPortCreate(trafficClient_, name, &trafficPort_);
  CFRelease(name);
}

void SweepTest::TearDown() {
  // EndScene normally leaves this list empty; what is still here belongs to a scene that did not
  // reach its end.
  for (CFStringRef s : ownerIds_) CFRelease(s);
  ownerIds_.clear();
  // Disposing the client disposes trafficPort_ too. It comes before the base class's TearDown,
  // while the fixture is still whole.
  MIDIClientDispose(trafficClient_);
  MidiTest::TearDown();
}

// Four live counts: host objects, host strings, CoreFoundation objects and platform MIDI objects.
// They mean something only as a pair, taken before a scene is made and after it has ended.
SweepTest::Counts SweepTest::Now() {
  return {H().LiveObjects(), H().LiveStrings(), pf::LiveCFObjects(), pf::LiveClientObjects()};
}

// --- building blocks -------------------------------------------------------------------------

Obj SweepTest::OpenClient(Scene& s) {
  // The scene keeps the client, as ports and virtual endpoints end with it. Callers rely on it
  // being the last entry of keep when they want to close the client of what they just made.
  Obj c = Make("MidiClientVKT");
  H().Call(c, "Init", {Value(Str("sweep client"))});
  s.keep.push_back(c);
  return c;
}

Obj SweepTest::VirtualSource(Scene& s) {
  Obj c = OpenClient(s);
  // Here the call itself returns the endpoint, which is nil if it made none. VirtualDestination
  // works the other way round: it passes in a new object for the call to fill.
  host::Result r = H().Call(c, "CreateSource", {Value(Str("sweep source"))});
  return r.value.o;
}

Obj SweepTest::VirtualDestination(Scene& s) {
  Obj c = OpenClient(s);
  Obj e = Make("MidiEndpointVKT");
  H().Call(c, "CreateDestination", {Value(Str("sweep destination")), Value(e)});
  return e;
}

Obj SweepTest::InputPort(Scene& s) {
  Obj c = OpenClient(s);
  Obj p = Make("MidiPortVKT");
  H().Call(c, "CreateInputPort", {Value(Str("sweep in")), Value(p)});
  return p;
}

Obj SweepTest::OutputPort(Scene& s) {
  Obj c = OpenClient(s);
  Obj p = Make("MidiPortVKT");
  H().Call(c, "CreateOutputPort", {Value(Str("sweep out")), Value(p)});
  return p;
}

Obj SweepTest::DeviceEndpoint(MIDIEndpointRef ref) {
  return Wrap("MidiEndpointVKT", ref);
}

// A device with one entity, a source and a destination, unplugged after the object of cls was
// made around one of them.
Obj SweepTest::UnpluggedDeviceObject(const char* cls) {
  MIDIDeviceRef dev = pf::AddDevice("sweep device");
  MIDIEntityRef ent = pf::AddEntity(dev, "sweep entity");
  MIDIEndpointRef src = pf::AddSource(ent, "sweep source");
  pf::AddDestination(ent, "sweep destination");
  // A std::string, so that the comparisons look at the text and not at pointers. Names other than
  // the device and entity classes get the source.
  std::string c = cls;
  MIDIObjectRef ref = c == "MidiDeviceVKT" ? dev : c == "MidiEntityVKT" ? ent : src;
  Obj o = Wrap(cls, ref);
  // Must follow Wrap: the object is made around a live reference and then left with one that names
  // nothing.
  pf::RemoveObject(dev);
  return o;
}

Obj SweepTest::Connection(Scene& s, const char* owner) {
  Obj c = Make("MidiThruConnectionVKT");
  Obj params = Make("MidiThruConnectionParamsVKT");
  // A nil owner gives a connection that ends with its client; an owner id makes it persistent, and
  // it then outlives the process unless it is disposed.
  H().Call(c, "Create", {owner ? Value(Str(owner)) : Value(nullptr), Value(params)});
  // Read now, because a later Close or an assignment to Handle may change what the object reports.
  const MIDIThruConnectionRef ref = HandleOf(c);
  // Whatever becomes of the object, the connection ends with the scene (a second disposal only
  // gets a status).
  s.cleanup.push_back([ref] { MIDIThruConnectionDispose(ref); });
  // Lets EndScene search for persistent connections under this id, including ones made by the
  // swept calls themselves.
  if (owner) ownerIds_.push_back(MakeCFString(owner));
  return c;
}

// Shaped as a system exclusive message, F0 first and F7 last: 3 bytes are F0 7F F7. With 1 byte
// the F7 is left out so that it does not overwrite the F0, and 0 bytes give an empty block, not
// nil.
Obj SweepTest::Block(size_t bytes) {
  std::vector<uint8_t> b(bytes, 0x7F);
  if (!b.empty()) b[0] = 0xF0;
  if (b.size() > 1) b.back() = 0xF7;
  return H().MakeMemoryBlock(b);
}

// With 3 bytes a packet is 90 40 40, a note-on for note 64 at velocity 64. With 0 bytes it carries
// an empty memory block. Longer packets go on with 40, a data byte.
Obj SweepTest::PacketList(int packets, size_t bytesEach) {
  std::vector<Obj> items;
  for (int i = 0; i < packets; ++i) {
    Obj p = Make("MidiPacketVKT");
    std::vector<uint8_t> b(bytesEach, 0x40);
    if (!b.empty()) b[0] = 0x90;
    H().Set(p, "DataMemory", Value(H().MakeMemoryBlock(b)));
    items.push_back(p);
  }
  Obj list = Make("MidiPacketListVKT");
  H().Call(list, "FillList", {Value(H().MakeObjectArray(items))});
  return list;
}

Obj SweepTest::CFStringWrapper(const char* cls, CFStringRef s) {
  Obj w = H().WrapCF(cls, s);
  // The caller's reference passes to ownerIds_, so the caller must not release it. A null string
  // is wrapped but not recorded, as EndScene hands the entries on to platform calls.
  if (s) {
    // A name may be left in the platform's store, an owner id may name persistent thru
    // connections: both are cleared when the scene ends.
    ownerIds_.push_back(s);
  }
  return w;
}

// Takes over the caller's reference and gives it up once the wrapper is made. Nothing is recorded
// for EndScene, so a string that may end up as a stored name belongs in CFStringWrapper.
Obj SweepTest::CFWrapper(const char* cls, CFTypeRef ref) {
  Obj w = H().WrapCF(cls, ref);
  if (ref) CFRelease(ref);
  return w;
}

// --- argument values -------------------------------------------------------------------------

std::vector<Arg> SweepTest::Args(const std::string& type, const std::string& member,
                                 const std::string& param) {
  // The makers built here outlive this call, so the helpers copy what they capture. A maker gets
  // the fixture and the scene when it runs, and clients it opens go into that scene's keep.
  auto val = [](auto f) { return [f](SweepTest& t, Scene& s) -> Value { return f(t, s); }; };
  auto nil = Arg{"nil", [](SweepTest&, Scene&) { return Value(nullptr); }};
  auto fresh = [val](const std::string& cls) {
    return Arg{"new " + cls,
               val([cls](SweepTest& t, Scene&) { return Value(t.Make(cls.c_str())); })};
  };
  const std::string t = Lower(type);

  // Handle gets the plain integers and, after them, five numbers that do or did name platform
  // objects. Their kinds may not fit the object they are assigned to, which shows whether a
  // reference is checked before it is used.
  if (t == "integer" && member == "Handle") {
    // References of other kinds, and of a client and a port that are gone. (A live client or
    // port assigned to an object that disposes what its Handle names would be disposed: the
    // script's doing.)
    std::vector<Arg> out = Args("Integer", "", "");
    const pf::DefaultSetup d = pf::Default();
    MIDIClientRef goneClient = 0;
    MIDIPortRef gonePort = 0;
    CFStringRef name = MakeCFString("gone");
    MIDIClientCreate(name, nullptr, nullptr, &goneClient);
    MIDIOutputPortCreate(goneClient, name, &gonePort);
    // The port is not disposed by itself: it goes with its client, so gonePort is as stale as
    // goneClient from here on.
    MIDIClientDispose(goneClient);
    CFRelease(name);
    const std::vector<std::pair<const char*, MIDIObjectRef>> refs = {
        {"a device's reference", d.loopbackDevice},
        {"a source's reference", d.loopbackSource},
        {"a destination's reference", d.loopbackDestination},
        {"a disposed client's reference", goneClient},
        {"a disposed port's reference", gonePort}};
    for (const auto& [label, ref] : refs) {
      const MIDIObjectRef r = ref;
      out.push_back(
          {label, val([r](SweepTest&, Scene&) { return Value(static_cast<long long>(r)); })});
    }
    return out;
  }
  if (t == "integer") {
    // The parameter name is compared in lower case as well, and other integer parameters of
    // SetCallback fall through to the general values.
    if (member == "SetCallback" && Lower(param) == "callback")
      return {{"0", val([](SweepTest&, Scene&) { return Value(0); })},
              {"a callback", val([](SweepTest&, Scene&) {
                 // A function pointer becomes an integer through intptr_t, which has the width of
                 // an address, and then takes the type that Value is given elsewhere for integers.
                 return Value(static_cast<long long>(reinterpret_cast<intptr_t>(&QuietCallback)));
               })}};
    std::vector<Arg> out;
    for (int64_t v : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::max(),
                      std::numeric_limits<int64_t>::min()})
      out.push_back({std::to_string(v),
                     val([v](SweepTest&, Scene&) { return Value(static_cast<long long>(v)); })});
    return out;
  }
  if (t == "uint64") {
    std::vector<Arg> out;
    // Chosen around the sign bit: zero, the first value above the signed range
    // (9223372036854775808) and the largest, which is -1 when read as signed.
    for (uint64_t v : {uint64_t{0}, uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()})
      out.push_back({std::to_string(v), val([v](SweepTest&, Scene&) { return Value::U64(v); })});
    return out;
  }
  if (t == "boolean")
    return {{"false", val([](SweepTest&, Scene&) { return Value(false); })},
            {"true", val([](SweepTest&, Scene&) { return Value(true); })}};
  if (t == "string") {
    struct S {
      const char* label;
      std::string bytes;
      uint32_t encoding;
    };
    // The text and its encoding disagree in several rows. C3 28 and the bytes FF and FE cannot
    // occur in valid UTF-8, and one byte tagged as UTF-16 is half a unit, so a conversion that
    // assumes whole units would read past it.
    std::vector<S> strings = {
        {"\"sweep\"", "sweep", kCFStringEncodingUTF8},
        {"empty", "", kCFStringEncodingUTF8},
        {"1 MiB", std::string(kMiB, 'm'), kCFStringEncodingUTF8},
        {"invalid UTF-8", "a\xC3\x28\xFF\xFE", kCFStringEncodingUTF8},
        {"odd UTF-16", "A", 0x100},
        {"lone surrogate UTF-16", std::string("\x00\xD8", 2), 0x100},
        {"raw bytes", "\x90\x3C\x7F\xFF", 0xFFFF},
    };
    std::vector<Arg> out;
    out.push_back(nil);
    for (const S& s : strings)
      out.push_back({s.label, val([s](SweepTest& t, Scene&) {
                       return Value(t.H().MakeString(s.bytes, s.encoding));
                     })});
    // Only the first two elements change places, nil and "sweep"; the default argument becomes a
    // string that should work.
    std::rotate(out.begin(), out.begin() + 1, out.begin() + 2);  // the typical value first
    return out;
  }
  if (t == "memoryblock") {
    std::vector<Arg> out;
    for (size_t n : {size_t{3}, size_t{0}, size_t{1}, kMiB})
      out.push_back({std::to_string(n) + " bytes",
                     val([n](SweepTest& t, Scene&) { return Value(t.Block(n)); })});
    out.insert(out.begin() + 1, nil);
    return out;
  }
  // The one branch with nil in first place: a parameter declared as plain Object has no typical
  // class.
  if (t == "object") return {nil, fresh("MidiPacketVKT"), fresh("MidiClientVKT")};
  if (t.size() > 2 && t.compare(t.size() - 2, 2, "()") == 0) {
    const std::string elem = type.substr(0, type.size() - 2);
    // The makers are told by small codes what to put in: {1, 0, 2} gives an object, a nil and an
    // object with 1048576 bytes of data. The nil sits between the others so that code meets it
    // after it has already handled one item.
    auto array = [val, elem](const char* label, std::vector<int> items) {
      // items: 0 nil, 1 a new object, 2 a packet with a MiB of data
      return Arg{label, val([elem, items](SweepTest& t, Scene&) {
                   std::vector<Obj> objs;
                   for (int k : items) {
                     if (k == 0) {
                       objs.emplace_back();
                     } else {
                       Obj o = t.Make(elem.c_str());
                       if (k == 2) t.H().Set(o, "DataMemory", Value(t.Block(kMiB)));
                       objs.push_back(o);
                     }
                   }
                   return Value(t.H().MakeObjectArray(objs));
                 })};
    };
    return {array("two items", {1, 1}), nil, array("empty array", {}), array("only nil", {0}),
            array("nil between items", {1, 0, 2})};
  }

  // Objects of the sibling wrapper classes.
  const host::Host::ClassInfo* ci = H().FindClass(type);
  // CFObjectVKT is recognised by name even when the host has no record of it; its direct
  // subclasses are recognised through their superclass.
  const bool wrapper = type == "CFObjectVKT" || (ci && ci->superName == "CFObjectVKT");
  if (wrapper) {
    const std::string cls = type;
    auto str = [val, cls](const char* label, std::function<CFStringRef()> make) {
      return Arg{label, val([cls, make](SweepTest& t, Scene&) {
                   return Value(t.CFStringWrapper(cls.c_str(), make()));
                 })};
    };
    // Unlike str, this does not leave the value in ownerIds_: CFWrapper releases it as soon as it
    // is wrapped, so these makers must return a reference they own.
    auto other = [val, cls](const char* label, std::function<CFTypeRef()> make) {
      return Arg{label, val([cls, make](SweepTest& t, Scene&) {
                   return Value(t.CFWrapper(cls.c_str(), make()));
                 })};
    };
    // The sibling plugin makes a typed wrapper only around a value of its type; a parameter
    // declared CFObjectVKT takes any value.
    auto empty = other("a wrapper holding nothing", [] { return CFTypeRef(nullptr); });
    if (cls == "CFStringVKT")
      return {str("\"sweep\"", [] { return MakeCFString("sweep"); }), nil, empty,
              str("empty", [] { return MakeCFString(""); }),
              str("1 MiB", [] { return MakeCFString(std::string(kMiB, 's')); }),
              str("lone surrogate", [] { return MakeLoneSurrogate(); }),
              str("embedded NUL", [] { return MakeCFString(std::string("a\0b", 3)); }),
              // Either side of the length where names leave a buffer on the stack, in
              // characters of three UTF-8 bytes and in surrogate pairs.
              str("99 euro signs", [] { return MakeCFString(Repeat("\xE2\x82\xAC", 99)); }),
              str("100 euro signs", [] { return MakeCFString(Repeat("\xE2\x82\xAC", 100)); }),
              str("50 emoji", [] { return MakeCFString(Repeat("\xF0\x9F\x8E\xB9", 50)); })};
    if (cls == "CFBinaryDataVKT")
      return {other("3 bytes", [] { return MakeCFData(3); }), nil, empty,
              other("empty data", [] { return MakeCFData(0); }),
              other("1 MiB", [] { return MakeCFData(kMiB); })};
    // Reached by CFObjectVKT and by wrapper classes without a list of their own. The retain on
    // kCFNull balances the release in CFWrapper.
    return {other("a dictionary", [] { return pf::CreateTestObject(CFDictionaryGetTypeID()); }),
            nil,
            empty,
            other("a string", [] { return MakeCFString("text"); }),
            other("data", [] { return MakeCFData(2); }),
            other("null", [] { return CFRetain(kCFNull); })};
  }

  // Objects of the plugin's own classes: a working one first, then odd ones.
  if (type == "MidiEndpointVKT") {
    return {
        {"the loopback destination", val([](SweepTest& t, Scene&) {
           return Value(t.DeviceEndpoint(pf::Default().loopbackDestination));
         })},
        nil,
        fresh(type),
        {"the loopback source", val([](SweepTest& t, Scene&) {
           return Value(t.DeviceEndpoint(pf::Default().loopbackSource));
         })},
        {"an unplugged source", val([](SweepTest& t, Scene&) {
           return Value(t.UnpluggedDeviceObject("MidiEndpointVKT"));
         })},
        {"a virtual source", val([](SweepTest& t, Scene& s) { return Value(t.VirtualSource(s)); })},
        {"a virtual destination",
         val([](SweepTest& t, Scene& s) { return Value(t.VirtualDestination(s)); })},
        {"a closed virtual destination", val([](SweepTest& t, Scene& s) {
           Obj e = t.VirtualDestination(s);
           t.H().Call(e, "Close");
           return Value(e);
         })},
        {"a virtual destination disposed with its client", val([](SweepTest& t, Scene& s) {
           Obj e = t.VirtualDestination(s);
           // The client in keep.back() is the one the destination was just made on. Closing it
           // ends the destination on the platform while the object e still refers to it.
           t.H().Call(s.keep.back(), "Close");
           return Value(e);
         })}};
  }
  if (type == "MidiPortVKT")
    return {{"an output port", val([](SweepTest& t, Scene& s) { return Value(t.OutputPort(s)); })},
            nil,
            fresh(type),
            {"an input port", val([](SweepTest& t, Scene& s) { return Value(t.InputPort(s)); })},
            {"a closed port", val([](SweepTest& t, Scene& s) {
               Obj p = t.OutputPort(s);
               t.H().Call(p, "Close");
               return Value(p);
             })},
            {"a port disposed with its client", val([](SweepTest& t, Scene& s) {
               Obj p = t.OutputPort(s);
               t.H().Call(s.keep.back(), "Close");
               return Value(p);
             })}};
  // A packet's length is a 16-bit field, so 1 MiB cannot fit into one. Three times 30000 bytes do
  // fit one by one, but their sum of 90000 is above 65535, which catches a total kept in 16 bits.
  if (type == "MidiPacketListVKT")
    return {{"one note", val([](SweepTest& t, Scene&) { return Value(t.PacketList(1, 3)); })},
            nil,
            fresh(type),
            {"a packet without data",
             val([](SweepTest& t, Scene&) { return Value(t.PacketList(1, 0)); })},
            {"a packet of 1 MiB",
             val([](SweepTest& t, Scene&) { return Value(t.PacketList(1, kMiB)); })},
            {"three packets of 30000 bytes",
             val([](SweepTest& t, Scene&) { return Value(t.PacketList(3, 30000)); })},
            {"Count written past its items", val([](SweepTest& t, Scene&) {
               Obj l = t.PacketList(1, 3);
               t.H().Set(l, "Count", Value(static_cast<long long>(1) << 40));
               return Value(l);
             })},
            {"a packet whose DataString is text of odd UTF-16", val([](SweepTest& t, Scene&) {
               Obj l = t.PacketList(1, 3);
               Obj p = t.H().Call(l, "Item", {Value(0)}).value.o;
               // Three bytes are one and a half UTF-16 units, so the conversion is left with an
               // odd byte at the end.
               t.H().Set(p, "DataString", Value(t.H().MakeString("\x90\x3C\x7F", 0x100)));
               return Value(l);
             })}};
  if (type == "MidiThruConnectionParamsVKT") {
    std::vector<Arg> out = {fresh(type), nil};
    // Counts are set without entries to match them. -1 becomes a huge number when taken as
    // unsigned, and the 64-bit maximum overflows when it is multiplied by an entry's size.
    for (const char* field :
         {"SourcesCount", "DestinationsCount", "ControlTransformsCount", "MapsCount"})
      for (int64_t v : {int64_t{-1}, std::numeric_limits<int64_t>::max()})
        out.push_back(
            {std::string(field) + " " + std::to_string(v), val([field, v](SweepTest& t, Scene&) {
               Obj p = t.Make("MidiThruConnectionParamsVKT");
               t.H().Set(p, field, Value(static_cast<long long>(v)));
               return Value(p);
             })});
    out.push_back({"a closed set", val([](SweepTest& t, Scene&) {
                     Obj p = t.Make("MidiThruConnectionParamsVKT");
                     t.H().Call(p, "Close");
                     return Value(p);
                   })});
    return out;
  }
  if (type == "MidiObjectVKT")
    return {{"the loopback device", val([](SweepTest& t, Scene&) {
               return Value(t.Wrap("MidiDeviceVKT", pf::Default().loopbackDevice));
             })},
            nil,
            fresh(type)};
  if (ci) return {fresh(type), nil};
  // The fallback for types without a class in the host: nil by itself, so that taking the first
  // element works for every type.
  return {nil};
}

// --- states ----------------------------------------------------------------------------------

namespace {

// A state whose object the given function makes (with what it needs kept in the scene).
State Of(std::string name, std::function<Obj(SweepTest&, Scene&)> make) {
  return {std::move(name), [make](SweepTest& t) {
            // The scene is made when the state is used, so calls do not see one another's changes.
            // Makers may put clients, cleanups and releases into it before self is set.
            Scene s;
            s.self = make(t, s);
            return s;
          }};
}

Obj Closed(SweepTest& t, Obj o) {
  if (o) t.H().Call(o, "Close");
  return o;
}

Obj WithClient(SweepTest& t, Scene& s, Obj o, const char* clientMethod) {
  // Depends on the order in the scene: the client in question has to be the one opened last.
  t.H().Call(s.keep.back(), clientMethod);
  return o;
}

Obj Connected(SweepTest& t, Obj port) {
  t.H().Call(port, "ConnectSource", {Value(t.DeviceEndpoint(pf::Default().loopbackSource))});
  return port;
}

enum class Sending { No, ToTheEnd, Started };

// A request of a few chunks.
Obj Request(SweepTest& t, Obj destination, Sending send) {
  Obj r = t.Make("MIDISysexSendRequestVKT");
  if (destination) t.H().Set(r, "Destination", Value(destination));
  t.H().Set(r, "Data", Value(t.Block(3 * kSysexChunkBytes)));
  // Started and ToTheEnd both send; the difference is whether this function waits. With Started
  // the transfer may still be running on return, so the caller needs a hold if it must stay that
  // way.
  if (send != Sending::No) t.H().Call(r, "Send");
  if (send == Sending::ToTheEnd) {
    pf::WaitSysexIdle();
    t.H().RunPending();
  }
  return r;
}

Obj ThruEntry(SweepTest& t) {
  Obj e = t.Make("MidiThruConnectionEndpointVKT");
  const MIDIEndpointRef src = pf::Default().loopbackSource;
  t.H().Set(e, "Endpoint", Value(t.DeviceEndpoint(src)));
  t.H().Set(e, "UniqueID", Value(t.UniqueID(src)));
  return e;
}

Obj ReadBack(SweepTest& t, Scene& s) {
  // The value comes from a new connection without an owner id, whose own object is dropped here. A
  // failed read gives a nil object, which SweepScene reports as a state that could not be made.
  return t.H().Get(t.Connection(s, nullptr), "Parameter").value.o;
}

Obj FoundAndClosed(SweepTest& t, Scene& s) {
  Obj c = t.Connection(s, "sweep.find");
  host::Result found =
      t.H().CallShared("MidiThruConnectionVKT", "Find", {Value(t.H().MakeString("sweep.find"))});
  // Find hands back separate objects for the same platform connection, so closing them leaves c
  // with a reference that is already disposed.
  if (found.value.o)
    for (const Obj& other : t.H().ArrayItems(found.value.o)) Closed(t, other);
  return c;
}

}  // namespace

const std::map<std::string, std::vector<State>>& States() {
  using T = SweepTest;
  using S = Scene;
  // Initialised on first use and then read-only. Classes that are missing here are still swept as
  // a fresh object, since ClassStates adds that state itself.
  static const std::map<std::string, std::vector<State>> states = {
      {"MidiClientVKT",
       {Of("open", [](T& t, S& s) { return t.OpenClient(s); }),
        Of("closed", [](T& t, S& s) { return Closed(t, t.OpenClient(s)); })}},
      {"MidiObjectVKT",
       {Of("around a device",
           [](T& t, S&) { return t.Wrap("MidiObjectVKT", pf::Default().loopbackDevice); })}},
      {"MidiDeviceVKT",
       {Of("plugged in",
           [](T& t, S&) { return t.Wrap("MidiDeviceVKT", pf::Default().loopbackDevice); }),
        Of("unplugged", [](T& t, S&) { return t.UnpluggedDeviceObject("MidiDeviceVKT"); })}},
      {"MidiEntityVKT",
       {Of("plugged in",
           [](T& t, S&) { return t.Wrap("MidiEntityVKT", pf::Default().loopbackEntity); }),
        Of("unplugged", [](T& t, S&) { return t.UnpluggedDeviceObject("MidiEntityVKT"); })}},
      {"MidiEndpointVKT",
       {Of("a device destination",
           [](T& t, S&) { return t.DeviceEndpoint(pf::Default().loopbackDestination); }),
        Of("a device source",
           [](T& t, S&) { return t.DeviceEndpoint(pf::Default().loopbackSource); }),
        Of("a virtual source", [](T& t, S& s) { return t.VirtualSource(s); }),
        Of("a virtual destination", [](T& t, S& s) { return t.VirtualDestination(s); }),
        Of("a closed virtual destination",
           [](T& t, S& s) { return Closed(t, t.VirtualDestination(s)); }),
        Of("a virtual destination disposed with its client",
           [](T& t, S& s) { return WithClient(t, s, t.VirtualDestination(s), "Close"); }),
        Of("a virtual source disposed with its client",
           [](T& t, S& s) { return WithClient(t, s, t.VirtualSource(s), "Close"); }),
        Of("an unplugged source",
           [](T& t, S&) { return t.UnpluggedDeviceObject("MidiEndpointVKT"); })}},
      {"MidiPortVKT",
       {Of("an input port", [](T& t, S& s) { return t.InputPort(s); }),
        Of("an output port", [](T& t, S& s) { return t.OutputPort(s); }),
        Of("an input port connected to a source",
           [](T& t, S& s) { return Connected(t, t.InputPort(s)); }),
        Of("an input port connected to a source then unplugged",
           [](T& t, S& s) {
             Obj port = t.InputPort(s);
             MIDIDeviceRef dev = pf::AddDevice("sweep device");
             MIDIEndpointRef src =
                 pf::AddSource(pf::AddEntity(dev, "sweep entity"), "sweep source");
             t.H().Call(port, "ConnectSource", {Value(t.DeviceEndpoint(src))});
             // Sent while the source exists and not waited for, so its handling can overlap with
             // the removal that follows.
             pf::InjectInput(src, {0x90, 0x3C, 0x7F});
             pf::RemoveObject(dev);
             return port;
           }),
        Of("a closed port", [](T& t, S& s) { return Closed(t, t.InputPort(s)); }),
        Of("a connected port disposed with its client",
           [](T& t, S& s) { return WithClient(t, s, Connected(t, t.InputPort(s)), "Close"); })}},
      {"MidiThruConnectionVKT",
       {Of("created", [](T& t, S& s) { return t.Connection(s, nullptr); }),
        Of("closed", [](T& t, S& s) { return Closed(t, t.Connection(s, nullptr)); }),
        Of("disposed through Find", FoundAndClosed)}},
      {"MIDISysexSendRequestVKT",
       {Of("ready",
           [](T& t, S&) {
             return Request(t, t.DeviceEndpoint(pf::Default().loopbackDestination), Sending::No);
           }),
        Of("sent",
           [](T& t, S&) {
             return Request(t, t.DeviceEndpoint(pf::Default().loopbackDestination),
                            Sending::ToTheEnd);
           }),
        Of("in flight",
           [](T& t, S& s) {
             // Held before its first chunk, and let go when the scene ends.
             pf::HoldSysex();
             s.letGo.push_back([] { pf::ReleaseSysex(); });
             Obj r =
                 Request(t, t.DeviceEndpoint(pf::Default().loopbackDestination), Sending::Started);
             pf::WaitSysexHeld();
             return r;
           }),
        Of("in flight to a virtual destination whose client ends first",
           [](T& t, S& s) {
             pf::HoldSysex();
             Obj r = Request(t, t.VirtualDestination(s), Sending::Started);
             // The request must have reached the hold before the scene goes on; otherwise the
             // client might be closed before the transfer has begun.
             pf::WaitSysexHeld();
             Obj client = s.keep.back();
             s.letGo.push_back([&t, client] {
               // EndScene runs this before its other steps: the client closes first and the chunks
               // are released after it. The reverse order could let the transfer finish normally.
               t.H().Call(client, "Close");
               pf::ReleaseSysex();
             });
             return r;
           }),
        Of("closed", [](T& t, S&) { return Closed(t, Request(t, Obj(), Sending::No)); }),
        Of("to an unplugged destination",
           [](T& t, S&) {
             return Request(t, t.UnpluggedDeviceObject("MidiEndpointVKT"), Sending::No);
           })}},
      {"MidiPacketVKT",
       {Of("with data",
           [](T& t, S&) {
             Obj p = t.Make("MidiPacketVKT");
             t.H().Set(p, "DataMemory", Value(t.Block(3)));
             t.H().Set(p, "TimeStampValue", Value::U64(12345));
             return p;
           })}},
      {"MidiPacketListVKT", {Of("filled", [](T& t, S&) { return t.PacketList(3, 3); })}},
      {"MidiThruConnectionEndpointVKT",
       {Of("holding an endpoint", [](T& t, S&) { return ThruEntry(t); }),
        Of("closed", [](T& t, S&) { return Closed(t, ThruEntry(t)); })}},
      {"MidiThruConnectionParamsVKT",
       {Of("read back from a connection", ReadBack),
        Of("closed", [](T& t, S& s) { return Closed(t, ReadBack(t, s)); })}},
  };
  return states;
}

// --- the sweep -------------------------------------------------------------------------------

namespace {

// One member as listed for a walk: the pointer that matches kind is set and the other is null.
// owner is the class that declares the member, which need not be the swept class and is what the
// exception rules go by. The pointers lead into the host's class records.
struct Member {
  enum Kind { Method, Property } kind;
  std::string owner;
  const host::Host::MethodInfo* method = nullptr;
  const host::Host::PropertyInfo* property = nullptr;
  std::string Name() const { return kind == Method ? method->name : property->name; }
};

}  // namespace

// The one place where calls under test are made and judged. Values in readAfter are arguments the
// call may have filled in; the list is a copy, so the result can be added to it without touching
// the caller's.
void SweepTest::CallMember(const std::string& where, const std::function<host::Result()>& call,
                           const std::string& ownerClass, const std::string& member,
                           std::vector<Value> readAfter) {
  if (Tracing()) std::fprintf(stderr, "sweep: %s\n", where.c_str());
  host::Result r;
  try {
    r = call();
  } catch (const std::exception& e) {
    // A C++ exception here comes from the host and not from the member, as an exception raised by
    // the plugin arrives in the result. There is no result to read back, so the call ends here.
    ADD_FAILURE() << where << ": the host refused the call: " << e.what();
    return;
  }
  if (r.exception && !AllowedException(ownerClass, member, *r.exception))
    ADD_FAILURE() << where << ": raised " << r.exception->className << " \"" << r.exception->message
                  << "\" (error number " << r.exception->errorNumber << ")";
  // What a call returned or filled in is read back whole: names and values it was given come
  // back through the conversions the other way.
  readAfter.push_back(r.value);
  for (const Value& v : readAfter) {
    // Scalars and strings have no properties to read; the walk below is for objects.
    if (v.kind != Value::Kind::Object) continue;
    for (const host::Host::ClassInfo* c = H().FindClass(v.o.ClassName()); c && c->record;
         c = c->superName.empty() ? nullptr : H().FindClass(c->superName))
      for (const auto& p : c->properties) {
        // The rules are asked for the class that declares the property. Otherwise an inherited
        // property would be judged by rules meant for the subclass.
        host::Result back = H().Get(v.o, p.name);
        if (back.exception && !AllowedException(c->name, p.name, *back.exception))
          ADD_FAILURE() << where << ", then " << v.o.ClassName() << "." << p.name << ": raised "
                        << back.exception->className << " \"" << back.exception->message << "\"";
      }
  }
}

// Calls the methods without parameters and then reads the properties, class by class up the chain.
// Close is among such methods, so much of this runs on an object that has just been closed, which
// is the point when it happens inside an event handler.
void SweepTest::Hostile(const Obj& o, const std::string& where) {
  for (const host::Host::ClassInfo* c = H().FindClass(o.ClassName()); c && c->record;
       c = c->superName.empty() ? nullptr : H().FindClass(c->superName)) {
    for (const auto& m : c->methods)
      if (m.params.empty())
        CallMember(
            where + ": " + m.name, [&] { return H().Call(o, m.name); }, c->name, m.name);
    for (const auto& p : c->properties)
      CallMember(
          where + ": " + p.name, [&] { return H().Get(o, p.name); }, c->name, p.name);
  }
}

// Sends the same note two ways: as input from the loopback source, for connected input ports, and
// to each destination the platform lists, virtual ones of the scene included.
void SweepTest::Deliver() {
  const std::vector<UInt8> note = {0x90, 0x3C, 0x7F};
  pf::InjectInput(pf::Default().loopbackSource, note);
  MIDIPacketList list;
  MIDIPacket* p = MIDIPacketListInit(&list);
  // MIDIPacketList has room for one packet of 256 bytes, so three bytes fit and the returned
  // pointer needs no check. A time stamp of 0 means now.
  MIDIPacketListAdd(&list, sizeof list, p, 0, note.size(), note.data());
  for (ItemCount i = 0; i < MIDIGetNumberOfDestinations(); ++i)
    MIDISend(trafficPort_, MIDIGetDestination(i), &list);
}

void SweepTest::Traffic(const Obj& self, const std::string& where) {
  // Handlers for every event of the object; the first few calls close and read everything they
  // are handed, the object included, while the platform still delivers.
  size_t handled = 0;
  // A nil self skips the handlers but not the traffic, which SweepShared and states that could not
  // be made still go through.
  if (self)
    for (const host::Host::ClassInfo* c = H().FindClass(self.ClassName()); c && c->record;
         c = c->superName.empty() ? nullptr : H().FindClass(c->superName))
      for (const auto& ev : c->events) {
        const std::string in = where + ", in its " + ev.name + " handler";
        H().SetHandler(self, ev.name,
                       [this, in, &handled](const Obj& me, const std::vector<Value>& args) {
                         ++events_;
                         // The counter is shared by the events of this object: its values 0 and 1
                         // go on to the hostile calls and later ones return. Without a limit,
                         // calls made in a handler could keep causing more work.
                         if (handled++ >= 2) return;
                         Hostile(me, in);
                         for (const Value& a : args)
                           if (a.kind == Value::Kind::Object) Hostile(a.o, in);
                       });
      }
  Deliver();
  // Setup changes, for a client's notifications.
  if (self && H().IsA(self, "MidiClientVKT")) {
    // Adding, changing and removing a device in turn gives the client different kinds of
    // notification, and leaves the setup as it was.
    const MIDIDeviceRef device = pf::AddDevice("sweep traffic");
    pf::SetProperty(device, "sweep traffic", 1);
    pf::RemoveObject(device);
  }
  // The background work has to end first, as it is what queues the main-thread half that Pump then
  // runs. Events must have arrived before the handlers are cleared below.
  pf::WaitSysexIdle();
  pf::WaitMidiIdle();
  Pump();
  if (self) {
    // The handlers refer to this frame.
    for (const host::Host::ClassInfo* c = H().FindClass(self.ClassName()); c && c->record;
         c = c->superName.empty() ? nullptr : H().FindClass(c->superName))
      for (const auto& ev : c->events) H().ClearHandler(self, ev.name);
  }
  if (Tracing()) std::fprintf(stderr, "sweep: %zu events so far\n", events_);
}

// Ends a scene in a fixed order: release held transfers, run traffic, drop the object, check what
// only clients hold, drop the clients, clear stored data, then compare with before. The caller
// must have let go of its own argument values, or they would count as left behind.
void SweepTest::EndScene(Scene& s, const std::string& where, const Counts& before) {
  // Has to come first: Traffic waits for sysex to be idle, and a transfer that is still held would
  // keep it waiting.
  for (auto& f : s.letGo) f();
  s.letGo.clear();
  Traffic(s.self, where);
  // Input whose main-thread half is still queued when the object goes.
  Deliver();
  // Waits for the delivery but does not pump, so the queued half runs only after the object below
  // has been dropped.
  pf::WaitMidiIdle();
  s.self.reset();
  Pump();
  // With the object gone, only the scene's open clients may still hold platform objects: a port
  // or endpoint that outlives its object would live on as long as its client.
  size_t clients = 0;
  // A closed client has a Handle of 0 and holds nothing, so it is not counted. With a count of 2
  // before and one open client, 3 is expected; a port that its object failed to dispose would make
  // it 4.
  for (const Obj& k : s.keep)
    if (H().IsA(k, "MidiClientVKT") && HandleOf(k) != 0) ++clients;
  EXPECT_EQ(pf::LiveClientObjects(), before.platform + clients)
      << where << ": platform objects that only their client's end would dispose";
  while (!s.keep.empty()) s.keep.pop_back();
  // Runs after the objects and clients have gone, so they had their chance to dispose what they
  // own.
  for (auto& f : s.cleanup) f();
  s.cleanup.clear();
  // Persistent connections that the scene made under any owner id it used.
  for (CFStringRef id : ownerIds_) {
    CFDataRef list = nullptr;
    if (MIDIThruConnectionFind(id, &list) == 0 && list) {
      // The data is a plain row of 4-byte references, so 12 bytes are three connections.
      const CFIndex n = CFDataGetLength(list) / 4;
      const UInt8* bytes = CFDataGetBytePtr(list);
      for (CFIndex i = 0; i < n; ++i) {
        MIDIThruConnectionRef ref;
        // Copied byte by byte because the data pointer carries no promise of alignment for a
        // 32-bit read.
        memcpy(&ref, bytes + 4 * i, 4);
        MIDIThruConnectionDispose(ref);
      }
    }
    if (list) CFRelease(list);
    // Properties that the scene stored under the name in the default setup's store.
    const pf::DefaultSetup d = pf::Default();
    // The objects of the default setup outlive the scene, so a property set on one of them under
    // this name would show up in later scenes and in the counts. Removing one that is not there
    // only returns a status.
    for (MIDIObjectRef o :
         {d.loopbackDevice, d.loopbackEntity, d.loopbackSource, d.loopbackDestination,
          d.externalDevice, d.externalEntity, d.externalSource, d.externalDestination})
      MIDIObjectRemoveProperty(o, id);
    // Last use of the string: it is needed for the search and for the removal above, and must be
    // released before the final count of CoreFoundation objects.
    CFRelease(id);
  }
  ownerIds_.clear();
  // The disposals above can cause work of their own, which must be finished and pumped before the
  // counts are taken.
  pf::WaitSysexIdle();
  pf::WaitMidiIdle();
  Pump();
  pf::TakeLog();  // only while captured; the lines themselves are not the sweep's business
  auto audit = H().TakeAudit();
  if (!audit.violations.empty())
    ADD_FAILURE() << where << ": host violations:" << JoinLines(audit.violations);
  // The counts must match exactly, so objects released too often are noticed as well as leaks.
  // EXPECT lets all four be reported for one scene.
  const Counts after = Now();
  EXPECT_EQ(after.objects, before.objects) << where << ": host objects left behind";
  EXPECT_EQ(after.strings, before.strings) << where << ": host strings left behind";
  EXPECT_EQ(after.cf, before.cf) << where << ": CoreFoundation objects left behind";
  EXPECT_EQ(after.platform, before.platform) << where << ": platform MIDI objects left behind";
}

// Runs each instance member of the class in a new scene per choice of arguments. The members are
// listed once; the state is made again for every run, because the call before may have closed or
// changed the object.
void SweepTest::SweepScene(const std::string& className, const State& state) {
  // Every instance member along the chain.
  std::vector<Member> members;
  for (const host::Host::ClassInfo* c = H().FindClass(className); c;
       c = c->superName.empty() ? nullptr : H().FindClass(c->superName)) {
    for (const auto& p : c->properties) members.push_back({Member::Property, c->name, nullptr, &p});
    for (const auto& m : c->methods) members.push_back({Member::Method, c->name, &m, nullptr});
  }

  // The follow-up after an assignment: every member once more, with typical arguments.
  auto followUps = [&](Scene& s, const std::string& where) {
    for (const Member& f : members) {
      // Checked on each turn so that nothing is called on a nil object.
      if (!s.self) return;
      const std::string w = where + ", then " + f.Name();
      if (f.kind == Member::Property) {
        CallMember(
            w, [&] { return H().Get(s.self, f.property->name); }, f.owner, f.Name());
        continue;
      }
      std::vector<Value> args;
      // Element 0 is the typical value. It is made in the running scene, so a client opened for it
      // lives until EndScene and is included in its count of open clients.
      for (const auto& [pname, ptype] : f.method->params)
        args.push_back(Args(ptype, f.method->name, pname)[0].make(*this, s));
      CallMember(
          w, [&] { return H().Call(s.self, f.method->name, args); }, f.owner, f.Name());
    }
  };

  // Frames one run: counts, scene, body, end. The body is a function of its own so that the values
  // it makes are gone before EndScene compares. The label reads like "MidiPortVKT (a closed
  // port).Name".
  auto run = [&](const std::string& label,
                 const std::function<void(Scene&, const std::string&)>& body) {
    const std::string where = className + " (" + state.name + ")." + label;
    // Taken before the state is made, so that what the state itself leaves behind is noticed too.
    const Counts before = Now();
    Scene s = state.make(*this);
    // Expected when the host makes no objects, a failure otherwise. The scene is ended either way,
    // since it may already hold clients or a held transfer.
    if (!s.self) {
      if (!makesNothing_) ADD_FAILURE() << where << ": the state could not be made";
      EndScene(s, where, before);
      return;
    }
    body(s, where);
    EndScene(s, where, before);
  };

  // The state with no call at all. If this run fails, the fault lies in the state or its teardown
  // and not in a member.
  run("(nothing called)", [](Scene&, const std::string&) {});
  for (const Member& m : members) {
    const std::string name = m.Name();
    if (m.kind == Member::Property) {
      const auto& p = *m.property;
      run(name, [&](Scene& s, const std::string& where) {
        CallMember(
            where, [&] { return H().Get(s.self, name); }, m.owner, name);
      });
      // A property without a field and without a setter cannot be assigned, so reading it was the
      // whole test.
      if (!p.fieldBacked && !p.setter) continue;
      for (const Arg& a : Args(p.type, name, "value")) {
        run(name + " = " + a.label, [&](Scene& s, const std::string& where) {
          const bool restore = name == "Handle";  // a script that drops a Handle leaks it
          // Read before the new value is made and assigned, so that it is still the object's own
          // reference.
          Value old = restore ? H().Get(s.self, name).value : Value();
          Value v = a.make(*this, s);
          CallMember(
              where, [&] { return H().Set(s.self, name, v); }, m.owner, name);
          followUps(s, where);
          // After the follow-ups, which are meant to meet the foreign value, the old reference
          // goes back so that the object disposes its own when it ends.
          if (restore && s.self) H().Set(s.self, name, old);
        });
      }
      continue;
    }
    const auto& meth = *m.method;
    // The parameters, and the assigned value last for an assignable method.
    std::vector<std::pair<std::string, std::string>> slots = meth.params;
    // An assignable method takes the assigned value as one more slot at the end, so choices has
    // one entry more than the method has parameters.
    if (meth.setter) slots.emplace_back("value", meth.resultType);
    std::vector<std::vector<Arg>> choices;
    for (const auto& [pname, ptype] : slots) choices.push_back(Args(ptype, name, pname));

    // pick holds, for each slot, an index into the choices of that slot. Its length tells the two
    // uses apart: one index per parameter for a call, one more for an assignment.
    auto invoke = [&](bool assign, const std::vector<size_t>& pick) {
      std::vector<std::string> labels;
      for (size_t i = 0; i < pick.size(); ++i) labels.push_back(choices[i][pick[i]].label);
      const std::string label = (assign ? name + " = " : name) + Describe(labels);
      run(label, [&](Scene& s, const std::string& where) {
        std::vector<Value> args;
        for (size_t i = 0; i < pick.size(); ++i) args.push_back(choices[i][pick[i]].make(*this, s));
        if (assign) {
          // The last value is the one to assign and is taken off, so args matches the parameters.
          Value v = args.back();
          args.pop_back();
          CallMember(
              where, [&] { return H().Assign(s.self, name, args, v); }, m.owner, name);
          followUps(s, where);
        } else {
          // The arguments are passed a second time to be read back, since a method can fill in an
          // object it is given.
          CallMember(
              where, [&] { return H().Call(s.self, name, args); }, m.owner, name, args);
        }
        // A status is the platform's 32-bit one, sign-extended, or -1.
        if (s.self && H().FindClass(s.self.ClassName())) {
          // Looked up along the chain first, as not every class has this property.
          bool hasStatus = false;
          for (const auto* c = H().FindClass(s.self.ClassName()); c && !hasStatus;
               c = c->superName.empty() ? nullptr : H().FindClass(c->superName))
            for (const auto& p : c->properties) hasStatus = hasStatus || p.name == "Lasterror";
          if (hasStatus) {
            const int64_t status = H().Get(s.self, "Lasterror").value.i;
            // Cutting to 32 bits and widening again must give the same number. -50 does; the same
            // bits without the sign, 4294967246, come back as -50 and fail.
            EXPECT_EQ(status, static_cast<int64_t>(static_cast<int32_t>(status)))
                << where << ": Lasterror is not a sign-extended 32-bit status";
          }
        }
      });
    };
    // A call with typical arguments, then each argument varied alone.
    const size_t n = meth.params.size();
    // One pass for the call, and a second for the assignment if the method has a setter.
    for (int assign = 0; assign <= (meth.setter ? 1 : 0); ++assign) {
      const size_t k = assign ? n + 1 : n;
      std::vector<size_t> pick(k, 0);
      invoke(assign, pick);
      // Varies one slot at a time, which keeps the number of runs a sum and not a product: an
      // integer with 4 values and a string with 8 give 1 + 3 + 7 = 11 runs, not 32. j starts at 1
      // because index 0 was covered by the run above.
      for (size_t i = 0; i < k; ++i)
        for (size_t j = 1; j < choices[i].size(); ++j) {
          std::vector<size_t> p = pick;
          p[i] = j;
          invoke(assign, p);
        }
    }
  }
}

void SweepTest::SweepShared(const std::string& className) {
  const host::Host::ClassInfo* c = H().FindClass(className);
  // One set of counts serves all shared members, because each check has to bring the process back
  // to it.
  const Counts before = Now();
  // Ends an empty scene, which sends traffic and compares the counts without an object.
  auto check = [&](const std::string& where) {
    Scene none;
    EndScene(none, where, before);
  };
  for (const auto& p : c->sharedProperties) {
    const std::string where = className + "." + p.name + " (shared)";
    Value old;
    CallMember(
        where,
        [&] {
          // The value is also kept outside the call, so that it can be put back after the hostile
          // ones.
          host::Result r = H().GetShared(className, p.name);
          old = r.value;
          return r;
        },
        className, p.name);
    if (p.setter) {
      Scene none;
      for (const Arg& a : Args(p.type, p.name, "value")) {
        Value v = a.make(*this, none);
        CallMember(
            where + " = " + a.label, [&] { return H().SetShared(className, p.name, v); }, className,
            p.name);
      }
      // Shared state would carry over into the members that follow. A read that gave no value has
      // nothing to restore.
      if (old.kind != Value::Kind::Void) H().SetShared(className, p.name, old);
    }
    check(where);
  }
  for (const auto& m : c->sharedMethods) {
    std::vector<std::vector<Arg>> choices;
    for (const auto& [pname, ptype] : m.params) choices.push_back(Args(ptype, m.name, pname));
    auto invoke = [&](const std::vector<size_t>& pick) {
      std::vector<std::string> labels;
      for (size_t i = 0; i < pick.size(); ++i) labels.push_back(choices[i][pick[i]].label);
      const std::string where = className + "." + m.name + Describe(labels) + " (shared)";
      {
        Scene s;
        std::vector<Value> args;
        for (size_t i = 0; i < pick.size(); ++i) args.push_back(choices[i][pick[i]].make(*this, s));
        CallMember(
            where, [&] { return H().CallShared(className, m.name, args); }, className, m.name);
        // These values live in the same block as the scene, so they must be dropped by hand before
        // EndScene counts.
        args.clear();
        EndScene(s, where, before);
      }
    };
    std::vector<size_t> pick(m.params.size(), 0);
    invoke(pick);
    for (size_t i = 0; i < pick.size(); ++i)
      for (size_t j = 1; j < choices[i].size(); ++j) {
        std::vector<size_t> p = pick;
        p[i] = j;
        invoke(p);
      }
  }
}

// Lists the pairs that the tests are made from: for each class the fresh object first, then its
// states by name. No state is made here; Sweep finds it again by that name.
std::vector<std::pair<std::string, std::string>> ClassStates() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& c : RegisteredClasses()) {
    out.emplace_back(c, kNew);
    auto it = States().find(c);
    if (it != States().end())
      for (const State& st : it->second) out.emplace_back(c, st.name);
  }
  return out;
}

void SweepTest::Sweep(const std::string& className, const std::string& stateName, bool debugging) {
  ASSERT_NE(H().FindClass(className), nullptr) << className;
  if (debugging) {
    pf::CaptureLog(true);
    bool found = false;
    // The switch may be declared by another class than the swept one, so the whole registry is
    // searched. Capture is already on by then, which keeps the debug lines out of the output.
    for (const auto* c : H().Classes())
      for (const auto& p : c->sharedProperties)
        if (p.name == "Debugging") {
          H().SetShared(c->name, p.name, Value(true));
          found = true;
        }
    ASSERT_TRUE(found) << "no class carries the Debugging switch";
  }
  if (stateName == kNew) {
    SweepScene(className, {kNew, [className](SweepTest& t) {
                             Scene s;
                             s.self = t.Make(className.c_str());
                             return s;
                           }});
    // Shared members do not depend on an object's state, so they are swept along with the fresh
    // object and not again for the other states.
    SweepShared(className);
  } else {
    auto it = States().find(className);
    ASSERT_NE(it, States().end()) << className;
    // The name has to match exactly and the first match is taken. The assertion below stops the
    // test for an unknown name, so the iterator is not used at its end.
    auto st = std::find_if(it->second.begin(), it->second.end(),
                           [&](const State& x) { return x.name == stateName; });
    ASSERT_NE(st, it->second.end()) << className << " (" << stateName << ")";
    SweepScene(className, *st);
  }
  if (debugging) {
    // Empties what was captured before capture is switched off, so no lines are left over for
    // later.
    pf::TakeLog();
    pf::CaptureLog(false);
  }
}

}  // namespace sweep
