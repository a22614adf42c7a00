// The thread tags of plugin/rb.h, checked: a function tagged [main] starts with
// TAG_MAIN_THREAD(), one tagged [receive] or [sysex] with TAG_PLATFORM_THREAD(). A broken tag
// stops the process with the function's name, as an assert does. The checks are on in every build
// of the stand-in (the tests run them all) and in debug builds on macOS; a macOS release build
// (NDEBUG) compiles them away.
#pragma once

#include "plugin/sys_thread.h"

// PLUGIN_THREAD_TAGS_OFF builds as a macOS release build does, for the benchmarks, whose figures
// stand for what a Mac runs.
#if defined(PLUGIN_THREAD_TAGS_OFF)
#define PLUGIN_THREAD_TAGS_CHECKED 0
#elif !defined(__APPLE__) || !defined(NDEBUG)
#define PLUGIN_THREAD_TAGS_CHECKED 1
#else
#define PLUGIN_THREAD_TAGS_CHECKED 0
#endif

// [any] [no refs] Reports the function that ran on a thread its tag forbids, then aborts.
[[noreturn]] void ThreadTagBroken(const char* function, const char* tag);

#if PLUGIN_THREAD_TAGS_CHECKED
#define TAG_MAIN_THREAD() \
  (pthread_main_np() ? static_cast<void>(0) : ThreadTagBroken(__func__, "[main]"))
#define TAG_PLATFORM_THREAD() \
  (pthread_main_np() ? ThreadTagBroken(__func__, "[receive]/[sysex]") : static_cast<void>(0))
#else
#define TAG_MAIN_THREAD() static_cast<void>(0)
#define TAG_PLATFORM_THREAD() static_cast<void>(0)
#endif
