// Fixture for tests that reach the frame's helpers directly: the host runs the statically linked
// plugin entry, and the same audits as for the loaded plugin close every test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "pf/control.h"
#include "plugin/frame.h"
#include "plugin/rb.h"
#include "support/audit.h"
#include "support/trace.h"

class LinkedTest : public ::testing::Test {
 protected:
  virtual host::Options HostOptions() { return {}; }

  void SetUp() override {
    baseline_ = audit::Now(nullptr);
    host_ = std::make_unique<host::Host>(HostOptions());
    ASSERT_TRUE(host_->LoadLinked(&REALPluginMain));
    // Without the sibling plugin the host rightly reports the wrapper classes the records name.
    if (HostOptions().siblingPlugin) {
      EXPECT_TRUE(host_->RegistrationErrors().empty())
          << ::testing::PrintToString(host_->RegistrationErrors());
    }
  }

  void TearDown() override {
    pf::CaptureLog(false);
    pf::TakeLog();
    audit::ExpectCleanEnd(*host_, baseline_);
    // The linked copy of the frame is reachable here: no unit for a dead object still queued.
    EXPECT_EQ(HandoffOutstandingBarriers(), 0u);
    host_.reset();
  }

  host::Host& H() { return *host_; }

  // The lines the frame logs while fn runs with debugging on.
  template <class F>
  std::vector<std::string> Traced(F&& fn) {
    return trace::Capture([](bool on) { setDebugging(on ? 1 : 0); }, std::forward<F>(fn));
  }

  // The exception pending after a call into the frame, or a blank one.
  host::Exception Pending() {
    auto e = H().TakePendingException();
    return e ? *e : host::Exception{"", "", -1};
  }

  std::unique_ptr<host::Host> host_;
  audit::Counts baseline_;
};
