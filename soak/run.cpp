// The soak run's outline: set up, send until the lists are all out, drain, count, tear down,
// audit and report.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "pf/control.h"
#include "pf/midi_control.h"
#include "soak.h"

namespace soak {

void Soak::Sample() {
  rss_.samples.emplace_back(listsSent_, ResidentBytes());
  if (HeapCounted()) heap_.samples.emplace_back(listsSent_, LiveHeapBytes());
  nextSample_ += s_.lists / 20;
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

}  // namespace soak
