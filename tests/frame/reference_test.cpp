// The script author's reference (docs/**/*.md) against the classes the plugin registers: every
// registered member is documented and every documented member is registered, with the same
// declaration and the same kind.
//
// The reference's machine-checkable form:
// - a class section starts with a level-2 heading that is the class name alone ("## MidiPortVKT");
//   any other level-2 heading ends it;
// - a class section states its superclass on a line "Superclass: `Name`" or "Superclass: none";
// - a member entry is a level-3 heading or a list item whose text starts with its kind and then
//   the declaration in backticks: "### Method `Close`", "- Shared method `Restart as integer`".
//   The kind is a base (property, method, event, constant) after any of the words Shared,
//   Read-only, Assignable, Hidden, Deprecated. A property's declaration is "Name as Type";
// - the section of a class that raises events says, outside its examples, that they arrive on the
//   "main thread".
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture.h"

#ifndef MIDIPLUGIN_DOCS_DIR
#error "MIDIPLUGIN_DOCS_DIR must name the docs folder"
#endif

namespace {

// What a member is, as far as a script author can tell from the reference.
struct Kind {
  std::string base;  // property, method, event, constant
  bool shared = false, readOnly = false, assignable = false, hidden = false, deprecated = false;

  std::string Text() const {
    std::string t;
    if (hidden) t += "hidden ";
    if (deprecated) t += "deprecated ";
    if (shared) t += "shared ";
    if (readOnly) t += "read-only ";
    if (assignable) t += "assignable ";
    return t + base;
  }
  bool operator==(const Kind& o) const { return Text() == o.Text(); }
};

struct Entry {
  Kind kind;
  std::string declaration;
  std::string where;  // file:line for documented entries
};

// Identifies a member within its class: a shared and an instance member may share a declaration.
std::string KeyOf(const Entry& e) {
  return e.kind.base + (e.kind.shared ? " shared " : " ") + e.declaration;
}

struct DocClass {
  std::string where;
  std::vector<std::string> superclasses;  // every "Superclass:" line of the section
  std::vector<Entry> members;
  std::string prose;  // the section's text outside examples, lines joined by spaces
};

struct Reference {
  std::map<std::string, std::vector<DocClass>> classes;  // a class documented twice has two
  std::vector<std::string> errors;                       // lines the checker cannot place
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Parses "Read-only property", "Hidden shared property", ... into a kind; false if a word is not
// one of the known ones.
bool ParseKind(const std::string& words, Kind& kind) {
  std::istringstream in(Lower(words));
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  if (w.empty()) return false;
  kind = Kind{};
  kind.base = w.back();
  if (kind.base != "property" && kind.base != "method" && kind.base != "event" &&
      kind.base != "constant")
    return false;
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    if (w[i] == "shared")
      kind.shared = true;
    else if (w[i] == "read-only")
      kind.readOnly = true;
    else if (w[i] == "assignable")
      kind.assignable = true;
    else if (w[i] == "hidden")
      kind.hidden = true;
    else if (w[i] == "deprecated")
      kind.deprecated = true;
    else
      return false;
  }
  return true;
}

// name: how entries of this file are cited in failures (its path below the docs folder).
void ParseFile(const std::filesystem::path& path, const std::string& name, Reference& ref) {
  static const std::regex classHeading(R"(^##\s+([A-Za-z_][A-Za-z0-9_]*)\s*$)");
  static const std::regex otherHeading(R"(^##\s)");
  static const std::regex superLine(R"(^Superclass:\s+(?:`([^`]+)`|(none))\s*\.?\s*$)");
  // A candidate entry: heading or list item, words, then a backticked declaration.
  static const std::regex entryLine(R"(^(?:###\s+|[-*]\s+)([A-Za-z][A-Za-z -]*?)\s+`([^`]+)`)");
  static const std::regex kindWord(R"((^|\s)(property|method|event|constant)$)", std::regex::icase);

  std::ifstream in(path);
  DocClass* current = nullptr;
  int lineNo = 0;
  bool inCode = false;
  for (std::string line; std::getline(in, line);) {
    ++lineNo;
    const std::string where = name + ":" + std::to_string(lineNo);
    if (line.rfind("```", 0) == 0) inCode = !inCode;
    if (inCode || line.rfind("    ", 0) == 0) continue;  // examples are not entries
    if (current) current->prose += line + " ";
    std::smatch m;
    if (std::regex_match(line, m, classHeading) && m[1].str().size() > 3 &&
        m[1].str().compare(m[1].str().size() - 3, 3, "VKT") == 0) {
      auto& sections = ref.classes[m[1].str()];
      sections.push_back(DocClass{where, {}, {}, {}});
      current = &sections.back();
      continue;
    }
    if (std::regex_search(line, otherHeading)) {
      current = nullptr;
      continue;
    }
    if (std::regex_match(line, m, superLine)) {
      if (current)
        current->superclasses.push_back(m[1].matched ? m[1].str() : std::string());
      else
        ref.errors.push_back(where + ": a superclass line outside a class section");
      continue;
    }
    if (!std::regex_search(line, m, entryLine)) continue;
    const std::string words = m[1].str();
    if (!std::regex_search(words, kindWord)) continue;  // prose that merely starts with code
    Entry e;
    e.declaration = m[2].str();
    e.where = where;
    const bool known = ParseKind(words, e.kind);
    if (!current) {
      // Prose outside the class sections may say "the shared method `X`"; a well-formed entry
      // there belongs to no class.
      if (known) ref.errors.push_back(where + ": a member entry outside a class section");
      continue;
    }
    if (!known) {
      ref.errors.push_back(where + ": unknown member kind \"" + words + "\"");
      continue;
    }
    current->members.push_back(e);
  }
}

// Every .md file of the docs folder and its subfolders (the guide and the per-area reference).
Reference ReadReference() {
  Reference ref;
  const std::filesystem::path root(MIDIPLUGIN_DOCS_DIR);
  std::vector<std::filesystem::path> files;
  for (const auto& f : std::filesystem::recursive_directory_iterator(root))
    if (f.is_regular_file() && f.path().extension() == ".md") files.push_back(f.path());
  std::sort(files.begin(), files.end());
  for (const auto& f : files) ParseFile(f, f.lexically_relative(root).generic_string(), ref);
  return ref;
}

bool HasAttribute(const host::Host::PropertyInfo& p, const std::string& name) {
  for (const auto& a : p.attributes)
    if (a.first == name) return true;
  return false;
}

// The members of one class as the host read them from its records.
std::vector<Entry> RegisteredMembers(const host::Host::ClassInfo& c) {
  std::vector<Entry> out;
  auto addProperty = [&](const host::Host::PropertyInfo& p, bool shared) {
    Entry e;
    e.kind.base = "property";
    e.kind.shared = shared;
    e.kind.readOnly = !p.fieldBacked && p.setter == nullptr;
    e.kind.hidden = HasAttribute(p, "Hidden");
    e.kind.deprecated = HasAttribute(p, "Deprecated");
    e.declaration = p.name + " as " + p.type;
    out.push_back(e);
  };
  auto addMethod = [&](const host::Host::MethodInfo& m, bool shared) {
    Entry e;
    e.kind.base = "method";
    e.kind.shared = shared;
    e.kind.assignable = m.setter != nullptr;
    e.declaration = m.declaration;
    out.push_back(e);
  };
  for (const auto& p : c.properties) addProperty(p, false);
  for (const auto& p : c.sharedProperties) addProperty(p, true);
  for (const auto& m : c.methods) addMethod(m, false);
  for (const auto& m : c.sharedMethods) addMethod(m, true);
  for (const auto& ev : c.events) out.push_back(Entry{Kind{"event"}, ev.declaration, {}});
  for (const auto& k : c.constants) out.push_back(Entry{Kind{"constant"}, k, {}});
  return out;
}

using ReferenceTest = PluginTest;

TEST_F(ReferenceTest, EveryRegisteredClassHasOneSectionAndNoOtherIsDocumented) {
  const Reference ref = ReadReference();
  EXPECT_TRUE(ref.errors.empty()) << JoinLines(ref.errors);
  std::set<std::string> registered;
  for (const auto* c : H().Classes()) {
    registered.insert(c->name);
    auto it = ref.classes.find(c->name);
    if (it == ref.classes.end()) {
      ADD_FAILURE() << "class " << c->name << " has no section in the reference";
      continue;
    }
    EXPECT_EQ(it->second.size(), 1u) << "class " << c->name << " is documented more than once";
    for (const auto& section : it->second) {
      EXPECT_EQ(section.superclasses, std::vector<std::string>{c->superName})
          << section.where << ": superclass of " << c->name << " (empty: none)";
    }
  }
  EXPECT_FALSE(registered.empty());
  for (const auto& [name, sections] : ref.classes)
    EXPECT_TRUE(registered.count(name))
        << sections.front().where << ": " << name << " is documented but not registered";
}

TEST_F(ReferenceTest, EveryMemberIsDocumentedAsRegistered) {
  const Reference ref = ReadReference();
  std::vector<std::string> mismatches;
  for (const auto* c : H().Classes()) {
    const std::vector<Entry> registered = RegisteredMembers(*c);
    auto it = ref.classes.find(c->name);
    if (it == ref.classes.end()) continue;  // reported by the test above
    std::map<std::string, Entry> documented;
    for (const auto& section : it->second) {
      for (const auto& e : section.members) {
        if (!documented.emplace(KeyOf(e), e).second)
          mismatches.push_back(e.where + ": " + c->name + " documents twice: " + e.declaration);
      }
    }
    for (const auto& r : registered) {
      auto d = documented.find(KeyOf(r));
      if (d == documented.end()) {
        mismatches.push_back(c->name + ": registered " + r.kind.Text() + " `" + r.declaration +
                             "` is not documented");
        continue;
      }
      if (!(d->second.kind == r.kind))
        mismatches.push_back(d->second.where + ": " + c->name + " `" + r.declaration +
                             "` is documented as " + d->second.kind.Text() + " but registered as " +
                             r.kind.Text());
      documented.erase(d);
    }
    for (const auto& [key, e] : documented)
      mismatches.push_back(e.where + ": " + c->name + " documents " + e.kind.Text() + " `" +
                           e.declaration + "`, which is not registered");
  }
  EXPECT_TRUE(mismatches.empty()) << JoinLines(mismatches);
}

// docs/classes.txt as the demo's reference command printed it: class name lines at the start of
// a line, member lines indented by four, the declaration before any "   flags" that follows.
std::map<std::string, std::multiset<std::string>> ReadClassList(std::vector<std::string>& order) {
  std::map<std::string, std::multiset<std::string>> classes;
  std::ifstream in(std::filesystem::path(MIDIPLUGIN_DOCS_DIR) / "classes.txt");
  std::string current;
  int lineNo = 0;
  for (std::string line; std::getline(in, line);) {
    if (++lineNo <= 3 || line.empty()) continue;  // the plugin, the record version, the count
    if (line[0] != ' ') {
      current = line;
      order.push_back(current);
      classes[current];
    } else if (line.rfind("    ", 0) == 0 && line[4] != ' ' && !current.empty()) {
      std::string decl = line.substr(4);
      const size_t flags = decl.find("   flags");
      if (flags != std::string::npos) decl.resize(flags);
      classes[current].insert(decl);
    }
  }
  return classes;
}

// The class list kept next to the reference is the one the plugin registers now.
TEST_F(ReferenceTest, TheKeptClassListIsTheRegisteredOne) {
  std::vector<std::string> order;
  const auto listed = ReadClassList(order);
  std::vector<std::string> registeredOrder;
  std::vector<std::string> mismatches;
  for (const auto* c : H().Classes()) {
    registeredOrder.push_back(c->name);
    std::multiset<std::string> registered;
    for (const auto& e : RegisteredMembers(*c)) registered.insert(e.declaration);
    auto it = listed.find(c->name);
    if (it == listed.end()) {
      mismatches.push_back("class " + c->name + " is not listed");
      continue;
    }
    for (const auto& d : registered)
      if (!it->second.count(d)) mismatches.push_back(c->name + ": `" + d + "` is not listed");
    for (const auto& d : it->second)
      if (!registered.count(d)) mismatches.push_back(c->name + ": `" + d + "` is not registered");
  }
  EXPECT_EQ(order, registeredOrder) << "classes listed, in order";
  EXPECT_TRUE(mismatches.empty())
      << JoinLines(mismatches)
      << "\nregenerate it: bash scripts/demo.sh reference > docs/classes.txt";
}

// Events come from platform threads in the end; a script author must be told where handlers run.
TEST_F(ReferenceTest, EveryClassWithEventsSaysTheyArriveOnTheMainThread) {
  const Reference ref = ReadReference();
  for (const auto* c : H().Classes()) {
    if (c->events.empty()) continue;
    auto it = ref.classes.find(c->name);
    if (it == ref.classes.end()) continue;  // reported by the section test
    for (const auto& section : it->second) {
      // The prose is joined by spaces, so the words are found across a line break too.
      EXPECT_NE(Lower(section.prose).find("main thread"), std::string::npos)
          << section.where << ": " << c->name
          << " raises events but its section does not say they arrive on the main thread";
    }
  }
}

}  // namespace
