// The thread tags are checked where they stand: a function tagged [main] stops the process when
// it runs on any other thread, one tagged [receive] when it runs on the main thread. Every build
// the tests use has the checks on, so every test checks the tags of whatever it runs.
#include "plugin/thread_tags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "io/client_io.h"
#include "io/input.h"
#include "linked_fixture.h"

static_assert(PLUGIN_THREAD_TAGS_CHECKED, "the tests run with the thread tags checked");

namespace {

class ThreadTagsTest : public LinkedTest {
 protected:
  void SetUp() override {
    // The process has a platform thread already: the dying child starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LinkedTest::SetUp();
  }
};

void OffMain(void (*call)()) {
  std::thread other(call);
  other.join();
}

struct TagCase {
  const char* name;
  void (*call)();
  bool onMain;          // where the case calls it
  const char* message;  // what the check says, or null when the call is on its own thread
};

const TagCase kCases[] = {
    {"a host entry point off the main thread", [] { REALUnlockObject(nullptr); }, false,
     "thread tag \\[main\\] broken: REALUnlockObject"},
    {"a frame helper off the main thread", [] { (void)HandoffIsLive(nullptr); }, false,
     "thread tag \\[main\\] broken: HandoffIsLive"},
    {"the receive path's main-thread half off the main thread",
     [] { (void)MakeMyPacketList(nullptr); }, false,
     "thread tag \\[main\\] broken: MakeMyPacketList"},
    {"a read procedure on the main thread",
     [] { myMIDIReadProcEndpoint(nullptr, nullptr, nullptr); }, true,
     "thread tag \\[receive\\]/\\[sysex\\] broken: myMIDIReadProcEndpoint"},
    {"the receive half's record on the main thread",
     [] { free(MakeReadRecord(nullptr, nullptr, nullptr)); }, true,
     "thread tag \\[receive\\]/\\[sysex\\] broken: MakeReadRecord"},
};

TEST_F(ThreadTagsTest, AFunctionOnAThreadItsTagForbidsStopsTheProcess) {
  for (const TagCase& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.onMain) {
      EXPECT_DEATH(c.call(), c.message);
    } else {
      EXPECT_DEATH(OffMain(c.call), c.message);
    }
  }
}

// The same functions on the threads their tags name run and return.
TEST_F(ThreadTagsTest, TheSameFunctionsOnTheirOwnThreadsRun) {
  for (const TagCase& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.onMain) {
      OffMain(c.call);
    } else {
      c.call();
    }
  }
  H().RunPending();
}

}  // namespace
