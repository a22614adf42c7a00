// The exceptions a member may raise under the sweep: the library's own, with their own messages.
#include <regex>

#include "sweep/sweep.h"

namespace sweep {

bool AllowedException(const std::string& ownerClass, const std::string& member,
                      const host::Exception& e) {
  if (e.errorNumber != 0) return false;
  struct Rule {
    const char* owner;  // nullptr: any member may raise it (a standard exception caught inside)
    const char* className;
    std::string pattern;
  };
  const std::string index = "The parameter index ";
  const std::string range =
      R"( is too (small|big)\. Range is 0 to -?[0-9]+, but value is -?[0-9]+\.)";
  const std::vector<Rule> rules = {
      {nullptr, "OutOfMemoryException", R"(Failed to allocate memory(: .+|\.))"},
      {nullptr, "OutOfBoundsException",
       R"(C\+\+ reports (range|overflow|underflow) error(: .+|\.))"},
      {nullptr, "RuntimeException", R"(C\+\+ Exception(: .+|\.))"},
      {nullptr, "RuntimeException", R"(Sorry, but there was an unnamed C\+\+ Exception\.)"},
      {"MidiPacketVKT", "NilObjectException", R"(Memoryblock is nil)"},
      {"MidiPacketVKT", "OutOfMemoryException",
       R"(Failed to allocate a memoryblock with [0-9]+ bytes in size\.)"},
      {"MidiPacketListVKT", "OutOfBoundsException", index + " " + range},
      {"MidiPacketListVKT", "OutOfBoundsException", "Out of Bounds"},
      {"MidiThruConnectionParamsVKT", "OutOfBoundsException",
       index + "to method " + member + range},
      {"MidiThruConnectionParamsVKT", "OutOfBoundsException", "Out of Bounds"},
      {"MidiFileVKT", "OutOfMemoryException",
       R"(Failed to allocate a memoryblock with [0-9]+ bytes in size\.)"},
      {"MidiFileEventVKT", "OutOfMemoryException",
       R"(Failed to allocate a memoryblock with [0-9]+ bytes in size\.)"},
      {"MidiThruConnectionVKT", "NilObjectException",
       R"(Parameter is nil|Connection not initialized\.)"},
  };
  for (const Rule& r : rules) {
    if (r.owner && ownerClass != r.owner) continue;
    if (e.className != r.className) continue;
    if (std::regex_match(e.message, std::regex(r.pattern))) return true;
  }
  return false;
}

}  // namespace sweep
