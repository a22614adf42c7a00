// The argument values of the sweep: for each declared type the typical value first, then the
// hostile ones.
#include <algorithm>
#include <cctype>
#include <limits>

#include "sweep/sweep.h"

namespace sweep {

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// The declared types are matched without regard to case. The cast is needed because tolower is
// undefined for a negative char, which a byte above 127 can be.
std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A native read callback that does nothing: the one non-zero address that may be handed to
// SetCallback, which can only take an address on trust.
void QuietCallback(void*, const MIDIPacketList*) {}

// The count is in pieces and not in bytes: 99 times a piece of three bytes gives 297 bytes.
std::string Repeat(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A string with an unpaired surrogate: it has no UTF-8 form.
CFStringRef MakeLoneSurrogate() {
  // 0xD800 opens a surrogate pair and needs a unit from 0xDC00 to 0xDFFF after it; here a plain
  // 'y' follows. The string is built from UTF-16 units because no UTF-8 input could express it.
  // The caller owns the result.
  const UniChar units[] = {'x', 0xD800, 'y'};
  return CFStringCreateWithCharacters(nullptr, units, 3);
}

CFDataRef MakeCFData(size_t bytes) {
  // CFDataCreate copies the bytes, so the vector may go when the function returns. A size of 0
  // makes empty data, which is a different case from a missing object.
  std::vector<UInt8> b(bytes, 0x42);
  return CFDataCreate(nullptr, b.data(), static_cast<CFIndex>(b.size()));
}

}  // namespace

// Returns recipes and not values: each Arg has a label for the messages and a function that makes
// the value inside the scene it is used in. The first entry has to be the typical one, because the
// engine takes index 0 for its base call and for the follow-ups. The member and parameter names
// matter only for Handle and SetCallback. The list is never empty.
std::vector<Arg> SweepTest::Args(const std::string& type, const std::string& member,
                                 const std::string& param) {
  // Wraps a lambda so that it returns a Value, whatever it gives. The lambda is held by copy, as
  // the Arg is called long after this function has returned.
  auto val = [](auto f) { return [f](SweepTest& t, Scene& s) -> Value { return f(t, s); }; };
  auto nil = Arg{"nil", [](SweepTest&, Scene&) { return Value(nullptr); }};
  auto fresh = [val](const std::string& cls) {
    return Arg{"new " + cls,
               val([cls](SweepTest& t, Scene&) { return Value(t.Make(cls.c_str())); })};
  };
  // Only the basic types are compared in lower case. Class names are compared and used for making
  // objects as they were declared, through type.
  const std::string t = Lower(type);

  if (t == "integer" && member == "Handle") {
    // References of other kinds, and of a client and a port that are gone. (A live client or
    // port assigned to an object that disposes what its Handle names would be disposed: the
    // script's doing.)
    std::vector<Arg> out = Args("Integer", "", "");
    // The empty member name leads the recursion to the plain integer values and not back into this
    // branch. They come first, so 0 stays the typical value for a Handle too.
    const pf::DefaultSetup d = pf::Default();
    MIDIClientRef goneClient = 0;
    MIDIPortRef gonePort = 0;
    CFStringRef name = MakeCFString("gone");
    MIDIClientCreate(name, nullptr, nullptr, &goneClient);
    MIDIOutputPortCreate(goneClient, name, &gonePort);
    // The port goes with its client. Both variables keep the old numbers, which now name nothing,
    // and those are the values wanted below.
    MIDIClientDispose(goneClient);
    CFRelease(name);
    const std::vector<std::pair<const char*, MIDIObjectRef>> refs = {
        {"a device's reference", d.loopbackDevice},
        {"a source's reference", d.loopbackSource},
        {"a destination's reference", d.loopbackDestination},
        {"a disposed client's reference", goneClient},
        {"a disposed port's reference", gonePort}};
    for (const auto& [label, ref] : refs) {
      // A lambda cannot capture a structured binding in C++17, hence the copy.
      const MIDIObjectRef r = ref;
      out.push_back(
          {label, val([r](SweepTest&, Scene&) { return Value(static_cast<long long>(r)); })});
    }
    return out;
  }
  if (t == "integer") {
    // The general integers must not be used here: the plugin would take -1 or the largest integer
    // for the address of a function and jump to it when input arrives.
    if (member == "SetCallback" && Lower(param) == "callback")
      return {{"0", val([](SweepTest&, Scene&) { return Value(0); })},
              {"a callback", val([](SweepTest&, Scene&) {
                 return Value(static_cast<long long>(reinterpret_cast<intptr_t>(&QuietCallback)));
               })}};
    std::vector<Arg> out;
    // 0 is a valid first index and so the typical value. The others are just below every range and
    // at both ends of the 64-bit one, where adding to an index or negating it overflows.
    for (int64_t v : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::max(),
                      std::numeric_limits<int64_t>::min()})
      out.push_back({std::to_string(v),
                     val([v](SweepTest&, Scene&) { return Value(static_cast<long long>(v)); })});
    return out;
  }
  if (t == "uint64") {
    std::vector<Arg> out;
    // 1 << 63 is 9223372036854775808, the first value that turns negative when it is read as a
    // signed integer.
    for (uint64_t v : {uint64_t{0}, uint64_t{1} << 63, std::numeric_limits<uint64_t>::max()})
      out.push_back({std::to_string(v), val([v](SweepTest&, Scene&) { return Value::U64(v); })});
    return out;
  }
  if (t == "uint32") {
    std::vector<Arg> out;
    // 1 << 31 turns negative as a signed 32-bit integer, and 0xFFFFFFFF becomes -1.
    for (uint64_t v : {uint64_t{0}, uint64_t{1} << 31, uint64_t{0xFFFFFFFF}})
      out.push_back({std::to_string(v), val([v](SweepTest&, Scene&) { return Value::U64(v); })});
    return out;
  }
  if (t == "double") {
    std::vector<Arg> out;
    // The labels come from std::to_string, which prints six decimals: the smallest denormal reads
    // "0.000000", the same as zero, and 1e300 is written out in full. Two runs can thus carry the
    // same label.
    const double kInf = std::numeric_limits<double>::infinity();
    for (double v :
         {0.5, 0.0, -1.0, -0.0, 1e300, -1e300, kInf, -kInf,
          std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::denorm_min()})
      out.push_back({std::to_string(v), val([v](SweepTest&, Scene&) { return Value(v); })});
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
    // In the invalid UTF-8, C3 calls for a continuation byte but 28 follows, and FF and FE occur
    // in no UTF-8 text. The odd UTF-16 is a single byte, half a unit. The lone surrogate is given
    // with its length because its first byte is a NUL, at which a plain literal would end.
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
                       // The entry is captured by copy, since the table is gone when the string is
                       // made.
                       return Value(t.H().MakeString(s.bytes, s.encoding));
                     })});
    // Swaps the first two entries: nil, "sweep", empty becomes "sweep", nil, empty, and the rest
    // keep their places.
    std::rotate(out.begin(), out.begin() + 1, out.begin() + 2);  // the typical value first
    return out;
  }
  if (t == "memoryblock") {
    std::vector<Arg> out;
    // With nil put in second place below, the order is 3 bytes, nil, 0 bytes, 1 byte, 1 MiB.
    for (size_t n : {size_t{3}, size_t{0}, size_t{1}, kMiB})
      out.push_back({std::to_string(n) + " bytes",
                     val([n](SweepTest& t, Scene&) { return Value(t.Block(n)); })});
    out.insert(out.begin() + 1, nil);
    return out;
  }
  // Nothing says which class is expected here, so nil serves as the typical value.
  if (t == "object") return {nil, fresh("MidiPacketVKT"), fresh("MidiClientVKT")};
  if (t.size() > 2 && t.compare(t.size() - 2, 2, "()") == 0) {
    // An array type is its element type followed by "()": "MidiPacketVKT()" gives "MidiPacketVKT".
    // It is cut from the name as declared, because the name is used to make the elements.
    const std::string elem = type.substr(0, type.size() - 2);
    auto array = [val, elem](const char* label, std::vector<int> items) {
      // items: 0 nil, 1 a new object, 2 a packet with a MiB of data
      return Arg{label, val([elem, items](SweepTest& t, Scene&) {
                   std::vector<Obj> objs;
                   for (int k : items) {
                     if (k == 0) {
                       // An Obj made without arguments refers to nothing and stands for nil in the
                       // array.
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
  // Only CFObjectVKT and its direct subclasses count. The lookup gives null for an unknown type,
  // which then falls through to the last line of this function.
  const bool wrapper = type == "CFObjectVKT" || (ci && ci->superName == "CFObjectVKT");
  if (wrapper) {
    const std::string cls = type;
    auto str = [val, cls](const char* label, std::function<CFStringRef()> make) {
      return Arg{label, val([cls, make](SweepTest& t, Scene&) {
                   // make() runs inside the recipe, so each scene wraps a new string and none is
                   // shared between runs.
                   return Value(t.CFStringWrapper(cls.c_str(), make()));
                 })};
    };
    auto other = [val, cls](const char* label, std::function<CFTypeRef()> make) {
      return Arg{label, val([cls, make](SweepTest& t, Scene&) {
                   return Value(t.CFWrapper(cls.c_str(), make()));
                 })};
    };
    // The sibling plugin makes a typed wrapper only around a value of its type; a parameter
    // declared CFObjectVKT takes any value.
    auto empty = other("a wrapper holding nothing", [] { return CFTypeRef(nullptr); });
    // The lengths differ by unit: 99 euro signs are 99 UTF-16 units but 297 bytes of UTF-8, and 50
    // emoji are 100 units and 200 bytes. A buffer sized by characters is tested against both. The
    // string with the NUL is given with its length of 3, or it would end after the "a".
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
    // Each function returns a reference of its own. The null object is a shared constant and not
    // newly created, so it is retained to match the others.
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
        {"a removed source", val([](SweepTest& t, Scene&) {
           return Value(t.DeviceObject("MidiEndpointVKT", SweepTest::DeviceFate::Removed));
         })},
        {"an unplugged (offline) source", val([](SweepTest& t, Scene&) {
           return Value(t.DeviceObject("MidiEndpointVKT", SweepTest::DeviceFate::Unplugged));
         })},
        {"an unplugged (offline) destination", val([](SweepTest& t, Scene&) {
           return Value(t.DeviceObject("MidiEndpointVKT", SweepTest::DeviceFate::Unplugged, true));
         })},
        {"a virtual source", val([](SweepTest& t, Scene& s) { return Value(t.VirtualSource(s)); })},
        {"a virtual destination",
         val([](SweepTest& t, Scene& s) { return Value(t.VirtualDestination(s)); })},
        {"a closed virtual destination", val([](SweepTest& t, Scene& s) {
           // The object stays alive after Close, so the member is handed a wrapper whose endpoint
           // is gone.
           Obj e = t.VirtualDestination(s);
           t.H().Call(e, "Close");
           return Value(e);
         })},
        {"a virtual destination disposed with its client", val([](SweepTest& t, Scene& s) {
           Obj e = t.VirtualDestination(s);
           // VirtualDestination leaves its client as the last of the scene's kept objects, and
           // this line depends on that. Closing the client takes the endpoint away without a call
           // to the endpoint's own Close.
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
               // Here the port is closed through its own object; in the last entry it disappears
               // underneath the object when the client closes.
               t.H().Call(p, "Close");
               return Value(p);
             })},
            {"a port disposed with its client", val([](SweepTest& t, Scene& s) {
               Obj p = t.OutputPort(s);
               // As with the virtual destination, the client is expected to be the last object
               // that was kept.
               t.H().Call(s.keep.back(), "Close");
               return Value(p);
             })}};
  // A packet stores its length in 16 bits, so 30000 bytes fit in one and 1 MiB does not. Three
  // packets of 30000 bytes make 90000, which is more than the 65536 bytes a packet list may have,
  // although each packet is fine by itself.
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
               // 1 << 40 is 1099511627776, while the list holds one item. A loop that trusts Count
               // would run far past it.
               t.H().Set(l, "Count", Value(static_cast<long long>(1) << 40));
               return Value(l);
             })},
            {"a packet whose DataString is text of odd UTF-16", val([](SweepTest& t, Scene&) {
               Obj l = t.PacketList(1, 3);
               Obj p = t.H().Call(l, "Item", {Value(0)}).value.o;
               // Three bytes are one and a half UTF-16 units, so this text has no whole number of
               // characters. It is set on the packet that Item returned for index 0.
               t.H().Set(p, "DataString", Value(t.H().MakeString("\x90\x3C\x7F", 0x100)));
               return Value(l);
             })}};
  if (type == "MidiThruConnectionParamsVKT") {
    std::vector<Arg> out = {fresh(type), nil};
    // Four fields with two values each give eight entries. A count of -1 passes a check for the
    // upper limit only, and the largest integer overflows when it is multiplied by the size of an
    // entry.
    for (const char* field :
         {"SourcesCount", "DestinationsCount", "ControlTransformsCount", "MapsCount"})
      for (int64_t v : {int64_t{-1}, std::numeric_limits<int64_t>::max()})
        out.push_back(
            {std::string(field) + " " + std::to_string(v), val([field, v](SweepTest& t, Scene&) {
               // The field name is captured as a pointer, which is fine only because it points to
               // a string literal that lives as long as the program.
               Obj p = t.Make("MidiThruConnectionParamsVKT");
               t.H().Set(p, field, Value(static_cast<long long>(v)));
               return Value(p);
             })});
    out.push_back({"a closed set", val([](SweepTest& t, Scene&) {
                     // Closed before it is passed, so the member receives a set that exists as an
                     // object but has been given up.
                     Obj p = t.Make("MidiThruConnectionParamsVKT");
                     t.H().Call(p, "Close");
                     return Value(p);
                   })});
    return out;
  }
  if (type == "MidiObjectVKT")
    return {{"the loopback device", val([](SweepTest& t, Scene&) {
               // The parameter is declared with the general class, and the typical value is an
               // object of a more specific one that wraps a real device.
               return Value(t.Wrap("MidiDeviceVKT", pf::Default().loopbackDevice));
             })},
            nil,
            fresh(type)};
  // Any other class the host knows: a new object, then nil. A class that needs a working object
  // for its typical call has to get a branch of its own above.
  if (ci) return {fresh(type), nil};
  // A type that neither the branches above nor the host know can only be given nil.
  return {nil};
}

}  // namespace sweep
