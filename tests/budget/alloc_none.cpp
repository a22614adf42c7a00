// The sanitizers own malloc: in their builds allocations are not counted.
#include "budget/alloc_count.h"

int64_t AllocationsOnThisThread() {
  return -1;
}
