// Counts the heap allocations of each thread by standing in for malloc, calloc and realloc in the
// bench binary: the plugin, the platform stand-in and the host all resolve to these, so a path's
// allocations are counted where they happen rather than assumed. Memory still comes from the C
// library's own allocator.
#include <cstddef>
#include <cstdint>

#include "support.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
}

namespace {
// Plain thread-local word in the executable: reaching it never allocates.
thread_local int64_t tAllocations = 0;
}  // namespace

extern "C" {

void* malloc(size_t size) {
  ++tAllocations;
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  ++tAllocations;
  return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
  ++tAllocations;
  return __libc_realloc(p, size);
}

}  // extern "C"

int64_t bench::AllocationsOnThisThread() {
  return tAllocations;
}
