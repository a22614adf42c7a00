// Sanitizer builds own malloc: no counting there.
#include "support.h"

int64_t bench::AllocationsOnThisThread() {
  return -1;
}

int64_t bench::QueueAllocationsOnThisThread() {
  return -1;
}
