// Memory along the soak run: resident memory from the kernel, and under a sanitizer the
// allocator's count of live heap bytes, sampled as lists go and judged once the run settled.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace soak {

uint64_t ResidentBytes();  // 0 when it cannot be read
double MiB(uint64_t bytes);

// Under AddressSanitizer or ThreadSanitizer the allocator keeps freed blocks back and resident
// memory rises for its own reasons; the sanitizer's count of live heap bytes is what tells there.
// HeapCounted() is false in a plain build, and LiveHeapBytes() 0.
bool HeapCounted();
uint64_t LiveHeapBytes();

// Memory along the run: (lists sent, bytes).
struct Series {
  std::vector<std::pair<uint64_t, uint64_t>> samples;
  uint64_t early = 0, end = 0, peak = 0;
  double growth = 0;  // percent, end against early
  // Early is the first sample once settledAt lists have gone.
  void Judge(uint64_t settledAt, uint64_t atEnd);
  // The samples in MiB, each after a space.
  std::string Line() const;
};

}  // namespace soak
