// A bounded soak run: the plugin in the simulated host, driven as a script drives it, for about a
// million packet lists at full speed. Several virtual sources feed an input port and thru
// connections; an output port sends to virtual destinations; system-exclusive requests go out
// all along; ports, sources, destinations, thru connections, a second client, packet lists and
// requests are made and closed throughout. Every record carries its stream and a sequence
// number, so each receiver can tell what was lost, reordered or delivered where it does not
// belong. At the end: the figures, resident memory against where it settled early on, and the
// host's audits.
//
//   soak [--plugin PATH] [--lists N] [--seconds S] [--quiet]
//
// Exits 0 when everything arrived, in order, memory held still and the audits are clean; 1 on
// any failure; 2 on a usage error.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "memory.h"
#include "payload.h"
#include "pf/control.h"
#include "pf/midi_control.h"
#include "receivers.h"

namespace soak {
namespace {

using host::Obj;
using host::Value;

constexpr uint32_t kRawBytes = 0xFFFF;  // a host string of bytes in no text encoding

Value Int(int64_t v) {
  return Value(static_cast<long long>(v));
}

// ---- the script -----------------------------------------------------------------------------

struct Settings {
  uint64_t lists = 1000000;  // packet lists to send
  double seconds = 240;      // the run stops here whatever it reached (and fails)
  bool quiet = false;
};

// Native callback of the temporary input port: runs on the receive thread.
std::atomic<uint64_t> gCallbacks{0};
void CountCallback(void*, const void*) {
  gCallbacks.fetch_add(1, std::memory_order_relaxed);
}

constexpr int kMaxPackets = 4;          // a list holds 1 to 4 packets of 1 or 2 records
constexpr uint32_t kWindow = 384;       // records a stream may be ahead of its slowest receiver
constexpr int kRebuildEvery = 211;      // sends of a stream between two fresh packet lists
constexpr int kSysexInFlight = 3;       // requests out at once
constexpr int kSysexEvery = 250;        // lists sent between two requests
constexpr int kSourceSysexEvery = 500;  // lists of the first source between two sysex lists
// Counted in lists sent, not in loop turns: a turn that only waits for the receive thread sends
// nothing, and a made object must see traffic.
constexpr int kChurnLists = 2400;           // lists sent while a made object lives
constexpr int kChurnGap = 1200;             // lists sent between two of them
constexpr uint64_t kSettledAfter = 100000;  // lists before resident memory counts as settled
constexpr double kGrowthLimitPercent = 5.0;
// Live host objects between two churn cycles, against the first count once settled: what the
// script holds then is the same every time, give or take packet lists being renewed and requests
// in flight, so more than this many above it is something kept that should have gone.
constexpr int64_t kObjectSlack = 24;

class Soak {
 public:
  Soak(host::Host& h, const Settings& s) : h_(h), s_(s) {}

  int Run();

 private:
  // A stream the script sends: its packet lists, reused with new bytes, renewed now and then.
  struct Stream {
    int channel = 0;
    uint32_t sent = 0;  // records
    uint64_t lists = 0;
    std::vector<Receiver*> mustSee;  // receivers that must get all of it
    std::vector<Obj> packets[kMaxPackets];
    Obj list[kMaxPackets];
  };

  // Host calls as a script makes them; an exception is a fault of the run.
  host::Result Count(host::Result r, const std::string& what) {
    if (r.exception && scriptFaults_.exceptions++ < 10)
      std::fprintf(stderr, "soak: %s raised %s: %s\n", what.c_str(), r.exception->className.c_str(),
                   r.exception->message.c_str());
    return r;
  }
  host::Result Call(const Obj& o, const std::string& m, std::vector<Value> args = {}) {
    return Count(h_.Call(o, m, std::move(args)), m);
  }
  host::Result CallShared(const std::string& c, const std::string& m) {
    return Count(h_.CallShared(c, m), m);
  }
  host::Result Get(const Obj& o, const std::string& p) { return Count(h_.Get(o, p), p); }
  host::Result Set(const Obj& o, const std::string& p, Value v) {
    return Count(h_.Set(o, p, std::move(v)), p);
  }
  host::Result Assign(const Obj& o, const std::string& m, std::vector<Value> args, Value v) {
    return Count(h_.Assign(o, m, std::move(args), std::move(v)), m);
  }

  bool Setup();
  void Teardown();
  Obj Name(const char* text);
  bool Status(const Obj& o, const char* what);
  Obj MakeList(Stream& st, int size);
  void SendList(Stream& st, const Obj& via);
  uint32_t Lag(const Stream& st) const;
  void Listen(const Obj& obj, Receiver* r);
  void SendSysexRequest();
  void SendSourceSysex();
  Obj ThruParams(const std::vector<Obj>& sources, const std::vector<Obj>& destinations);
  Obj MakeThru(const std::vector<Obj>& sources, const std::vector<Obj>& destinations);
  Obj MakeDestination(const char* name, Receiver* r);
  void Churn();
  void EndChurn();
  void HotPlug();
  void CountObjects();
  bool Drain(int timeoutMs);
  void Sample();

  host::Host& h_;
  const Settings& s_;

  Obj client_, inPort_, outPort_;
  Obj sources_[kSources];
  Obj dest_[2];
  Obj thru_[3];
  Receiver portR_{"input port"}, destR_[2] = {Receiver("destination 1"), Receiver("destination 2")};
  Stream streams_[kStreams];
  uint32_t sysexSent_[kSysexStreams] = {};
  uint64_t sysexCompletes_ = 0, sysexBytes_ = 0;
  int sysexInFlight_ = 0;
  uint32_t sourceSysexSeq_ = 0;

  // The object of the moment: which kind, when it ends, and what it is made of.
  int churnKind_ = 0;
  uint64_t churnEnds_ = 0;          // lists sent when the object of the moment ends
  uint64_t nextChurn_ = kChurnGap;  // ... and when the next one starts
  uint64_t nextSysex_ = 0;
  bool churnActive_ = false;
  Obj tempSource_, tempDest_, tempPort_, tempThru_, tempClient_, tempTag_;
  std::unique_ptr<Receiver> tempR_;
  int tempWhich_ = 0;  // the permanent source it listens to
  uint64_t callbacksAtStart_ = 0;
  uint64_t churnCycles_[6] = {};
  Faults tempFaults_;
  uint64_t tempLists_ = 0, tempRecords_ = 0;
  uint64_t paramRewrites_ = 0;

  uint64_t turns_ = 0, listsSent_ = 0, objectsMade_ = 0;
  // Devices plugged in, connected to the input port and unplugged under it.
  uint64_t hotPlugs_ = 0;
  // Live host objects between churn cycles: (lists sent, count); the first count once settled,
  // the highest after it, and where the run stood when it first went beyond the bound.
  std::vector<std::pair<uint64_t, int64_t>> objectSamples_;
  uint64_t settledAt_ = kSettledAfter;
  int64_t objectsSettled_ = -1, objectsPeak_ = 0;
  uint64_t objectsBeyondAt_ = 0;
  Series rss_, heap_;  // resident memory; live heap bytes under a sanitizer
  uint64_t nextSample_ = 0;
  Faults scriptFaults_;
  uint64_t clientEvents_ = 0;
};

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

Obj Soak::MakeList(Stream& st, int size) {
  std::vector<Obj>& packets = st.packets[size - 1];
  packets.clear();
  for (int k = 0; k < size; ++k) {
    packets.push_back(h_.New("MidiPacketVKT"));
    ++objectsMade_;
  }
  Obj list = h_.New("MidiPacketListVKT");
  ++objectsMade_;
  if (!list || !Call(list, "FillList", {Value(h_.MakeObjectArray(packets))}).value.b)
    ++scriptFaults_.statusErrors;
  return list;
}

// Sends the stream's next records in a list of 1 to 4 packets, through the given virtual source
// (Received) or to the given destination through the output port (client Send).
void Soak::SendList(Stream& st, const Obj& via) {
  const int size = 1 + static_cast<int>(st.lists % kMaxPackets);
  const int perPacket = 1 + static_cast<int>((st.lists / kMaxPackets) % 2);
  if (st.lists % kRebuildEvery == 0 || !st.list[size - 1]) st.list[size - 1] = MakeList(st, size);
  std::string bytes;
  for (const Obj& p : st.packets[size - 1]) {
    bytes.clear();
    Set(p, "TimeStampValue", Value::U64(StampOf(st.sent)));
    for (int r = 0; r < perPacket; ++r) PutRecord(&bytes, st.channel, st.sent++);
    Set(p, "DataString", Value(h_.MakeString(bytes, kRawBytes)));
  }
  const Obj& list = st.list[size - 1];
  bool isSource = false;
  for (const Obj& s : sources_) isSource = isSource || s == via;
  if (isSource || via == tempSource_) {
    Call(via, "Received", {Value(list)});
    Status(via, "MidiEndpointVKT.Received");
  } else {
    Call(client_, "Send", {Value(outPort_), Value(via), Value(list)});
    Status(client_, "MidiClientVKT.Send");
  }
  ++st.lists;
  ++listsSent_;
}

uint32_t Soak::Lag(const Stream& st) const {
  uint32_t slowest = st.sent;
  for (const Receiver* r : st.mustSee) slowest = std::min(slowest, r->tracks[st.channel].next);
  return st.sent - slowest;
}

// A request of its own each time, dropped by the script right after Send: the send in flight
// keeps it alive until its Complete event.
void Soak::SendSysexRequest() {
  Obj req = h_.New("MIDISysexSendRequestVKT");
  ++objectsMade_;
  if (!req) {
    ++scriptFaults_.statusErrors;
    return;
  }
  const uint32_t seq = sysexSent_[kSysexRequests];
  const size_t length = 16 + (seq * 97) % 900;  // up to four of the platform's chunks
  h_.SetHandler(req, "Complete", [this](const Obj&, const std::vector<Value>&) {
    ++sysexCompletes_;
    --sysexInFlight_;
  });
  Set(req, "Destination", Value(dest_[1]));
  Set(req, "Data", Value(h_.MakeMemoryBlock(SysexMessage(kSysexRequests, seq, length))));
  Call(req, "Send");
  if (!Status(req, "MIDISysexSendRequestVKT.Send")) return;
  ++sysexSent_[kSysexRequests];
  ++sysexInFlight_;
  sysexBytes_ += length;
}

// A whole system-exclusive message in one packet from the first source: to the input port and,
// routed by the first thru connection, to the first destination.
void Soak::SendSourceSysex() {
  Obj p = h_.New("MidiPacketVKT");
  Obj list = h_.New("MidiPacketListVKT");
  objectsMade_ += 2;
  const uint32_t seq = sourceSysexSeq_++;
  Set(p, "DataMemory", Value(h_.MakeMemoryBlock(SysexMessage(kSysexInSource, seq, 24 + seq % 40))));
  Call(list, "FillList", {Value(h_.MakeObjectArray({p}))});
  Call(sources_[0], "Received", {Value(list)});
  if (Status(sources_[0], "MidiEndpointVKT.Received (sysex)")) ++sysexSent_[kSysexInSource];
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

// The objects that come and go, one at a time, each while kChurnLists lists are sent:
//   0 a second input port on a permanent source, with a native callback, joining mid-stream;
//   1 a virtual source of its own stream, connected to the input port;
//   2 a virtual destination of its own stream, sent to through the output port;
//   3 a thru connection from the second source to a destination made for it;
//   4 a second client with an input port on two sources;
//   5 the permanent connections' parameters read back and set again while MIDI flows.
void Soak::Churn() {
  const int kind = churnKind_;
  churnActive_ = true;
  churnEnds_ = listsSent_ + kChurnLists;
  ++churnCycles_[kind];
  const int which = static_cast<int>(churnCycles_[kind] % kSources);
  static const char* const kNames[] = {"second input port",    "extra source",
                                       "extra destination",    "thru destination",
                                       "second client's port", "parameter rewrite"};
  tempR_ = std::make_unique<Receiver>(kNames[kind]);
  // A receiver on the first source gets its system-exclusive messages too, from where it joined.
  tempR_->sysex[kSysexInSource].Expect(false);
  tempWhich_ = which;
  switch (kind) {
    case 0: {
      tempPort_ = h_.New("MidiPortVKT");
      tempTag_ = h_.New("MidiPacketVKT");  // the callback's reference object
      objectsMade_ += 2;
      Call(client_, "CreateInputPort", {Value(Name("soak extra in")), Value(tempPort_)});
      Status(client_, "MidiClientVKT.CreateInputPort");
      callbacksAtStart_ = gCallbacks.load();
      Call(
          tempPort_, "SetCallback",
          {Int(static_cast<int64_t>(reinterpret_cast<intptr_t>(&CountCallback))), Value(tempTag_)});
      tempR_->tracks[which].Expect(false);
      tempR_->sourceOf[which] = sources_[which].get();
      Listen(tempPort_, tempR_.get());
      Call(tempPort_, "ConnectSource", {Value(sources_[which])});
      Status(tempPort_, "MidiPortVKT.ConnectSource");
      break;
    }
    case 1: {
      tempSource_ = Call(client_, "CreateSource", {Value(Name("soak extra source"))}).value.o;
      ++objectsMade_;
      Status(client_, "MidiClientVKT.CreateSource");
      Stream& st = streams_[kTempSourceStream];
      st.sent = 0;
      st.lists = 0;
      st.mustSee = {&portR_};
      portR_.tracks[kTempSourceStream].Expect(true);
      portR_.sourceOf[kTempSourceStream] = tempSource_.get();
      Call(inPort_, "ConnectSource", {Value(tempSource_)});
      Status(inPort_, "MidiPortVKT.ConnectSource");
      break;
    }
    case 2: {
      tempDest_ = MakeDestination("soak extra destination", tempR_.get());
      Stream& st = streams_[kTempDestStream];
      st.sent = 0;
      st.lists = 0;
      st.mustSee = {tempR_.get()};
      tempR_->tracks[kTempDestStream].Expect(true);
      break;
    }
    case 3: {
      tempDest_ = MakeDestination("soak thru destination", tempR_.get());
      tempR_->tracks[1].Expect(false);
      tempThru_ = MakeThru({sources_[1]}, {tempDest_});
      break;
    }
    case 4: {
      tempClient_ = h_.New("MidiClientVKT");
      tempPort_ = h_.New("MidiPortVKT");
      objectsMade_ += 2;
      Call(tempClient_, "Init", {Value(Name("soak second client"))});
      Status(tempClient_, "MidiClientVKT.Init");
      Call(tempClient_, "CreateInputPort", {Value(Name("soak second in")), Value(tempPort_)});
      Status(tempClient_, "MidiClientVKT.CreateInputPort");
      Listen(tempPort_, tempR_.get());
      for (int ch : {which, (which + 1) % kSources}) {
        tempR_->tracks[ch].Expect(false);
        tempR_->sourceOf[ch] = sources_[ch].get();
        Call(tempPort_, "ConnectSource", {Value(sources_[ch])});
        Status(tempPort_, "MidiPortVKT.ConnectSource");
      }
      break;
    }
    case 5: {
      for (const Obj& t : thru_) {
        host::Result r = Get(t, "Parameter");
        if (r.exception || !r.value.o || !Status(t, "MidiThruConnectionVKT.Parameter")) {
          ++scriptFaults_.statusErrors;
          continue;
        }
        ++objectsMade_;
        Set(t, "Parameter", r.value);
        Status(t, "MidiThruConnectionVKT.Parameter =");
        Call(r.value.o, "Close");
        ++paramRewrites_;
      }
      break;
    }
  }
}

// Ends the object of the moment: what it must have seen in full is waited for first, as a
// script that wants everything would.
void Soak::EndChurn() {
  churnActive_ = false;
  const uint32_t* sent = nullptr;
  uint32_t sentCounts[16] = {};
  // Every other time the script just lets go of what it made: the destructors end it.
  const bool drop = churnCycles_[churnKind_] % 2 == 0;
  switch (churnKind_) {
    case 0: {
      if (drop) {
        // Closed by its destructor while connected. A list queued for the main thread then
        // finds no object to raise Read on, so there may be fewer events than callbacks.
        tempPort_.reset();
        tempTag_.reset();
        h_.RunPending();
      } else {
        Call(tempPort_, "DisconnectSource", {Value(sources_[tempWhich_])});
        Status(tempPort_, "MidiPortVKT.DisconnectSource");
        Call(tempPort_, "Close");
        Status(tempPort_, "MidiPortVKT.Close");
        // Close waited for a running read procedure: every list the callback saw is queued by
        // now, and each becomes one Read event.
        h_.RunPending();
        h_.ClearHandler(tempPort_, "Read");
        tempPort_.reset();
        tempTag_.reset();
      }
      const uint64_t callbacks = gCallbacks.load() - callbacksAtStart_;
      if (drop ? callbacks < tempR_->lists : callbacks != tempR_->lists)
        tempR_->Fault(&tempR_->faults.callbackMismatch,
                      std::to_string(callbacks) + " callbacks, " + std::to_string(tempR_->lists) +
                          " Read events" + (drop ? " (port dropped)" : ""));
      break;
    }
    case 1: {
      Stream& st = streams_[kTempSourceStream];
      if (!Drain(10000)) ++tempR_->faults.lost;
      if (drop) {
        // Disconnected, then let go of: its destructor disposes it.
        Call(inPort_, "DisconnectSource", {Value(tempSource_)});
        Status(inPort_, "MidiPortVKT.DisconnectSource");
      } else {
        // Closed while the port is still connected to it: the port hears nothing of it.
        Call(tempSource_, "Close");
        Status(tempSource_, "MidiEndpointVKT.Close");
      }
      // The permanent port's count of this stream goes into the run's figures here.
      Track& t = portR_.tracks[kTempSourceStream];
      t.Close(st.sent);
      tempR_->faults.lost += t.lost;
      tempR_->faults.reordered += t.reordered;
      t = Track();
      portR_.sourceOf[kTempSourceStream] = nullptr;
      st.mustSee.clear();
      tempSource_.reset();
      break;
    }
    case 2: {
      Stream& st = streams_[kTempDestStream];
      if (!Drain(10000)) ++tempR_->faults.lost;
      if (!drop) {
        Call(tempDest_, "Close");
        Status(tempDest_, "MidiEndpointVKT.Close");
      }
      sentCounts[kTempDestStream] = st.sent;
      sent = sentCounts;
      st.mustSee.clear();
      tempDest_.reset();
      h_.RunPending();
      break;
    }
    case 3: {
      if (drop) {
        tempThru_.reset();  // one without owner ends with its object
      } else {
        Call(tempThru_, "Close");
        Status(tempThru_, "MidiThruConnectionVKT.Close");
      }
      pf::WaitMidiIdle();
      h_.RunPending();
      if (!drop) {
        Call(tempDest_, "Close");
        Status(tempDest_, "MidiEndpointVKT.Close");
      }
      tempThru_.reset();
      tempDest_.reset();
      h_.RunPending();
      break;
    }
    case 4: {
      if (drop) {
        // The client first, with its port still open and connected.
        tempClient_.reset();
        tempPort_.reset();
      } else {
        // Ports first, then the client, as a tidy script does.
        Call(tempPort_, "Close");
        Status(tempPort_, "MidiPortVKT.Close");
        Call(tempClient_, "Close");
        Status(tempClient_, "MidiClientVKT.Close");
        tempPort_.reset();
        tempClient_.reset();
      }
      h_.RunPending();
      break;
    }
    default:
      break;
  }
  // A receiver that joined mid-stream must have heard something in all that time, or the
  // checks above passed for want of data.
  const bool listened = churnKind_ == 0 || churnKind_ == 3 || churnKind_ == 4;
  if (listened && tempR_->records == 0) tempR_->Fault(&tempR_->faults.lost, "heard nothing");
  tempR_->Close(sent, nullptr);
  tempFaults_.Add(tempR_->faults);
  tempLists_ += tempR_->lists;
  tempRecords_ += tempR_->records;
  tempR_.reset();
  churnKind_ = (churnKind_ + 1) % 6;
  HotPlug();
  CountObjects();
}

// A device is plugged in, the input port connects to its source, and the device is unplugged
// again under the connected port; every other time the script then disconnects the source that
// is gone (the platform answers that it knows no such endpoint).
void Soak::HotPlug() {
  const MIDIDeviceRef device = pf::AddDevice("soak hot-plug");
  const MIDIEndpointRef source = pf::AddSource(pf::AddEntity(device, "port"), "out");
  SInt32 id = 0;
  MIDIObjectGetIntegerProperty(source, kMIDIPropertyUniqueID, &id);
  Obj endpoint = Call(client_, "FindObjectByUniqueID", {Int(id)}).value.o;
  if (!endpoint) {
    scriptFaults_.statusErrors++;
    Note("hot-plug", "the plugged-in source was not found");
  } else {
    Call(inPort_, "ConnectSource", {Value(endpoint)});
    Status(inPort_, "MidiPortVKT.ConnectSource");
  }
  pf::RemoveObject(device);
  ++hotPlugs_;
  if (endpoint && hotPlugs_ % 2 == 0) {
    Call(inPort_, "DisconnectSource", {Value(endpoint)});
    if (Get(inPort_, "Lasterror").value.i != kMIDIUnknownEndpoint) {
      scriptFaults_.statusErrors++;
      Note("hot-plug", "DisconnectSource of an unplugged source did not answer -10834");
    }
  }
  h_.RunPending();  // the notifications of the change
}

// Counts the live host objects between two churn cycles and judges the count once settled.
void Soak::CountObjects() {
  h_.RunPending();
  const int64_t live = h_.LiveObjects();
  objectSamples_.emplace_back(listsSent_, live);
  if (listsSent_ < settledAt_) return;
  if (objectsSettled_ < 0) objectsSettled_ = live;
  objectsPeak_ = std::max(objectsPeak_, live);
  if (live > objectsSettled_ + kObjectSlack && objectsBeyondAt_ == 0) {
    objectsBeyondAt_ = listsSent_;
    Note("host objects", std::to_string(live) + " alive after " + std::to_string(listsSent_) +
                             " lists, " + std::to_string(objectsSettled_) + " once settled");
  }
}

// Runs the main queue until every receiver has all that was sent to it and every request has
// completed.
bool Soak::Drain(int timeoutMs) {
  auto done = [this] {
    for (const Stream& st : streams_)
      if (Lag(st) != 0) return false;
    return sysexInFlight_ == 0 &&
           destR_[1].sysex[kSysexRequests].next == sysexSent_[kSysexRequests] &&
           portR_.sysex[kSysexInSource].next == sysexSent_[kSysexInSource] &&
           destR_[0].sysex[kSysexInSource].next == sysexSent_[kSysexInSource];
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (h_.RunPending() == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::yield();
    }
  }
  return true;
}

void Soak::Sample() {
  rss_.samples.emplace_back(listsSent_, ResidentBytes());
  if (HeapCounted()) heap_.samples.emplace_back(listsSent_, LiveHeapBytes());
  nextSample_ += s_.lists / 20;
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

int Soak::Run() {
  const long cfBaseline = pf::LiveCFObjects();
  settledAt_ = std::max<uint64_t>(s_.lists / 10, kSettledAfter);
  bool setupOk = Setup();
  if (!setupOk) std::fprintf(stderr, "soak: the setup failed\n");

  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  bool timedOut = false, stalled = false;
  const bool progress = !s_.quiet && isatty(STDERR_FILENO);  // a count that rewrites itself
  nextSample_ = 0;
  uint64_t lastProgressAt = 0;
  double lastProgressTime = 0;
  while (setupOk && listsSent_ < s_.lists) {
    ++turns_;
    for (int ch = 0; ch < kSources; ++ch)
      if (Lag(streams_[ch]) < kWindow) SendList(streams_[ch], sources_[ch]);
    if (Lag(streams_[kToFirstDest]) < kWindow) SendList(streams_[kToFirstDest], dest_[0]);
    if (Lag(streams_[kToSecondDest]) < kWindow) SendList(streams_[kToSecondDest], dest_[1]);
    if (tempSource_ && Lag(streams_[kTempSourceStream]) < kWindow)
      SendList(streams_[kTempSourceStream], tempSource_);
    if (tempDest_ && churnKind_ == 2 && Lag(streams_[kTempDestStream]) < kWindow)
      SendList(streams_[kTempDestStream], tempDest_);
    if (listsSent_ >= nextSysex_ && sysexInFlight_ < kSysexInFlight) {
      SendSysexRequest();
      nextSysex_ = listsSent_ + kSysexEvery;
    }
    if (streams_[0].lists / kSourceSysexEvery > sourceSysexSeq_) SendSourceSysex();
    if (churnActive_ && listsSent_ >= churnEnds_) {
      EndChurn();
      nextChurn_ = listsSent_ + kChurnGap;
    }
    if (!churnActive_ && listsSent_ >= nextChurn_) Churn();
    if (h_.RunPending() == 0) std::this_thread::yield();  // the receive thread is behind

    if (listsSent_ >= nextSample_) Sample();
    if (listsSent_ != lastProgressAt) {
      lastProgressAt = listsSent_;
      lastProgressTime = elapsed();
    } else if (elapsed() - lastProgressTime > 10) {
      stalled = true;
      break;
    }
    if ((turns_ & 255) == 0 && elapsed() > s_.seconds) {
      timedOut = true;
      break;
    }
    if (progress && (turns_ & 0x3FFF) == 0)
      std::fprintf(stderr, "\r  %llu lists sent ...", static_cast<unsigned long long>(listsSent_));
  }
  if (progress) std::fprintf(stderr, "\r%40s\r", "");
  if (churnActive_) EndChurn();
  const bool drained = setupOk && Drain(20000);
  const double seconds = elapsed();
  const uint64_t rssEnd = ResidentBytes();
  const uint64_t heapEnd = LiveHeapBytes();

  // The figures.
  Faults total = scriptFaults_;
  total.Add(tempFaults_);
  uint64_t readEvents = tempLists_, records = tempRecords_, sysexMessages = 0;
  Receiver* fixed[] = {&portR_, &destR_[0], &destR_[1]};
  uint32_t sent[16] = {};
  for (int ch = 0; ch < kStreams; ++ch) sent[ch] = streams_[ch].sent;
  sent[kTempSourceStream] = 0;  // counted when that source went
  portR_.tracks[kTempSourceStream] = Track();
  for (Receiver* r : fixed) {
    r->Close(sent, sysexSent_);
    total.Add(r->faults);
    readEvents += r->lists;
    records += r->records;
    sysexMessages += r->sysexMessages;
  }
  if (!drained) ++total.lost;
  const uint64_t completes = sysexCompletes_;
  const uint64_t requests = sysexSent_[kSysexRequests];
  Teardown();

  // The audits: no host call off the main thread, nothing of the host's left alive or used
  // after release, no platform MIDI object or CoreFoundation object left behind.
  auto audit = h_.TakeAudit();
  auto regErrors = h_.RegistrationErrors();
  const size_t platformLeft = pf::LiveClientObjects();
  const long cfLeft = pf::LiveCFObjects() - cfBaseline;
  const size_t queueExceptions = pf::MainQueueExceptionCount();
  const bool auditsClean = audit.violations.empty() && audit.leaked.empty() && regErrors.empty() &&
                           platformLeft == 0 && cfLeft == 0 && queueExceptions == 0;

  // Memory: settled once a tenth of the lists, and at least kSettledAfter, has gone (every kind
  // of object has come and gone by then, and the host's quarantine of released handles is
  // full), against the end of the run. A run too short to settle is not judged.
  const uint64_t settledAt = settledAt_;
  const bool judged = s_.lists >= 2 * settledAt;
  rss_.Judge(settledAt, rssEnd);
  const bool sanitized = HeapCounted();
  if (sanitized) heap_.Judge(settledAt, heapEnd);
  const Series& judge = sanitized ? heap_ : rss_;
  const bool memoryOk = !judged || (judge.early != 0 && judge.growth <= kGrowthLimitPercent);
  const bool objectsOk = objectsBeyondAt_ == 0;

  uint64_t churn = 0;
  for (uint64_t c : churnCycles_) churn += c;
  std::printf(
      "Soak run: %d virtual sources into an input port and 3 thru connections, 2 virtual\n"
      "destinations fed through an output port, system-exclusive requests, objects made\n"
      "and closed throughout, devices plugged into the input port and unplugged under it.\n",
      kSources);
  std::printf("  lists sent          %llu in %.1f s (%.0f lists/s)\n",
              static_cast<unsigned long long>(listsSent_), seconds,
              seconds > 0 ? listsSent_ / seconds : 0.0);
  std::printf("  Read events         %llu (%.0f lists/s), %llu records\n",
              static_cast<unsigned long long>(readEvents), seconds > 0 ? readEvents / seconds : 0.0,
              static_cast<unsigned long long>(records));
  std::printf(
      "  sysex               %llu requests (%llu bytes), %llu Complete; %llu messages "
      "in source lists; %llu arrived whole\n",
      static_cast<unsigned long long>(requests), static_cast<unsigned long long>(sysexBytes_),
      static_cast<unsigned long long>(completes),
      static_cast<unsigned long long>(sysexSent_[kSysexInSource]),
      static_cast<unsigned long long>(sysexMessages));
  std::printf(
      "  made and closed     %llu churn cycles (ports %llu, sources %llu, destinations "
      "%llu, thru %llu, clients %llu, parameter rewrites %llu); %llu objects made by the "
      "script; %llu client events\n",
      static_cast<unsigned long long>(churn), static_cast<unsigned long long>(churnCycles_[0]),
      static_cast<unsigned long long>(churnCycles_[1]),
      static_cast<unsigned long long>(churnCycles_[2]),
      static_cast<unsigned long long>(churnCycles_[3]),
      static_cast<unsigned long long>(churnCycles_[4]),
      static_cast<unsigned long long>(paramRewrites_),
      static_cast<unsigned long long>(objectsMade_),
      static_cast<unsigned long long>(clientEvents_));
  std::printf(
      "  lost %llu, reordered %llu, malformed %llu, misdelivered %llu, wrong endpoint "
      "%llu, wrong time stamp %llu, sysex corrupt %llu, status errors %llu, callback mismatches "
      "%llu, exceptions %llu\n",
      static_cast<unsigned long long>(total.lost), static_cast<unsigned long long>(total.reordered),
      static_cast<unsigned long long>(total.malformed),
      static_cast<unsigned long long>(total.misdelivered),
      static_cast<unsigned long long>(total.wrongEndpoint),
      static_cast<unsigned long long>(total.wrongStamp),
      static_cast<unsigned long long>(total.sysexCorrupt),
      static_cast<unsigned long long>(total.statusErrors),
      static_cast<unsigned long long>(total.callbackMismatch),
      static_cast<unsigned long long>(total.exceptions));
  {
    std::string line;
    for (size_t i = 0; i < objectSamples_.size();
         i += std::max<size_t>(1, objectSamples_.size() / 20))
      line += " " + std::to_string(objectSamples_[i].second);
    if (objectsSettled_ < 0)
      std::printf("  host objects        not judged: the run ended before it settled\n");
    else
      std::printf(
          "  host objects        between churn cycles: %lld once settled, peak %lld (limit +%lld), "
          "%llu devices unplugged under the port\n    along the run:%s\n",
          static_cast<long long>(objectsSettled_), static_cast<long long>(objectsPeak_),
          static_cast<long long>(kObjectSlack), static_cast<unsigned long long>(hotPlugs_),
          line.c_str());
  }
  auto memoryLine = [&](const char* what, const Series& m, bool judging) {
    std::printf("  %s early %.1f MiB (after %llu lists), end %.1f MiB (%+.1f%%", what, MiB(m.early),
                static_cast<unsigned long long>(settledAt), MiB(m.end), m.growth);
    if (!judging)
      std::printf(", not judged");
    else if (!judged)
      std::printf(", limit +%.0f%%; too short a run to judge", kGrowthLimitPercent);
    else
      std::printf(", limit +%.0f%%", kGrowthLimitPercent);
    std::printf("), peak %.1f MiB\n    along the run:%s MiB\n", MiB(m.peak), m.Line().c_str());
  };
  memoryLine("RSS", rss_, !sanitized);
  if (sanitized) memoryLine("live heap (sanitizer's count)", heap_, true);
  std::printf(
      "  audits              %s (host violations %zu, left alive %zu, registration "
      "errors %zu, platform objects %zu, CF objects %ld, queue exceptions %zu)\n",
      auditsClean ? "clean" : "NOT CLEAN", audit.violations.size(), audit.leaked.size(),
      regErrors.size(), platformLeft, cfLeft, queueExceptions);
  for (size_t i = 0; i < audit.violations.size() && i < 10; ++i)
    std::printf("    host violation: %s\n", audit.violations[i].c_str());
  for (size_t i = 0; i < audit.leaked.size() && i < 10; ++i)
    std::printf("    left alive: %s\n", audit.leaked[i].c_str());
  for (const std::string& n : Notes()) std::printf("    %s\n", n.c_str());
  for (size_t i = 0; i < regErrors.size() && i < 10; ++i)
    std::printf("    registration error: %s\n", regErrors[i].c_str());

  bool ok = setupOk && auditsClean && memoryOk && objectsOk && total.Total() == 0 &&
            completes == requests && !timedOut && !stalled && listsSent_ >= s_.lists;
  if (timedOut) std::printf("  stopped after %.0f s, before all lists were sent\n", s_.seconds);
  if (stalled) std::printf("  stalled: nothing could be sent for 10 s\n");
  if (!drained) std::printf("  not everything sent arrived within 20 s of the end\n");
  std::printf("%s\n", ok ? "PASS" : "FAIL");
  return ok ? 0 : 1;
}

int Usage(const char* error) {
  std::fprintf(
      stderr, "soak: %s\nUsage: soak [--plugin PATH] [--lists N] [--seconds S] [--quiet]\n", error);
  return 2;
}

}  // namespace
}  // namespace soak

int main(int argc, char** argv) {
  std::string path = MIDIPLUGIN_PATH;
  if (const char* env = std::getenv("MIDIPLUGIN_PATH"); env && *env) path = env;
  soak::Settings settings;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--plugin") {
      const char* v = value();
      if (!v) return soak::Usage("--plugin needs a path");
      path = v;
    } else if (a == "--lists") {
      const char* v = value();
      char* end = nullptr;
      unsigned long long n = v ? std::strtoull(v, &end, 10) : 0;
      if (!v || *end != '\0' || n < 1000 || n > 100000000)
        return soak::Usage("--lists needs 1000 to 1e8");
      settings.lists = n;
    } else if (a == "--seconds") {
      const char* v = value();
      char* end = nullptr;
      double s = v ? std::strtod(v, &end) : 0;
      if (!v || *end != '\0' || !(s > 0)) return soak::Usage("--seconds needs a positive number");
      settings.seconds = s;
    } else if (a == "--quiet") {
      settings.quiet = true;
    } else {
      return soak::Usage(("unknown argument " + a).c_str());
    }
  }

  pf::ResetMidi();
  int status = 1;
  {
    host::Host h;
    if (!h.Load(path)) {
      std::fprintf(stderr, "soak: cannot load %s: %s\n", path.c_str(), h.LoadError().c_str());
      return 1;
    }
    try {
      soak::Soak soak(h, settings);
      status = soak.Run();
    } catch (const std::exception& e) {
      // A member the host could not call as declared.
      std::fprintf(stderr, "soak: %s\n", e.what());
      status = 1;
    }
  }
  return status;
}
