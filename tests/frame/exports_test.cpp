// The built plugin file exports exactly one symbol.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "host/host.h"

namespace {

// Runs nm on the built plugin, gathers the names of its defined dynamic symbols and requires that
// set to hold REALPluginMain alone.
TEST(Exports, OnlyThePluginEntry) {
  const std::string command = std::string("nm -D --defined-only '") + MIDIPLUGIN_PATH + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  ASSERT_EQ(pclose(pipe), 0) << output;

  std::set<std::string> symbols;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    // A defined symbol prints as address, type and name, so a line with fewer fields is skipped.
    if (!(fields >> address >> type >> name)) continue;
    symbols.insert(name);
    if (name == "REALPluginMain") {
      // Uppercase T marks a global symbol in the text section.
      EXPECT_EQ(type, "T");
    }
  }
  EXPECT_EQ(symbols, std::set<std::string>{"REALPluginMain"}) << output;
}

}  // namespace
