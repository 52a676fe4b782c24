// The page ships each picture with only the pixels the largest phone shows of it
// (assets/web_assets.txt, read by engine/web/pack.py): no screen may draw one larger than
// the scale its line gives, or the phone would show it blurred.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/core/sprite.h"
#include "tests/monkey.h"

namespace {

namespace fs = std::filesystem;

/// The largest world scale each picture is drawn at in the running scene, folded into seen
/// (what is hidden or wholly transparent is not drawn).
void measure(const engine::Node* node, std::map<std::string, float>& seen) {
  if (!node->visible()) return;
  if (auto* sprite = dynamic_cast<const engine::Sprite*>(node);
      sprite && sprite->image() && sprite->opacity() > 0) {
    engine::Affine m = sprite->nodeToWorldTransform();
    float scale = std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d));
    float& most = seen[sprite->image()->file];
    if (std::getenv("TUNEPOP_WEB_PICTURES_OUT") && scale > most) {
      const engine::Node* top = node;
      while (top->parent() && top->parent()->parent()) top = top->parent();
      std::fprintf(stdout, "%s %g in %s\n", sprite->image()->file.c_str(), scale,
                   std::string(top->className()).c_str());
    }
    most = std::max(most, scale);
  }
  for (const engine::Node* child : node->children()) measure(child, seen);
}

struct Line {
  std::string pack;
  float scale = 0;  // 0: not a picture
};

/// The table: `pack scale name` a line, `#` a comment.
std::map<std::string, Line> readTable(const fs::path& file) {
  std::map<std::string, Line> table;
  std::ifstream in(file);
  std::string text;
  while (std::getline(in, text)) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream words(text);
    Line line;
    std::string scale, name;
    words >> line.pack >> scale >> std::ws;
    line.scale = scale == "-" ? 0.0f : std::stof(scale);
    std::getline(words, name);
    table[name] = line;
  }
  return table;
}

}  // namespace

TEST(WebPictures, NoScreenDrawsAPictureLargerThanThePageShipsIt) {
  fs::path dir = fs::temp_directory_path() / ("tunepop-web-pictures-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::map<std::string, float> seen;
  {
    proof::QuietStderr quiet;
    proof::openEveryMode(dir);
    proof::Monkey player(dir, 20261222, /*playingOnly=*/true);
    player.route = proof::kEveryScreen;
    // The tour ends inside the first minute; every frame of it is looked at.
    for (int i = 0; i < 75 * 30 && !player.route.empty(); ++i) {
      player.runFor(1.0 / 30);
      if (const engine::Scene* scene = player.headless().engine().director().runningScene())
        measure(scene, seen);
    }
    EXPECT_TRUE(player.route.empty()) << "the tour stopped at " << player.route.front();
  }
  fs::remove_all(dir);

  if (const char* out = std::getenv("TUNEPOP_WEB_PICTURES_OUT")) {
    std::ofstream o(out);
    for (const auto& [name, scale] : seen) o << scale << "  " << name << "\n";
  }
  std::map<std::string, Line> table = readTable(fs::path(TUNEPOP_SOURCE_DIR) / "assets" / "web_assets.txt");
  ASSERT_FALSE(table.empty());
  EXPECT_GT(seen.size(), 40u) << "the tour saw too few pictures to tell";
  for (const auto& [name, scale] : seen) {
    auto it = table.find(name);
    if (it == table.end()) {
      ADD_FAILURE() << "\"" << name << "\" is drawn but has no line in assets/web_assets.txt";
      continue;
    }
    EXPECT_LE(scale, it->second.scale * 1.001f) << "\"" << name << "\" is drawn at " << scale
                                                << " of its size, the page ships it for " << it->second.scale;
  }
}
