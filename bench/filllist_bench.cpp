// FillList of 1024 packet objects: straight out of the host array's storage (the array check
// passes) against the host's per-element read function (the host reports a layout the check
// refuses), each call as a script makes it.
#include <benchmark/benchmark.h>

#include <vector>

#include "support.h"

namespace {

constexpr int kElements = 1024;

void FillListRun(benchmark::State& state, host::Options::ArrayLayout layout) {
  host::Options options;
  options.arrayLayout = layout;
  bench::PluginSession s(options);
  if (!s.loaded) {
    state.SkipWithError("plugin not loaded");
    return;
  }
  std::vector<host::Obj> packets;
  for (int i = 0; i < kElements; ++i) packets.push_back(s.host.New("MidiPacketVKT"));
  host::Obj array = s.host.MakeObjectArray(packets);
  host::Obj list = s.host.New("MidiPacketListVKT");
  const std::vector<host::Value> args = {host::Value(array)};
  // The first call runs the once-per-process array check; it is not what is measured.
  s.host.Call(list, "FillList", args);
  if (s.host.Get(list, "Count").value.i != kElements) {
    state.SkipWithError("FillList did not take every element");
    return;
  }
  const int64_t calls0 = bench::HostCallsOnThisThread();
  for (auto _ : state) {
    host::Result r = s.host.Call(list, "FillList", args);
    benchmark::DoNotOptimize(r.value.b);
  }
  state.counters["host_calls_per_element"] =
      static_cast<double>(bench::HostCallsOnThisThread() - calls0) /
      static_cast<double>(state.iterations()) / kElements;
  list.reset();
  array.reset();
  packets.clear();
}

void BM_FillListDirect(benchmark::State& state) {
  FillListRun(state, host::Options::ArrayLayout::Documented);
}
BENCHMARK(BM_FillListDirect)->Arg(kElements);

void BM_FillListPerElement(benchmark::State& state) {
  FillListRun(state, host::Options::ArrayLayout::WrongRefCount);
}
BENCHMARK(BM_FillListPerElement)->Arg(kElements);

}  // namespace
