// The main dispatch queue: a thread-safe FIFO that the host's main loop drains.
#include "pf/dispatch.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "pf/control.h"
#include "pf/thread.h"

struct pfDispatchQueue {
  std::mutex mutex;
  std::deque<std::pair<dispatch_function_t, void*>> units;
};

namespace {

pfDispatchQueue& MainQueue() {
  // Never destroyed: units may still be posted while the process exits.
  static auto* queue = new pfDispatchQueue();
  return *queue;
}

// The thread that loaded the library is the main thread until SetMainThread says otherwise.
std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};
std::atomic<size_t> gEscapedExceptions{0};

}  // namespace

extern "C" {

int pthread_main_np(void) {
  return pf::IsMainThread() ? 1 : 0;
}

dispatch_queue_t dispatch_get_main_queue(void) {
  return &MainQueue();
}

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  if (queue != &MainQueue() || work == nullptr) {
    // The system crashes on these; stop here before anything runs a null function later.
    std::fprintf(stderr, "*** dispatch_async_f: %s\n",
                 work == nullptr ? "NULL function" : "not the main queue (the only one here)");
    std::fflush(stderr);
    std::abort();
  }
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->units.emplace_back(work, context);
}

}  // extern "C"

namespace pf {

void SetMainThread() {
  gMainThread.store(std::this_thread::get_id());
}

bool IsMainThread() {
  return gMainThread.load() == std::this_thread::get_id();
}

size_t RunMainQueue(size_t max) {
  pfDispatchQueue& queue = MainQueue();
  size_t ran = 0;
  while (ran < max) {
    std::pair<dispatch_function_t, void*> unit;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      if (queue.units.empty()) break;
      unit = queue.units.front();
      queue.units.pop_front();
    }
    ++ran;
    // The system queue would terminate the process; we report, count and go on so that a test
    // can fail on the count with the rest of its state intact.
    try {
      unit.first(unit.second);
    } catch (const std::exception& e) {
      gEscapedExceptions.fetch_add(1);
      std::fprintf(stderr, "*** main queue: exception escaped a unit: %s\n", e.what());
    } catch (...) {
      gEscapedExceptions.fetch_add(1);
      std::fprintf(stderr, "*** main queue: exception escaped a unit\n");
    }
  }
  return ran;
}

size_t PendingMainQueue() {
  pfDispatchQueue& queue = MainQueue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  return queue.units.size();
}

size_t MainQueueExceptionCount() {
  return gEscapedExceptions.load();
}

}  // namespace pf
