// The building blocks of scenes and arguments: clients, ports, endpoints, connections, packet
// lists, memory blocks and wrappers, each made the way a script would make it.
#include "sweep/sweep.h"

namespace sweep {

CFStringRef MakeCFString(const std::string& utf8) {
  return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(utf8.data()),
                                 static_cast<CFIndex>(utf8.size()), kCFStringEncodingUTF8, false);
}

Obj SweepTest::OpenClient(Scene& s) {
  Obj c = Make("MidiClientVKT");
  H().Call(c, "Init", {Value(Str("sweep client"))});
  s.keep.push_back(c);
  return c;
}

Obj SweepTest::VirtualSource(Scene& s) {
  Obj c = OpenClient(s);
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

// A device with one entity, a source and a destination, removed or unplugged after the object of
// cls was made around one of them.
Obj SweepTest::DeviceObject(const char* cls, DeviceFate fate, bool destination) {
  MIDIDeviceRef dev = pf::AddDevice("sweep device");
  MIDIEntityRef ent = pf::AddEntity(dev, "sweep entity");
  MIDIEndpointRef src = pf::AddSource(ent, "sweep source");
  MIDIEndpointRef dst = pf::AddDestination(ent, "sweep destination");
  std::string c = cls;
  MIDIObjectRef ref = c == "MidiDeviceVKT"   ? dev
                      : c == "MidiEntityVKT" ? ent
                      : destination          ? dst
                                             : src;
  Obj o = Wrap(cls, ref);
  if (fate == DeviceFate::Removed)
    pf::RemoveObject(dev);
  else
    pf::UnplugDevice(dev);
  if (fate == DeviceFate::Unplugged) unplugged_.push_back(dev);
  return o;
}

Obj SweepTest::Connection(Scene& s, const char* owner) {
  Obj c = Make("MidiThruConnectionVKT");
  Obj params = Make("MidiThruConnectionParamsVKT");
  H().Call(c, "Create", {owner ? Value(Str(owner)) : Value(nullptr), Value(params)});
  const MIDIThruConnectionRef ref = HandleOf(c);
  // Whatever becomes of the object, the connection ends with the scene (a second disposal only
  // gets a status).
  s.cleanup.push_back([ref] { MIDIThruConnectionDispose(ref); });
  if (owner) ownerIds_.push_back(MakeCFString(owner));
  return c;
}

Obj SweepTest::Block(size_t bytes) {
  std::vector<uint8_t> b(bytes, 0x7F);
  if (!b.empty()) b[0] = 0xF0;
  if (b.size() > 1) b.back() = 0xF7;
  return H().MakeMemoryBlock(b);
}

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
  if (s) {
    // A name may be left in the platform's store, an owner id may name persistent thru
    // connections: both are cleared when the scene ends.
    ownerIds_.push_back(s);
  }
  return w;
}

Obj SweepTest::CFWrapper(const char* cls, CFTypeRef ref) {
  Obj w = H().WrapCF(cls, ref);
  if (ref) CFRelease(ref);
  return w;
}

}  // namespace sweep
