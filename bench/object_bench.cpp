// What a script pays per member call into the plugin, through the simulated host: property reads
// by name, string conversion of a name, and wrapping enumerated objects.
#include <benchmark/benchmark.h>

#include "host/host.h"
#include "pf/cf.h"
#include "pf/control.h"
#include "pf/midi_control.h"

namespace {

// Built before each timing loop, so loading the plugin, creating the client and looking up the
// device and property name stay out of the measured time.
struct Session {
  Session() : host() {
    pf::ResetMidi();
    host.Load();
    client = host.New("MidiClientVKT");
    host::Obj name = host.WrapCF("CFStringVKT", CFSTR("bench"));
    host.Call(client, "Init", {name});
    device = host.Call(client, "GetDevice", {0}).value.o;
    uniqueID = host.CallShared("MidiObjectVKT", "kMIDIPropertyUniqueID").value.o;
  }
  // Drops the device and property name while the client is still open, then closes and releases
  // the client; queued work runs last, while the host still exists.
  ~Session() {
    device.reset();
    uniqueID.reset();
    host.Call(client, "Close");
    client.reset();
    host.RunPending();
  }
  // Declared ahead of the objects because members are destroyed in reverse order, so the host
  // outlives every handle below.
  host::Host host;
  host::Obj client, device, uniqueID;
};

void BM_IntegerProperty(benchmark::State& state) {
  Session s;
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.host.Call(s.device, "IntegerProperty", {s.uniqueID}).value.i);
  }
}
BENCHMARK(BM_IntegerProperty);

void BM_NameAsHostString(benchmark::State& state) {
  Session s;
  for (auto _ : state) {
    // The result dies at the end of each pass, so releasing the string is timed along with the
    // read.
    host::Result r = s.host.Get(s.device, "Name");
    benchmark::DoNotOptimize(r.value.s.get());
  }
}
BENCHMARK(BM_NameAsHostString);

void BM_GetSourceWrapsEndpoint(benchmark::State& state) {
  Session s;
  for (auto _ : state) {
    host::Result r = s.host.Call(s.client, "GetSource", {0});
    benchmark::DoNotOptimize(r.value.o.get());
  }
}
BENCHMARK(BM_GetSourceWrapsEndpoint);

void BM_DeepPropertyList(benchmark::State& state) {
  Session s;
  for (auto _ : state) {
    // Dropping the returned object is part of each pass's time too.
    host::Result r = s.host.Call(s.device, "Properties", {true});
    benchmark::DoNotOptimize(r.value.o.get());
  }
}
BENCHMARK(BM_DeepPropertyList);

}  // namespace
