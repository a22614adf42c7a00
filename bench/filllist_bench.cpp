// FillList of 1024 packet objects, as a script calls it: straight out of the host array's storage
// against the host's per-element read function. The host here lays out its arrays as the array
// check expects, so the check passes; the per-element path is reached by clearing the check's
// outcome flag, which is what a failed check leaves, between the batches of the direct path.
#include <benchmark/benchmark.h>

#include <vector>

#include "io/arraycheck.h"
#include "plugin/rb.h"
#include "support.h"

namespace {

constexpr int kElements = 1024;

void BM_FillList(benchmark::State& state) {
  pf::ResetMidi();
  host::Host h;
  if (!h.LoadLinked(&REALPluginMain)) {
    state.SkipWithError("plugin not loaded");
    return;
  }
  {
    std::vector<host::Obj> packets;
    for (int i = 0; i < kElements; ++i) packets.push_back(h.New("MidiPacketVKT"));
    host::Obj array = h.MakeObjectArray(packets);
    host::Obj list = h.New("MidiPacketListVKT");
    const std::vector<host::Value> args = {host::Value(array)};
    // The first call runs the once-per-process array check.
    h.Call(list, "FillList", args);
    const uint8_t passed = ArrayAccessSuccess;
    if (!passed || h.Get(list, "Count").value.i != kElements) {
      state.SkipWithError("the array check did not pass or FillList did not take every element");
      return;
    }
    constexpr size_t kCalls = 4;  // per batch
    auto fill = [&] {
      for (size_t k = 0; k < kCalls; ++k) {
        host::Result r = h.Call(list, "FillList", args);
        benchmark::DoNotOptimize(r.value.b);
      }
    };
    std::vector<bench::Variant> variants;
    variants.push_back({"per_element", [&] {
                          ArrayAccessSuccess = 0;
                          fill();
                        }});
    variants.push_back({"direct", [&] {
                          ArrayAccessSuccess = 1;
                          fill();
                        }});
    bench::RunInTurn(state, variants, kCalls);
    ArrayAccessSuccess = passed;
    for (const char* v : {"per_element", "direct"}) {
      const std::string name = std::string(v) + "_host_calls";
      state.counters[name + "_per_element"] = state.counters[name] / kElements;
    }
  }
  h.RunPending();
}
BENCHMARK(BM_FillList)->Arg(kElements)->UseManualTime();

}  // namespace
