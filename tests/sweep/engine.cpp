// The sweep's engine: the fixture, the registry, every member called with every argument on a
// fresh scene, the traffic through the scene and the checks when it ends.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "sweep/sweep.h"

namespace sweep {

namespace {

// A crash shows no test output: SWEEP_TRACE=1 names each call before it is made.
bool Tracing() {
  // Read once, at the first call. Only the variable's presence counts, so SWEEP_TRACE=0 turns the
  // tracing on as well.
  static const bool trace = std::getenv("SWEEP_TRACE") != nullptr;
  return trace;
}

// Joins the labels with commas inside parentheses: "0" and "nil" give "(0, nil)", and no labels
// give "()".
std::string Describe(const std::vector<std::string>& labels) {
  std::string out;
  for (const auto& l : labels) out += (out.empty() ? "" : ", ") + l;
  return "(" + out + ")";
}

// One member of the swept class. Exactly one of the two pointers is set, the one that kind
// selects, and Name() dereferences it without a check. The pointers lead into the host's class
// table, so a Member must not outlive it. The owner is the class along the chain that declares the
// member, because AllowedException judges by the declaring class and not by the class of the
// object.
struct Member {
  enum Kind { Method, Property } kind;
  std::string owner;
  const host::Host::MethodInfo* method = nullptr;
  const host::Host::PropertyInfo* property = nullptr;
  std::string Name() const { return kind == Method ? method->name : property->name; }
};

}  // namespace

// --- the registry ----------------------------------------------------------------------------

std::vector<std::string> RegisteredClasses() {
  // Loads a host of its own, so the list can be had without a fixture. If loading fails the list
  // is empty, and ClassStates then has no cases to offer.
  std::vector<std::string> names;
  host::Host h;
  if (!h.Load()) return names;
  for (const auto* c : h.Classes()) names.push_back(c->name);
  return names;
}

// --- fixture ---------------------------------------------------------------------------------

void SweepTest::SetUp() {
  MidiTest::SetUp();
  // mkdtemp writes the folder's real name over the X characters, so this has to be a writable
  // array and not a pointer to a literal. If it fails, scratch_ is not set here, which is what
  // TearDown tests before it changes folders.
  char folder[] = "/tmp/sweep-files-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  scratch_ = folder;
  // The working folder belongs to the whole process. It is remembered before the change so that
  // TearDown can go back, and files that a member creates under a relative name land in the
  // scratch folder.
  previousFolder_ = std::filesystem::current_path().string();
  std::filesystem::current_path(scratch_);
  pf::SetSysexTestRate(pf::kSysexUnpaced);  // requests of a MiB finish at once
  CFStringRef name = MakeCFString("sweep traffic");
  MIDIClientCreate(name, nullptr, nullptr, &trafficClient_);
  MIDIOutputPortCreate(trafficClient_, name, &trafficPort_);
  CFRelease(name);
}

void SweepTest::TearDown() {
  // EndScene releases and empties this list, so something is left here only when a scene did not
  // reach its end.
  for (CFStringRef s : ownerIds_) CFRelease(s);
  ownerIds_.clear();
  // Disposing the client disposes its output port too, so trafficPort_ needs no call of its own.
  MIDIClientDispose(trafficClient_);
  if (!scratch_.empty()) {
    // Leave the scratch folder before deleting it. The error_code overload keeps a failed removal
    // from throwing out of the teardown.
    std::filesystem::current_path(previousFolder_);
    std::error_code ignored;
    std::filesystem::remove_all(scratch_, ignored);
  }
  MidiTest::TearDown();
}

// Makes one call and judges it. A C++ exception from the host means that the call itself was
// refused, which is a failure and ends the check. An exception raised by the plugin is compared
// with the rules for ownerClass and member. readAfter is taken by value because the call's own
// result is appended to it.
void SweepTest::CallMember(const std::string& where, const std::function<host::Result()>& call,
                           const std::string& ownerClass, const std::string& member,
                           std::vector<Value> readAfter) {
  // Written before the call, so that after a crash the last line names the call that was running.
  if (Tracing()) std::fprintf(stderr, "sweep: %s\n", where.c_str());
  host::Result r;
  try {
    r = call();
  } catch (const std::exception& e) {
    ADD_FAILURE() << where << ": the host refused the call: " << e.what();
    return;
  }
  if (r.exception && !AllowedException(ownerClass, member, *r.exception))
    ADD_FAILURE() << where << ": raised " << r.exception->className << " \"" << r.exception->message
                  << "\" (error number " << r.exception->errorNumber << ")";
  // What a call returned or filled in is read back whole: names and values it was given come
  // back through the conversions the other way.
  readAfter.push_back(r.value);
  // Reading goes one level deep: each property of a returned or passed object is fetched, but an
  // object that comes out of such a property is not read in turn. Values that are not objects are
  // skipped.
  for (const Value& v : readAfter) {
    if (v.kind != Value::Kind::Object) continue;
    for (const host::Host::ClassInfo* c = H().FindClass(v.o.ClassName()); c && c->record;
         c = c->superName.empty() ? nullptr : H().FindClass(c->superName))
      for (const auto& p : c->properties) {
        host::Result back = H().Get(v.o, p.name);
        if (back.exception && !AllowedException(c->name, p.name, *back.exception))
          ADD_FAILURE() << where << ", then " << v.o.ClassName() << "." << p.name << ": raised "
                        << back.exception->className << " \"" << back.exception->message << "\"";
      }
  }
}

// Calls each method without parameters and then reads each property, class by class up the chain
// until a class has no record. Within a class the methods come first, so when one of them closes
// the object, the properties are read on a closed object. Methods with parameters are left out.
void SweepTest::Hostile(const Obj& o, const std::string& where) {
  for (const host::Host::ClassInfo* c = H().FindClass(o.ClassName()); c && c->record;
       c = c->superName.empty() ? nullptr : H().FindClass(c->superName)) {
    for (const auto& m : c->methods)
      if (m.params.empty())
        CallMember(
            where + ": " + m.name, [&] { return H().Call(o, m.name); }, c->name, m.name);
    for (const auto& p : c->properties)
      CallMember(
          where + ": " + p.name, [&] { return H().Get(o, p.name); }, c->name, p.name);
  }
}

void SweepTest::Deliver() {
  // A note-on for key 60 at velocity 127 on the first channel. Its three bytes fit in the single
  // packet that a MIDIPacketList declared on the stack has room for.
  const std::vector<UInt8> note = {0x90, 0x3C, 0x7F};
  // Input arrives by two ways: injected at the loopback source, for ports connected to it, and
  // sent to each destination in the system, which includes virtual destinations that the scene has
  // open.
  pf::InjectInput(pf::Default().loopbackSource, note);
  MIDIPacketList list;
  MIDIPacket* p = MIDIPacketListInit(&list);
  MIDIPacketListAdd(&list, sizeof list, p, 0, note.size(), note.data());
  for (ItemCount i = 0; i < MIDIGetNumberOfDestinations(); ++i)
    MIDISend(trafficPort_, MIDIGetDestination(i), &list);
}

void SweepTest::Traffic(const Obj& self, const std::string& where) {
  // Handlers for every event of the object; the first few calls close and read everything they
  // are handed, the object included, while the platform still delivers.
  size_t handled = 0;
  if (self)
    for (const host::Host::ClassInfo* c = H().FindClass(self.ClassName()); c && c->record;
         c = c->superName.empty() ? nullptr : H().FindClass(c->superName))
      for (const auto& ev : c->events) {
        // Built per event and captured by copy, since this string is gone by the time the handler
        // runs.
        const std::string in = where + ", in its " + ev.name + " handler";
        H().SetHandler(self, ev.name,
                       [this, in, &handled](const Obj& me, const std::vector<Value>& args) {
                         ++events_;
                         // All handlers of the object share one count. The first two calls, which
                         // see 0 and 1, go on to Hostile; later ones only add to events_. That
                         // also bounds the work if the calls in Hostile set off further events.
                         if (handled++ >= 2) return;
                         Hostile(me, in);
                         for (const Value& a : args)
                           if (a.kind == Value::Kind::Object) Hostile(a.o, in);
                       });
      }
  // Sent even when there is no object, so scenes for shared members get the same traffic.
  Deliver();
  // Setup changes, for a client's notifications.
  if (self && H().IsA(self, "MidiClientVKT")) {
    // Adding the device, setting a property on it and removing it again are three separate
    // changes, and the setup ends as it began.
    const MIDIDeviceRef device = pf::AddDevice("sweep traffic");
    pf::SetProperty(device, "sweep traffic", 1);
    pf::RemoveObject(device);
  }
  // The waits come first so that whatever the background work queues for the main thread is there
  // when Pump runs it. All of it must be through before the handlers are cleared below.
  pf::WaitSysexIdle();
  pf::WaitMidiIdle();
  Pump();
  if (self) {
    // The handlers refer to this frame.
    for (const host::Host::ClassInfo* c = H().FindClass(self.ClassName()); c && c->record;
         c = c->superName.empty() ? nullptr : H().FindClass(c->superName))
      for (const auto& ev : c->events) H().ClearHandler(self, ev.name);
  }
  if (Tracing()) std::fprintf(stderr, "sweep: %zu events so far\n", events_);
}

// Ends a scene in a fixed order: the letGo steps, traffic with the object still alive, the object,
// the kept objects from last to first, the cleanup steps, then what the scene stored in the
// platform. The counts are compared with the baseline at the very end, so whatever has to be gone
// must go before that. It also works for a scene without an object.
void SweepTest::EndScene(Scene& s, const std::string& where, const Counts& before) {
  for (auto& f : s.letGo) f();
  s.letGo.clear();
  Traffic(s.self, where);
  // Input whose main-thread half is still queued when the object goes.
  Deliver();
  // No Pump here: the input has to be queued still when the object is let go, so that the Pump
  // after the reset runs its main-thread half without the object.
  pf::WaitMidiIdle();
  s.self.reset();
  Pump();
  // With the object gone, only the scene's open clients may still hold platform objects: a port
  // or endpoint that outlives its object would live on as long as its client.
  size_t clients = 0;
  // Each client that is still open may account for one platform object. With a baseline of 2 and
  // one open client, 3 is expected; a client whose handle is 0 adds nothing.
  for (const Obj& k : s.keep)
    if (H().IsA(k, "MidiClientVKT") && HandleOf(k) != 0) ++clients;
  EXPECT_EQ(pf::LiveClientObjects(), before.platform + clients)
      << where << ": platform objects that only their client's end would dispose";
  while (!s.keep.empty()) s.keep.pop_back();
  // Runs only after the kept objects are gone, so a cleanup step must not count on them.
  for (auto& f : s.cleanup) f();
  s.cleanup.clear();
  // Persistent connections that the scene made under any owner id it used.
  for (CFStringRef id : ownerIds_) {
    CFDataRef list = nullptr;
    if (MIDIThruConnectionFind(id, &list) == 0 && list) {
      // The data is a packed array of 32-bit references, so 12 bytes hold three. They are copied
      // out with memcpy because the byte pointer promises no alignment.
      const CFIndex n = CFDataGetLength(list) / 4;
      const UInt8* bytes = CFDataGetBytePtr(list);
      for (CFIndex i = 0; i < n; ++i) {
        MIDIThruConnectionRef ref;
        memcpy(&ref, bytes + 4 * i, 4);
        MIDIThruConnectionDispose(ref);
      }
    }
    // The find call hands over the data it returns, so it is released here even if the call
    // reported an error.
    if (list) CFRelease(list);
    // Properties that the scene stored under the name in the default setup's store.
    const pf::DefaultSetup d = pf::Default();
    for (MIDIObjectRef o :
         {d.loopbackDevice, d.loopbackEntity, d.loopbackSource, d.loopbackDestination,
          d.externalDevice, d.externalEntity, d.externalSource, d.externalDestination})
      MIDIObjectRemoveProperty(o, id);
    // The list owns one reference to each id. It is given up only now because the id also served
    // as the property name above.
    CFRelease(id);
  }
  ownerIds_.clear();
  // An offline device keeps what the scene stored on it until its driver removes it.
  for (MIDIDeviceRef d : unplugged_) pf::RemoveObject(d);
  unplugged_.clear();
  // Removing connections, properties and devices can itself cause notifications. They are waited
  // for and pumped before the final count, or they could still hold something.
  pf::WaitSysexIdle();
  pf::WaitMidiIdle();
  Pump();
  pf::TakeLog();  // only while captured; the lines themselves are not the sweep's business
  audit::ExpectCleanEnd(H(), before, where);
}

// Runs each member of the class in the given state, each choice of arguments on a scene of its
// own, so that no call sees what an earlier one left behind.
void SweepTest::SweepScene(const std::string& className, const State& state) {
  // Every instance member along the chain.
  std::vector<Member> members;
  // Unlike the walk in Hostile, this one does not stop at a class without a record, so members
  // inherited from such a class are swept too.
  for (const host::Host::ClassInfo* c = H().FindClass(className); c;
       c = c->superName.empty() ? nullptr : H().FindClass(c->superName)) {
    for (const auto& p : c->properties) members.push_back({Member::Property, c->name, nullptr, &p});
    for (const auto& m : c->methods) members.push_back({Member::Method, c->name, &m, nullptr});
  }

  // The follow-up after an assignment: every member once more, with typical arguments.
  auto followUps = [&](Scene& s, const std::string& where) {
    for (const Member& f : members) {
      // A follow-up can leave the scene without its object, and then there is nothing more to call
      // on.
      if (!s.self) return;
      const std::string w = where + ", then " + f.Name();
      if (f.kind == Member::Property) {
        CallMember(
            w, [&] { return H().Get(s.self, f.property->name); }, f.owner, f.Name());
        continue;
      }
      std::vector<Value> args;
      // Element 0 is the typical value. Args returns at least one choice for any type, if only
      // nil, so the index holds.
      for (const auto& [pname, ptype] : f.method->params)
        args.push_back(Args(ptype, f.method->name, pname)[0].make(*this, s));
      CallMember(
          w, [&] { return H().Call(s.self, f.method->name, args); }, f.owner, f.Name());
    }
  };

  auto run = [&](const std::string& label,
                 const std::function<void(Scene&, const std::string&)>& body) {
    const std::string where = className + " (" + state.name + ")." + label;
    // Taken before the state is made, so that everything the state creates has to be gone again
    // when EndScene compares.
    const Counts before = Now();
    Scene s = state.make(*this);
    // EndScene runs here too, because a state that failed halfway may have left objects or cleanup
    // steps in the scene.
    if (!s.self) {
      if (!makesNothing_) ADD_FAILURE() << where << ": the state could not be made";
      EndScene(s, where, before);
      return;
    }
    body(s, where);
    EndScene(s, where, before);
  };

  // The state alone, with no call. If this run fails, the cause lies in the state or the traffic
  // and not in a member.
  run("(nothing called)", [](Scene&, const std::string&) {});
  for (const Member& m : members) {
    const std::string name = m.Name();
    if (m.kind == Member::Property) {
      const auto& p = *m.property;
      run(name, [&](Scene& s, const std::string& where) {
        CallMember(
            where, [&] { return H().Get(s.self, name); }, m.owner, name);
      });
      // A property with neither a backing field nor a setter can only be read.
      if (!p.fieldBacked && !p.setter) continue;
      for (const Arg& a : Args(p.type, name, "value")) {
        run(name + " = " + a.label, [&](Scene& s, const std::string& where) {
          const bool restore = name == "Handle";  // a script that drops a Handle leaks it
          Value old = restore ? H().Get(s.self, name).value : Value();
          Value v = a.make(*this, s);
          CallMember(
              where, [&] { return H().Set(s.self, name, v); }, m.owner, name);
          followUps(s, where);
          // Put back after the follow-ups, which are meant to meet the assigned value, and before
          // EndScene lets the object go, so that the object ends with its own reference.
          if (restore && s.self) H().Set(s.self, name, old);
        });
      }
      continue;
    }
    const auto& meth = *m.method;
    // The parameters, and the assigned value last for an assignable method.
    std::vector<std::pair<std::string, std::string>> slots = meth.params;
    // With one parameter the slots are the parameter at index 0 and the value at index 1. The
    // value is typed by the method's result.
    if (meth.setter) slots.emplace_back("value", meth.resultType);
    std::vector<std::vector<Arg>> choices;
    for (const auto& [pname, ptype] : slots) choices.push_back(Args(ptype, name, pname));

    // pick holds one index into choices per slot. For a plain call of an assignable method it is
    // one shorter than choices, and the value's choices are not used.
    auto invoke = [&](bool assign, const std::vector<size_t>& pick) {
      std::vector<std::string> labels;
      for (size_t i = 0; i < pick.size(); ++i) labels.push_back(choices[i][pick[i]].label);
      const std::string label = (assign ? name + " = " : name) + Describe(labels);
      run(label, [&](Scene& s, const std::string& where) {
        std::vector<Value> args;
        for (size_t i = 0; i < pick.size(); ++i) args.push_back(choices[i][pick[i]].make(*this, s));
        if (assign) {
          Value v = args.back();
          args.pop_back();
          CallMember(
              where, [&] { return H().Assign(s.self, name, args, v); }, m.owner, name);
          followUps(s, where);
        } else {
          // The arguments go in a second time as readAfter, so that objects which the method
          // filled in are read back along with its result.
          CallMember(
              where, [&] { return H().Call(s.self, name, args); }, m.owner, name, args);
        }
        // A status is the platform's 32-bit one, sign-extended, or -1.
        if (s.self && H().FindClass(s.self.ClassName())) {
          bool hasStatus = false;
          for (const auto* c = H().FindClass(s.self.ClassName()); c && !hasStatus;
               c = c->superName.empty() ? nullptr : H().FindClass(c->superName))
            for (const auto& p : c->properties) hasStatus = hasStatus || p.name == "Lasterror";
          if (hasStatus) {
            // For example -10830 survives the cast to 32 bits unchanged, while the same bits
            // without the sign, 4294956466, come back as -10830 and fail.
            const int64_t status = H().Get(s.self, "Lasterror").value.i;
            EXPECT_EQ(status, static_cast<int64_t>(static_cast<int32_t>(status)))
                << where << ": Lasterror is not a sign-extended 32-bit status";
          }
        }
      });
    };
    // A call with typical arguments, then each argument varied alone.
    const size_t n = meth.params.size();
    for (int assign = 0; assign <= (meth.setter ? 1 : 0); ++assign) {
      const size_t k = assign ? n + 1 : n;
      std::vector<size_t> pick(k, 0);
      invoke(assign, pick);
      for (size_t i = 0; i < k; ++i)
        for (size_t j = 1; j < choices[i].size(); ++j) {
          // Every other slot stays at its typical value. Slots with 4 and 5 choices take 1 + 3 + 4
          // = 8 runs instead of the 20 of all combinations; j starts at 1 because the run before
          // the loop covered 0.
          std::vector<size_t> p = pick;
          p[i] = j;
          invoke(assign, p);
        }
    }
  }
}

// The shared members need no object, so most of the work is done with empty scenes. The class must
// exist, which Sweep asserts before it calls this. One baseline serves for the whole sweep, so a
// leak in one member also shows in the checks of those after it.
void SweepTest::SweepShared(const std::string& className) {
  const host::Host::ClassInfo* c = H().FindClass(className);
  const Counts before = Now();
  auto check = [&](const std::string& where) {
    Scene none;
    EndScene(none, where, before);
  };
  for (const auto& p : c->sharedProperties) {
    const std::string where = className + "." + p.name + " (shared)";
    // Filled inside the call below, so that the first reading is both the test of the getter and
    // the value to restore.
    Value old;
    CallMember(
        where,
        [&] {
          host::Result r = H().GetShared(className, p.name);
          old = r.value;
          return r;
        },
        className, p.name);
    // The values are assigned one after another without a fresh start in between, and the property
    // is checked once, after the old value is back. A getter that gave nothing leaves nothing to
    // restore.
    if (p.setter) {
      Scene none;
      for (const Arg& a : Args(p.type, p.name, "value")) {
        Value v = a.make(*this, none);
        CallMember(
            where + " = " + a.label, [&] { return H().SetShared(className, p.name, v); }, className,
            p.name);
      }
      if (old.kind != Value::Kind::Void) H().SetShared(className, p.name, old);
    }
    check(where);
  }
  for (const auto& m : c->sharedMethods) {
    std::vector<std::vector<Arg>> choices;
    for (const auto& [pname, ptype] : m.params) choices.push_back(Args(ptype, m.name, pname));
    auto invoke = [&](const std::vector<size_t>& pick) {
      std::vector<std::string> labels;
      for (size_t i = 0; i < pick.size(); ++i) labels.push_back(choices[i][pick[i]].label);
      const std::string where = className + "." + m.name + Describe(labels) + " (shared)";
      {
        Scene s;
        std::vector<Value> args;
        for (size_t i = 0; i < pick.size(); ++i) args.push_back(choices[i][pick[i]].make(*this, s));
        CallMember(
            where, [&] { return H().CallShared(className, m.name, args); }, className, m.name);
        // The arguments must be let go before the scene ends, or the objects among them would
        // still be counted as alive.
        args.clear();
        EndScene(s, where, before);
      }
    };
    std::vector<size_t> pick(m.params.size(), 0);
    invoke(pick);
    for (size_t i = 0; i < pick.size(); ++i)
      for (size_t j = 1; j < choices[i].size(); ++j) {
        std::vector<size_t> p = pick;
        p[i] = j;
        invoke(p);
      }
  }
}

std::vector<std::pair<std::string, std::string>> ClassStates() {
  // The list of test cases: each class once as a new object and once more for each state listed
  // for it, so a class with two states gives three pairs. Sweep finds the state again by its name.
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& c : RegisteredClasses()) {
    out.emplace_back(c, kNew);
    auto it = States().find(c);
    if (it != States().end())
      for (const State& st : it->second) out.emplace_back(c, st.name);
  }
  return out;
}

void SweepTest::Sweep(const std::string& className, const std::string& stateName, bool debugging) {
  ASSERT_NE(H().FindClass(className), nullptr) << className;
  if (debugging) {
    // Capturing starts before the switch is thrown, so that the debug lines go to the log from the
    // first one on. EndScene empties the log after each scene, which keeps it from growing through
    // the sweep.
    pf::CaptureLog(true);
    bool found = false;
    for (const auto* c : H().Classes())
      for (const auto& p : c->sharedProperties)
        if (p.name == "Debugging") {
          H().SetShared(c->name, p.name, Value(true));
          found = true;
        }
    ASSERT_TRUE(found) << "no class carries the Debugging switch";
  }
  if (stateName == kNew) {
    // A new object has no kept objects and no cleanup steps; the scene consists of the object
    // alone.
    SweepScene(className, {kNew, [className](SweepTest& t) {
                             Scene s;
                             s.self = t.Make(className.c_str());
                             return s;
                           }});
    // Shared members do not depend on an object's state, so they are swept along with the new
    // object only and not again for each further state.
    SweepShared(className);
  } else {
    auto it = States().find(className);
    ASSERT_NE(it, States().end()) << className;
    auto st = std::find_if(it->second.begin(), it->second.end(),
                           [&](const State& x) { return x.name == stateName; });
    ASSERT_NE(st, it->second.end()) << className << " (" << stateName << ")";
    SweepScene(className, *st);
  }
  if (debugging) {
    pf::TakeLog();
    pf::CaptureLog(false);
  }
}

}  // namespace sweep
