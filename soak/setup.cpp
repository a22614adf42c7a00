// The soak run's long-lived objects: the client, its ports, the permanent sources and
// destinations and the thru connections between them, made at the start and closed at the end;
// with the helpers that make names, endpoints and thru connections and listen for Read events.
#include <cstdio>
#include <string>
#include <vector>

#include "soak.h"

namespace soak {

Obj Soak::Name(const char* text) {
  CFStringRef s = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
  Obj o = h_.WrapCF("CFStringVKT", s);
  if (s) CFRelease(s);
  return o;
}

bool Soak::Status(const Obj& o, const char* what) {
  int64_t e = Get(o, "Lasterror").value.i;
  if (e == 0) return true;
  if (scriptFaults_.statusErrors++ < 10)
    std::fprintf(stderr, "soak: %s: Lasterror %lld\n", what, static_cast<long long>(e));
  return false;
}

void Soak::Listen(const Obj& obj, Receiver* r) {
  h_.SetHandler(obj, "Read", [this, r](const Obj&, const std::vector<Value>& args) {
    ++r->lists;
    if (args.size() < 2 || !args[1].o) return;
    void* endpoint = args[0].o.get();
    const Obj& list = args[1].o;
    const int64_t count = Get(list, "Count").value.i;
    for (int64_t i = 0; i < count; ++i) {
      Obj packet = Call(list, "Item", {Int(i)}).value.o;
      if (!packet) continue;
      host::Str data = Get(packet, "DataString").value.s;
      std::string bytes = data ? data.Bytes() : std::string();
      const uint64_t stamp = Get(packet, "TimeStampValue").value.u;
      r->Packet(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), endpoint, stamp);
    }
  });
}

// A parameter set from the sources to the destinations that passes everything unchanged.
Obj Soak::ThruParams(const std::vector<Obj>& sources, const std::vector<Obj>& destinations) {
  Obj p = h_.New("MidiThruConnectionParamsVKT");
  ++objectsMade_;
  Obj uniqueIDKey = CallShared("MidiObjectVKT", "kMIDIPropertyUniqueID").value.o;
  auto entry = [&](const Obj& endpoint) {
    Obj e = h_.New("MidiThruConnectionEndpointVKT");
    ++objectsMade_;
    Set(e, "Endpoint", Value(endpoint));
    Set(e, "UniqueID", Int(Call(endpoint, "IntegerProperty", {Value(uniqueIDKey)}).value.i));
    return e;
  };
  for (size_t i = 0; i < sources.size(); ++i)
    Assign(p, "Source", {Int(static_cast<int64_t>(i))}, Value(entry(sources[i])));
  for (size_t i = 0; i < destinations.size(); ++i)
    Assign(p, "Destination", {Int(static_cast<int64_t>(i))}, Value(entry(destinations[i])));
  // A new set maps every channel to channel 1 and passes no note: open both.
  for (int ch = 0; ch < 16; ++ch) Assign(p, "ChannelMap", {Int(ch)}, Int(ch));
  Set(p, "LowNote", Int(0));
  Set(p, "HighNote", Int(127));
  Set(p, "LowVelocity", Int(0));
  Set(p, "HighVelocity", Int(127));
  return p;
}

// Without a persistent owner: it ends with the run.
Obj Soak::MakeThru(const std::vector<Obj>& sources, const std::vector<Obj>& destinations) {
  Obj params = ThruParams(sources, destinations);
  Obj thru = h_.New("MidiThruConnectionVKT");
  ++objectsMade_;
  Call(thru, "Create", {Value(nullptr), Value(params)});
  Call(params, "Close");
  if (!Status(thru, "MidiThruConnectionVKT.Create")) return Obj();
  return thru;
}

// A virtual destination of the client whose Read events go to r; nil if it cannot be made.
Obj Soak::MakeDestination(const char* name, Receiver* r) {
  Obj d = h_.New("MidiEndpointVKT");
  ++objectsMade_;
  Call(client_, "CreateDestination", {Value(Name(name)), Value(d)});
  if (!d || !Status(client_, "MidiClientVKT.CreateDestination")) return Obj();
  // The creator of a virtual destination names its sysex speed: a megabyte a second, where the
  // platform's default of 3125 bytes a second would stretch the run to hours.
  Obj speed = h_.CallShared("MidiObjectVKT", "kMIDIPropertyMaxSysExSpeed", {}).value.o;
  h_.Assign(d, "IntegerProperty", {Value(speed)}, Value(1000000));
  if (!Status(d, "MidiEndpointVKT.IntegerProperty")) return Obj();
  Listen(d, r);
  return d;
}

bool Soak::Setup() {
  client_ = h_.New("MidiClientVKT");
  if (!client_) return false;
  Call(client_, "Init", {Value(Name("soak"))});
  if (!Status(client_, "MidiClientVKT.Init")) return false;
  // The setup changes all along; a script that listens to it is part of the load.
  for (const char* e : {"SetupChanged", "ObjectAdded", "ObjectRemoved", "ThruConnectionsChanged"})
    h_.SetHandler(client_, e, [this](const Obj&, const std::vector<Value>&) { ++clientEvents_; });
  inPort_ = h_.New("MidiPortVKT");
  outPort_ = h_.New("MidiPortVKT");
  Call(client_, "CreateInputPort", {Value(Name("soak in")), Value(inPort_)});
  if (!Status(client_, "MidiClientVKT.CreateInputPort")) return false;
  Call(client_, "CreateOutputPort", {Value(Name("soak out")), Value(outPort_)});
  if (!Status(client_, "MidiClientVKT.CreateOutputPort")) return false;
  Listen(inPort_, &portR_);

  for (int i = 0; i < kSources; ++i) {
    std::string name = "soak source " + std::to_string(i + 1);
    sources_[i] = Call(client_, "CreateSource", {Value(Name(name.c_str()))}).value.o;
    if (!sources_[i] || !Status(client_, "MidiClientVKT.CreateSource")) return false;
    Call(inPort_, "ConnectSource", {Value(sources_[i])});
    if (!Status(inPort_, "MidiPortVKT.ConnectSource")) return false;
    portR_.tracks[i].Expect(true);
    portR_.sourceOf[i] = sources_[i].get();
  }
  portR_.sysex[kSysexInSource].Expect(true);
  for (int i = 0; i < 2; ++i) {
    std::string name = "soak destination " + std::to_string(i + 1);
    dest_[i] = MakeDestination(name.c_str(), &destR_[i]);
    if (!dest_[i]) return false;
  }
  // First source to the first destination, second to the second, third and fourth to both.
  thru_[0] = MakeThru({sources_[0]}, {dest_[0]});
  thru_[1] = MakeThru({sources_[1]}, {dest_[1]});
  thru_[2] = MakeThru({sources_[2], sources_[3]}, {dest_[0], dest_[1]});
  for (const Obj& t : thru_)
    if (!t) return false;
  for (int ch : {0, 2, 3, kToFirstDest}) destR_[0].tracks[ch].Expect(true);
  for (int ch : {1, 2, 3, kToSecondDest}) destR_[1].tracks[ch].Expect(true);
  destR_[0].sysex[kSysexInSource].Expect(true);
  destR_[1].sysex[kSysexRequests].Expect(true);

  for (int ch = 0; ch < kStreams; ++ch) streams_[ch].channel = ch;
  for (int ch = 0; ch < kSources; ++ch) streams_[ch].mustSee.push_back(&portR_);
  streams_[0].mustSee.push_back(&destR_[0]);
  streams_[1].mustSee.push_back(&destR_[1]);
  for (int ch : {2, 3}) streams_[ch].mustSee = {&portR_, &destR_[0], &destR_[1]};
  streams_[kToFirstDest].mustSee = {&destR_[0]};
  streams_[kToSecondDest].mustSee = {&destR_[1]};
  return true;
}

void Soak::Teardown() {
  if (churnActive_) EndChurn();
  for (const Obj& t : thru_)
    if (t) Call(t, "Close");
  for (const Obj& s : sources_)
    if (s && inPort_) Call(inPort_, "DisconnectSource", {Value(s)});
  h_.RunPending();
  if (inPort_) {
    h_.ClearHandler(inPort_, "Read");
    Call(inPort_, "Close");
  }
  if (outPort_) Call(outPort_, "Close");
  for (Obj& s : sources_)
    if (s) Call(s, "Close");
  for (Obj& d : dest_)
    if (d) {
      h_.ClearHandler(d, "Read");
      Call(d, "Close");
    }
  if (client_) {
    Call(client_, "Close");
    h_.RunPending();
    for (const char* e : {"SetupChanged", "ObjectAdded", "ObjectRemoved", "ThruConnectionsChanged"})
      h_.ClearHandler(client_, e);
  }
  for (Stream& st : streams_) {
    for (auto& p : st.packets) p.clear();
    for (Obj& l : st.list) l.reset();
  }
  for (Obj& t : thru_) t.reset();
  for (Obj& s : sources_) s.reset();
  for (Obj& d : dest_) d.reset();
  inPort_.reset();
  outPort_.reset();
  client_.reset();
  h_.RunPending();
}

}  // namespace soak
