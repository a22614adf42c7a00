// The end of a broken thread tag: the function's name on standard error, then abort, as a failed
// assert does. Nothing of the host may run on the wrong thread, so nothing here tries to go on.
#include "plugin/thread_tags.h"

#include <cstdio>
#include <cstdlib>

void ThreadTagBroken(const char* function, const char* tag) {
  std::fprintf(stderr, "*** thread tag %s broken: %s ran on the wrong thread\n", tag, function);
  std::fflush(stderr);
  std::abort();
}
