// The member sweep: every member of a class, read from the host's registry, called with hostile
// arguments on objects in several states (fresh, working, closed, with the platform object gone
// underneath). Each call must return without a host violation, raise only the library's own
// exceptions with their own messages, and leave nothing behind once its objects are gone.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "midi/midi_test.h"

namespace sweep {

using host::Obj;
using host::Value;

class SweepTest;

// An object in one state, with what it needs kept alive (released after it, last first) and the
// platform clean-up that a script could not do (run after the releases).
struct Scene {
  Obj self;
  std::vector<Obj> keep;
  std::vector<std::function<void()>> cleanup;
  std::vector<std::function<void()>> letGo;  // run first, before the scene's traffic
};

struct State {
  std::string name;
  std::function<Scene(SweepTest&)> make;
};

// One argument value, made anew for each call (so that what a call keeps is the call's doing).
struct Arg {
  std::string label;
  std::function<Value(SweepTest&, Scene&)> make;
};

// The states of the classes that have more than the fresh object (every class has that one).
const std::map<std::string, std::vector<State>>& States();

// A CFString of UTF-8 text; the caller releases it.
CFStringRef MakeCFString(const std::string& utf8);

// The classes the plugin registers, read from a host loaded for the purpose.
std::vector<std::string> RegisteredClasses();

// Every state of every registered class, the fresh object ("new") first; the shared members are
// swept with the fresh object.
constexpr const char* kNew = "new";
std::vector<std::pair<std::string, std::string>> ClassStates();

// Whether an exception the library raised is one of its own, with its own message, for a member
// declared by ownerClass.
bool AllowedException(const std::string& ownerClass, const std::string& member,
                      const host::Exception& e);

class SweepTest : public midi_test::MidiTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Members that take a path (MidiFileVKT.Save) write their hostile names into a scratch folder,
  // the current folder while the test runs, removed with it.
  std::string scratch_, previousFolder_;

 public:
  using MidiTest::H;
  using MidiTest::HandleOf;
  using MidiTest::Make;
  using MidiTest::UniqueID;
  using MidiTest::Wrap;

  // For a host that makes nothing the plugin asks for: states that need the plugin to make an
  // object are passed over.
  void MakeNothing() { makesNothing_ = true; }
  // Every instance member along the chain of the class on an object in one state (and for the
  // fresh object the class's own shared members). With debugging on, every trace line is
  // written too (to the captured log).
  void Sweep(const std::string& className, const std::string& stateName, bool debugging);

  // Values of a declared type: the typical one first, then the hostile ones.
  std::vector<Arg> Args(const std::string& type, const std::string& member,
                        const std::string& param);

  // Building blocks of scenes and arguments.
  Obj OpenClient(Scene& s);
  Obj VirtualSource(Scene& s);
  Obj VirtualDestination(Scene& s);
  Obj InputPort(Scene& s);
  Obj OutputPort(Scene& s);
  Obj DeviceEndpoint(MIDIEndpointRef ref);
  // The object of cls around a device of its own, an entity of it or an endpoint (its source,
  // or its destination when asked), after the device was removed by its driver (the platform
  // objects are gone) or unplugged (they stay, offline).
  enum class DeviceFate { Removed, Unplugged };
  Obj DeviceObject(const char* cls, DeviceFate fate, bool destination = false);
  Obj Connection(Scene& s, const char* owner);
  Obj PacketList(int packets, size_t bytesEach);
  Obj Block(size_t bytes);
  Obj CFStringWrapper(const char* cls, CFStringRef s);
  Obj CFWrapper(const char* cls, CFTypeRef ref);

 private:
  void SweepScene(const std::string& className, const State& state);
  void SweepShared(const std::string& className);
  // Calls, checks what was raised, and reads back what the call returned or filled in.
  void CallMember(const std::string& where, const std::function<host::Result()>& call,
                  const std::string& ownerClass, const std::string& member,
                  std::vector<Value> readAfter = {});
  using Counts = audit::Counts;
  Counts Now() { return audit::Now(host_.get()); }
  // Releases the scene, ends what it left on the platform and checks that everything made
  // since before is gone again.
  void EndScene(Scene& s, const std::string& where, const Counts& before);

  // MIDI through every destination and from the loopback source, and a device plugged in and
  // out, so that read procedures and notifications run for objects in whatever state the scene
  // left them.
  void Traffic(const Obj& self, const std::string& where);
  void Deliver();  // the MIDI of Traffic, without waiting for it
  // Every parameterless method and every property of o, as a handler of its events might.
  void Hostile(const Obj& o, const std::string& where);

  std::vector<CFStringRef> ownerIds_;     // names and owner ids the scene used
  std::vector<MIDIDeviceRef> unplugged_;  // devices the scene left offline, with what it stored
  MIDIClientRef trafficClient_ = 0;       // the platform's own client, not the plugin's
  MIDIPortRef trafficPort_ = 0;
  size_t events_ = 0;  // events raised on swept objects
  bool makesNothing_ = false;
};

}  // namespace sweep
