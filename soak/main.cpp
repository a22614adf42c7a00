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
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "host/host.h"
#include "pf/midi_control.h"
#include "soak.h"

namespace {

int Usage(const char* error) {
  std::fprintf(
      stderr, "soak: %s\nUsage: soak [--plugin PATH] [--lists N] [--seconds S] [--quiet]\n", error);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = MIDIPLUGIN_PATH;
  if (const char* env = std::getenv("MIDIPLUGIN_PATH"); env && *env) path = env;
  soak::Settings settings;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--plugin") {
      const char* v = value();
      if (!v) return Usage("--plugin needs a path");
      path = v;
    } else if (a == "--lists") {
      const char* v = value();
      char* end = nullptr;
      unsigned long long n = v ? std::strtoull(v, &end, 10) : 0;
      if (!v || *end != '\0' || n < 1000 || n > 100000000)
        return Usage("--lists needs 1000 to 1e8");
      settings.lists = n;
    } else if (a == "--seconds") {
      const char* v = value();
      char* end = nullptr;
      double s = v ? std::strtod(v, &end) : 0;
      if (!v || *end != '\0' || !(s > 0)) return Usage("--seconds needs a positive number");
      settings.seconds = s;
    } else if (a == "--quiet") {
      settings.quiet = true;
    } else {
      return Usage(("unknown argument " + a).c_str());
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
