// Running variants of the same work in turn (see support.h).
#include "support.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

namespace bench {

namespace {

// Takes the vector by value because nth_element reorders it. An even count gives the upper of the
// two middle values: batches of 400, 100, 300 and 200 ns with 100 items each pick 300 and return
// 3.
double MedianPerItem(std::vector<double> batches, size_t itemsPerBatch) {
  if (batches.empty() || itemsPerBatch == 0) return 0;
  auto mid = batches.begin() + static_cast<std::ptrdiff_t>(batches.size() / 2);
  std::nth_element(batches.begin(), mid, batches.end());
  return *mid / static_cast<double>(itemsPerBatch);
}

}  // namespace

Worker::Worker() : thread_([this] { Loop(); }) {}

// Loop looks at stop_ only between jobs, so a running job finishes before the join returns. One
// started but not yet picked up may never run, so call Wait first.
Worker::~Worker() {
  stop_.store(true);
  thread_.join();
}

void Worker::Run(const std::function<void()>& job) {
  Start(job);
  Wait();
}

// Stores only the address of job, and there is one slot: a second Start before Wait would
// overwrite the first. The release store pairs with the acquire load in Loop.
void Worker::Start(const std::function<void()>& job) {
  job_.store(&job, std::memory_order_release);
}

// A null job_ means the worker is idle. The acquire load pairs with the release store in Loop, so
// whatever the job wrote is visible here afterwards.
void Worker::Wait() {
  while (job_.load(std::memory_order_acquire) != nullptr) std::this_thread::yield();
}

void Worker::Loop() {
  while (!stop_.load()) {
    const std::function<void()>* job = job_.load(std::memory_order_acquire);
    if (!job) {
      std::this_thread::yield();
      continue;
    }
    (*job)();
    // Cleared only after the job returns, since this store is what lets Wait go on and the caller
    // destroy the job.
    job_.store(nullptr, std::memory_order_release);
  }
}

struct ApartScope::Saved {
  cpu_set_t callerMask;
};

// Keeps the caller where it is running and gives the worker the lowest other allowed processor:
// with 2 and 5 allowed and the caller on 5, the worker gets 2. Every early return leaves saved_
// null, so the destructor then changes nothing.
ApartScope::ApartScope(Worker& worker) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0) return;
  if (CPU_COUNT(&allowed) < 2) return;
  int here = sched_getcpu();
  // If the current processor is unknown or not in the mask, the lowest allowed one is taken.
  if (here < 0 || !CPU_ISSET(here, &allowed)) {
    for (here = 0; !CPU_ISSET(here, &allowed); ++here) {
    }
  }
  // This search ends because at least two processors are allowed.
  int there = 0;
  while (there == here || !CPU_ISSET(there, &allowed)) ++there;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(there, &one);
  if (pthread_setaffinity_np(worker.NativeHandle(), sizeof one, &one) != 0) return;
  saved_ = std::make_unique<Saved>();
  saved_->callerMask = allowed;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  pthread_setaffinity_np(pthread_self(), sizeof one, &one);
}

// Restores the caller's mask only; the worker stays pinned. It must run on the thread that made
// the scope, as it acts on pthread_self().
ApartScope::~ApartScope() {
  if (saved_)
    pthread_setaffinity_np(pthread_self(), sizeof saved_->callerMask, &saved_->callerMask);
}

void RunInTurn(benchmark::State& state, std::vector<Variant>& variants, size_t itemsPerBatch,
               Worker* worker) {
  // Checked before the first round, so worker is never null where a batch needs it.
  for (const Variant& var : variants) {
    if (var.onWorker && !worker) {
      state.SkipWithError("a variant runs on a worker, and none was given");
      return;
    }
  }
  size_t rounds = 0;
  std::vector<size_t> order(variants.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::mt19937 shuffler(1);  // the same orders every run
  for (auto _ : state) {
    double round = 0;
    // In a new order each round: what a variant leaves behind (the main thread's work after its
    // batch, the allocator's state) then meets every other variant alike, not always the one
    // after it.
    std::shuffle(order.begin(), order.end(), shuffler);
    for (size_t k : order) {
      Variant& var = variants[k];
      uint64_t t0 = 0, t1 = 0;
      // Runs on whichever thread does the batch, because the counters belong to the calling
      // thread. They are read outside t0 to t1, so reading them is not timed.
      const std::function<void()> timed = [&] {
        const int64_t a0 = AllocationsOnThisThread();
        const int64_t q0 = QueueAllocationsOnThisThread();
        const int64_t h0 = HostCallsOnThisThread();
        t0 = NowNs();
        var.batch();
        t1 = NowNs();
        var.allocations += AllocationsOnThisThread() - a0;
        var.queueAllocations += QueueAllocationsOnThisThread() - q0;
        var.hostCalls += HostCallsOnThisThread() - h0;
      };
      if (var.onWorker) {
        worker->Run(timed);
      } else {
        // A platform-side batch on this thread: the main thread's role is given away meanwhile.
        std::unique_ptr<PlatformSideScope> side;
        // Made before the clock starts and destroyed before after() runs, so starting the thread
        // is not timed and after() has the main thread's role back.
        if (var.side == Side::Platform) side = std::make_unique<PlatformSideScope>();
        timed();
      }
      var.batchNs.push_back(static_cast<double>(t1 - t0));
      round += static_cast<double>(t1 - t0);
      var.after();
    }
    state.SetIterationTime(round / 1e9);
    ++rounds;
  }
  if (variants.empty() || rounds == 0) return;
  // Counts are averaged over all rounds, while times use the median batch.
  const double items = static_cast<double>(rounds * itemsPerBatch);
  for (const Variant& var : variants) {
    state.counters[var.counter] = MedianPerItem(var.batchNs, itemsPerBatch);
    // Only where there are any, to keep the console's columns few.
    if (var.hostCalls != 0) {
      state.counters[std::string(var.counter) + "_host_calls"] =
          static_cast<double>(var.hostCalls) / items;
    }
  }
  SetNsPerItem(state, MedianPerItem(variants[0].batchNs, itemsPerBatch), 1);
  // Without counting both readings are -1 and their difference is 0, so the sign is tested here to
  // report -1 instead of a false zero.
  const bool counting = AllocationsOnThisThread() >= 0;
  state.counters["allocs_per_item"] =
      counting ? static_cast<double>(variants[0].allocations) / items : -1;
  state.counters["queue_allocs_per_item"] =
      counting ? static_cast<double>(variants[0].queueAllocations) / items : -1;
  state.counters["host_calls_per_item"] = static_cast<double>(variants[0].hostCalls) / items;
}

struct PlatformSideScope::Parked {
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false, release = false;
  std::thread thread;
};

PlatformSideScope::PlatformSideScope() : parked_(new Parked) {
  Parked* p = parked_;
  p->thread = std::thread([p] {
    std::unique_lock<std::mutex> lock(p->mutex);
    pf::SetMainThread();
    p->holding = true;
    p->changed.notify_all();
    p->changed.wait(lock, [p] { return p->release; });
  });
  std::unique_lock<std::mutex> lock(p->mutex);
  // Returns only once the other thread holds the role; otherwise a batch could start while this
  // thread still had it.
  p->changed.wait(lock, [p] { return p->holding; });
}

// Takes the role back for the destroying thread, then lets the parked one go. The join must
// precede the delete, as that thread still uses the mutex in Parked.
PlatformSideScope::~PlatformSideScope() {
  pf::SetMainThread();
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the waiter's check
    // and its sleep.
    std::lock_guard<std::mutex> lock(parked_->mutex);
    parked_->release = true;
  }
  parked_->changed.notify_all();
  parked_->thread.join();
  delete parked_;
}

}  // namespace bench
