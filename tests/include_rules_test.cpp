// The code stands in floors: a folder includes only itself and the floors below it, so that
// core knows none of the store, audio or host, no platform reaches into another one's room,
// the engine knows no game, and of the game only the composition in scenes/ names both the
// menus and the modes.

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

/// Each folder ("engine/core" inside the engine, "menus" in the game) and the folders its
/// files may include besides its own.
const std::map<std::string, std::set<std::string>> kAllowed = [] {
  std::map<std::string, std::set<std::string>> rules = {
      {"engine/core", {}},
      {"engine/music", {"engine/core"}},
      {"engine/store", {"engine/core"}},
      {"engine/audio", {"engine/core"}},
      {"engine/host", {"engine/core"}},
      {"engine/net", {"engine/core"}},
      {"engine/record", {"engine/core", "engine/store"}},
      {"engine/platform",
       {"engine/core", "engine/store", "engine/audio", "engine/host", "engine/net", "engine/record"}},
      {"engine/sdl",
       {"engine/core", "engine/store", "engine/audio", "engine/host", "engine/net", "engine/record",
        "engine/platform"}},
      {"engine/headless",
       {"engine/core", "engine/store", "engine/audio", "engine/host", "engine/net", "engine/record",
        "engine/platform"}},
      // The page runs the SDL backend in its canvas.
      {"engine/web",
       {"engine/core", "engine/store", "engine/audio", "engine/host", "engine/net", "engine/record",
        "engine/platform", "engine/sdl"}},
      {"engine/launch",
       {"engine/core", "engine/store", "engine/audio", "engine/host", "engine/net", "engine/record",
        "engine/platform", "engine/sdl", "engine/headless", "engine/web"}},
  };
  // The game stands on the whole engine.
  std::set<std::string> engine;
  for (const auto& [folder, below] : rules) engine.insert(folder);
  auto with = [&](std::initializer_list<const char*> game) {
    std::set<std::string> allowed = engine;
    allowed.insert(game.begin(), game.end());
    return allowed;
  };
  rules["app"] = with({});
  rules["menus"] = with({"app"});
  rules["modes"] = with({"app"});
  rules["scenes"] = with({"app", "menus", "modes"});
  return rules;
}();

/// Every include of a folder of the table that a file under root may not make, as
/// "file: folder".
std::vector<std::string> forbiddenIncludes(const fs::path& root) {
  static const std::regex include(R"(^\s*#\s*include\s*"((engine/)?[A-Za-z0-9_]+)/)");
  std::vector<std::string> found;
  for (const auto& [folder, allowed] : kAllowed) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file()) continue;
      std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp") continue;
      std::ifstream in(entry.path());
      std::string line;
      while (std::getline(in, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        std::string target = m[1];
        // An include of something outside the floors (a system header's folder) is not theirs.
        if (target == folder || !kAllowed.count(target)) continue;
        if (!allowed.count(target))
          found.push_back(fs::relative(entry.path(), root).string() + ": " + target);
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(IncludeRules, EveryEngineFolderHasARule) {
  for (const auto& entry : fs::directory_iterator(fs::path(TUNEPOP_SOURCE_DIR) / "engine")) {
    if (entry.is_directory()) {
      EXPECT_TRUE(kAllowed.count("engine/" + entry.path().filename().string())) << entry.path();
    }
  }
}

TEST(IncludeRules, NoFolderIncludesOneAboveIt) {
  EXPECT_EQ(forbiddenIncludes(fs::path(TUNEPOP_SOURCE_DIR)), std::vector<std::string>{});
}

TEST(IncludeRules, AForbiddenIncludeIsNamed) {
  fs::path root = fs::temp_directory_path() / ("include_rules_" + std::to_string(::getpid()));
  fs::remove_all(root);
  struct Case {
    const char* file;
    const char* text;
  };
  const Case cases[] = {
      {"engine/core/engine.h", "#include \"engine/core/director.h\"\n#include \"engine/store/store.h\"\n"},
      {"engine/sdl/window.cpp",
       "#include \"engine/platform/platform.h\"\n  #  include \"engine/headless/replay.h\"\n"},
      {"engine/headless/headless.cpp",
       "#include \"engine/record/replay.h\"\n#include \"engine/sdl/screenshot.h\"\n"},
      {"engine/store/store.h",
       "// #include \"engine/core/engine.h\" is fine\n#include \"engine/core/engine.h\"\n"},
      {"engine/core/node.cpp", "#include \"app/globals.h\"\n#include <nlohmann/json.hpp>\n"},
      {"app/mode_catalog.cpp", "#include \"engine/core/engine.h\"\n#include \"modes/classic.h\"\n"},
      {"app/navigator.cpp", "#include \"app/screen.h\"\n#include \"menus/main_screen.h\"\n"},
      {"menus/level_screen.cpp", "#include \"app/helpers.h\"\n#include \"modes/zen.h\"\n"},
      {"modes/zen.cpp", "#include \"modes/column_mode.h\"\n#include \"scenes/x.h\"\n"},
      {"scenes/mode_table.cpp", "#include \"menus/level_screen.h\"\n#include \"modes/zen.h\"\n"},
  };
  for (const Case& c : cases) {
    fs::create_directories((root / c.file).parent_path());
    std::ofstream(root / c.file) << c.text;
  }
  EXPECT_EQ(forbiddenIncludes(root),
            (std::vector<std::string>{"app/mode_catalog.cpp: modes", "app/navigator.cpp: menus",
                                      "engine/core/engine.h: engine/store", "engine/core/node.cpp: app",
                                      "engine/headless/headless.cpp: engine/sdl",
                                      "engine/sdl/window.cpp: engine/headless",
                                      "menus/level_screen.cpp: modes", "modes/zen.cpp: scenes"}));
  fs::remove_all(root);
}

}  // namespace
