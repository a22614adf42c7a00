// What the fuzz targets share: a failed check reports itself and aborts, which libFuzzer takes as
// a crash (the input is kept). The checks carry no coverage feedback: they are no part of the
// code under test.
#pragma once

#include <cstdio>
#include <cstdlib>

#define UNTRACED __attribute__((no_sanitize("coverage")))

namespace fuzz {

[[noreturn]] inline void Fail(const char* what, long a = 0, long b = 0) {
  fprintf(stderr, "fuzz check failed: %s (%ld, %ld)\n", what, a, b);
  abort();
}

inline void Expect(bool ok, const char* what, long a = 0, long b = 0) {
  if (!ok) Fail(what, a, b);
}

}  // namespace fuzz
