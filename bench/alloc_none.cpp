// Sanitizer builds own malloc: no counting there.
#include "support.h"

int64_t bench::AllocationsOnThisThread() {
  return -1;
}
