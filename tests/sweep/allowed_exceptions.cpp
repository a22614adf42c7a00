// The exceptions a member may raise under the sweep: the library's own, each for the class that
// documents it, with its own message. The messages of a C++ exception caught inside the plugin
// ("C++ Exception: ...", "Failed to allocate memory: ...", "C++ reports range error: ...", the
// unnamed one) are documented only for a String or MemoryBlock that cannot be made for want of
// memory, which no host of the sweep brings about: under the sweep each would be a C++ exception
// thrown where none should be, so none is allowed.
#include <regex>

#include "sweep/sweep.h"

namespace sweep {

bool AllowedException(const std::string& ownerClass, const std::string& member,
                      const host::Exception& e) {
  if (e.errorNumber != 0) return false;
  struct Rule {
    const char* owner;  // the class that documents it
    const char* className;
    std::string pattern;
  };
  const std::string index = "The parameter index ";
  const std::string range =
      R"( is too (small|big)\. Range is 0 to -?[0-9]+, but value is -?[0-9]+\.)";
  const std::string field = R"(The parameter [A-Za-z0-9]+ to method )" + member +
                            R"( is too (small|big)\. Range is -?[0-9]+ to -?[0-9]+, but value is )"
                            R"(-?[0-9]+\.)";
  const std::vector<Rule> rules = {
      {"MidiPacketVKT", "NilObjectException", R"(Memoryblock is nil)"},
      {"MidiPacketVKT", "OutOfMemoryException",
       R"(Failed to allocate a memoryblock with [0-9]+ bytes in size\.)"},
      {"MidiPacketListVKT", "OutOfBoundsException", index + " " + range},
      {"MidiPacketListVKT", "OutOfBoundsException", "Out of Bounds"},
      {"MidiThruConnectionParamsVKT", "OutOfBoundsException",
       index + "to method " + member + range},
      {"MidiThruConnectionParamsVKT", "OutOfBoundsException", "Out of Bounds"},
      // The MIDI 2.0 data classes: an index past the end, an argument outside its field, a
      // protocol change of a list that is not empty.
      {"MidiUMPMessageVKT", "OutOfBoundsException", field},
      {"MidiUMPMessageVKT", "OutOfBoundsException",
       R"(The parameter status to method System is 247 \(F7\), which ends a system-exclusive )"
       R"(message and is no system message\.)"},
      {"MidiEventPacketVKT", "OutOfBoundsException", field},
      {"MidiEventListVKT", "OutOfBoundsException", field},
      {"MidiEventListVKT", "RuntimeException",
       R"(The protocol of a MidiEventListVKT changes only while the list is empty\.)"},
      {"MidiFileVKT", "OutOfMemoryException",
       R"(Failed to allocate a memoryblock with [0-9]+ bytes in size\.)"},
      {"MidiFileEventVKT", "OutOfMemoryException",
       R"(Failed to allocate a memoryblock with [0-9]+ bytes in size\.)"},
      {"MidiThruConnectionVKT", "NilObjectException",
       R"(Parameter is nil|Connection not initialized\.)"},
  };
  for (const Rule& r : rules) {
    if (ownerClass != r.owner) continue;
    if (e.className != r.className) continue;
    if (std::regex_match(e.message, std::regex(r.pattern))) return true;
  }
  return false;
}

}  // namespace sweep
