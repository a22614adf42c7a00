// Counts the heap allocations of each thread by standing in for the C library's allocation
// functions in the bench binary: the plugin, the platform stand-in and the host all resolve to
// these, so a path's allocations are counted where they happen rather than assumed. Memory still
// comes from the C library's own allocator.
//
// Posting to the main queue is stood in for as well: what the stand-in's queue allocates for its
// own storage while a unit is posted is counted apart, so the plugin's receive path is counted
// directly, without subtracting an estimate of the queue's share.
#include <dlfcn.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "pf/dispatch.h"
#include "support.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {
// Plain thread-local words in the executable: reaching them never allocates.
thread_local int64_t tAllocations = 0;
thread_local int64_t tQueueAllocations = 0;
thread_local int tInQueue = 0;

inline void Count() {
  if (tInQueue)
    ++tQueueAllocations;
  else
    ++tAllocations;
}

using PostFn = void (*)(dispatch_queue_t, void*, dispatch_function_t);
// The stand-in's own post, found once before main.
const PostFn gRealPost = reinterpret_cast<PostFn>(dlsym(RTLD_NEXT, "dispatch_async_f"));

bool PowerOfTwo(size_t v) {
  return v != 0 && (v & (v - 1)) == 0;
}
}  // namespace

extern "C" {

void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
  Count();
  return __libc_realloc(p, size);
}

void* memalign(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (!PowerOfTwo(alignment) || alignment % sizeof(void*) != 0) return EINVAL;
  Count();
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  ++tInQueue;
  gRealPost(queue, context, work);
  --tInQueue;
}

}  // extern "C"

int64_t bench::AllocationsOnThisThread() {
  return tAllocations;
}

int64_t bench::QueueAllocationsOnThisThread() {
  return tQueueAllocations;
}
