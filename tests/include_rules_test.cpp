// The engine's folders stand in layers: a folder includes only itself and the folders below
// it, so that core knows none of the store, audio or host, and no platform reaches into
// another one's room.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

/// Each engine folder and the engine folders its files may include (besides its own).
const std::map<std::string, std::set<std::string>> kAllowed = {
    {"core", {}},
    {"music", {"core"}},
    {"store", {"core"}},
    {"audio", {"core"}},
    {"host", {"core"}},
    {"record", {"core", "store"}},
    {"platform", {"core", "store", "audio", "host", "record"}},
    {"sdl", {"core", "store", "audio", "host", "record", "platform"}},
    {"headless", {"core", "store", "audio", "host", "record", "platform"}},
    // The page runs the SDL backend in its canvas.
    {"web", {"core", "store", "audio", "host", "record", "platform", "sdl"}},
    {"launch", {"core", "store", "audio", "host", "record", "platform", "sdl", "headless", "web"}},
};

/// Every include of an engine folder that its folder may not make, as "file: folder".
std::vector<std::string> forbiddenIncludes(const fs::path& engineDir) {
  static const std::regex include(R"(^\s*#\s*include\s*"engine/([A-Za-z0-9_]+)/)");
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(engineDir)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    if (ext != ".h" && ext != ".cpp") continue;
    std::string folder = fs::relative(entry.path(), engineDir).begin()->string();
    auto rule = kAllowed.find(folder);
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, include)) continue;
      std::string target = m[1];
      if (target == folder) continue;
      if (rule == kAllowed.end() || !rule->second.count(target))
        found.push_back(fs::relative(entry.path(), engineDir).string() + ": " + target);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(IncludeRules, EveryEngineFolderHasARule) {
  for (const auto& entry : fs::directory_iterator(fs::path(TUNEPOP_SOURCE_DIR) / "engine")) {
    if (entry.is_directory()) {
      EXPECT_TRUE(kAllowed.count(entry.path().filename().string())) << entry.path();
    }
  }
}

TEST(IncludeRules, NoEngineFolderIncludesOneAboveIt) {
  EXPECT_EQ(forbiddenIncludes(fs::path(TUNEPOP_SOURCE_DIR) / "engine"), std::vector<std::string>{});
}

TEST(IncludeRules, AForbiddenIncludeIsNamed) {
  fs::path root = fs::temp_directory_path() / ("include_rules_" + std::to_string(::getpid()));
  fs::remove_all(root);
  struct Case {
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {"core/engine.h", "#include \"engine/core/director.h\"\n#include \"engine/store/store.h\"\n"},
      {"sdl/window.cpp",
       "#include \"engine/platform/platform.h\"\n  #  include \"engine/headless/replay.h\"\n"},
      {"headless/headless.cpp",
       "#include \"engine/record/replay.h\"\n#include \"engine/sdl/screenshot.h\"\n"},
      {"store/store.h", "// #include \"engine/core/engine.h\" is fine\n#include \"engine/core/engine.h\"\n"},
  };
  for (const Case& c : cases) {
    fs::create_directories((root / c.file).parent_path());
    std::ofstream(root / c.file) << c.text;
  }
  EXPECT_EQ(forbiddenIncludes(root),
            (std::vector<std::string>{"core/engine.h: store", "headless/headless.cpp: sdl",
                                      "sdl/window.cpp: headless"}));
  fs::remove_all(root);
}

}  // namespace
