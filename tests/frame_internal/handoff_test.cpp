// The main-thread hand-off: order, deferral, containment, and work for objects that died.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "linked_fixture.h"

namespace {

class HandoffTest : public LinkedTest {};

struct Trace {
  std::vector<int> order;
  bool offMain = false;
};

struct Step {
  Trace* trace;
  int id;
};

void Record(void* p) {
  auto* step = static_cast<Step*>(p);
  if (!pf::IsMainThread()) step->trace->offMain = true;
  step->trace->order.push_back(step->id);
  delete step;
}

TEST_F(HandoffTest, RunsLaterInPostingOrder) {
  Trace trace;
  for (int i = 0; i < 5; ++i) RunOnMainThread<Record>(new Step{&trace, i});
  EXPECT_TRUE(trace.order.empty());  // never inside the call, even on the main thread
  H().RunUntil([&] { return trace.order.size() == 5; });
  EXPECT_EQ(trace.order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(trace.offMain);
}

TEST_F(HandoffTest, PostsFromAnotherThreadRunOnTheMainThread) {
  Trace trace;
  std::thread platform([&] {
    for (int i = 0; i < 100; ++i) RunOnMainThread<Record>(new Step{&trace, i});
  });
  platform.join();
  ASSERT_TRUE(H().RunUntil([&] { return trace.order.size() == 100; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(trace.order[i], i);
  EXPECT_FALSE(trace.offMain);
}

void Throw(void* p) {
  ++*static_cast<int*>(p);
  throw std::runtime_error("escapes the unit");
}
void ThrowOther(void* p) {
  ++*static_cast<int*>(p);
  throw 42;
}
void Count(void* p) {
  ++*static_cast<int*>(p);
}

TEST_F(HandoffTest, ExceptionInsideAUnitIsContained) {
  const size_t escapedBefore = pf::MainQueueExceptionCount();
  int runs = 0;
  RunOnMainThread<Throw>(&runs);
  RunOnMainThread<ThrowOther>(&runs);
  RunOnMainThread<Count>(&runs);
  H().RunUntil([&] { return runs == 3; });
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(pf::MainQueueExceptionCount(), escapedBefore);
}

// What a main-thread half does: look at the object only while it is live.
struct Probe {
  REALobject obj;
  std::vector<bool>* seen;
};

void Look(void* p) {
  auto* probe = static_cast<Probe*>(p);
  const bool live = HandoffIsLive(probe->obj);
  probe->seen->push_back(live);
  if (live) {
    // Touch the host object: a dead one would be a use-after-free the host reports.
    REALLockObject(probe->obj);
    REALUnlockObject(probe->obj);
  }
  delete probe;
}

TEST_F(HandoffTest, UnitsForADestroyedObjectNeverTouchIt) {
  std::vector<bool> seen;
  host::Obj obj = H().New("MemoryBlock");
  ASSERT_TRUE(obj);
  auto* raw = static_cast<REALobject>(obj.get());
  RunOnMainThread<Look>(new Probe{raw, &seen});
  RunOnMainThread<Look>(new Probe{raw, &seen});
  obj.reset();  // the host frees the object; its owner revokes it in its destructor
  HandoffRevoke(raw);
  EXPECT_FALSE(HandoffIsLive(raw));
  H().RunUntil([&] { return seen.size() == 2 && HandoffOutstandingBarriers() == 0; });
  EXPECT_EQ(seen, (std::vector<bool>{false, false}));
  EXPECT_EQ(HandoffOutstandingBarriers(), 0u);
}

// The address of a dead object may come back for a new one: its units are posted after the
// barrier and see it live.
TEST_F(HandoffTest, ReusedAddressIsLiveAgainAfterTheBarrier) {
  std::vector<bool> seen;
  host::Obj keep = H().New("MemoryBlock");
  ASSERT_TRUE(keep);
  auto* addr = static_cast<REALobject>(keep.get());
  RunOnMainThread<Look>(new Probe{addr, &seen});  // first object's unit
  HandoffRevoke(addr);                            // first object dies
  RunOnMainThread<Look>(new Probe{addr, &seen});  // second object's unit
  HandoffRevoke(addr);                            // second object dies too
  RunOnMainThread<Look>(new Probe{addr, &seen});  // third object's unit
  EXPECT_EQ(HandoffOutstandingBarriers(), 2u);
  H().RunUntil([&] { return seen.size() == 3; });
  EXPECT_EQ(seen, (std::vector<bool>{false, false, true}));
  EXPECT_TRUE(HandoffIsLive(addr));
  EXPECT_EQ(HandoffOutstandingBarriers(), 0u);
}

TEST_F(HandoffTest, NilIsNeverLive) {
  EXPECT_FALSE(HandoffIsLive(nullptr));
  HandoffRevoke(nullptr);
  EXPECT_EQ(HandoffOutstandingBarriers(), 0u);
  EXPECT_EQ(pf::PendingMainQueue(), 0u);
}

}  // namespace
