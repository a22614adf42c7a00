// The shared fixture of the plugin tests: a fresh host with the plugin loaded for every test, and
// the host's audits when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audit.h"
#include "host/host.h"

// One line per item, for failure messages.
std::string JoinLines(const std::vector<std::string>& lines);

class PluginTest : public ::testing::Test {
 protected:
  // Override to run the plugin under a faulty or older host.
  virtual host::Options HostOptions() { return {}; }
  // Baseline of CoreFoundation objects, a fresh host, the plugin loaded, no registration errors.
  void SetUp() override;
  // The audit (support/audit.h) against what was alive before the host. A test releases what it
  // keeps before this runs.
  void TearDown() override;
  host::Host& H() { return *host_; }

  host::Obj NewObject(const char* cls);  // "new cls"; fails the test when nil
  host::Obj CFStr(const char* utf8);     // a CFStringVKT holding a new CFString
  host::Obj CFWrap(const char* wrapperClass, CFTypeRef ref);  // wraps ref (the wrapper retains)

  std::unique_ptr<host::Host> host_;
  audit::Counts baseline_;
};
