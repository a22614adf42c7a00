// The soak run's figures, printed at its end: traffic, faults, host objects, memory, audits, and
// the verdict.
#include <algorithm>
#include <cstdio>
#include <string>

#include "soak.h"

namespace soak {

// Printed by Run once teardown, audits and JudgeMemory are done. JudgeMemory must come first,
// since it is what has the series judged and decides whether the run was long enough. The verdict
// is not part of this: Run works it out afterwards and prints it through ReportVerdict.
void Soak::Report(double seconds, const Tally& tally, const Audits& audits,
                  const MemoryVerdict& memory) {
  std::printf(
      "Soak run: %d virtual sources into an input port and 3 thru connections, 2 virtual\n"
      "destinations fed through an output port, system-exclusive requests, objects made\n"
      "and closed throughout, devices plugged into the input port, unplugged, plugged back\n"
      "in and removed under it.\n",
      kSources);
  ReportTraffic(seconds, tally);
  ReportFaults(tally.total);
  ReportObjects();
  // Under a sanitizer resident memory is shown for information only and the live heap below
  // carries the limit. In a plain build resident memory is judged and no heap line appears.
  ReportMemory("RSS", rss_, !memory.sanitized, memory);
  if (memory.sanitized) ReportMemory("live heap (sanitizer's count)", heap_, true, memory);
  ReportAudits(audits);
}

// The seconds run from the first turn to the end of the drain, so both rates come out a little
// below the pure sending rate.
void Soak::ReportTraffic(double seconds, const Tally& tally) const {
  uint64_t churn = 0;
  // Indexed by kind of churn, in the order of the labels printed below; Turn relies on the same
  // numbering when it takes kind 2 for the temporary destination. Parameter rewrites have a
  // counter of their own.
  for (uint64_t c : churnCycles_) churn += c;
  std::printf("  lists sent          %llu in %.1f s (%.0f lists/s)\n",
              static_cast<unsigned long long>(listsSent_), seconds,
              seconds > 0 ? listsSent_ / seconds : 0.0);
  std::printf("  Read events         %llu (%.0f lists/s), %llu records\n",
              static_cast<unsigned long long>(tally.readEvents),
              seconds > 0 ? tally.readEvents / seconds : 0.0,
              static_cast<unsigned long long>(tally.records));
  // Requests and Completes must be equal for the run to pass. The messages that arrived whole are
  // summed over the three permanent receivers only.
  std::printf(
      "  sysex               %llu requests (%llu bytes), %llu Complete; %llu messages "
      "in source lists; %llu arrived whole\n",
      static_cast<unsigned long long>(tally.requests), static_cast<unsigned long long>(sysexBytes_),
      static_cast<unsigned long long>(tally.completes),
      static_cast<unsigned long long>(sysexSent_[kSysexInSource]),
      static_cast<unsigned long long>(tally.sysexMessages));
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
}

// Any count above zero fails the run. When the drain did not finish, CloseReceivers adds one to
// lost, so that figure can exceed the records found missing. A counter added to Faults must also
// go into its Total and Add, and into this line.
void Soak::ReportFaults(const Faults& total) const {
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
}

void Soak::ReportObjects() const {
  std::string line;
  // Thins the samples to at most 39 values: 19 or fewer give a step of 1, where a bare division
  // would give 0 and loop forever; 45 give a step of 2 and 23 values. The last sample may be
  // skipped.
  for (size_t i = 0; i < objectSamples_.size();
       i += std::max<size_t>(1, objectSamples_.size() / 20))
    line += " " + std::to_string(objectSamples_[i].second);
  // A negative count marks a run that never settled. The limit is only printed here; Run fails the
  // run on objectsBeyondAt_.
  if (objectsSettled_ < 0)
    std::printf("  host objects        not judged: the run ended before it settled\n");
  else
    std::printf(
        "  host objects        between churn cycles: %lld once settled, peak %lld (limit +%lld), "
        "%llu devices unplugged and removed under the port\n    along the run:%s\n",
        static_cast<long long>(objectsSettled_), static_cast<long long>(objectsPeak_),
        static_cast<long long>(kObjectSlack), static_cast<unsigned long long>(hotPlugs_),
        line.c_str());
}

// Builds one line in pieces: the parenthesis opened by the first printf is closed by the last, so
// each branch between must print only its own part.
void Soak::ReportMemory(const char* what, const Series& m, bool judging,
                        const MemoryVerdict& memory) const {
  // Growth keeps its sign: 50 MiB early and 52 at the end reads +4.0%. Only growth above the limit
  // fails, so shrinking passes.
  std::printf("  %s early %.1f MiB (after %llu lists), end %.1f MiB (%+.1f%%", what, MiB(m.early),
              static_cast<unsigned long long>(memory.settledAt), MiB(m.end), m.growth);
  if (!judging)
    std::printf(", not judged");
  else if (!memory.judged)
    std::printf(", limit +%.0f%%; too short a run to judge", kGrowthLimitPercent);
  else
    std::printf(", limit +%.0f%%", kGrowthLimitPercent);
  std::printf("), peak %.1f MiB\n    along the run:%s MiB\n", MiB(m.peak), m.Line().c_str());
}

// The first line gives full counts, while the lists below stop at ten entries each.
void Soak::ReportAudits(const Audits& a) const {
  std::printf(
      "  audits              %s (host violations %zu, left alive %zu, registration "
      "errors %zu, platform objects %zu, CF objects %ld, queue exceptions %zu)\n",
      a.clean ? "clean" : "NOT CLEAN", a.host.violations.size(), a.host.leaked.size(),
      a.registration.size(), a.platformLeft, a.cfLeft, a.queueExceptions);
  for (size_t i = 0; i < a.host.violations.size() && i < 10; ++i)
    std::printf("    host violation: %s\n", a.host.violations[i].c_str());
  for (size_t i = 0; i < a.host.leaked.size() && i < 10; ++i)
    std::printf("    left alive: %s\n", a.host.leaked[i].c_str());
  // These are the receivers' faults in words, not audit findings, so they can follow a clean
  // audit.
  for (const std::string& n : Notes()) std::printf("    %s\n", n.c_str());
  for (size_t i = 0; i < a.registration.size() && i < 10; ++i)
    std::printf("    registration error: %s\n", a.registration[i].c_str());
}

// Explains some reasons for a failure but decides nothing, as ok arrives already worked out. An
// unfinished drain fails the run through the lost count.
void Soak::ReportVerdict(const Ending& ending, bool drained, bool ok) const {
  if (ending.timedOut)
    std::printf("  stopped after %.0f s, before all lists were sent\n", s_.seconds);
  if (ending.stalled) std::printf("  stalled: nothing could be sent for 10 s\n");
  if (!drained) std::printf("  not everything sent arrived within 20 s of the end\n");
  std::printf("%s\n", ok ? "PASS" : "FAIL");
}

}  // namespace soak
