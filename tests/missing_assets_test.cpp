// Pictures that are missing or unreadable: a listed one keeps its size as a plain stand-in,
// so every button stays where it is and can be tapped, and start-up names them all at once.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/asset_list.h"
#include "engine/core/resources.h"
#include "launch_fixture.h"
#include "tree_walk.h"

namespace {

namespace fs = std::filesystem;
using proof::Json;

void writeFile(const fs::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // a caller goes on. Binary mode and the string's own length keep zero bytes and line ends as
  // given.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Returns void because the ASSERT macros leave a function with a plain return.
void writePng(const fs::path& path, int width, int height) {
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(surface, nullptr);
  SDL_FillRect(surface, nullptr, SDL_MapRGBA(surface->format, 200, 40, 40, 255));
  ASSERT_EQ(IMG_SavePNG(surface, path.c_str()), 0) << IMG_GetError();
  SDL_FreeSurface(surface);
}

// Reads pixel memory directly, so it needs four bytes a pixel with alpha last. The pitch counts
// bytes, not pixels: with a pitch of 64, pixel (2, 1) has its alpha at byte 64 + 2 * 4 + 3 = 75.
int alphaAt(const engine::Image& image, int x, int y) {
  auto* row = static_cast<const std::uint8_t*>(image.surface->pixels) + y * image.surface->pitch;
  return row[x * 4 + 3];
}

TEST(MissingAssets, AListedPictureKeepsItsSizeAsAStandIn) {
  launch::TempDir dir;
  writePng(dir.path() / "good.png", 16, 8);
  writeFile(dir.path() / "broken.png", "not a picture at all");
  writeFile(dir.path() / "empty.png", "");
  fs::copy_file(fs::path(TUNEPOP_ASSET_DIR) / "stand-in font.ttf", dir.path() / "with space.ttf");
  writePng(dir.path() / "locked.png", 4, 4);
  fs::permissions(dir.path() / "locked.png", fs::perms::none);
  // Root opens whatever the permissions say.
  const bool locks = geteuid() != 0;
  engine::Resources resources({dir.path()});
  // The list also covers a comment line, an empty line, a line ending in a carriage return and a
  // name with a space in it.
  resources.setAssetList(
      "# kind size name\n"
      "png  40x30  locked.png\n"
      "png  200x100  gone.png\n"
      "png  60x40  broken.png\n"
      "\n"
      "png  30x20  good.png\n"
      "png  50x50  empty.png\r\n"
      "png  -  unsized.png\n"
      "mp3  -  click.mp3\n"
      "ttf  -  with space.ttf\n");

  struct Case {
    const char* name;
    std::optional<std::pair<int, int>> size;  ///< nullopt: no image at all
    bool standIn;
  } cases[] = {
      {"locked.png", {locks ? std::pair(40, 30) : std::pair(4, 4)}, locks},
      {"gone.png", {{200, 100}}, true},
      {"broken.png", {{60, 40}}, true},
      {"empty.png", {{50, 50}}, true},
      {"good.png", {{16, 8}}, false},  // a real file keeps its own size
      {"unsized.png", std::nullopt, false},
      {"unlisted.png", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const engine::Image* image = resources.image(c.name);
    if (!c.size) {
      EXPECT_EQ(image, nullptr);
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, c.size->first);
    EXPECT_EQ(image->height, c.size->second);
    EXPECT_EQ(image->standIn, c.standIn);
    // A stand-in is drawn, not left transparent: the player sees where to tap.
    EXPECT_EQ(alphaAt(*image, image->width / 2, image->height / 2), 255);
    EXPECT_EQ(alphaAt(*image, 0, 0), 255);
  }

  // Compared whole, in the order of the list. The usable good.png and "with space.ttf" must not
  // appear, nor unlisted.png, although the loop above asked for it.
  std::vector<std::string> expected = {"\"locked.png\" (" + std::string(std::strerror(EACCES)) + ")",
                                       R"("gone.png" (missing))",
                                       R"("broken.png" (not a PNG))",
                                       R"("empty.png" (empty))",
                                       R"("unsized.png" (missing))",
                                       R"("click.mp3" (missing))"};
  // For root the locked picture opens like any other, so its entry, the first, goes and five
  // remain.
  if (!locks) expected.erase(expected.begin());
  EXPECT_EQ(resources.unusableAssets(), expected);
}

/// The baked asset folder as links, without the hidden files and with the broken ones
/// replaced by bytes that are no picture.
fs::path assetFolderWithout(const fs::path& into, const std::set<std::string>& hidden,
                            const std::set<std::string>& broken) {
  // The target folder must exist and hold none of these names yet, since create_symlink throws
  // when the link is already there.
  for (const auto& entry : fs::directory_iterator(TUNEPOP_ASSET_DIR)) {
    std::string name = entry.path().filename().string();
    if (hidden.count(name)) continue;
    // A broken file is written as a new file in place of its link. Writing through a link would
    // overwrite the baked asset itself.
    if (broken.count(name)) {
      writeFile(into / name, "damaged");
      continue;
    }
    fs::create_symlink(entry.path(), into / name);
  }
  return into;
}

TEST(MissingAssets, TheGameIsPlayableWithoutItsButtonAndBalloonPictures) {
  launch::TempDir dir;
  std::set<std::string> hidden = {"main_play button.png", "NEXT-2.png"};
  // Adds baloon-1.png to baloon-8.png, which makes ten hidden names, each looked for in the report
  // below.
  for (int i = 1; i <= 8; ++i) hidden.insert("baloon-" + std::to_string(i) + ".png");
  const std::set<std::string> broken = {"BLACK SHEDO.png"};
  // The folder is declared before the engine, so it is destroyed after it and the links last as
  // long as the engine may read them.
  engine::Headless headless(launch::options({}), /*memoryStore=*/true,
                            {assetFolderWithout(dir.path(), hidden, broken)});
  GameApplication app;
  headless.launch(app);

  // Start-up names every unusable asset in one line.
  std::vector<std::string> reports;
  for (const Json& e : launch::ofType(headless.takeEvents(), "log")) {
    std::string text = e["text"];
    if (text.starts_with("assets: ")) reports.push_back(text);
  }
  ASSERT_EQ(reports.size(), 1u);
  for (const std::string& name : hidden)
    EXPECT_NE(reports[0].find('"' + name + "\" (missing)"), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("\"BLACK SHEDO.png\" (not a PNG)"), std::string::npos) << reports[0];

  std::vector<std::string> scenes;
  auto tapNamed = [&](const char* name, double settle) {
    // Each call takes a fresh tree, and the node found points into it, so the tree has to stay
    // alive until the centre is worked out.
    Json tree = headless.tree();
    const Json* node = proof::findNamed(tree, name);
    ASSERT_NE(node, nullptr) << name;
    const Json& box = (*node)["box"];
    // The box holds two opposite corners, so width is entry 2 less entry 0 and height entry 3 less
    // entry 1. A picture without a size would fail here before the tap.
    EXPECT_GT(box[2].get<double>() - box[0].get<double>(), 50) << name << " has no width to tap";
    EXPECT_GT(box[3].get<double>() - box[1].get<double>(), 50) << name << " has no height to tap";
    auto [x, y] = proof::centre(*node);
    headless.tap(static_cast<float>(x), static_cast<float>(y));
    headless.step(settle);
    for (const Json& e : launch::ofType(headless.takeEvents(), "scene")) scenes.push_back(e["name"]);
  };
  // The events up to here are dropped, so the scenes collected below come from the taps alone.
  headless.step(2.5);
  (void)headless.takeEvents();
  // The order matters: each tap looks for its node on the screen the taps before it led to. Four
  // taps give three scene changes.
  tapNamed("playButton", 1.5);
  tapNamed("modeBalloons[1]", 1.5);
  tapNamed("levelBalloons[1]", 2.5);
  tapNamed("nextButton", 2.2);
  EXPECT_EQ(scenes, (std::vector<std::string>{"LevelScreen", "subLevelScreen", "classic"}));

  // The first target, a stand-in balloon, pops.
  Json tree = headless.tree();
  const Json* target = proof::nextTarget(tree);
  ASSERT_NE(target, nullptr);
  auto [x, y] = proof::centre(*target);
  headless.tap(static_cast<float>(x), static_cast<float>(y));
  // The last tapNamed already took the earlier events, so a sound found here comes from the tap on
  // the target.
  bool played = false;
  for (const Json& e : launch::ofType(headless.takeEvents(), "sound"))
    played = played || e["file"].get<std::string>().starts_with("sound");
  EXPECT_TRUE(played) << "the balloon did not pop";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MissingAssets, ADamagedFontIsNamedAtStartUpAndTextStaysReadable) {
  const std::string font = "egg and basket font.ttf";
  const std::string real = readFile(fs::path(TUNEPOP_ASSET_DIR) / font);
  // A font that could not be read gives an empty string and stops here, before the cases are cut
  // from it.
  ASSERT_GT(real.size(), 1000u);
  // The explicit length 4 keeps the zero bytes; without it the string would end at the first one
  // and be empty. The garbage is 4 + 4096 = 4100 bytes long.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      // Starts like a TrueType font and is nothing after.
      {"garbage", std::string("\0\1\0\0", 4) + std::string(4096, '\x5a')},
      {"cut short", real.substr(0, real.size() / 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    launch::TempDir dir;
    fs::path assets = assetFolderWithout(dir.path(), {font}, {});
    // The font was hidden above, so no link stands at this path and the damaged bytes go into a
    // new file, not through a link into the real font.
    writeFile(assets / font, c.bytes);
    engine::Headless headless(launch::options({}), /*memoryStore=*/true, {assets});
    GameApplication app;
    headless.launch(app);
    headless.step(3);

    std::vector<std::string> reports;
    Json events = headless.takeEvents();
    for (const Json& e : launch::ofType(events, "log")) {
      std::string text = e["text"];
      if (text.starts_with("assets: ")) reports.push_back(text);
    }
    ASSERT_EQ(reports.size(), 1u) << events.dump();
    // The bracket is left unclosed in the searched text, so whatever detail follows the words
    // still matches.
    EXPECT_NE(reports[0].find("\"" + font + "\" (cannot be opened"), std::string::npos) << reports[0];

    // The mode screen names its modes.
    for (const char* name : {"playButton"}) {
      Json tree = headless.tree();
      const Json* node = proof::findNamed(tree, name);
      ASSERT_NE(node, nullptr) << name;
      auto [x, y] = proof::centre(*node);
      headless.tap(static_cast<float>(x), static_cast<float>(y));
      headless.step(1.5);
    }
    // Every label with text has the size of its text, in the stand-in font.
    int labels = 0;
    // Walks the tree with a stack of pointers into it, so the tree must not change until the loop
    // ends.
    std::vector<const Json*> stack;
    Json tree = headless.tree();
    stack.push_back(&tree);
    while (!stack.empty()) {
      const Json& node = *stack.back();
      stack.pop_back();
      // A node scaled to nothing (a hint not shown yet, a balloon of another page) has no
      // size in any font, and neither have its labels.
      if (node["scaleX"] == 0 || node["scaleY"] == 0) continue;
      // Children are pushed before the label check, so labels below other kinds of node are
      // reached too.
      for (const Json& child : node["children"]) stack.push_back(&child);
      if (node["type"] != "Label" || node["text"].get<std::string>().empty()) continue;
      ++labels;
      const Json& box = node["box"];
      EXPECT_GT(box[2].get<double>() - box[0].get<double>(), 1) << node.dump();
      EXPECT_GT(box[3].get<double>() - box[1].get<double>(), 1) << node["text"];
    }
    // Without this a tree with no labels would pass, as the loop would have checked nothing.
    EXPECT_GT(labels, 0) << "the mode screen shows text";
  }
}

TEST(MissingAssets, TheBuiltListIsTheManifest) {
  std::ifstream in(fs::path(TUNEPOP_SOURCE_DIR) / "assets" / "manifest.txt");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The list built into the program is compared with the source file character by character, so a
  // build older than the manifest fails here.
  EXPECT_EQ(builtAssetList(), text) << "rebuild: assets/manifest.txt changed";
  engine::Resources resources({TUNEPOP_ASSET_DIR});
  resources.setAssetList(builtAssetList());
  EXPECT_EQ(resources.unusableAssets(), std::vector<std::string>()) << "the baked folder lacks listed files";
}

}  // namespace
