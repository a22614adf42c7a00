// Calling the plugin's members as a script would, and the event handler trampolines.
#include <stdexcept>
#include <utility>

#include "internal.h"
#include "pf/control.h"

namespace host {

// On x86-64 every declared type here travels in an integer register, so one generic signature
// per argument count reaches every member function.
W CallWords(void* fn, const std::vector<W>& a) {
  using F0 = W (*)();
  using F1 = W (*)(W);
  using F2 = W (*)(W, W);
  using F3 = W (*)(W, W, W);
  using F4 = W (*)(W, W, W, W);
  using F5 = W (*)(W, W, W, W, W);
  using F6 = W (*)(W, W, W, W, W, W);
  using F7 = W (*)(W, W, W, W, W, W, W);
  using F8 = W (*)(W, W, W, W, W, W, W, W);
  using F9 = W (*)(W, W, W, W, W, W, W, W, W);
  using F10 = W (*)(W, W, W, W, W, W, W, W, W, W);
  // The count includes the object word, so a method called through Host::Call can declare at most
  // nine parameters, and one called through Host::Assign at most eight, since the assigned value
  // takes a word too.
  switch (a.size()) {
    case 0:
      return reinterpret_cast<F0>(fn)();
    case 1:
      return reinterpret_cast<F1>(fn)(a[0]);
    case 2:
      return reinterpret_cast<F2>(fn)(a[0], a[1]);
    case 3:
      return reinterpret_cast<F3>(fn)(a[0], a[1], a[2]);
    case 4:
      return reinterpret_cast<F4>(fn)(a[0], a[1], a[2], a[3]);
    case 5:
      return reinterpret_cast<F5>(fn)(a[0], a[1], a[2], a[3], a[4]);
    case 6:
      return reinterpret_cast<F6>(fn)(a[0], a[1], a[2], a[3], a[4], a[5]);
    case 7:
      return reinterpret_cast<F7>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    case 8:
      return reinterpret_cast<F8>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
    case 9:
      return reinterpret_cast<F9>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
    case 10:
      return reinterpret_cast<F10>(fn)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    // Failing here is better than dropping words: the callee would read garbage for its last
    // parameters.
    default:
      throw std::logic_error("too many arguments for a member call");
  }
}

W CallMixed(void* fn, const std::vector<W>& a, const std::vector<bool>& isDouble,
            bool doubleResult) {
  // Integer and floating-point parameters take their own registers in order, so one signature
  // of six words and eight doubles reaches every such member; what the callee does not declare
  // it never reads.
  W w[6] = {};
  // Both arrays start zeroed because all fourteen slots are passed on each call, filled or not.
  double d[8] = {};
  // The two counters advance separately, as the registers do: for (object, Double, Integer) the
  // object lands in w[0], the Double in d[0] and the Integer in w[1].
  size_t nw = 0, nd = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (i < isDouble.size() && isDouble[i]) {
      if (nd == 8) throw std::logic_error("too many Double arguments for a member call");
      // The word holds the bits of a double, so they are copied; a cast would convert the
      // integer's numeric value instead.
      std::memcpy(&d[nd++], &a[i], sizeof(double));
    } else {
      // A seventh integer word would travel on the stack, which this fixed signature does not
      // model, so the limit is lower here than in CallWords.
      if (nw == 6) throw std::logic_error("too many arguments for a member call with a Double");
      w[nw++] = a[i];
    }
  }
  // A double comes back in a floating-point register and a word in an integer one, so the call
  // must go through a pointer type with the right result.
  if (doubleResult) {
    using FD = double (*)(W, W, W, W, W, W, double, double, double, double, double, double, double,
                          double);
    const double r = reinterpret_cast<FD>(fn)(w[0], w[1], w[2], w[3], w[4], w[5], d[0], d[1], d[2],
                                              d[3], d[4], d[5], d[6], d[7]);
    // The result goes back as raw bits, so callers handle one word type whatever was declared;
    // ResultValue turns the bits into a double again.
    W bits;
    std::memcpy(&bits, &r, sizeof bits);
    return bits;
  }
  using FW =
      W (*)(W, W, W, W, W, W, double, double, double, double, double, double, double, double);
  return reinterpret_cast<FW>(fn)(w[0], w[1], w[2], w[3], w[4], w[5], d[0], d[1], d[2], d[3], d[4],
                                  d[5], d[6], d[7]);
}

namespace {

// A member function called with words of these declared types (nullptr: a plain word such as
// the object or an accessor's parameter), returning the declared result.
W Invoke(void* fn, const std::vector<W>& words, const std::vector<const TypeRef*>& types,
         const TypeRef& result) {
  // A Double result alone already needs CallMixed, even with no Double parameter, because
  // CallWords would read the integer result register.
  bool any = result.kind == TK::Double;
  std::vector<bool> isDouble(words.size(), false);
  // types may be shorter than words: Get passes an empty list for the object and the accessor's
  // parameter, and words without a type count as plain integers.
  for (size_t i = 0; i < words.size() && i < types.size(); ++i)
    if (types[i] && types[i]->kind == TK::Double) isDouble[i] = any = true;
  // Without a Double the call keeps CallWords' limit of ten words; CallMixed allows only six
  // integer words.
  if (!any) return CallWords(fn, words);
  return CallMixed(fn, words, isDouble, result.kind == TK::Double);
}

// Stands in as the result type of setters, whose returned word is dropped.
const TypeRef kPlainWord{};

// The parameter types of a call: the object first when there is one, then the declared ones.
std::vector<const TypeRef*> ParamTypes(const Decl& d, bool withSelf) {
  std::vector<const TypeRef*> out;
  // The empty entry keeps types[i] in step with words[i], as the caller puts the object in front
  // of the argument words.
  if (withSelf) out.push_back(nullptr);
  // The pointers lead into d, so the declaration must outlive the returned vector.
  for (const Param& p : d.params) out.push_back(&p.type);
  return out;
}

// Copies the bits without converting: 1.0 becomes 0x3FF0000000000000, which CallMixed later copies
// back into a double.
W DoubleBits(double v) {
  W w;
  std::memcpy(&w, &v, sizeof w);
  return w;
}

// Gives the name that ArgWord puts in its error text. The switch has no default, so a compiler can
// warn when a new kind is not handled.
const char* KindName(Value::Kind k) {
  switch (k) {
    case Value::Kind::Void:
      return "void";
    case Value::Kind::Nil:
      return "nil";
    case Value::Kind::Integer:
      return "Integer";
    case Value::Kind::UInt64:
      return "UInt64";
    case Value::Kind::Double:
      return "Double";
    case Value::Kind::Boolean:
      return "Boolean";
    case Value::Kind::String:
      return "String";
    case Value::Kind::Object:
      return "object";
  }
  return "?";
}

// Each function of the script-like API calls this first, so a call from the wrong thread throws
// before it touches any host state.
void RequireMain(const char* what) {
  if (!pf::IsMainThread()) throw std::logic_error(std::string(what) + " used off the main thread");
}

// A script value as the word the declared type travels in (borrowed: no reference taken).
W ArgWord(Host::Impl& im, const Value& v, const TypeRef& t, const std::string& where) {
  // A case that finds no fitting kind breaks out to the throw at the end. Pick relies on that
  // exception to move on to the next overload.
  switch (t.kind) {
    case TK::Int:
    case TK::UInt:
      // Signed and unsigned values fit either declared type and are not range-checked: Integer -1
      // given to an unsigned parameter arrives with all bits set.
      if (v.kind == Value::Kind::Integer) return static_cast<W>(v.i);
      if (v.kind == Value::Kind::UInt64) return v.u;
      break;
    case TK::Double:
      // A script's integer converts to a Double parameter.
      if (v.kind == Value::Kind::Double) return DoubleBits(v.d);
      if (v.kind == Value::Kind::Integer) return DoubleBits(static_cast<double>(v.i));
      break;
    case TK::Bool:
      if (v.kind == Value::Kind::Boolean) return v.b ? 1 : 0;
      break;
    case TK::Str:
      // Nil is a valid string argument and travels as a null word.
      if (v.kind == Value::Kind::Nil) return 0;
      if (v.kind == Value::Kind::String) {
        // The handle is looked up in the host's table of strings, so one that is no longer there
        // is refused before the plugin sees it.
        if (!im.strings.count(v.s.get()))
          throw std::logic_error(where + ": a dead string as argument");
        return reinterpret_cast<W>(v.s.get());
      }
      break;
    case TK::Obj:
    case TK::Array: {
      // Nil passes for any declared class or array type; the type checks below apply to real
      // objects only.
      if (v.kind == Value::Kind::Nil) return 0;
      if (v.kind != Value::Kind::Object) break;
      ObjRec* r = im.LiveObj(v.o.get());
      if (!r) throw std::logic_error(where + ": a dead object as argument");
      if (t.kind == TK::Array) {
        if (!r->array)
          throw std::logic_error(where + ": a " + r->cls->info.name + " where the array " + t.text +
                                 " is declared");
        // An array of objects must carry type code 4; for any other declared element type the code
        // must be 11.
        int32_t want = t.elem == TK::Obj ? 4 : 11;
        if (r->array->type != want)
          throw std::logic_error(where + ": an array of the wrong element type for " + t.text);
      } else if (!t.name.empty()) {
        // A subclass of the declared class fits too. A declared class the host cannot find accepts
        // no object, while an object type without a class name skips this check and accepts any
        // live object.
        ClassRec* want = im.Find(t.name);
        if (!want || !im.IsA(r->cls, want))
          throw std::logic_error(where + ": a " + r->cls->info.name + " where " + t.text +
                                 " is declared");
      }
      // The word is only borrowed: the args vector of the calling API function holds the reference
      // until the plugin's member has returned.
      return reinterpret_cast<W>(v.o.get());
    }
    default:
      break;
  }
  throw std::logic_error(where + ": a " + KindName(v.kind) + " value where " + t.text +
                         " is declared");
}

// A word the plugin returned, as a value; objects and strings carry a counted reference.
Value ResultValue(Host::Impl& im, W w, const TypeRef& t, const std::string& where) {
  // This takes over the reference the plugin returned, so it must run exactly once for each
  // returned word.
  switch (t.kind) {
    case TK::Void:
      return Value();
    case TK::Int:
      return Value(static_cast<long long>(static_cast<int64_t>(w)));
    case TK::UInt:
      return Value::U64(w);
    case TK::Double: {
      double v;
      std::memcpy(&v, &w, sizeof v);
      return Value(v);
    }
    case TK::Bool:
      // Only the low byte of a returned Boolean is defined; the rest of the register may hold
      // leftovers, so 0xAB00 counts as false.
      return Value((w & 0xFF) != 0);
    case TK::Str: {
      void* s = reinterpret_cast<void*>(w);
      if (!s) return Value(nullptr);
      if (!im.CheckStr(s, where.c_str())) return Value(nullptr);
      // Adopt takes the plugin's reference over without locking again; Retain would add a
      // reference that nobody releases.
      return Value(Str::Adopt(s));
    }
    case TK::Obj:
    case TK::Array: {
      void* o = reinterpret_cast<void*>(w);
      if (!o) return Value(nullptr);
      // The liveness check comes first because CheckDeclared looks at the object's class. A handle
      // that fails it becomes nil and is never adopted.
      if (!im.CheckObj(o, where.c_str())) return Value(nullptr);
      im.CheckDeclared(o, t, where + " result");
      return Value(Obj::Adopt(o));
    }
    default:
      return Value();
  }
}

// Most derived first; among those with the right number of parameters, the first the
// arguments fit.
std::pair<Host::Impl::MemberRef, std::vector<W>> Pick(Host::Impl& im, ClassRec* c,
                                                      const std::string& name,
                                                      const std::vector<Value>& args, bool shared,
                                                      bool assignable, const std::string& where) {
  // Returns the chosen member with its argument words but without the object word, which Call and
  // Assign insert in front afterwards.
  auto cands = im.FindMethods(c, name, shared);
  if (cands.empty())
    throw std::logic_error(where + ": no " + (shared ? "shared method " : "method ") + name +
                           " in " + c->info.name);
  std::string lastError;
  for (const auto& m : cands) {
    const Decl& d = (shared ? m.owner->sharedMethodDecls : m.owner->methodDecls)[m.index];
    const auto& info = (shared ? m.owner->info.sharedMethods : m.owner->info.methods)[m.index];
    // Candidates with another parameter count are passed over without setting lastError, as are
    // those without a setter when the call is an assignment.
    if (d.params.size() != args.size() || (assignable && !info.setter)) continue;
    try {
      std::vector<W> words;
      for (size_t i = 0; i < args.size(); ++i)
        words.push_back(
            ArgWord(im, args[i], d.params[i].type, where + " parameter " + d.params[i].name));
      // The first fit wins, so with overloads taking an Integer and a Double, an Integer argument
      // goes to whichever is listed first.
      return {m, words};
    } catch (const std::logic_error& e) {
      // A type mismatch is not final yet; the text is kept in case no later overload fits.
      lastError = e.what();
    }
  }
  // A stored text means that at least one overload had the right parameter count, so its mismatch
  // says more than the general message below. With several such overloads, the last one tried is
  // reported.
  if (!lastError.empty()) throw std::logic_error(lastError);
  throw std::logic_error(where + ": no " + (assignable ? "assignable " : "") + "overload of " +
                         name + " with " + std::to_string(args.size()) + " parameters");
}

// The plugin gets a bare function pointer with no room for context, so each slot has its own
// instantiation and K tells Dispatch which slot was meant.
template <size_t K>
W Trampoline(W a0, W a1, W a2, W a3, W a4, W a5) {
  // All six integer registers are taken whatever the event declares. Words past the declared
  // parameters are garbage, and Dispatch reads only as many as the declaration names.
  const W words[6] = {a0, a1, a2, a3, a4, a5};
  Host::Impl* im = CurrentImpl();
  return im ? im->Dispatch(K, words) : 0;
}

template <size_t... K>
std::array<void*, sizeof...(K)> MakeTable(std::index_sequence<K...>) {
  return {{reinterpret_cast<void*>(&Trampoline<K>)...}};
}

}  // namespace

// Entry k leads to slots[k], so the table's order must match the slot numbers.
const std::array<void*, kTrampolines> kTrampolineTable =
    MakeTable(std::make_index_sequence<kTrampolines>());

// Runs beneath the plugin's own code, so misuse is recorded as a violation and 0 returned; an
// exception would unwind through the plugin's frames.
W Host::Impl::Dispatch(size_t k, const W* words) {
  if (!pf::IsMainThread()) {
    Violation("an event handler was called off the main thread");
    return 0;
  }
  HandlerSlot& s = slots[k];
  if (!s.used) {
    Violation("an event handler was called after it was cleared or its object died");
    return 0;
  }
  if (words[0] != reinterpret_cast<W>(s.obj)) {
    Violation("the " + s.cls->info.events[s.eventIndex].name +
              " handler was called with another object first");
    return 0;
  }
  const Decl& d = s.cls->eventDecls[s.eventIndex];
  std::string where = "event " + d.name;
  // The extra reference keeps the object alive until the handler has returned, even if the handler
  // drops the last other one.
  Obj self = Obj::Retain(s.obj);
  std::vector<Value> args;
  // words[0] is the object, so declared parameter i sits at words[i + 1].
  for (size_t i = 0; i < d.params.size(); ++i) {
    W w = words[i + 1];
    const TypeRef& t = d.params[i].type;
    switch (t.kind) {
      case TK::Int:
        args.emplace_back(static_cast<long long>(static_cast<int64_t>(w)));
        break;
      case TK::UInt:
        args.push_back(Value::U64(w));
        break;
      case TK::Bool:
        args.emplace_back((w & 0xFF) != 0);
        break;
      case TK::Double:
        // The trampolines take integer registers only.
        Violation(where + ": a Double event parameter cannot be carried");
        // A zero takes the parameter's place so that those after it keep their positions in args.
        args.emplace_back(0.0);
        break;
      case TK::Str: {
        void* p = reinterpret_cast<void*>(w);
        // The plugin only lends event parameters, so the value takes a reference of its own,
        // unlike a returned string, which is adopted.
        args.emplace_back(p && CheckStr(p, where.c_str()) ? Value(Str::Retain(p)) : Value(nullptr));
        break;
      }
      default: {
        void* p = reinterpret_cast<void*>(w);
        std::string what = where + " parameter " + d.params[i].name;
        bool live = p && CheckObj(p, what.c_str());
        if (live) CheckDeclared(p, t, what);
        args.emplace_back(live ? Value(Obj::Retain(p)) : Value(nullptr));
        break;
      }
    }
  }
  Host::Handler h = s.handler;  // the handler may clear itself
  try {
    h(self, args);
  } catch (const std::exception& e) {
    Violation(where + " handler threw: " + e.what());
  } catch (...) {
    Violation(where + " handler threw");
  }
  return 0;
}

W Host::Impl::ReadField(void* obj, const ClassRec* owner, const Host::PropertyInfo& p,
                        const TypeRef& t, bool lockRefs) {
  // For a field-backed property param is the field's offset within its class's data: with the data
  // at 48 and param 8, the field is read at 56. The owner's offset counts, not that of the
  // object's own class.
  size_t off = owner->info.dataOffset + p.param;
  switch (t.kind) {
    case TK::Bool:
      // A Boolean field is one byte wide; reading a whole word would mix in the neighbouring
      // fields.
      return Rd<uint8_t>(obj, off);
    case TK::Int:
    case TK::UInt:
    case TK::Double:
      return Rd<W>(obj, off);
    case TK::Str: {
      void* s = Rd<void*>(obj, off);
      // With lockRefs the caller gets a counted reference of its own, which Get needs because
      // ResultValue adopts it; the field keeps the one it owns.
      if (s && lockRefs) LockStr(s);
      return reinterpret_cast<W>(s);
    }
    default: {
      void* o = Rd<void*>(obj, off);
      if (o && lockRefs) Lock(o);
      return reinterpret_cast<W>(o);
    }
  }
}

// A reference field owns one counted reference: the new value is locked, the old one unlocked.
void Host::Impl::WriteField(void* obj, const ClassRec* owner, const Host::PropertyInfo& p,
                            const TypeRef& t, W value) {
  size_t off = owner->info.dataOffset + p.param;
  switch (t.kind) {
    case TK::Bool:
      Wr<uint8_t>(obj, off, value ? 1 : 0);
      break;
    case TK::Int:
    case TK::UInt:
    case TK::Double:
      Wr<W>(obj, off, value);
      break;
    case TK::Str: {
      void* s = reinterpret_cast<void*>(value);
      // Locking the new value before unlocking the old one matters when both are the same string:
      // a count of 1 goes to 2 and back to 1, where the other order would reach 0 first.
      if (s) LockStr(s);
      void* old = Rd<void*>(obj, off);
      Wr<void*>(obj, off, s);
      if (old) UnlockStr(old);
      break;
    }
    default: {
      void* o = reinterpret_cast<void*>(value);
      // The same order as for strings, so that assigning a field its own object cannot destroy it.
      if (o) Lock(o);
      void* old = Rd<void*>(obj, off);
      Wr<void*>(obj, off, o);
      if (old) Unlock(old);
      break;
    }
  }
}

bool Host::Impl::SetPropertyRaw(void* obj, const std::string& name, W value, TK expected) {
  ObjRec* r = LiveObj(obj);
  auto m = FindProperty(r->cls, name, false);
  const char* entry = expected == TK::Str ? "REALSetPropValueString" : "REALSetPropValueInteger";
  if (!m) {
    Violation(std::string(entry) + ": no property " + name + " in " + r->cls->info.name);
    return false;
  }
  const auto& p = m->owner->info.properties[m->index];
  const TypeRef& t = m->owner->propTypes[m->index];
  // The integer entry fits signed and unsigned integer properties only, not Boolean or Double
  // ones; the string entry fits strings only.
  bool fits = expected == TK::Str ? t.kind == TK::Str : (t.kind == TK::Int || t.kind == TK::UInt);
  if (!fits) {
    Violation(std::string(entry) + ": property " + name + " of " + r->cls->info.name + " is " +
              p.type);
    return false;
  }
  // A field is written directly, and otherwise the setter gets the object, the property's param
  // and the value. With neither, the result is false and no violation is recorded.
  if (p.fieldBacked)
    WriteField(obj, m->owner, p, t, value);
  else if (p.setter)
    CallWords(p.setter, {reinterpret_cast<W>(obj), p.param, value});
  else
    return false;
  return true;
}

// --- the script-like API ------------------------------------------------------------------

Result Host::Call(const Obj& self, const std::string& method, std::vector<Value> args) {
  RequireMain("Host::Call");
  Impl& im = *impl_;
  ObjRec* r = im.LiveObj(self.get());
  if (!r) throw std::logic_error("Call " + method + " on a nil or dead object");
  std::string where = r->cls->info.name + "." + method;
  auto [m, words] = Pick(im, r->cls, method, args, false, false, where);
  // The object goes in front only now, since Pick matches declared parameters; ParamTypes adds the
  // matching empty entry.
  words.insert(words.begin(), reinterpret_cast<W>(self.get()));
  const Decl& d = m.owner->methodDecls[m.index];
  W ret = Invoke(m.owner->info.methods[m.index].function, words, ParamTypes(d, true), d.result);
  Result res;
  // The result is converted even when an exception is pending, so that a returned reference is
  // owned and later released.
  res.value = ResultValue(im, ret, d.result, where);
  res.exception = TakePendingException();
  return res;
}

Result Host::CallShared(const std::string& className, const std::string& method,
                        std::vector<Value> args) {
  RequireMain("Host::CallShared");
  Impl& im = *impl_;
  ClassRec* c = im.Find(className);
  if (!c) throw std::logic_error("CallShared: no class " + className);
  std::string where = className + "." + method;
  auto [m, words] = Pick(im, c, method, args, true, false, where);
  const Decl& d = m.owner->sharedMethodDecls[m.index];
  // A shared method gets no object word, so words and types both start at the first declared
  // parameter.
  W ret =
      Invoke(m.owner->info.sharedMethods[m.index].function, words, ParamTypes(d, false), d.result);
  Result res;
  res.value = ResultValue(im, ret, d.result, where);
  res.exception = TakePendingException();
  return res;
}

Result Host::Assign(const Obj& self, const std::string& method, std::vector<Value> args, Value v) {
  RequireMain("Host::Assign");
  Impl& im = *impl_;
  ObjRec* r = im.LiveObj(self.get());
  if (!r) throw std::logic_error("Assign " + method + " on a nil or dead object");
  std::string where = r->cls->info.name + "." + method;
  // Overloads without a setter are ruled out here, even if their arguments fit.
  auto [m, words] = Pick(im, r->cls, method, args, false, true, where);
  const Decl& d = m.owner->methodDecls[m.index];
  words.insert(words.begin(), reinterpret_cast<W>(self.get()));
  // The assigned value must fit the method's result type and travels last: object, parameters,
  // value.
  words.push_back(ArgWord(im, v, d.result, where + " value"));
  std::vector<const TypeRef*> types = ParamTypes(d, true);
  types.push_back(&d.result);
  Invoke(m.owner->info.methods[m.index].setter, words, types, kPlainWord);
  Result res;
  res.exception = TakePendingException();
  return res;
}

Result Host::Get(const Obj& self, const std::string& property) {
  RequireMain("Host::Get");
  Impl& im = *impl_;
  ObjRec* r = im.LiveObj(self.get());
  if (!r) throw std::logic_error("Get " + property + " on a nil or dead object");
  auto m = im.FindProperty(r->cls, property, false);
  // A name that is no property is tried as a method without parameters; if there is none either,
  // Pick throws.
  if (!m) return Call(self, property);
  const auto& p = m->owner->info.properties[m->index];
  const TypeRef& t = m->owner->propTypes[m->index];
  std::string where = r->cls->info.name + "." + property;
  W w;
  if (p.fieldBacked)
    w = im.ReadField(self.get(), m->owner, p, t, true);
  else
    w = Invoke(p.getter, {reinterpret_cast<W>(self.get()), p.param}, {}, t);
  Result res;
  res.value = ResultValue(im, w, t, where);
  res.exception = TakePendingException();
  return res;
}

Result Host::Set(const Obj& self, const std::string& property, Value v) {
  RequireMain("Host::Set");
  Impl& im = *impl_;
  ObjRec* r = im.LiveObj(self.get());
  if (!r) throw std::logic_error("Set " + property + " on a nil or dead object");
  auto m = im.FindProperty(r->cls, property, false);
  // The empty argument list selects a parameterless method with a setter, which then receives just
  // the object and the value.
  if (!m) return Assign(self, property, {}, std::move(v));
  const auto& p = m->owner->info.properties[m->index];
  const TypeRef& t = m->owner->propTypes[m->index];
  std::string where = r->cls->info.name + "." + property;
  // The value is checked before anything is written, so a mismatch throws and leaves the property
  // as it was.
  W w = ArgWord(im, v, t, where);
  if (p.fieldBacked)
    im.WriteField(self.get(), m->owner, p, t, w);
  else if (p.setter)
    Invoke(p.setter, {reinterpret_cast<W>(self.get()), p.param, w}, {nullptr, nullptr, &t},
           kPlainWord);
  else
    throw std::logic_error(where + " is read-only");
  Result res;
  res.exception = TakePendingException();
  return res;
}

Result Host::GetShared(const std::string& className, const std::string& property) {
  RequireMain("Host::GetShared");
  Impl& im = *impl_;
  ClassRec* c = im.Find(className);
  if (!c) throw std::logic_error("GetShared: no class " + className);
  auto m = im.FindProperty(c, property, true);
  if (!m) return CallShared(className, property);
  const auto& p = m->owner->info.sharedProperties[m->index];
  const TypeRef& t = m->owner->sharedPropTypes[m->index];
  // A shared getter is called with no words at all: neither an object nor the property's param.
  W w = Invoke(p.getter, {}, {}, t);
  Result res;
  res.value = ResultValue(im, w, t, className + "." + property);
  res.exception = TakePendingException();
  return res;
}

Result Host::SetShared(const std::string& className, const std::string& property, Value v) {
  RequireMain("Host::SetShared");
  Impl& im = *impl_;
  ClassRec* c = im.Find(className);
  if (!c) throw std::logic_error("SetShared: no class " + className);
  auto m = im.FindProperty(c, property, true);
  std::string where = className + "." + property;
  // Unlike Set, this does not fall back to an assignable method.
  if (!m) throw std::logic_error(where + ": no shared property");
  const auto& p = m->owner->info.sharedProperties[m->index];
  const TypeRef& t = m->owner->sharedPropTypes[m->index];
  if (!p.setter) throw std::logic_error(where + " is read-only");
  Invoke(p.setter, {ArgWord(im, v, t, where)}, {&t}, kPlainWord);
  Result res;
  res.exception = TakePendingException();
  return res;
}

void Host::SetHandler(const Obj& obj, const std::string& eventName, Handler h) {
  RequireMain("Host::SetHandler");
  Impl& im = *impl_;
  ObjRec* r = im.LiveObj(obj.get());
  if (!r) throw std::logic_error("SetHandler " + eventName + " on a nil or dead object");
  auto ev = im.FindEvent(r->cls, eventName);
  if (!ev) throw std::logic_error("SetHandler: no event " + eventName + " in " + r->cls->info.name);
  // Removing the old handler first frees its slot, so replacing a handler works even when all
  // slots were taken.
  ClearHandler(obj, eventName);
  size_t n = im.slots.size(), k = n;
  for (size_t i = 0; i < n; ++i) {
    // The search starts at nextSlot and wraps around: with 4 slots and nextSlot 3 it tries 3, 0,
    // 1, 2. k stays at n when none is free.
    size_t j = (im.nextSlot + i) % n;
    if (!im.slots[j].used) {
      k = j;
      break;
    }
  }
  if (k == n)
    throw std::logic_error("SetHandler: all " + std::to_string(n) +
                           " handler trampolines are in use (handlers on live objects)");
  // Starting after the slot just taken delays the reuse of a freed one, so a late call through an
  // old trampoline is more likely to hit an unused slot, which Dispatch reports.
  im.nextSlot = (k + 1) % n;
  HandlerSlot& s = im.slots[k];
  s.used = true;
  // A plain pointer without a reference, so a handler does not keep its object alive.
  s.obj = obj.get();
  // The class that declares the event is stored, not the object's own, because eventIndex counts
  // within that class's events.
  s.cls = ev->owner;
  s.eventIndex = ev->index;
  s.handler = std::move(h);
  r->handlers[{ev->owner, ev->index}] = k;
}

void Host::ClearHandler(const Obj& obj, const std::string& eventName) {
  RequireMain("Host::ClearHandler");
  Impl& im = *impl_;
  ObjRec* r = im.LiveObj(obj.get());
  // A dead object, an unknown event or an event without a handler is quietly ignored, which lets
  // SetHandler call this unconditionally.
  if (!r) return;
  auto ev = im.FindEvent(r->cls, eventName);
  if (!ev) return;
  auto it = r->handlers.find({ev->owner, ev->index});
  if (it == r->handlers.end()) return;
  size_t k = it->second;
  r->handlers.erase(it);
  // Destroying the handler releases what it captured, possibly the last reference to some object;
  // by then the map entry and the slot are already cleared.
  Handler old = std::move(im.slots[k].handler);  // dies after the slot is free again
  im.slots[k] = HandlerSlot();
}

}  // namespace host
