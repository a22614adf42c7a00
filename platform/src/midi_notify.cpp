// Notifications of the in-process MIDI system: records queued for the live clients under the
// lock, posted to the main queue and delivered to each client's notify procedure. The platform
// calls notify procedures "on the runloop (thread) on which MIDIClientCreate was first called";
// here that is always the main thread (our choice: every caller here makes its first client
// there), so a client made first on another thread is not modelled.
#include <cstring>

#include "midi_internal.h"
#include "pf/dispatch.h"

namespace pf {
namespace midi {

namespace {

// One note per live client but except, each with its own copy of the record (and the name of
// the property that changed, when there is one).
void QueueForClients(std::vector<Note>& notes, MIDIClientRef except, const void* record,
                     size_t size, const std::string* propName) {
  for (MIDIClientRef c : LiveClients()) {
    if (c == except) continue;
    Note n;
    n.client = c;
    n.record.resize(size);
    std::memcpy(n.record.data(), record, size);
    if (propName) {
      n.hasPropName = true;
      n.propName = *propName;
    }
    notes.push_back(std::move(n));
  }
}

}  // namespace

void QueueAddRemove(std::vector<Note>& notes, MIDIClientRef except, MIDINotificationMessageID id,
                    MIDIObjectRef parent, MIDIObjectRef child) {
  MIDIObjectAddRemoveNotification r{};
  r.messageID = id;
  r.messageSize = sizeof r;
  r.parent = parent;
  r.parentType = parent ? TypeOfLocked(parent) : kMIDIObjectType_Other;
  r.child = child;
  r.childType = TypeOfLocked(child);
  QueueForClients(notes, except, &r, sizeof r, nullptr);
}

void QueueSetupChanged(std::vector<Note>& notes, MIDIClientRef except) {
  MIDINotification r{kMIDIMsgSetupChanged, sizeof(MIDINotification)};
  QueueForClients(notes, except, &r, sizeof r, nullptr);
}

void QueuePropertyChanged(std::vector<Note>& notes, MIDIClientRef except, MIDIObjectRef obj,
                          const std::string& name) {
  MIDIObjectPropertyChangeNotification r{};
  r.messageID = kMIDIMsgPropertyChanged;
  r.messageSize = sizeof r;
  r.object = obj;
  r.objectType = TypeOfLocked(obj);
  r.propertyName = nullptr;
  QueueForClients(notes, except, &r, sizeof r, &name);
}

namespace {

// Runs on the main queue. The client may be gone by now: then the unit is dropped.
void DeliverNote(void* context) {
  std::unique_ptr<Note> n(static_cast<Note*>(context));
  MIDINotifyProc proc = nullptr;
  void* refCon = nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    Obj* c = Find(n->client);
    if (c && c->kind == Kind::Client) {
      proc = c->notifyProc;
      refCon = c->notifyRefCon;
    }
  }
  CFStringRef name = nullptr;
  if (n->hasPropName) {
    // A string of its own for this delivery, released as soon as the callback returns: a
    // client that keeps it must retain it.
    name = ToCF(n->propName);
    std::memcpy(n->record.data() + offsetof(MIDIObjectPropertyChangeNotification, propertyName),
                &name, sizeof name);
  }
  if (proc) proc(reinterpret_cast<const MIDINotification*>(n->record.data()), refCon);
  if (name) CFRelease(name);
  if (n->rawPropName) CFRelease(n->rawPropName);
}

}  // namespace

void Post(std::vector<Note>& notes) {
  for (auto& n : notes) {
    auto* copy = new Note(std::move(n));
    dispatch_async_f(dispatch_get_main_queue(), copy, DeliverNote);
  }
  notes.clear();
}

}  // namespace midi
}  // namespace pf
