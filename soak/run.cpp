// The soak run's outline: set up, send until the lists are all out, drain, count what the
// receivers found, tear down, audit, judge memory and report.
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

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int Soak::Run() {
  const long cfBaseline = pf::LiveCFObjects();
  settledAt_ = std::max<uint64_t>(s_.lists / 10, kSettledAfter);
  const bool setupOk = Setup();
  if (!setupOk) std::fprintf(stderr, "soak: the setup failed\n");

  const auto start = std::chrono::steady_clock::now();
  const Ending ending = setupOk ? SendAll(start) : Ending();
  if (churnActive_) EndChurn();
  const bool drained = setupOk && Drain(20000);
  const double seconds = SecondsSince(start);
  const uint64_t rssEnd = ResidentBytes();
  const uint64_t heapEnd = LiveHeapBytes();

  const Tally tally = CloseReceivers(drained);
  Teardown();
  const Audits audits = TakeAudits(cfBaseline);
  const MemoryVerdict memory = JudgeMemory(rssEnd, heapEnd);

  Report(seconds, tally, audits, memory);
  const bool ok = setupOk && audits.clean && memory.ok && objectsBeyondAt_ == 0 &&
                  tally.total.Total() == 0 && tally.completes == tally.requests &&
                  !ending.timedOut && !ending.stalled && listsSent_ >= s_.lists;
  ReportVerdict(ending, drained, ok);
  return ok ? 0 : 1;
}

// Turns until every list is sent; stops early when nothing could be sent for 10 s or the run's
// time is up.
Soak::Ending Soak::SendAll(std::chrono::steady_clock::time_point start) {
  Ending ending;
  const bool progress = !s_.quiet && isatty(STDERR_FILENO);  // a count that rewrites itself
  nextSample_ = 0;
  uint64_t lastProgressAt = 0;
  double lastProgressTime = 0;
  while (listsSent_ < s_.lists) {
    ++turns_;
    Turn();
    if (listsSent_ >= nextSample_) Sample();
    if (listsSent_ != lastProgressAt) {
      lastProgressAt = listsSent_;
      lastProgressTime = SecondsSince(start);
    } else if (SecondsSince(start) - lastProgressTime > 10) {
      ending.stalled = true;
      break;
    }
    if ((turns_ & 255) == 0 && SecondsSince(start) > s_.seconds) {
      ending.timedOut = true;
      break;
    }
    if (progress && (turns_ & 0x3FFF) == 0)
      std::fprintf(stderr, "\r  %llu lists sent ...", static_cast<unsigned long long>(listsSent_));
  }
  if (progress) std::fprintf(stderr, "\r%40s\r", "");
  return ending;
}

// One turn: each stream that is not too far ahead of its receivers sends a list, the
// system-exclusive traffic goes out when due, the object of the moment ends or the next one
// starts, and the main queue runs.
void Soak::Turn() {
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
}

void Soak::Sample() {
  rss_.samples.emplace_back(listsSent_, ResidentBytes());
  if (HeapCounted()) heap_.samples.emplace_back(listsSent_, LiveHeapBytes());
  nextSample_ += s_.lists / 20;
}

// What the permanent receivers found against what was sent, with what the objects that came and
// went found while they lived.
Soak::Tally Soak::CloseReceivers(bool drained) {
  Tally tally;
  tally.total = scriptFaults_;
  tally.total.Add(tempFaults_);
  tally.readEvents = tempLists_;
  tally.records = tempRecords_;
  Receiver* fixed[] = {&portR_, &destR_[0], &destR_[1]};
  uint32_t sent[16] = {};
  for (int ch = 0; ch < kStreams; ++ch) sent[ch] = streams_[ch].sent;
  sent[kTempSourceStream] = 0;  // counted when that source went
  portR_.tracks[kTempSourceStream] = Track();
  for (Receiver* r : fixed) {
    r->Close(sent, sysexSent_);
    tally.total.Add(r->faults);
    tally.readEvents += r->lists;
    tally.records += r->records;
    tally.sysexMessages += r->sysexMessages;
  }
  if (!drained) ++tally.total.lost;
  tally.completes = sysexCompletes_;
  tally.requests = sysexSent_[kSysexRequests];
  return tally;
}

// The audits: no host call off the main thread, nothing of the host's left alive or used after
// release, no platform MIDI object or CoreFoundation object left behind.
Soak::Audits Soak::TakeAudits(long cfBaseline) {
  Audits a;
  a.host = h_.TakeAudit();
  a.registration = h_.RegistrationErrors();
  a.platformLeft = pf::LiveClientObjects();
  a.cfLeft = pf::LiveCFObjects() - cfBaseline;
  a.queueExceptions = pf::MainQueueExceptionCount();
  a.clean = a.host.violations.empty() && a.host.leaked.empty() && a.registration.empty() &&
            a.platformLeft == 0 && a.cfLeft == 0 && a.queueExceptions == 0;
  return a;
}

// Memory: settled once a tenth of the lists, and at least kSettledAfter, has gone (every kind of
// object has come and gone by then, and the host's quarantine of released handles is full),
// against the end of the run. A run too short to settle is not judged. Under a sanitizer the
// live heap is judged, else resident memory.
Soak::MemoryVerdict Soak::JudgeMemory(uint64_t rssEnd, uint64_t heapEnd) {
  MemoryVerdict v;
  v.settledAt = settledAt_;
  v.judged = s_.lists >= 2 * v.settledAt;
  rss_.Judge(v.settledAt, rssEnd);
  v.sanitized = HeapCounted();
  if (v.sanitized) heap_.Judge(v.settledAt, heapEnd);
  const Series& judge = v.sanitized ? heap_ : rss_;
  v.ok = !v.judged || (judge.early != 0 && judge.growth <= kGrowthLimitPercent);
  return v;
}

}  // namespace soak
