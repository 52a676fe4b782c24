// Every build gives the same floats: no compiler may fuse a multiply and an add (one rounding
// for two) or take any other licence with float results, or a recording made by one build
// stops replaying in another. The flags are checked where the compiler gets them.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

/// What is wrong with a compile command's float flags, or empty.
std::string floatFault(const std::string& command) {
  static const char* const kChanging[] = {
      "-ffast-math",   "-Ofast", "-funsafe-math-optimizations", "-ffp-contract=fast", "-ffp-contract=on",
      "-march=native", "-mfma",  "-ffinite-math-only",          "-fassociative-math"};
  for (const char* flag : kChanging) {
    std::string spaced = std::string(" ") + flag + " ";
    if ((command + " ").find(spaced) != std::string::npos) return std::string("has ") + flag;
  }
  if ((command + " ").find(" -ffp-contract=off ") == std::string::npos) return "lacks -ffp-contract=off";
  return {};
}

TEST(BuildFlags, FloatFaultNamesTheFlag) {
  struct Case {
    const char* command;
    const char* fault;
  };
  const Case cases[] = {
      {"c++ -O2 -ffp-contract=off -c a.cpp", ""},
      {"c++ -O2 -c a.cpp", "lacks -ffp-contract=off"},
      {"c++ -O2 -ffp-contract=off -ffast-math -c a.cpp", "has -ffast-math"},
      {"c++ -Ofast -ffp-contract=off -c a.cpp", "has -Ofast"},
      {"c++ -O3 -march=native -ffp-contract=off -c a.cpp", "has -march=native"},
      // A later flag wins with gcc: contraction turned back on is a fault.
      {"c++ -ffp-contract=off -ffp-contract=fast -c a.cpp", "has -ffp-contract=fast"},
      {"c++ -ffp-contract=off -mfma -c a.cpp", "has -mfma"},
  };
  for (const Case& c : cases) EXPECT_EQ(floatFault(c.command), c.fault) << c.command;
}

TEST(BuildFlags, EveryCompileOfThisBuildKeepsFloatsExact) {
  std::ifstream in(TUNEPOP_BUILD_DIR "/compile_commands.json");
  ASSERT_TRUE(in) << "no compile_commands.json in " TUNEPOP_BUILD_DIR;
  nlohmann::json commands = nlohmann::json::parse(in);
  ASSERT_FALSE(commands.empty());
  int checked = 0;
  for (const auto& entry : commands) {
    std::string command = entry.value("command", "");
    EXPECT_EQ(floatFault(command), "") << entry.value("file", "");
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
