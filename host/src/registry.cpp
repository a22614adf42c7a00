// Reading the plugin's class records by their documented byte offsets, and the declarations in
// them. The plugin's own structs are deliberately not used: a layout mistake there shows here.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "internal.h"

namespace host {

namespace {

// Both scans stop when b meets e, so a string of nothing but spaces gives an empty string. The
// casts to unsigned char matter because std::isspace is undefined for a negative char.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsIdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdent(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Dots are allowed after the first character, so a qualified type name such as "Net.Socket"
// passes. ParseDecl scans a declaration's own name with IsIdent alone, so there a dot ends the
// name.
bool IsIdentifier(const std::string& s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsIdent(c) || c == '.'; });
}

// Strips a leading keyword (case-insensitive) followed by a space.
bool StripWord(std::string& s, const char* word) {
  size_t n = std::strlen(word);
  // The string must be longer than the word, which also makes s[n] readable. "ByRef x As Integer"
  // becomes "x As Integer", while "byrefs As Integer" stays whole because no space follows the
  // word.
  if (s.size() > n && IEquals(s.substr(0, n), word) &&
      std::isspace(static_cast<unsigned char>(s[n]))) {
    s = Trim(s.substr(n));
    return true;
  }
  return false;
}

// "x as T" split at the " as " keyword.
bool SplitAs(const std::string& s, std::string& left, std::string& right) {
  // Lowering changes no lengths, so positions found in l can be used to cut s, and both halves
  // keep their case.
  std::string l = Lower(s);
  for (size_t i = 0; i + 4 <= l.size(); ++i) {
    // Whitespace is required on both sides, so the letters "as" inside a name don't split it. In
    // "x As Integer" the match is at i = 1: left is "x" and right starts at 5, "Integer". The
    // first match wins.
    if (std::isspace(static_cast<unsigned char>(l[i])) && l.compare(i + 1, 2, "as") == 0 &&
        i + 3 < l.size() && std::isspace(static_cast<unsigned char>(l[i + 3]))) {
      left = Trim(s.substr(0, i));
      right = Trim(s.substr(i + 4));
      return true;
    }
  }
  return false;
}

}  // namespace

// Folds case byte by byte. Member names are compared this way, while class names go through Find,
// which matches case exactly.
bool IEquals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string Hex(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// Reports failure through the kind and not by an error: text that is neither a known type nor an
// identifier, the empty string included, comes back as TK::Unknown for the caller to reject. An
// identifier is taken as a class name without checking that the class exists; DeferredErrors does
// that later.
TypeRef ParseType(const std::string& text) {
  TypeRef t;
  std::string s = Trim(text);
  // Stored before the parentheses are cut off, so an array keeps its "()" in text.
  t.text = s;
  bool array = false;
  // The length test keeps a bare "()" from counting as an array of nothing; it ends up as Unknown.
  if (s.size() > 2 && s.compare(s.size() - 2, 2, "()") == 0) {
    array = true;
    s = Trim(s.substr(0, s.size() - 2));
  }
  std::string l = Lower(s);
  TK k;
  std::string name;
  // Width is dropped here: Int8 and Int64 both become TK::Int, and only text still tells them
  // apart.
  if (l == "integer" || l == "int64" || l == "int32" || l == "int16" || l == "int8")
    k = TK::Int;
  else if (l == "uint64" || l == "uint32" || l == "uint16" || l == "uint8" || l == "ptr")
    k = TK::UInt;
  else if (l == "double")
    k = TK::Double;
  else if (l == "boolean")
    k = TK::Bool;
  else if (l == "string")
    k = TK::Str;
  else if (l == "memoryblock")
    k = TK::Obj, name = "MemoryBlock";
  else if (l == "object")
    k = TK::Obj;
  else if (IsIdentifier(s))
    k = TK::Obj, name = s;
  else
    k = TK::Unknown;
  // "Int32()" gives kind Array, elem Int and an empty name; "Socket()" gives kind Array, elem Obj
  // and name "Socket". An array of a bad element type still has kind Array, so the element has to
  // be tested through elem.
  if (array) {
    t.kind = TK::Array;
    t.elem = k;
    t.name = name;
  } else {
    t.kind = k;
    t.name = name;
  }
  return t;
}

// Accepts a name, then an optional parameter list, then an optional "as T". On failure ok stays
// false, error says why, and whatever was parsed before that point remains in the result, so
// RegisterClass can still use the name.
Decl ParseDecl(const std::string& text) {
  Decl d;
  std::string s = Trim(text);
  size_t i = 0;
  if (s.empty() || !IsIdentStart(s[0])) {
    d.error = "no name";
    return d;
  }
  while (i < s.size() && IsIdent(s[i])) ++i;
  d.name = s.substr(0, i);
  std::string rest = Trim(s.substr(i));
  if (!rest.empty() && rest[0] == '(') {
    d.hasParens = true;
    // An array parameter "p()" has its own pair of parentheses.
    size_t depth = 0;
    // For "Foo(a() as Integer)" the depth runs 1, 2, 1, 0, and the last step marks the real end of
    // the list. rest starts with '(' and the loop leaves at 0, so the unsigned depth can't wrap
    // below zero.
    size_t close = std::string::npos;
    for (size_t j = 0; j < rest.size(); ++j) {
      if (rest[j] == '(') ++depth;
      if (rest[j] == ')' && --depth == 0) {
        close = j;
        break;
      }
    }
    if (close == std::string::npos) {
      d.error = "unbalanced parentheses";
      return d;
    }
    // close is an index into rest, so inner has to be cut out before rest is replaced by what
    // follows the list.
    std::string inner = Trim(rest.substr(1, close - 1));
    rest = Trim(rest.substr(close + 1));
    if (!inner.empty()) {
      std::stringstream ss(inner);
      std::string part;
      while (std::getline(ss, part, ',')) {
        std::string p = Trim(part);
        // The modifiers are dropped without being recorded, and in this order only: "Optional
        // ByRef x" is reduced to "x", but "ByRef Optional x" leaves "Optional x", which fails the
        // name test below.
        StripWord(p, "optional");
        StripWord(p, "byref");
        StripWord(p, "byval");
        // A default value is cut off before the split, or "x As Integer = 5" would yield the type
        // "Integer = 5", which ParseType can't recognise.
        size_t eq = p.find('=');
        if (eq != std::string::npos) p = Trim(p.substr(0, eq));
        std::string pname, ptype;
        if (!SplitAs(p, pname, ptype)) {
          d.error = "parameter without type: '" + Trim(part) + "'";
          return d;
        }
        // The array mark may sit on the name or on the type: "p() as Integer" and "p as Integer()"
        // both give an array of Int. Marking both builds "Integer()()", whose element type is
        // unknown, so the declaration is refused.
        bool array = false;
        if (pname.size() > 2 && pname.compare(pname.size() - 2, 2, "()") == 0) {
          array = true;
          pname = Trim(pname.substr(0, pname.size() - 2));
        }
        if (!IsIdentifier(pname)) {
          d.error = "bad parameter name '" + pname + "'";
          return d;
        }
        Param prm;
        prm.name = pname;
        prm.type = ParseType(array ? ptype + "()" : ptype);
        if (prm.type.kind == TK::Unknown || (array && prm.type.elem == TK::Unknown)) {
          d.error = "unknown parameter type '" + ptype + "'";
          return d;
        }
        d.params.push_back(prm);
      }
    }
  }
  // A declaration with nothing after its name or list returns no value.
  if (rest.empty()) {
    d.result.kind = TK::Void;
  } else {
    std::string l = Lower(rest);
    // The space after "as" is part of the test, so text such as "assets" is reported as unexpected
    // and not read as a type. For "As String" the type starts at index 3.
    if (l.size() > 3 && l.compare(0, 2, "as") == 0 &&
        std::isspace(static_cast<unsigned char>(l[2]))) {
      d.result = ParseType(rest.substr(3));
      if (d.result.kind == TK::Unknown) {
        d.error = "unknown result type '" + Trim(rest.substr(3)) + "'";
        return d;
      }
    } else {
      d.error = "unexpected text '" + rest + "'";
      return d;
    }
  }
  // Set only here, so each early return above leaves the declaration marked as failed.
  d.ok = true;
  return d;
}

// Brings declarations that differ only in case and spacing to one form: "Foo( a As  Integer , b As
// String ) As Boolean" becomes "foo(a as integer,b as string)as boolean". The original case is
// lost.
std::string NormalizeDecl(const std::string& text) {
  std::string out;
  std::string s = Lower(Trim(text));
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    if (c == '(' || c == ')' || c == ',') {
      // A space already written before the punctuation is taken back, and the loop below skips the
      // spaces after it.
      if (!out.empty() && out.back() == ' ') out.pop_back();
      out += c;
      while (i + 1 < s.size() && std::isspace(static_cast<unsigned char>(s[i + 1]))) ++i;
      continue;
    }
    out += c;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace {

// The range is half open: from 104 to 144 tests bytes 104..143.
bool AllZero(const uint8_t* p, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Null reads as an empty string, which for the superclass field means that the class has none.
std::string Text(const uint8_t* rec, size_t off) {
  const char* s = Rd<const char*>(rec, off);
  return s ? std::string(s) : std::string();
}

// A Boolean field takes one byte of the instance data; other kinds take a full eight-byte word.
size_t FieldSize(const TypeRef& t) {
  return t.kind == TK::Bool ? 1 : 8;
}

}  // namespace

// Gathers every problem it finds instead of stopping at the first, and adds the class only when
// there are none. The plugin's record is written to only after that decision, so a rejected record
// is left as it came. For an accepted class the pointer is kept and SettleOffsets may write
// through it again later, so the record must stay valid and writable.
void Host::Impl::RegisterClass(uint8_t* rec) {
  std::vector<std::string> errs;
  if (!rec) {
    regErrors.push_back("PluginRegisterClass: null class record");
    return;
  }
  const char* namePtr = Rd<const char*>(rec, 8);
  // The placeholder gives the messages of a nameless record a prefix; the null name is itself an
  // error, so it is never registered under it.
  std::string name = namePtr ? namePtr : std::string("<unnamed>");
  auto err = [&](const std::string& e) { errs.push_back(name + ": " + e); };

  uint32_t version = Rd<uint32_t>(rec, 0);
  if (!namePtr) err("null class name");
  if (version < 9 || version > 13)
    err("record version " + std::to_string(version) + " outside 9..13");
  if (Rd<uint32_t>(rec, 4) != 0) err("non-zero word at 4");
  uint64_t dataSize = Rd<uint64_t>(rec, 24);
  // The header is 48 bytes, so with data sizes in multiples of 16 each class's data offset is a
  // multiple of 16 as well.
  if (dataSize % 16 != 0) err("data size " + std::to_string(dataSize) + " not a multiple of 16");
  if (dataSize > (1u << 24)) err("data size " + std::to_string(dataSize) + " absurd");
  if (!AllZero(rec, 104, 144)) err("non-zero reserved words at 104..143");
  if (!AllZero(rec, 164, 168)) err("non-zero word at 164");
  if (!AllZero(rec, 200, 232)) err("non-zero reserved words at 200..231");
  if (namePtr && byName.count(name)) err("class registered twice");
  // Applies only if a plugin version has been recorded by now; without one, just the 9..13 range
  // is enforced.
  if (pluginVersion && *pluginVersion != version)
    err("record version " + std::to_string(version) + " differs from the version " +
        std::to_string(*pluginVersion) + " given to RegisterPluginVersion");

  // Gives back a count of zero for a table it rejects, so the loops that use it simply don't run.
  // A null table with count 0 is valid. The upper limit stops a garbage count from driving reads
  // far past the table.
  auto table = [&](size_t ptrOff, size_t countOff,
                   const char* what) -> std::pair<uint8_t*, uint64_t> {
    uint8_t* t = Rd<uint8_t*>(rec, ptrOff);
    uint64_t n = Rd<uint64_t>(rec, countOff);
    if (!t && n != 0) {
      err(std::string(what) + " table null with count " + std::to_string(n));
      return {nullptr, 0};
    }
    if (n > 100000) {
      err(std::string(what) + " count " + std::to_string(n) + " absurd");
      return {nullptr, 0};
    }
    return {t, n};
  };

  // Built apart from the registry, so the early return on errors just frees it.
  auto c = std::make_unique<ClassRec>();
  c->plugin = true;
  c->record = rec;
  Host::ClassInfo& ci = c->info;
  ci.name = name;
  ci.superName = Text(rec, 16);
  ci.version = version;
  ci.flags = Rd<uint32_t>(rec, 160);
  ci.dataSize = dataSize;
  ci.constructor = Rd<void*>(rec, 40);
  ci.destructor = Rd<void*>(rec, 48);
  ci.record = rec;

  // Method entries are 48 bytes apart. out and decls grow together, so one index serves both
  // lists.
  auto readMethods = [&](size_t ptrOff, size_t countOff, const char* what,
                         std::vector<Host::MethodInfo>& out, std::vector<Decl>& decls) {
    auto [t, n] = table(ptrOff, countOff, what);
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* m = t + 48 * i;
      std::string where = std::string(what) + " " + std::to_string(i);
      Host::MethodInfo mi;
      mi.function = Rd<void*>(m, 0);
      mi.setter = Rd<void*>(m, 8);
      const char* decl = Rd<const char*>(m, 16);
      mi.flags = Rd<uint32_t>(m, 24);
      if (!decl) {
        // Skipping makes later list positions differ from table positions, but it also records an
        // error, so no such class is registered.
        err(where + ": null declaration");
        continue;
      }
      mi.declaration = decl;
      where += " \"" + mi.declaration + "\"";
      if (!mi.function) err(where + ": null function");
      if (!AllZero(m, 28, 48)) err(where + ": non-zero reserved words");
      Decl d = ParseDecl(mi.declaration);
      if (!d.ok) err(where + ": unparsable declaration (" + d.error + ")");
      mi.name = d.name;
      for (const Param& prm : d.params) mi.params.emplace_back(prm.name, prm.type.text);
      mi.resultType = d.result.text;
      out.push_back(mi);
      decls.push_back(d);
    }
  };
  // Property entries are 96 bytes apart. The info and the parsed type are pushed together, so
  // types[i] describes out[i].
  auto readProps = [&](size_t ptrOff, size_t countOff, const char* what, bool shared,
                       std::vector<Host::PropertyInfo>& out, std::vector<TypeRef>& types) {
    auto [t, n] = table(ptrOff, countOff, what);
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* p = t + 96 * i;
      std::string where = std::string(what) + " " + std::to_string(i);
      Host::PropertyInfo pi;
      const char* pname = Rd<const char*>(p, 8);
      const char* ptype = Rd<const char*>(p, 16);
      if (!pname || !ptype) {
        err(where + (pname ? "" : ": null name") + (ptype ? "" : ": null type"));
        continue;
      }
      pi.name = pname;
      pi.type = ptype;
      where += " " + pi.name;
      pi.flags = Rd<uint32_t>(p, 24);
      pi.getter = Rd<void*>(p, 32);
      pi.setter = Rd<void*>(p, 40);
      pi.param = Rd<uint64_t>(p, 48);
      W g = reinterpret_cast<W>(pi.getter), s = reinterpret_cast<W>(pi.setter);
      // All bits set in place of a getter means there is no function and param is a byte offset
      // into the class's instance data. The setter must carry the same mark or neither may.
      pi.fieldBacked = g == kAllOnes;
      if (pi.fieldBacked != (s == kAllOnes))
        err(where + ": getter and setter disagree about being field-backed");
      // Only the getter is required; a null setter passes.
      if (!pi.getter) err(where + ": null getter");
      if (!AllZero(p, 28, 32)) err(where + ": non-zero word at 28");
      if (!AllZero(p, 56, 80)) err(where + ": non-zero reserved words at 56..79");
      TypeRef tr = ParseType(pi.type);
      if (tr.kind == TK::Unknown || tr.kind == TK::Array || tr.kind == TK::Void)
        err(where + ": unknown property type '" + pi.type + "'");
      if (pi.fieldBacked) {
        // The whole field must fit, not just its start. With 16 bytes of data an Integer at 8
        // passes (8 + 8 = 16), one at 12 fails (20), and a Boolean at 15 still fits. Shared
        // properties have no instance to hold a field.
        if (shared)
          err(where + ": a shared property cannot be field-backed");
        else if (pi.param + FieldSize(tr) > dataSize)
          err(where + ": field at " + std::to_string(pi.param) + " outside the instance data (" +
              std::to_string(dataSize) + " bytes)");
      }
      uint64_t na = Rd<uint64_t>(p, 80);
      const uint8_t* at = Rd<const uint8_t*>(p, 88);
      if (na && !at)
        err(where + ": attribute table null with count " + std::to_string(na));
      else if (na > 1000)
        err(where + ": attribute count absurd");
      else
        for (uint64_t k = 0; k < na; ++k) {
          // Each attribute is a pair of text pointers, 16 bytes in all: name, then value.
          const char* an = Rd<const char*>(at + 16 * k, 0);
          const char* av = Rd<const char*>(at + 16 * k, 8);
          if (!an || !av) {
            err(where + ": attribute " + std::to_string(k) + " with null text");
            continue;
          }
          pi.attributes.emplace_back(an, av);
        }
      out.push_back(pi);
      types.push_back(tr);
    }
  };

  readProps(56, 64, "property", false, ci.properties, c->propTypes);
  readMethods(72, 80, "method", ci.methods, c->methodDecls);
  {
    auto [t, n] = table(88, 96, "event");
    for (uint64_t i = 0; i < n; ++i) {
      // Event entries are 32 bytes apart. The word at 8 isn't checked for zero like the reserved
      // ones, because the host fills it in further down.
      const uint8_t* e = t + 32 * i;
      std::string where = "event " + std::to_string(i);
      const char* decl = Rd<const char*>(e, 0);
      if (!decl) {
        err(where + ": null declaration");
        continue;
      }
      if (!AllZero(e, 16, 32)) err(where + ": non-zero reserved words");
      Decl d = ParseDecl(decl);
      if (!d.ok) err(where + " \"" + decl + "\": unparsable declaration (" + d.error + ")");
      if (d.params.size() > 5) err(where + ": more than five parameters");
      Host::EventInfo ei;
      ei.declaration = decl;
      ei.name = d.name;
      ci.events.push_back(ei);
      c->eventDecls.push_back(d);
    }
  }
  {
    auto [t, n] = table(144, 152, "constant");
    for (uint64_t i = 0; i < n; ++i) {
      const uint8_t* k = t + 40 * i;
      const char* decl = Rd<const char*>(k, 0);
      std::string where = "constant " + std::to_string(i);
      if (!decl) {
        err(where + ": null declaration");
        continue;
      }
      if (!AllZero(k, 8, 40)) err(where + ": non-zero reserved words");
      std::string s = decl;
      // Only the first '=' separates, so a value may contain more of them. Both sides must hold
      // something besides spaces.
      size_t eq = s.find('=');
      if (eq == std::string::npos || Trim(s.substr(0, eq)).empty() ||
          Trim(s.substr(eq + 1)).empty())
        err(where + " \"" + s + "\": not of the form name = value");
      ci.constants.push_back(s);
    }
  }
  readProps(168, 176, "shared property", true, ci.sharedProperties, c->sharedPropTypes);
  readMethods(184, 192, "shared method", ci.sharedMethods, c->sharedMethodDecls);

  // From here on the class is accepted or refused as a whole.
  if (!errs.empty()) {
    regErrors.insert(regErrors.end(), errs.begin(), errs.end());
    return;
  }

  // Event values: version 9 reaches the value through a record of the host's own.
  {
    // Position i in ci.events matches entry i of the table here, because a skipped event would
    // have recorded an error and ended the call above.
    uint8_t* t = Rd<uint8_t*>(rec, 88);
    for (size_t i = 0; i < ci.events.size(); ++i) {
      uint8_t* e = t + 32 * i;
      // The counter belongs to the host and not to the class, so values differ between classes
      // too: the first event gets 0x4500, the next 0x4510.
      W value = nextEventValue;
      nextEventValue += 0x10;
      ci.events[i].value = value;
      if (version == 9) {
        // The entry's word at 8 then points to this record, and the value sits at 8 inside it, one
        // step further away than in later versions. extraRecords keeps hold of the allocation.
        void* extra = std::calloc(1, 32);
        Wr<W>(extra, 8, value);
        extraRecords.push_back(extra);
        Wr<void*>(e, 8, extra);
      } else {
        Wr<W>(e, 8, value);
      }
      // The raw pointer stays good after the move below, since moving a unique_ptr doesn't move
      // the ClassRec it owns.
      eventsByValue[value] = {c.get(), i};
    }
  }

  ClassRec* raw = c.get();
  classes.push_back(std::move(c));
  pluginOrder.push_back(raw);
  byName[name] = raw;
  // Runs over all classes and not just this one, because the new class may be the ancestor that
  // earlier ones were waiting for.
  SettleOffsets();
}

ClassRec* Host::Impl::Find(const std::string& name) const {
  auto it = byName.find(name);
  return it == byName.end() ? nullptr : it->second;
}

// Climbs from c to its root and then reverses. The result is empty for a null c, an unregistered
// ancestor, a loop or a chain of more than 65 classes, so callers must read empty as "not known"
// and not as "no ancestors".
std::vector<ClassRec*> Host::Impl::Chain(ClassRec* c) const {
  std::vector<ClassRec*> chain;
  for (ClassRec* k = c; k;) {
    if (chain.size() > 64 || std::find(chain.begin(), chain.end(), k) != chain.end()) return {};
    chain.push_back(k);
    if (k->info.superName.empty()) break;
    ClassRec* s = Find(k->info.superName);
    if (!s) return {};
    k = s;
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// Compares records by address, and a class counts as being its own kind. The step limit ends the
// walk when superclasses form a loop; an unregistered ancestor ends it with false.
bool Host::Impl::IsA(const ClassRec* c, const ClassRec* base) const {
  for (size_t guard = 0; c && guard < 64; ++guard) {
    if (c == base) return true;
    if (c->info.superName.empty()) return false;
    c = Find(c->info.superName);
  }
  return false;
}

// Offsets are settled once a class's chain is known, and rewritten when a superclass registered
// later changes them; until then a class gets the offset its known part of the chain gives.
void Host::Impl::SettleOffsets() {
  for (auto& up : classes) {
    ClassRec* c = up.get();
    std::vector<ClassRec*> chain = Chain(c);
    uint64_t offset = kHeaderSize;
    if (chain.empty()) {
      c->chainComplete = false;
      // Provisional: the known ancestors only.
      std::vector<ClassRec*> known;
      // Collects c first and its ancestors after it, stopping at a missing class or at a repeat.
      for (ClassRec* k = c; k && known.size() < 64;) {
        known.push_back(k);
        k = k->info.superName.empty() ? nullptr : Find(k->info.superName);
        if (k && std::find(known.begin(), known.end(), k) != known.end()) break;
      }
      // Starts at 1 because known[0] is c itself, whose own data comes after the offset.
      for (size_t i = 1; i < known.size(); ++i) offset += known[i]->info.dataSize;
    } else {
      c->chainComplete = true;
      // Here c is last, so the sum leaves out the final entry. With a root of 16 bytes and a
      // middle class of 32, the middle class starts at 48 + 16 = 64 and a class below it at 48 +
      // 16 + 32 = 96.
      for (size_t i = 0; i + 1 < chain.size(); ++i) offset += chain[i]->info.dataSize;
    }
    c->info.dataOffset = offset;
    // Classes with no plugin record keep the offset in info alone. The record is written only when
    // its value differs.
    if (c->record && Rd<uint64_t>(c->record, 32) != offset) Wr<uint64_t>(c->record, 32, offset);
  }
}

// Holds the checks that depend on other classes. A class may name one that is registered after it,
// so these results mean something only once registration is finished.
std::vector<std::string> Host::Impl::DeferredErrors() const {
  std::vector<std::string> out;
  auto checkType = [&](const ClassRec* c, const TypeRef& t, const std::string& where) {
    // An array is judged by its element. An empty name stands for any object and so has nothing to
    // look up; a Void result passes because it isn't an object.
    bool obj = t.kind == TK::Obj || (t.kind == TK::Array && t.elem == TK::Obj);
    if (obj && !t.name.empty() && !Find(t.name))
      out.push_back(c->info.name + ": " + where + ": unknown class '" + t.name + "'");
  };
  for (const ClassRec* c : pluginOrder) {
    if (!c->info.superName.empty() && !Find(c->info.superName))
      out.push_back(c->info.name + ": superclass " + c->info.superName + " is not registered");
    else if (!c->chainComplete)
      out.push_back(c->info.name + ": class chain is circular");
    for (size_t i = 0; i < c->propTypes.size(); ++i)
      checkType(c, c->propTypes[i], "property " + c->info.properties[i].name);
    for (size_t i = 0; i < c->sharedPropTypes.size(); ++i)
      checkType(c, c->sharedPropTypes[i], "shared property " + c->info.sharedProperties[i].name);
    auto decls = [&](const std::vector<Decl>& ds, const char* what) {
      for (const Decl& d : ds) {
        for (const Param& p : d.params)
          checkType(c, p.type, std::string(what) + " " + d.name + " parameter " + p.name);
        checkType(c, d.result, std::string(what) + " " + d.name + " result");
      }
    };
    decls(c->methodDecls, "method");
    decls(c->sharedMethodDecls, "shared method");
    decls(c->eventDecls, "event");
  }
  return out;
}

// The nearest class wins, so a property declared again in a subclass hides the inherited one. The
// index counts within the owner's own list, shared or instance as asked, and is meaningless
// without that owner.
std::optional<Host::Impl::MemberRef> Host::Impl::FindProperty(ClassRec* c, const std::string& name,
                                                              bool shared) const {
  for (size_t guard = 0; c && guard < 64; ++guard) {
    const auto& props = shared ? c->info.sharedProperties : c->info.properties;
    for (size_t i = 0; i < props.size(); ++i)
      if (IEquals(props[i].name, name)) return MemberRef{c, i};
    c = c->info.superName.empty() ? nullptr : Find(c->info.superName);
  }
  return std::nullopt;
}

// Unlike the property lookup it doesn't stop at a match: overloads in one class and same-named
// methods further up are all returned, nearest class first and in declared order within a class.
// Choosing among them is left to the caller.
std::vector<Host::Impl::MemberRef> Host::Impl::FindMethods(ClassRec* c, const std::string& name,
                                                           bool shared) const {
  std::vector<MemberRef> out;
  for (size_t guard = 0; c && guard < 64; ++guard) {
    const auto& ms = shared ? c->info.sharedMethods : c->info.methods;
    for (size_t i = 0; i < ms.size(); ++i)
      if (IEquals(ms[i].name, name)) out.push_back(MemberRef{c, i});
    c = c->info.superName.empty() ? nullptr : Find(c->info.superName);
  }
  return out;
}

// The owner and index have the same meaning as the pair stored in eventsByValue, so they lead to
// the event's value through the owner's info.events. As in the other lookups, the step limit keeps
// a circular chain from looping forever.
std::optional<Host::Impl::MemberRef> Host::Impl::FindEvent(ClassRec* c,
                                                           const std::string& name) const {
  for (size_t guard = 0; c && guard < 64; ++guard) {
    for (size_t i = 0; i < c->info.events.size(); ++i)
      if (IEquals(c->info.events[i].name, name)) return MemberRef{c, i};
    c = c->info.superName.empty() ? nullptr : Find(c->info.superName);
  }
  return std::nullopt;
}

}  // namespace host
