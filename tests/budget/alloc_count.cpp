// Counts the heap allocations of each thread by standing in for malloc, calloc and realloc in
// this test program: the plugin, the stand-in and the host all resolve to these, so a path's
// allocations are counted where they happen. Memory still comes from the C library.
#include "budget/alloc_count.h"

#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
}

namespace {
// A plain thread-local word in the executable: reaching it never allocates.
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

int64_t AllocationsOnThisThread() {
  return tAllocations;
}
