// Heap allocations (malloc, calloc, realloc) made on the calling thread so far; -1 in builds that
// cannot count them (the sanitizers own malloc).
#pragma once

#include <cstdint>

int64_t AllocationsOnThisThread();
