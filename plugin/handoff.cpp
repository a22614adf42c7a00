// Main-thread hand-off: platform threads post work for host objects to the main queue.
//
// Safety for objects that die while work for them is queued. A unit names its host object
// without a counted reference, so the object may be destroyed before the unit runs (and its
// address reused by a new object). The owner's destructor first disposes the platform object;
// dispose returns only after the platform thread has stopped posting for it, so every unit for the
// dead object is already in the main queue. The destructor then calls HandoffRevoke, which marks
// the address revoked and posts a barrier unit behind those units. The queue is FIFO, so:
//   - every unit for the dead object runs before the barrier and sees the address revoked;
//   - units for a new object at the same address are posted after it was made, hence after the
//     barrier, and see it live again.
// Several deaths at one address before their barriers ran are counted. All of this runs on the
// main thread (destructors, queued units), so no lock is needed.
#include <unordered_map>

#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_dispatch.h"

namespace {

// Outstanding barriers per revoked address.
std::unordered_map<REALobject, size_t>& Revoked() {
  static std::unordered_map<REALobject, size_t> revoked;
  return revoked;
}

void RunBarrier(void* context) {
  auto& revoked = Revoked();
  auto it = revoked.find(static_cast<REALobject>(context));
  if (it == revoked.end()) return;
  if (--it->second == 0) revoked.erase(it);
}

}  // namespace

void HandoffRevoke(REALobject obj) {
  TAG_MAIN_THREAD();
  if (!obj) return;
  try {
    ++Revoked()[obj];
  } catch (...) {
    return;  // out of memory: nothing recorded, so no barrier either
  }
  dispatch_async_f(dispatch_get_main_queue(), obj, RunBarrier);
}

bool HandoffIsLive(REALobject obj) {
  TAG_MAIN_THREAD();
  if (!obj) return false;
  return Revoked().count(obj) == 0;
}

size_t HandoffOutstandingBarriers() {
  TAG_MAIN_THREAD();
  size_t n = 0;
  for (const auto& entry : Revoked()) n += entry.second;
  return n;
}
