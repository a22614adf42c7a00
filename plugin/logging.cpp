// Debug logging: one switch for the whole library, trace lines to the system log. The trace
// helpers (DebugLog) are inline in plugin/frame.h.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "plugin/sys_log.h"

// Written on the main thread only (the setter and the plugin entry); read on every thread.
std::atomic<uint8_t> DebuggingEnabled{0};

uint8_t getDebugging() {
  TAG_MAIN_THREAD();
  return DebuggingEnabled.load(std::memory_order_relaxed);
}

void setDebugging(int8_t value) {
  TAG_MAIN_THREAD();
  DebuggingEnabled.store(value != 0 ? 1 : 0, std::memory_order_relaxed);
}

REALattribute DebuggingHiddenAttributes[1] = {{"Hidden", ""}};

REALattribute TimeStampDeprecatedAttributes[1] = {{"Deprecated", "\"TimeStampValue\""}};

REALproperty DebuggingSharedProperties[1] = {{
    nullptr,
    "Debugging",
    "Boolean",
    0x26,
    0,
    RBFunction(getDebugging),
    RBFunction(setDebugging),
    0,
    {0, 0, 0},
    1,
    DebuggingHiddenAttributes,
}};

// Only its own stack buffer and NSLog: safe on any thread.
void LogMessageX(const char* format, ...) {
  char buffer[4096];
  memset(buffer, 0, sizeof buffer);
  va_list args;
  va_start(args, format);
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized): va_start set args; a false report
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  NSLog(CFSTR("%s\n"), buffer);
}
