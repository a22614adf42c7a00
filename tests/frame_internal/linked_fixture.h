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
#include "support/trace.h"

class LinkedTest : public ::testing::Test {
 protected:
  virtual host::Options HostOptions() { return {}; }

  void SetUp() override {
    baselineCF_ = pf::LiveCFObjects();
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
    host_->RunPending();
    EXPECT_EQ(HandoffOutstandingBarriers(), 0u);
    const host::Host::Audit audit = host_->TakeAudit();
    EXPECT_TRUE(audit.violations.empty()) << ::testing::PrintToString(audit.violations);
    EXPECT_EQ(audit.liveObjects, 0);
    EXPECT_EQ(audit.liveStrings, 0);
    EXPECT_TRUE(audit.leaked.empty()) << ::testing::PrintToString(audit.leaked);
    host_.reset();
    EXPECT_EQ(pf::LiveCFObjects(), baselineCF_);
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
  long baselineCF_ = 0;
};
