// What a script sees of the plugin without sending MIDI: the classes it registered, with their
// members (in full, or counted on one screen), and the MIDI setup as a client walks it.
#include "reference.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace demo {
namespace {

std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

// Builds the bracketed tail of a property line, or nothing when there are no attributes. An
// attribute with an empty value stands as its name alone: a without a value and b with 1 give [a,
// b = 1] after two spaces.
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

// An empty list prints nothing, not even its title, so a class shows only the kinds of member it
// has.
void PrintProperties(const char* title, const std::vector<host::Host::PropertyInfo>& props) {
  if (props.empty()) return;
  std::printf("  %s (%zu):\n", title, props.size());
  for (const auto& p : props) {
    std::string access;
    // param has two meanings: the field's offset for a field-backed property, and otherwise the
    // accessor's parameter, which is printed only when it is not 0.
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

// Words to lines of at most 96 columns, each line after the first indented by two.
void PrintWrapped(const std::string& text) {
  constexpr size_t kWidth = 96;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    // The 1 is the space that would join the word: a line of 90 columns takes a 5-letter word (96)
    // but not a 6-letter one (97). The test for an empty line keeps an overlong first word from
    // printing a blank line before it.
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      std::printf("%s\n", line.c_str());
      // The word goes straight after the indent, since taking this branch skips the one that adds
      // a space.
      line = "  ";
    } else if (!line.empty() && line != "  ") {
      line += ' ';
    }
    line += word;
    start = end + 1;
  }
  if (!line.empty()) std::printf("%s\n", line.c_str());
}

}  // namespace

// The MIDI setup as a script sees it: a client walks devices, entities and endpoints through the
// plugin's classes, then lists the system's sources, destinations and external devices.
bool PrintMidiSetup(host::Host& h) {
  using host::Obj;
  using host::Value;
  auto call = [&h](const Obj& o, const char* method, std::vector<Value> args = {}) {
    return h.Call(o, method, std::move(args)).value;
  };
  // Fetched once here and reused by describe for each object's IntegerProperty call.
  Obj uniqueIDKey = h.CallShared("MidiObjectVKT", "kMIDIPropertyUniqueID").value.o;
  // Gives the name in quotes and the unique ID, which tells objects of the same name apart. Nil is
  // answered first, so callers can pass on what a getter returned without testing it; a missing
  // name becomes empty quotes.
  auto describe = [&](const Obj& o) {
    if (!o) return std::string("(nil)");
    Value name = h.Get(o, "Name").value;
    int64_t id = call(o, "IntegerProperty", {Value(uniqueIDKey)}).i;
    return "\"" + (name.s ? name.s.Bytes() : std::string()) + "\"  unique ID " + std::to_string(id);
  };
  // Prints one device and, indented under it, its entities with their sources and destinations.
  // Indexes start at 0 on each level, and each count is asked of the object one level up just
  // before its loop.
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
    // Goes up in two steps, endpoint to entity to device. When the first gives nil the second is
    // not tried and the device prints as (nil), as for a virtual endpoint, which belongs to no
    // entity.
    Obj entity = call(endpoint, "Entity").o;
    Obj device = entity ? call(entity, "Device").o : Obj();
    std::printf("  %s %lld: %s  (device %s)\n", kind, static_cast<long long>(index),
                describe(endpoint).c_str(), describe(device).c_str());
  };

  Obj client = h.New("MidiClientVKT");
  if (!client) {
    std::printf("MIDI setup: failed: no MidiClientVKT could be made\n");
    return false;
  }
  Obj clientName = h.WrapCF("CFStringVKT", CFSTR("demo"));
  call(client, "Init", {Value(clientName)});
  int64_t initError = h.Get(client, "Lasterror").value.i;
  std::printf("MIDI setup, as a script walks it (MidiClientVKT.Init: Lasterror %lld)\n",
              static_cast<long long>(initError));
  if (initError != 0) {
    std::printf("  failed: a client that did not start sees no setup\n");
    // The client object exists even though Init failed, so it is closed on this path too.
    call(client, "Close");
    return false;
  }

  // Each list: its title, its count and getter on the client, and how an item is printed.
  struct List {
    const char *title, *count, *get, *kind;
    // True for items that are walked down through their entities; false for endpoints, which are
    // traced up to their device.
    bool device;
  };
  const List lists[] = {
      {"Devices", "NumberOfDevices", "GetDevice", "device", true},
      {"External devices", "NumberOfExternalDevices", "GetExternalDevice", "external device", true},
      {"Sources", "NumberOfSources", "GetSource", "source", false},
      {"Destinations", "NumberOfDestinations", "GetDestination", "destination", false},
  };
  // The client's count sets the bound and the getter takes 0 to n - 1. All four lists run through
  // this one loop, so another list needs just a row in the table above.
  for (const List& l : lists) {
    int64_t n = call(client, l.count).i;
    std::printf("%s: %lld\n", l.title, static_cast<long long>(n));
    for (int64_t i = 0; i < n; ++i) {
      Obj item = call(client, l.get, {Value(static_cast<long long>(i))}).o;
      if (l.device)
        walkDevice(l.kind, i, item);
      else
        listEndpoint(l.kind, i, item);
    }
  }

  call(client, "Close");
  return true;
}

// Prints the lists each class itself registered and does not climb to its superclass, so inherited
// members are not repeated under a subclass.
void PrintReference(host::Host& h, const std::string& path) {
  auto classes = h.Classes();
  std::printf("Plugin %s\n", path.c_str());
  if (auto v = h.RegisteredPluginVersion()) std::printf("Class record version %u\n", *v);
  std::printf("%zu classes, in registration order\n\n", classes.size());
  for (const auto* c : classes) {
    std::printf("%s\n", c->name.c_str());
    std::printf("  superclass: %s\n", c->superName.empty() ? "(none)" : c->superName.c_str());
    std::printf("  instance data: %llu bytes at offset %llu;  class flags %s;  record version %u\n",
                static_cast<unsigned long long>(c->dataSize),
                static_cast<unsigned long long>(c->dataOffset), Hex32(c->flags).c_str(),
                c->version);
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
}

// One pass over the classes does two things: it prints each row of counts at once, and it gathers
// the subclass names by superclass for the sentences after the table.
void PrintClassSummary(host::Host& h, const std::string& path) {
  auto classes = h.Classes();
  std::printf("The plugin's %zu classes, in registration order, with the members each declares\n",
              classes.size());
  std::printf("(%s", path.c_str());
  if (auto v = h.RegisteredPluginVersion()) std::printf(", class record version %u", *v);
  std::printf("):\n");
  // All columns are strings, so the heads, the counts and the totals share one format and line up;
  // numbers are turned into text first.
  const char* const kRow = "  %-37s  %7s  %10s  %6s  %9s  %6s\n";
  std::printf(kRow, "class", "methods", "properties", "events", "constants", "shared");
  size_t total[5] = {};
  // The map puts superclasses in order of name, while the names under each stay in registration
  // order.
  std::map<std::string, std::vector<std::string>> subclasses;  // by superclass
  for (const auto* c : classes) {
    // Shared members: the shared methods and shared properties, called on the class.
    size_t n[5] = {c->methods.size(), c->properties.size(), c->events.size(), c->constants.size(),
                   c->sharedMethods.size() + c->sharedProperties.size()};
    // n and total follow the order of the column heads, so a new kind of member needs a place in
    // both arrays, in this loop's bound and in kRow.
    for (int i = 0; i < 5; ++i) total[i] += n[i];
    std::printf(kRow, c->name.c_str(), std::to_string(n[0]).c_str(), std::to_string(n[1]).c_str(),
                std::to_string(n[2]).c_str(), std::to_string(n[3]).c_str(),
                std::to_string(n[4]).c_str());
    if (!c->superName.empty()) subclasses[c->superName].push_back(c->name);
  }
  std::printf(kRow, "in all", std::to_string(total[0]).c_str(), std::to_string(total[1]).c_str(),
              std::to_string(total[2]).c_str(), std::to_string(total[3]).c_str(),
              std::to_string(total[4]).c_str());
  // Inherited members are counted once, on the class that declares them.
  for (const auto& [super, names] : subclasses) {
    // Joins the names as prose: one gives A, two give A and B, three give A, B and C. The verb
    // that follows agrees with their number.
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
      text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    PrintWrapped(text +
                 (names.size() == 1 ? " also has the members of its superclass "
                                    : " also have the members of their superclass ") +
                 super + ".");
  }
  std::printf("Every member with its declaration and flags: bash scripts/demo.sh reference\n");
}

}  // namespace demo
