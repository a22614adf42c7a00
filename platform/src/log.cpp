// NSLog: printf-style formatting, a prefix like the system log's, and capture for tests.
#include "pf/log.h"

#include <errno.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "pf/control.h"

namespace {

// The mutex guards both other fields and also serialises output to stderr.
struct LogState {
  std::mutex mutex;
  bool capturing = false;
  std::vector<std::string> captured;
};

LogState& State() {
  static auto* state = new LogState();  // never destroyed: threads may log during exit
  return *state;
}

std::string FormatString(CFStringRef format) {
  // Immutable ASCII formats take this path; others are converted below.
  if (const char* p = CFStringGetCStringPtr(format, kCFStringEncodingUTF8)) return p;
  // The worst case plus a terminator: 10 units reserve 31 bytes.
  CFIndex size =
      CFStringGetMaximumSizeForEncoding(CFStringGetLength(format), kCFStringEncodingUTF8) + 1;
  std::string buffer(static_cast<size_t>(size), '\0');
  // An unconvertible format becomes empty, so NSLog still logs an empty message.
  if (!CFStringGetCString(format, &buffer[0], size, kCFStringEncodingUTF8)) return std::string();
  // Cuts the unused zero padding, so the length matches the text.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

std::string Prefix() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  localtime_r(&tv.tv_sec, &local);
  char date[64];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
  char prefix[256];
  std::snprintf(prefix, sizeof prefix, "%s.%03ld %s[%ld:%ld] ", date,
                static_cast<long>(tv.tv_usec / 1000), program_invocation_short_name,
                static_cast<long>(getpid()), static_cast<long>(syscall(SYS_gettid)));
  return prefix;
}

}  // namespace

extern "C" void NSLog(CFStringRef format, ...) {
  if (format == nullptr) {
    std::fputs("*** NSLog: NULL format\n", stderr);
    return;
  }
  std::string fmt = FormatString(format);
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring consumes a va_list, so it works on a copy and leaves args for the real formatting.
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, fmt.c_str(), copy);
  va_end(copy);
  std::string text;
  // Zero or an error leaves the text empty.
  if (needed > 0) {
    // The extra byte is for the terminator vsnprintf writes; the second resize removes it.
    text.resize(static_cast<size_t>(needed) + 1);
    std::vsnprintf(&text[0], text.size(), fmt.c_str(), args);
    text.resize(static_cast<size_t>(needed));
  }
  va_end(args);

  LogState& state = State();
  // Taken after formatting, so threads wait only for the output.
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.capturing) {
    // One trailing newline is dropped, so captured lines look the same with or without it.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    state.captured.push_back(std::move(text));
    return;
  }
  std::string line = Prefix() + text;
  if (line.back() != '\n') line.push_back('\n');
  // One write per line, under the lock, so lines from several threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

namespace pf {

void CaptureLog(bool on) {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Lines captured so far stay until TakeLog, even when capture is turned off.
  state.capturing = on;
}

std::vector<std::string> TakeLog() {
  LogState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::vector<std::string> lines;
  // The swap empties the store, so each line is handed out once.
  lines.swap(state.captured);
  return lines;
}

}  // namespace pf
