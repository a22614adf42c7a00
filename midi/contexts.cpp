// Which platform objects use which host object as their callback context.
#include <algorithm>
#include <vector>

#include "io/client_io.h"  // disposals that end input connections
#include "midi/object.h"
#include "plugin/sys_midi.h"

namespace {

struct ContextEntry {
  REALobject context;
  MIDIObjectRef ref;
  ContextKind kind;
  MIDIClientRef owner;  // the client that made a port or destination; the client itself otherwise
};

// A handful of entries at most per script; a vector searched linearly is enough.
std::vector<ContextEntry>& Entries() {
  static std::vector<ContextEntry> entries;
  return entries;
}

}  // namespace

void NoteContext(REALobject context, MIDIObjectRef ref, ContextKind kind, MIDIClientRef owner) {
  TAG_MAIN_THREAD();
  if (!context || ref == 0) return;
  ForgetContext(ref);
  Entries().push_back({context, ref, kind, owner});
}

void ForgetContext(MIDIObjectRef ref) {
  TAG_MAIN_THREAD();
  auto& e = Entries();
  e.erase(std::remove_if(e.begin(), e.end(), [&](const ContextEntry& x) { return x.ref == ref; }),
          e.end());
}

MIDIClientRef ContextOwner(MIDIObjectRef ref) {
  TAG_MAIN_THREAD();
  for (const ContextEntry& x : Entries())
    if (x.ref == ref && x.kind != ContextKind::Client) return x.owner;
  return 0;
}

void ForgetClientContexts(MIDIClientRef client) {
  TAG_MAIN_THREAD();
  auto& e = Entries();
  e.erase(
      std::remove_if(e.begin(), e.end(),
                     [&](const ContextEntry& x) { return x.ref == client || x.owner == client; }),
      e.end());
}

void DisposeContexts(REALobject context) {
  TAG_MAIN_THREAD();
  // Take the entries out first: disposing may not re-enter, but the list must stay consistent.
  std::vector<ContextEntry> mine;
  auto& e = Entries();
  for (auto it = e.begin(); it != e.end();) {
    if (it->context == context) {
      mine.push_back(*it);
      it = e.erase(it);
    } else {
      ++it;
    }
  }
  // Each through the input path's disposal, which ends the connections that go with it; giving
  // back what they held can run destructors, so only the local copy is walked.
  for (const ContextEntry& x : mine) {
    switch (x.kind) {
      case ContextKind::Client:
        DisposeMidiObject(x.ref, Disposal::Client, nullptr);
        ForgetClientContexts(x.ref);
        break;
      case ContextKind::Port:
        DisposeMidiObject(x.ref, Disposal::Port, nullptr);
        break;
      case ContextKind::Destination:
        DisposeMidiObject(x.ref, Disposal::Endpoint, nullptr);
        break;
    }
  }
}
