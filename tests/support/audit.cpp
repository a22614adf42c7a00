/*
 * Takes a snapshot of live host, CoreFoundation and platform MIDI objects, and at a test's end
 * holds a second snapshot against the first.
 */
#include "audit.h"

#include <gtest/gtest.h>

#include "fixture.h"
#include "pf/control.h"
#include "pf/midi_control.h"

namespace audit {

Counts Now(const host::Host* h) {
  Counts c;
  // With a null host both counts stay 0, so against such a baseline even one host object alive at
  // the end fails.
  if (h) {
    c.objects = h->LiveObjects();
    c.strings = h->LiveStrings();
  }
  c.cf = pf::LiveCFObjects();
  c.platform = pf::LiveClientObjects();
  return c;
}

void ExpectCleanEnd(host::Host& h, const Counts& before, const std::string& where,
                    HostCounts hostCounts) {
  const std::string at = where.empty() ? std::string() : where + ": ";
  // Queued work may still hold or release objects, so it runs before the audit and the count.
  h.RunPending();
  const host::Host::Audit audit = h.TakeAudit();
  EXPECT_TRUE(audit.violations.empty()) << at << "host violations:" << JoinLines(audit.violations);
  const Counts now = Now(&h);
  if (hostCounts == HostCounts::Checked) {
    EXPECT_EQ(now.objects, before.objects) << at << "live host values:" << JoinLines(audit.leaked);
    EXPECT_EQ(now.strings, before.strings) << at << "live host values:" << JoinLines(audit.leaked);
  }
  EXPECT_EQ(now.platform, before.platform) << at << "platform MIDI objects left behind";
  if (hostCounts == HostCounts::Checked) {
    EXPECT_EQ(now.cf, before.cf) << at << "CoreFoundation objects left behind";
  }
}

}  // namespace audit
