// The soak run's script: what it holds, the settings it runs with, and its steps. The steps are
// kept by what they do: run.cpp is the run's outline and report.cpp its figures; setup.cpp makes
// and closes the long-lived objects, sending.cpp sends each stream's lists and the
// system-exclusive traffic, churn.cpp makes and ends objects while MIDI flows and plugs devices
// in under the input port. payload.h says what travels, receivers.h what each receiver checks,
// memory.h how memory is sampled.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "memory.h"
#include "payload.h"
#include "receivers.h"

namespace soak {

using host::Obj;
using host::Value;

constexpr uint32_t kRawBytes = 0xFFFF;  // a host string of bytes in no text encoding

inline Value Int(int64_t v) {
  return Value(static_cast<long long>(v));
}

struct Settings {
  uint64_t lists = 1000000;  // packet lists to send
  double seconds = 240;      // the run stops here whatever it reached (and fails)
  bool quiet = false;
};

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

  // What the run ends with: how the sending stopped, what the receivers counted, the audits,
  // and the verdict on memory.
  struct Ending {
    bool timedOut = false, stalled = false;
  };
  struct Tally {
    Faults total;
    uint64_t readEvents = 0, records = 0, sysexMessages = 0;
    uint64_t completes = 0, requests = 0;  // system-exclusive requests
  };
  struct Audits {
    host::Host::Audit host;
    std::vector<std::string> registration;
    size_t platformLeft = 0;
    long cfLeft = 0;
    size_t queueExceptions = 0;
    bool clean = false;
  };
  struct MemoryVerdict {
    uint64_t settledAt = 0;
    bool judged = false, sanitized = false, ok = false;
  };

  // run.cpp: the run's steps.
  Ending SendAll(std::chrono::steady_clock::time_point start);
  void Turn();
  void Sample();
  Tally CloseReceivers(bool drained);
  Audits TakeAudits(long cfBaseline);
  MemoryVerdict JudgeMemory(uint64_t rssEnd, uint64_t heapEnd);

  // report.cpp: the figures.
  void Report(double seconds, const Tally& tally, const Audits& audits,
              const MemoryVerdict& memory);
  void ReportTraffic(double seconds, const Tally& tally) const;
  void ReportFaults(const Faults& total) const;
  void ReportObjects() const;
  void ReportMemory(const char* what, const Series& m, bool judging,
                    const MemoryVerdict& memory) const;
  void ReportAudits(const Audits& a) const;
  void ReportVerdict(const Ending& ending, bool drained, bool ok) const;

  // setup.cpp: the long-lived objects, and the helpers that make objects.
  bool Setup();
  void Teardown();
  Obj Name(const char* text);
  bool Status(const Obj& o, const char* what);
  void Listen(const Obj& obj, Receiver* r);
  Obj ThruParams(const std::vector<Obj>& sources, const std::vector<Obj>& destinations);
  Obj MakeThru(const std::vector<Obj>& sources, const std::vector<Obj>& destinations);
  Obj MakeDestination(const char* name, Receiver* r);

  // sending.cpp: the traffic.
  Obj MakeList(Stream& st, int size);
  void SendList(Stream& st, const Obj& via);
  uint32_t Lag(const Stream& st) const;
  void SendSysexRequest();
  void SendSourceSysex();
  bool Drain(int timeoutMs);

  // churn.cpp: objects made and ended while MIDI flows, devices plugged in and out.
  void Churn();
  void EndChurn();
  void HotPlug();
  void CountObjects();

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
  // Devices plugged in, connected to the input port, unplugged, plugged back in and removed
  // under it.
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

}  // namespace soak
