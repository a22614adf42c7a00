// Hosts other than the default one, for fixtures that run the plugin under them: each host as one
// expression, and the fixture templates that take it, so that a fixture needs no class of its own
// for a host. Works with any fixture that builds its host from a virtual HostOptions().
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include "host/host.h"

namespace hosts {

// A host of this version; nullopt: a host without "REALGetRBVersion".
inline host::Options Version(std::optional<double> version) {
  host::Options o;
  o.version = version;
  return o;
}
// A host whose resolver answers these entry-point names with null.
inline host::Options Refusing(std::set<std::string> entryPoints,
                              std::optional<double> version = host::Options{}.version) {
  host::Options o = Version(version);
  o.refused = std::move(entryPoints);
  return o;
}
// A host whose "PluginNewInstance" gives null for these classes.
inline host::Options FailingNew(std::set<std::string> classes) {
  host::Options o;
  o.failNew = std::move(classes);
  return o;
}
// A host whose new objects of these wrapper classes lack the RBCF word.
inline host::Options BadSignature(std::set<std::string> classes) {
  host::Options o;
  o.badSignature = std::move(classes);
  return o;
}
// A host without the plugin that brings the CoreFoundation wrapper classes.
inline host::Options NoSibling() {
  host::Options o;
  o.siblingPlugin = false;
  return o;
}
// A host whose memory blocks come out `bytes` smaller than asked.
inline host::Options ShortBlocks(int64_t bytes) {
  host::Options o;
  o.memoryBlockShortfall = bytes;
  return o;
}

}  // namespace hosts

// A fixture under the host Make() gives:
//   host::Options OldHost() { return hosts::Version(2011.5); }
//   using OldHostTest = UnderHost<LinkedTest, OldHost>;
template <class Fixture, host::Options (*Make)()>
class UnderHost : public Fixture {
 protected:
  host::Options HostOptions() override { return Make(); }
};

// A host version and the record version the plugin registers its classes with under it: the
// boundaries of each step and a host far past the last.
struct RecordVersionCase {
  double host;
  uint32_t record;
};
inline host::Options HostOf(const RecordVersionCase& c) {
  return hosts::Version(c.host);
}
inline void PrintTo(const RecordVersionCase& c, std::ostream* os) {
  std::ostringstream host;
  host << std::setprecision(10) << c.host;
  *os << host.str() << " -> " << c.record;
}
inline const RecordVersionCase kRecordVersions[] = {
    {2011.5, 9},   {2012.0, 10},   {2012.999, 10}, {2013.0, 11},
    {2013.03, 12}, {2013.039, 12}, {2013.04, 13},  {2021.0, 13},
};

// A parameter that is a host version.
inline host::Options HostOf(double version) {
  return hosts::Version(version);
}

// A parameterised fixture whose host comes from its parameter through HostOf(param): declare
// `host::Options HostOf(const Param&)` next to Param (it is found by argument-dependent lookup).
template <class Fixture, class Param>
class UnderHostParam : public Fixture, public ::testing::WithParamInterface<Param> {
 protected:
  host::Options HostOptions() override { return HostOf(this->GetParam()); }
};
