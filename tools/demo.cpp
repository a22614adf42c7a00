// Loads the plugin into the simulated host and prints every class it registered, with its
// members, as a readable reference.
//
//   demo [path-to-plugin]      (default: $MIDIPLUGIN_PATH, else the built plugin)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "pf/midi_control.h"

namespace {

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

std::string Attributes(const std::vector<std::pair<std::string, std::string>>& attrs) {
  if (attrs.empty()) return "";
  std::string out = "  [";
  for (size_t i = 0; i < attrs.size(); ++i) {
    if (i) out += ", ";
    out += attrs[i].first;
    if (!attrs[i].second.empty()) out += " = " + attrs[i].second;
  }
  return out + "]";
}

void PrintProperties(const char* title, const std::vector<host::Host::PropertyInfo>& props) {
  if (props.empty()) return;
  std::printf("  %s (%zu):\n", title, props.size());
  for (const auto& p : props) {
    std::string access;
    if (p.fieldBacked)
      access = "field at +" + std::to_string(p.param);
    else
      access = std::string("accessor ") + (p.setter ? "get/set" : "get only") +
               (p.param ? ", parameter " + std::to_string(p.param) : "");
    std::printf("    %s as %s   flags %s, %s%s\n", p.name.c_str(), p.type.c_str(),
                Hex32(p.flags).c_str(), access.c_str(), Attributes(p.attributes).c_str());
  }
}

void PrintMethods(const char* title, const std::vector<host::Host::MethodInfo>& methods) {
  if (methods.empty()) return;
  std::printf("  %s (%zu):\n", title, methods.size());
  for (const auto& m : methods)
    std::printf("    %s   flags %s%s\n", m.declaration.c_str(), Hex32(m.flags).c_str(),
                m.setter ? ", assignable" : "");
}

// The MIDI setup as a script sees it: a client walks devices, entities and endpoints through the
// plugin's classes, then lists the system's sources, destinations and external devices.
void PrintMidiSetup(host::Host& h) {
  using host::Obj;
  using host::Value;
  auto call = [&h](const Obj& o, const char* method, std::vector<Value> args = {}) {
    return h.Call(o, method, std::move(args)).value;
  };
  Obj uniqueIDKey = h.CallShared("MidiObjectVKT", "kMIDIPropertyUniqueID").value.o;
  auto describe = [&](const Obj& o) {
    if (!o) return std::string("(nil)");
    Value name = h.Get(o, "Name").value;
    int64_t id = call(o, "IntegerProperty", {Value(uniqueIDKey)}).i;
    return "\"" + (name.s ? name.s.Bytes() : std::string()) + "\"  unique ID " + std::to_string(id);
  };
  auto walkDevice = [&](const char* kind, int64_t index, const Obj& device) {
    Value maker = h.Get(device, "Manufacturer").value;
    Value model = h.Get(device, "Model").value;
    std::printf("  %s %lld: %s  [%s / %s]\n", kind, static_cast<long long>(index),
                describe(device).c_str(), maker.s ? maker.s.Bytes().c_str() : "-",
                model.s ? model.s.Bytes().c_str() : "-");
    int64_t entities = call(device, "NumberOfEntities").i;
    for (int64_t e = 0; e < entities; ++e) {
      Obj entity = call(device, "GetEntity", {Value(static_cast<long long>(e))}).o;
      std::printf("    entity %lld: %s\n", static_cast<long long>(e), describe(entity).c_str());
      int64_t sources = call(entity, "NumberOfSources").i;
      for (int64_t s = 0; s < sources; ++s) {
        Obj src = call(entity, "GetSource", {Value(static_cast<long long>(s))}).o;
        std::printf("      source %lld: %s\n", static_cast<long long>(s), describe(src).c_str());
      }
      int64_t dests = call(entity, "NumberOfDestinations").i;
      for (int64_t d = 0; d < dests; ++d) {
        Obj dst = call(entity, "GetDestination", {Value(static_cast<long long>(d))}).o;
        std::printf("      destination %lld: %s\n", static_cast<long long>(d),
                    describe(dst).c_str());
      }
    }
  };
  // An endpoint in the system lists, with the device it belongs to (walking up).
  auto listEndpoint = [&](const char* kind, int64_t index, const Obj& endpoint) {
    Obj entity = call(endpoint, "Entity").o;
    Obj device = entity ? call(entity, "Device").o : Obj();
    std::printf("  %s %lld: %s  (device %s)\n", kind, static_cast<long long>(index),
                describe(endpoint).c_str(), describe(device).c_str());
  };

  pf::ResetMidi();  // the stand-in's default setup: a loopback bus and an external synth
  Obj client = h.New("MidiClientVKT");
  if (!client) {
    std::printf("\nMIDI setup: MidiClientVKT is not available\n");
    return;
  }
  Obj clientName = h.WrapCF("CFStringVKT", CFSTR("demo"));
  call(client, "Init", {Value(clientName)});
  std::printf("\nMIDI setup, as a script walks it (MidiClientVKT.Init: Lasterror %lld)\n",
              static_cast<long long>(h.Get(client, "Lasterror").value.i));

  int64_t devices = call(client, "NumberOfDevices").i;
  std::printf("Devices: %lld\n", static_cast<long long>(devices));
  for (int64_t i = 0; i < devices; ++i)
    walkDevice("device", i, call(client, "GetDevice", {Value(static_cast<long long>(i))}).o);

  int64_t externals = call(client, "NumberOfExternalDevices").i;
  std::printf("External devices: %lld\n", static_cast<long long>(externals));
  for (int64_t i = 0; i < externals; ++i)
    walkDevice("external device", i,
               call(client, "GetExternalDevice", {Value(static_cast<long long>(i))}).o);

  int64_t sources = call(client, "NumberOfSources").i;
  std::printf("Sources: %lld\n", static_cast<long long>(sources));
  for (int64_t i = 0; i < sources; ++i)
    listEndpoint("source", i, call(client, "GetSource", {Value(static_cast<long long>(i))}).o);

  int64_t dests = call(client, "NumberOfDestinations").i;
  std::printf("Destinations: %lld\n", static_cast<long long>(dests));
  for (int64_t i = 0; i < dests; ++i)
    listEndpoint("destination", i,
                 call(client, "GetDestination", {Value(static_cast<long long>(i))}).o);

  call(client, "Close");
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = MIDIPLUGIN_PATH;
  if (const char* env = std::getenv("MIDIPLUGIN_PATH"); env && *env) path = env;
  if (argc > 1) path = argv[1];

  int status = 0;
  {
    host::Host h;
    if (!h.Load(path)) {
      std::fprintf(stderr, "demo: cannot load %s: %s\n", path.c_str(), h.LoadError().c_str());
      return 1;
    }
    auto classes = h.Classes();
    std::printf("Plugin %s\n", path.c_str());
    if (auto v = h.RegisteredPluginVersion()) std::printf("Class record version %u\n", *v);
    std::printf("%zu classes, in registration order\n\n", classes.size());

    for (const auto* c : classes) {
      std::printf("%s\n", c->name.c_str());
      std::printf("  superclass: %s\n", c->superName.empty() ? "(none)" : c->superName.c_str());
      std::printf(
          "  instance data: %llu bytes at offset %llu;  class flags %s;  record version %u\n",
          static_cast<unsigned long long>(c->dataSize),
          static_cast<unsigned long long>(c->dataOffset), Hex32(c->flags).c_str(), c->version);
      std::printf("  constructor: %s;  destructor: %s\n", c->constructor ? "yes" : "no",
                  c->destructor ? "yes" : "no");
      PrintProperties("properties", c->properties);
      PrintMethods("methods", c->methods);
      PrintProperties("shared properties", c->sharedProperties);
      PrintMethods("shared methods", c->sharedMethods);
      if (!c->events.empty()) {
        std::printf("  events (%zu):\n", c->events.size());
        for (const auto& e : c->events) std::printf("    %s\n", e.declaration.c_str());
      }
      if (!c->constants.empty()) {
        std::printf("  constants (%zu):\n", c->constants.size());
        for (const auto& k : c->constants) std::printf("    %s\n", k.c_str());
      }
      std::printf("\n");
    }
    PrintMidiSetup(h);

    for (const auto& n : h.UnansweredLookups())
      std::fprintf(stderr, "note: the plugin asked for \"%s\", which this host lacks\n", n.c_str());
    auto errors = h.RegistrationErrors();
    for (const auto& e : errors) std::fprintf(stderr, "registration error: %s\n", e.c_str());
    h.RunPending();
    auto audit = h.TakeAudit();
    for (const auto& v : audit.violations) std::fprintf(stderr, "host violation: %s\n", v.c_str());
    for (const auto& l : audit.leaked) std::fprintf(stderr, "left alive: %s\n", l.c_str());
    if (!errors.empty() || !audit.violations.empty() || !audit.leaked.empty()) status = 1;
  }
  return status;
}
