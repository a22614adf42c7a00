// The main dispatch queue: order, run limits, posting from other threads, escaped exceptions.
#include "pf/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pf/control.h"

namespace {

class MainQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    // Claims the calling thread first, so that units drained here and in the test see it as the
    // main thread.
    pf::SetMainThread();
    pf::RunMainQueue();  // whatever an earlier test left
  }
  // Units carry pointers to the test's local variables, so one left in the queue would later run
  // on dead objects.
  void TearDown() override { EXPECT_EQ(pf::PendingMainQueue(), 0u); }
};

struct Recorder {
  std::vector<int> order;
  bool onMain = true;
};

// The queue passes on only a pointer, so a Unit has to stay alive and in place until it has run.
struct Unit {
  Recorder* rec;
  int id;
};

void Record(void* p) {
  auto* u = static_cast<Unit*>(p);
  u->rec->order.push_back(u->id);
  // Once false it stays false, so a single run on the wrong thread is not hidden by later ones.
  u->rec->onMain = u->rec->onMain && pf::IsMainThread();
}

TEST_F(MainQueue, RunsInPostingOrderNeverInsideTheCall) {
  Recorder rec;
  std::vector<Unit> units;
  for (int i = 0; i < 5; ++i) units.push_back({&rec, i});
  // Posting waits until the vector is complete, because push_back may move the elements and leave
  // posted pointers dangling.
  for (auto& u : units) dispatch_async_f(dispatch_get_main_queue(), &u, Record);
  EXPECT_TRUE(rec.order.empty());
  EXPECT_EQ(pf::PendingMainQueue(), 5u);
  EXPECT_EQ(pf::RunMainQueue(2), 2u);
  EXPECT_EQ(rec.order, (std::vector<int>{0, 1}));
  EXPECT_EQ(pf::RunMainQueue(), 3u);
  EXPECT_EQ(rec.order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(rec.onMain);
  EXPECT_EQ(pf::RunMainQueue(), 0u);
}

TEST_F(MainQueue, UnitsPostedWhileRunningRunAfterTheOthers) {
  struct Chain {
    std::vector<int> order;
    int remaining = 3;
  } chain;
  struct Poster {
    static void Run(void* p) {
      auto* c = static_cast<Chain*>(p);
      c->order.push_back(c->remaining);
      // Each run posts the next until the counter reaches 0, which records 3, 2, 1.
      if (--c->remaining > 0) dispatch_async_f(dispatch_get_main_queue(), c, Run);
    }
  };
  Recorder rec;
  Unit last{&rec, 99};
  dispatch_async_f(dispatch_get_main_queue(), &chain, Poster::Run);
  dispatch_async_f(dispatch_get_main_queue(), &last, Record);
  // Three chain units plus the last one: an unlimited run also takes units posted while it is
  // running, not only the two pending at the start.
  EXPECT_EQ(pf::RunMainQueue(), 4u);
  EXPECT_EQ(chain.order, (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(rec.order, (std::vector<int>{99}));
}

TEST_F(MainQueue, PostsFromOtherThreadsKeepEachThreadsOrder) {
  constexpr int kThreads = 4, kPerThread = 500;
  struct Item {
    int thread, seq;
    std::vector<std::pair<int, int>>* out;
    std::atomic<bool>* offMain;
  };
  // Needs no lock because only units on the main thread append to it. The flag is atomic since a
  // misplaced unit would set it from another thread.
  std::vector<std::pair<int, int>> out;
  std::atomic<bool> offMain{false};
  std::vector<std::vector<Item>> items(kThreads);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPerThread; ++i) items[t].push_back({t, i, &out, &offMain});

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      EXPECT_FALSE(pf::IsMainThread());
      for (auto& item : items[t]) {
        dispatch_async_f(dispatch_get_main_queue(), &item, [](void* p) {
          auto* it = static_cast<Item*>(p);
          if (!pf::IsMainThread()) *it->offMain = true;
          it->out->emplace_back(it->thread, it->seq);
        });
      }
    });
  }
  // Drain while the threads post, until everything has run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The size can be read without a lock as the units run on this same thread. The deadline turns a
  // lost unit into a failure instead of a hang.
  while (out.size() < size_t(kThreads * kPerThread) &&
         std::chrono::steady_clock::now() < deadline) {
    if (pf::RunMainQueue() == 0) std::this_thread::yield();
  }
  for (auto& t : threads) t.join();
  // After the join nothing more can be posted, so this clears what a timed-out loop left.
  pf::RunMainQueue();
  ASSERT_EQ(out.size(), size_t(kThreads * kPerThread));
  EXPECT_FALSE(offMain);
  std::vector<int> next(kThreads, 0);
  // Holds the next number expected from each thread; units of different threads may mix freely.
  for (auto& [t, seq] : out) EXPECT_EQ(seq, next[t]++);
}

TEST_F(MainQueue, AnEscapedExceptionIsCountedAndTheQueueGoesOn) {
  // The counter runs on across tests, so only the difference counts.
  size_t before = pf::MainQueueExceptionCount();
  Recorder rec;
  Unit after{&rec, 7};
  dispatch_async_f(dispatch_get_main_queue(), nullptr,
                   [](void*) { throw std::runtime_error("unit failed"); });
  dispatch_async_f(dispatch_get_main_queue(), &after, Record);
  testing::internal::CaptureStderr();
  // The unit that threw still counts as run.
  EXPECT_EQ(pf::RunMainQueue(), 2u);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("unit failed"), std::string::npos);
  EXPECT_EQ(pf::MainQueueExceptionCount(), before + 1);
  EXPECT_EQ(rec.order, (std::vector<int>{7}));
}

TEST_F(MainQueue, SetMainThreadMovesTheMainThread) {
  EXPECT_TRUE(pf::IsMainThread());
  bool otherWasMain = false, otherIsMainAfterSet = false;
  // The join orders the thread's writes before the reads below, so plain bools are enough.
  std::thread([&] {
    otherWasMain = pf::IsMainThread();
    pf::SetMainThread();
    otherIsMainAfterSet = pf::IsMainThread();
  }).join();
  EXPECT_FALSE(otherWasMain);
  EXPECT_TRUE(otherIsMainAfterSet);
  EXPECT_FALSE(pf::IsMainThread());
  pf::SetMainThread();
  EXPECT_TRUE(pf::IsMainThread());
}

}  // namespace
