// Runs the benchmarks, then prints every figure as a ratio against its floor from the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// What one benchmark reported: per-item nanoseconds and its counters (median over repetitions).
struct Measured {
  std::vector<double> ns;
  std::map<std::string, std::vector<double>> counters;
};

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The name without the suffixes the run options add ("/manual_time", "/iterations:4000", ...).
std::string BaseName(const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    const bool option = part == "manual_time" || part == "real_time" ||
                        part.rfind("iterations:", 0) == 0 || part.rfind("repeats:", 0) == 0 ||
                        part.rfind("min_time:", 0) == 0 || part.rfind("threads:", 0) == 0;
    if (!option) out += (out.empty() ? "" : "/") + part;
    start = end + 1;
  }
  return out;
}

class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, and never when asked for none.
  explicit CollectingReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}
  // Every repetition is collected; the console shows the median of repeated runs only.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      const bool repeated = run.repetitions > 1;
      if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : !repeated) {
        shown.push_back(run);
      }
    }
    for (const Run& run : runs) {
      if (run.error_occurred)
        errors.push_back(BaseName(run.benchmark_name()) + ": " + run.error_message);
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      Measured& m = results[BaseName(run.benchmark_name())];
      auto ns = run.counters.find("ns_per_item");
      if (ns != run.counters.end()) {
        m.ns.push_back(ns->second.value);
      } else {
        m.ns.push_back(run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) *
                       1e9);
      }
      for (const auto& c : run.counters) m.counters[c.first].push_back(c.second.value);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }
  std::map<std::string, Measured> results;
  std::vector<std::string> errors;  // benchmarks that could not measure what they exist for
};

// A figure: a value of one benchmark against its floor, or a count against its goal. A value is
// a benchmark's counter, or its per-item time when the counter is null.
struct Figure {
  const char* label;
  const char* subject;
  const char* subjectCounter;
  const char* floor;  // null: the goal applies to the subject's value itself
  const char* floorCounter;
  enum Goal { AtMost, AtLeast, Equal, CountAtMost, None } goal;
  double target;
};

const Figure kFigures[] = {
    // The read procedure on a platform-like thread against what any read procedure must do.
    {"receive half vs walk+copy+post, 1 packet", "BM_ReceiveHalf/1", "ns_plugin",
     "BM_ReceiveHalf/1", "ns_floor_walk_copy_post", Figure::AtMost, 1.1},
    {"receive half vs walk+copy+post, 16 packets", "BM_ReceiveHalf/16", "ns_plugin",
     "BM_ReceiveHalf/16", "ns_floor_walk_copy_post", Figure::AtMost, 1.05},
    {"receive half vs walk+copy+post, 256 packets", "BM_ReceiveHalf/256", "ns_plugin",
     "BM_ReceiveHalf/256", "ns_floor_walk_copy_post", Figure::AtMost, 1.02},
    {"receive half allocations/list, 1 packet", "BM_ReceiveHalf/1", "allocs_per_item", nullptr,
     nullptr, Figure::CountAtMost, 2},
    {"receive half allocations/list, 256 packets", "BM_ReceiveHalf/256", "allocs_per_item", nullptr,
     nullptr, Figure::CountAtMost, 2},
    {"receive half host calls/list", "BM_ReceiveHalf/16", "host_calls_per_item", nullptr, nullptr,
     Figure::Equal, 0},
    // End to end, against a bare read procedure posting to a bare main-queue function.
    {"saturated lists/s, 1 source, vs bare", "BM_Saturated", "lists_per_s_plugin_1", "BM_Saturated",
     "lists_per_s_bare_1", Figure::AtLeast, 0.4},
    {"saturated lists/s, 64 sources, vs bare", "BM_Saturated", "lists_per_s_plugin_64",
     "BM_Saturated", "lists_per_s_bare_64", Figure::AtLeast, 0.4},
    {"64 sources vs 1: plugin's share vs bare's", "BM_Saturated", "plugin_64_vs_1", "BM_Saturated",
     "bare_64_vs_1", Figure::AtLeast, 0.7},
    {"to Read at 1,000 lists/s, p50 vs bare", "BM_SteadyLatency/1000", "p50_plugin_ns",
     "BM_SteadyLatency/1000", "p50_bare_ns", Figure::AtMost, 4},
    {"to Read at 10,000 lists/s, p50 vs bare", "BM_SteadyLatency/10000", "p50_plugin_ns",
     "BM_SteadyLatency/10000", "p50_bare_ns", Figure::AtMost, 4},
    // Output: against a loop that takes each packet's bytes through the host as it must.
    {"MakeMIDIPacketList vs loop + byte views, 1", "BM_MakeMIDIPacketList/1", "make",
     "BM_MakeMIDIPacketList/1", "loop_views", Figure::AtMost, 1.3},
    {"MakeMIDIPacketList vs loop + byte views, 256", "BM_MakeMIDIPacketList/256", "make",
     "BM_MakeMIDIPacketList/256", "loop_views", Figure::AtMost, 1.3},
    // The per-element path against the direct one: the speed-up of direct access.
    {"FillList 1024: per-element / direct", "BM_FillList/1024", "per_element", "BM_FillList/1024",
     "direct", Figure::AtLeast, 1.3},
    // MIDI 2.0: the event-list receive half against the same floors as the packet-list one.
    {"event-list receive half allocations/list", "BM_EventReceiveHalf/16", "allocs_per_list",
     nullptr, nullptr, Figure::CountAtMost, 2},
    {"event-list receive half host calls/list", "BM_EventReceiveHalf/16", "host_calls_per_item",
     nullptr, nullptr, Figure::Equal, 0},
    // Translation, per message, against a loop that packs the bytes without translating.
    {"MIDI 1.0 -> 2.0 translation vs a plain loop", "BM_Translation", "translate", "BM_Translation",
     "loop", Figure::AtMost, 20},
    // The player's worker, per message: its own work on top of the platform's MIDISend.
    {"player refill vs MIDISend of the same lists", "BM_PlayerRefill", "refill", "BM_PlayerRefill",
     "send_floor", Figure::AtMost, 1.5},
};

// No goals of their own: what explains the figures above.
const Figure kNotes[] = {
    // Against a copy that neither walks the list nor posts: no goal, as no read procedure can meet
    // one against that (the packet-list half's floor walks and posts).
    {"event-list receive half vs copy alone, 1", "BM_EventReceiveHalf/1", "ns_plugin",
     "BM_EventReceiveHalf/1", "ns_floor", Figure::None, 0},
    {"event-list receive half vs copy alone, 256", "BM_EventReceiveHalf/256", "ns_plugin",
     "BM_EventReceiveHalf/256", "ns_floor", Figure::None, 0},
    {"receive half, 1 packet, ns/list", "BM_ReceiveHalf/1", "ns_plugin", nullptr, nullptr,
     Figure::None, 0},
    {"receive half, 16 packets, ns/list", "BM_ReceiveHalf/16", "ns_plugin", nullptr, nullptr,
     Figure::None, 0},
    {"receive half, 256 packets, ns/list", "BM_ReceiveHalf/256", "ns_plugin", nullptr, nullptr,
     Figure::None, 0},
    // Against the record and copy alone (no walk, no post).
    {"receive half vs copy alone, 1 packet", "BM_ReceiveHalf/1", "ns_plugin", "BM_ReceiveHalf/1",
     "ns_floor_copy", Figure::None, 0},
    {"receive half vs copy alone, 16 packets", "BM_ReceiveHalf/16", "ns_plugin",
     "BM_ReceiveHalf/16", "ns_floor_copy", Figure::None, 0},
    {"receive half vs copy alone, 256 packets", "BM_ReceiveHalf/256", "ns_plugin",
     "BM_ReceiveHalf/256", "ns_floor_copy", Figure::None, 0},
    // Against the plugin's own record, copy and post alone (no callback check, no count).
    {"receive half vs record+copy+post alone, 1", "BM_ReceiveHalf/1", "ns_plugin",
     "BM_ReceiveHalf/1", "ns_record_copy_post", Figure::None, 0},
    {"receive half vs record+copy+post alone, 16", "BM_ReceiveHalf/16", "ns_plugin",
     "BM_ReceiveHalf/16", "ns_record_copy_post", Figure::None, 0},
    {"receive half vs record+copy+post alone, 256", "BM_ReceiveHalf/256", "ns_plugin",
     "BM_ReceiveHalf/256", "ns_record_copy_post", Figure::None, 0},
    // Against the same with one locked operation a list (what the connection's count cost while
    // it was a locked add).
    {"receive half vs rec+copy+post+1 locked op, 1", "BM_ReceiveHalf/1", "ns_plugin",
     "BM_ReceiveHalf/1", "ns_record_copy_post_1rmw", Figure::None, 0},
    {"receive half vs rec+copy+post+1 locked op, 16", "BM_ReceiveHalf/16", "ns_plugin",
     "BM_ReceiveHalf/16", "ns_record_copy_post_1rmw", Figure::None, 0},
    // What skipping the callback reader protocol saves: its two locked operations on top.
    {"rec+copy+post+3 locked ops vs 1, 1", "BM_ReceiveHalf/1", "ns_record_copy_post_3rmw",
     "BM_ReceiveHalf/1", "ns_record_copy_post_1rmw", Figure::None, 0},
    {"rec+copy+post+3 locked ops vs 1, 16", "BM_ReceiveHalf/16", "ns_record_copy_post_3rmw",
     "BM_ReceiveHalf/16", "ns_record_copy_post_1rmw", Figure::None, 0},
    {"receive half vs itself without connection, 1", "BM_ReceiveHalf/1", "ns_plugin",
     "BM_ReceiveHalf/1", "ns_plugin_noconn", Figure::None, 0},
    {"receive half vs itself without connection, 16", "BM_ReceiveHalf/16", "ns_plugin",
     "BM_ReceiveHalf/16", "ns_plugin_noconn", Figure::None, 0},
    {"main-queue allocations/post (its storage)", "BM_ReceiveHalf/16", "queue_allocs_per_item",
     nullptr, nullptr, Figure::None, 0},
    // The copy at zero-filled sizes with slack (200 bytes, plus length + 268 per packet) against
    // the exact-size copy.
    {"slack-size copy vs exact copy, 1 packet", "BM_ReceiveSlackSizes/1", "ns_slack",
     "BM_ReceiveHalf/1", "ns_floor_copy", Figure::None, 0},
    {"slack-size copy vs exact copy, 16 packets", "BM_ReceiveSlackSizes/16", "ns_slack",
     "BM_ReceiveHalf/16", "ns_floor_copy", Figure::None, 0},
    {"slack-size copy vs exact copy, 256 packets", "BM_ReceiveSlackSizes/256", "ns_slack",
     "BM_ReceiveHalf/256", "ns_floor_copy", Figure::None, 0},
    {"main half with a Read handler, ns/list", "BM_MainHalfWithHandler/1", "ns_main_half", nullptr,
     nullptr, Figure::None, 0},
    {"main half with a Read handler, host calls/list", "BM_MainHalfWithHandler/1",
     "host_calls_per_item", nullptr, nullptr, Figure::None, 0},
    {"saturated lists/s, plugin, 1 source", "BM_Saturated", "lists_per_s_plugin_1", nullptr,
     nullptr, Figure::None, 0},
    {"saturated lists/s, bare, 1 source", "BM_Saturated", "lists_per_s_bare_1", nullptr, nullptr,
     Figure::None, 0},
    {"saturated lists/s, plugin, 64 sources", "BM_Saturated", "lists_per_s_plugin_64", nullptr,
     nullptr, Figure::None, 0},
    {"saturated lists/s, bare, 64 sources", "BM_Saturated", "lists_per_s_bare_64", nullptr, nullptr,
     Figure::None, 0},
    {"to Read at 1,000 lists/s, p50 ns", "BM_SteadyLatency/1000", "p50_plugin_ns", nullptr, nullptr,
     Figure::None, 0},
    // The tail on a shared machine is the scheduler's: shown, with no goal.
    {"to Read at 1,000 lists/s, p99 vs bare", "BM_SteadyLatency/1000", "p99_plugin_ns",
     "BM_SteadyLatency/1000", "p99_bare_ns", Figure::None, 0},
    {"to Read at 1,000 lists/s, p99 ns", "BM_SteadyLatency/1000", "p99_plugin_ns", nullptr, nullptr,
     Figure::None, 0},
    {"to Read at 10,000 lists/s, p50 ns", "BM_SteadyLatency/10000", "p50_plugin_ns", nullptr,
     nullptr, Figure::None, 0},
    // The tail on a shared machine is the scheduler's: shown, with no goal.
    {"to Read at 10,000 lists/s, p99 vs bare", "BM_SteadyLatency/10000", "p99_plugin_ns",
     "BM_SteadyLatency/10000", "p99_bare_ns", Figure::None, 0},
    {"to Read at 10,000 lists/s, p99 ns", "BM_SteadyLatency/10000", "p99_plugin_ns", nullptr,
     nullptr, Figure::None, 0},
    {"MakeMIDIPacketList vs plain loop, 1", "BM_MakeMIDIPacketList/1", "make",
     "BM_MakeMIDIPacketList/1", "loop", Figure::None, 0},
    {"MakeMIDIPacketList vs plain loop, 256", "BM_MakeMIDIPacketList/256", "make",
     "BM_MakeMIDIPacketList/256", "loop", Figure::None, 0},
    {"MakeMIDIPacketList host calls/list, 1", "BM_MakeMIDIPacketList/1", "make_host_calls", nullptr,
     nullptr, Figure::None, 0},
    {"MakeMIDIPacketList host calls/list, 256", "BM_MakeMIDIPacketList/256", "make_host_calls",
     nullptr, nullptr, Figure::None, 0},
    {"FillList direct: host calls/element", "BM_FillList/1024", "direct_host_calls_per_element",
     nullptr, nullptr, Figure::None, 0},
    {"FillList per-element: host calls/element", "BM_FillList/1024",
     "per_element_host_calls_per_element", nullptr, nullptr, Figure::None, 0},
    // MIDI files, per byte of file: Read and Write against plain loops over the same bytes.
    {"MidiFileVKT.Read vs a loop reading the bytes", "BM_FileRead", "read", "BM_FileRead", "loop",
     Figure::None, 0},
    {"MidiFileVKT.Read, MB/s", "BM_FileRead", "read_MBps", nullptr, nullptr, Figure::None, 0},
    {"loop reading the bytes, MB/s", "BM_FileRead", "loop_MBps", nullptr, nullptr, Figure::None, 0},
    {"MidiFileVKT.Write vs a loop writing the bytes", "BM_FileWrite", "write", "BM_FileWrite",
     "loop", Figure::None, 0},
    {"MidiFileVKT.Write, MB/s", "BM_FileWrite", "write_MBps", nullptr, nullptr, Figure::None, 0},
    {"loop writing the bytes, MB/s", "BM_FileWrite", "loop_MBps", nullptr, nullptr, Figure::None,
     0},
    {"player refill, ns per message", "BM_PlayerRefill", "refill", nullptr, nullptr, Figure::None,
     0},
};

bool Value(const std::map<std::string, Measured>& r, const char* name, const char* counter,
           double* out) {
  auto it = r.find(name);
  if (it == r.end()) return false;
  if (!counter) {
    *out = Median(it->second.ns);
  } else {
    auto c = it->second.counters.find(counter);
    if (c == it->second.counters.end()) return false;
    *out = Median(c->second);
  }
  return !std::isnan(*out);
}

// missed counts figures not met or not measured; countsMissed those of the goals that are counts
// (allocations, host calls), which no machine load excuses.
void PrintTable(const char* title, const Figure* figures, size_t n,
                const std::map<std::string, Measured>& r, int* missed, int* countsMissed) {
  std::printf("\n%s\n", title);
  std::printf("%-46s %12s %12s %9s %8s  %s\n", "figure", "measured", "floor", "ratio", "goal", "");
  for (size_t i = 0; i < n; ++i) {
    const Figure& f = figures[i];
    const char* op = f.goal == Figure::AtMost || f.goal == Figure::CountAtMost ? "<="
                     : f.goal == Figure::AtLeast                               ? ">="
                     : f.goal == Figure::Equal                                 ? "=="
                                                                               : "";
    char goal[32];
    if (f.goal == Figure::None) {
      std::snprintf(goal, sizeof goal, "-");
    } else {
      std::snprintf(goal, sizeof goal, "%s%g", op, f.target);
    }
    double subject = 0, floor = 0;
    if (!r.count(f.subject) || (f.floor && !r.count(f.floor))) {
      // Left out by the run's filter (or skipped with an error, reported below).
      std::printf("%-46s %12s %12s %9s %8s  %s\n", f.label, "-", "-", "-", goal, "not run");
      continue;
    }
    if (!Value(r, f.subject, f.subjectCounter, &subject) ||
        (f.floor && !Value(r, f.floor, f.floorCounter, &floor))) {
      std::printf("%-46s %12s %12s %9s %8s  %s\n", f.label, "-", "-", "-", goal, "not measured");
      if (missed && f.goal != Figure::None) ++*missed;
      continue;
    }
    if (f.subjectCounter && subject < 0) {
      // Only a count can be negative, and only where the build counts nothing (sanitizers).
      std::printf("%-46s %12s %12s %9s %8s  %s\n", f.label, "-", "-", "-", goal,
                  "not counted in this build");
      continue;
    }
    const double value = f.floor ? subject / floor : subject;
    bool met = true;
    switch (f.goal) {
      case Figure::AtMost:
        met = value <= f.target;
        break;
      case Figure::AtLeast:
        met = value >= f.target;
        break;
      case Figure::Equal:
        met = std::fabs(value - f.target) < 0.005;
        break;
      case Figure::CountAtMost:
        met = value <= f.target + 0.005;
        break;
      case Figure::None:
        break;
    }
    if (!met && missed) ++*missed;
    const bool count = f.goal == Figure::Equal || f.goal == Figure::CountAtMost;
    if (!met && countsMissed && count) ++*countsMissed;
    const char* verdict = f.goal == Figure::None ? "" : met ? "met" : "MISSED";
    if (f.floor) {
      std::printf("%-46s %12.1f %12.1f %8.2fx %8s  %s\n", f.label, subject, floor, value, goal,
                  verdict);
    } else {
      std::printf("%-46s %12.2f %12s %9s %8s  %s\n", f.label, subject, "", "", goal, verdict);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool color = isatty(fileno(stdout)) != 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--benchmark_color=false" || arg == "--benchmark_color=no") color = false;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  CollectingReporter reporter(color);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  int missed = 0, countsMissed = 0;
  std::printf("\nTimes in ns per list (per call for FillList), latencies in ns.\n");
  PrintTable("Figures (each against its floor from this run)", kFigures,
             sizeof kFigures / sizeof kFigures[0], reporter.results, &missed, &countsMissed);
  PrintTable("What explains them (no goals of their own)", kNotes, sizeof kNotes / sizeof kNotes[0],
             reporter.results, nullptr, nullptr);
  std::printf("\n%d goal(s) not met or not measured.\n", missed);
  // Every goal is one the code meets on a loaded machine: a missed one fails the run, as does a
  // benchmark that could not check what it measures (lists lost, reordered or damaged, a member
  // missing) or a count off its goal.
  for (const std::string& e : reporter.errors) std::printf("FAILED: %s\n", e.c_str());
  if (countsMissed > 0) std::printf("FAILED: %d count(s) off their goal\n", countsMissed);
  return reporter.errors.empty() && missed == 0 ? 0 : 1;
}
