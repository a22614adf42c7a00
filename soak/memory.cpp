// Resident memory and the sanitizer's live heap along the soak run (see memory.h).
#include "memory.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

// Provided by the sanitizer runtimes; null in a plain build.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace soak {

// The second number in statm is the resident set in pages, hence the multiplication: 2560 pages of
// 4096 bytes are 10485760 bytes.
uint64_t ResidentBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long long size = 0, resident = 0;
  int n = std::fscanf(f, "%llu %llu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

double MiB(uint64_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

bool HeapCounted() {
  return __sanitizer_get_current_allocated_bytes != nullptr;
}

uint64_t LiveHeapBytes() {
  return HeapCounted() ? __sanitizer_get_current_allocated_bytes() : 0;
}

// With samples (1000, 50), (2000, 80), (3000, 90), settledAt 2000 and atEnd 88, early is 80, peak
// 90 and growth 10 percent. Samples must be in sending order for early to be the first settled
// one.
void Series::Judge(uint64_t settledAt, uint64_t atEnd) {
  end = atEnd;
  for (auto& [lists, bytes] : samples) {
    if (early == 0 && lists >= settledAt) early = bytes;
    peak = std::max(peak, bytes);
  }
  // A run that ended before settling is measured from its last sample.
  if (early == 0 && !samples.empty()) early = samples.back().second;
  peak = std::max(peak, end);
  // With no usable early figure growth stays 0, which avoids a division by zero.
  growth = early ? (static_cast<double>(end) / early - 1.0) * 100.0 : 0.0;
}

std::string Series::Line() const {
  std::string line;
  char buf[32];
  for (auto& [lists, bytes] : samples) {
    std::snprintf(buf, sizeof buf, " %.1f", MiB(bytes));
    line += buf;
  }
  return line;
}

}  // namespace soak
