// Debug logging: one switch for the whole library, trace lines to the system log.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "plugin/frame.h"
#include "plugin/rb.h"
#include "plugin/sys_cf.h"
#include "plugin/sys_log.h"

// Written on the main thread only; platform threads may see a change late, which is harmless.
uint8_t DebuggingEnabled = 0;

uint8_t getDebugging() {
  return DebuggingEnabled;
}

void setDebugging(int8_t value) {
  DebuggingEnabled = value != 0 ? 1 : 0;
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
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  NSLog(CFSTR("%s\n"), buffer);
}

void DebugLog(const char* text) {
  if (DebuggingEnabled == 1) LogMessageX("%s%s", kDebugPrefix, text);
}
void DebugLog(const char* text, int32_t value) {
  if (DebuggingEnabled == 1) LogMessageX("%s%s %d", kDebugPrefix, text, value);
}
void DebugLog(const char* text, uint32_t value) {
  if (DebuggingEnabled == 1) LogMessageX("%s%s %u", kDebugPrefix, text, value);
}
void DebugLog(const char* text, long value) {
  if (DebuggingEnabled == 1) LogMessageX("%s%s %ld", kDebugPrefix, text, value);
}
void DebugLog(const char* text, long long value) {
  if (DebuggingEnabled == 1) LogMessageX("%s%s %lld", kDebugPrefix, text, value);
}
void DebugLog(const char* text, unsigned long value) {
  if (DebuggingEnabled == 1)
    LogMessageX("%s%s %llu", kDebugPrefix, text, static_cast<unsigned long long>(value));
}
void DebugLog(const char* text, unsigned long long value) {
  if (DebuggingEnabled == 1) LogMessageX("%s%s %llu", kDebugPrefix, text, value);
}
void DebugLog(const char* text, double value) {
  if (DebuggingEnabled == 1) LogMessageX("%s%s %f", kDebugPrefix, text, value);
}
void DebugLog(const char* text, const void* value) {
  if (DebuggingEnabled == 1) LogMessageX("%s%s %p", kDebugPrefix, text, value);
}
void DebugLog(const char* text, const char* value) {
  if (DebuggingEnabled == 1) LogMessageX("%s%s %s", kDebugPrefix, text, value ? value : "(null)");
}
void DebugLog(const char* text, int64_t a, int64_t b) {
  if (DebuggingEnabled == 1)
    LogMessageX("%s%s %lld, %lld", kDebugPrefix, text, static_cast<long long>(a),
                static_cast<long long>(b));
}
