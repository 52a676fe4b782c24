// Letters the font lacks are drawn in a fallback font, run by run: every script a title may
// come in shows its letters rather than the font's box, and a platform that fetches files
// on demand is asked for the one font a text needs, once.

#include <SDL.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/label.h"
#include "engine/core/resources.h"
#include "media_fixture.h"

using namespace engine;
using media_test::TestEngine;
using media_test::testFont;

namespace {

namespace fs = std::filesystem;

const fs::path kBaked = fs::path(TUNEPOP_ASSET_DIR) / "fonts";

/// The alpha of a surface's pixels, row by row, its size first.
std::vector<int> inkOf(SDL_Surface* s) {
  std::vector<int> ink;
  if (!s) return ink;
  SDL_Surface* rgba = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGBA32, 0);
  SDL_FreeSurface(s);
  ink = {rgba->w, rgba->h};
  for (int y = 0; y < rgba->h; ++y)
    for (int x = 0; x < rgba->w; ++x)
      ink.push_back(static_cast<const std::uint8_t*>(rgba->pixels)[y * rgba->pitch + x * 4 + 3]);
  SDL_FreeSurface(rgba);
  return ink;
}

int inked(const std::vector<int>& ink) {
  int n = 0;
  for (std::size_t i = 2; i < ink.size(); ++i) n += ink[i] > 128;
  return n;
}

struct Script {
  const char* name;
  const char* first;  // two letters of the script, which look nothing alike
  const char* second;
};
const Script kScripts[] = {
    {"Greek", "α", "Ω"},     {"Cyrillic", "ж", "Д"},   {"Hebrew", "א", "ש"},   {"Arabic", "ب", "ع"},
    {"Chinese", "中", "国"}, {"Japanese", "さ", "カ"}, {"Korean", "한", "글"},
};

}  // namespace

// The game's font has none of these letters: alone it draws each as the same box; with the
// fallbacks every letter is there and two letters of a script differ.
TEST(FallbackFonts, EveryScriptShowsItsLettersNotTheFontsBox) {
  TestEngine t;
  Resources& r = t.engine->resources();
  for (bool withFallbacks : {false, true}) {
    r.setFallbackFonts(withFallbacks ? std::vector<FallbackFont>{{(kBaked / "DejaVuSans.ttf").string(), {}},
                                                                 {(kBaked / "wqy-microhei.ttc").string(), {}}}
                                     : std::vector<FallbackFont>{});
    for (const Script& s : kScripts) {
      SCOPED_TRACE(std::string(s.name) + (withFallbacks ? " with fallbacks" : " alone"));
      std::string both = std::string(s.first) + " " + s.second;
      EXPECT_EQ(r.missingGlyphs(both, testFont(), 36, true), withFallbacks ? 0 : 2);
      std::vector<int> first = inkOf(r.renderLine(s.first, testFont(), 36, true));
      std::vector<int> second = inkOf(r.renderLine(s.second, testFont(), 36, true));
      ASSERT_GT(inked(first), 10);
      ASSERT_GT(inked(second), 10);
      EXPECT_EQ(first != second, withFallbacks) << "two letters drawn alike are the font's box";
    }
  }
  // Latin letters stay in the game's font even where a fallback has them too.
  std::vector<int> latin = inkOf(r.renderLine("Best 215", testFont(), 36, true));
  r.setFallbackFonts({});
  EXPECT_EQ(inkOf(r.renderLine("Best 215", testFont(), 36, true)), latin);
}

// A line of several scripts is as wide as its runs, each in its own font, and a label
// measures it so: wider than its Latin part alone, on the font's own line height.
TEST(FallbackFonts, ALineOfSeveralScriptsIsMeasuredRunByRun) {
  TestEngine t;
  Resources& r = t.engine->resources();
  r.setFallbackFonts(
      {{(kBaked / "DejaVuSans.ttf").string(), {}}, {(kBaked / "wqy-microhei.ttc").string(), {}}});
  auto latin = Label::create("Song", testFont(), 36);
  auto mixed = Label::create("Song Ωδή 日本", testFont(), 36);
  EXPECT_GT(mixed->contentSize().width, latin->contentSize().width + 60);
  EXPECT_EQ(mixed->contentSize().height, latin->contentSize().height);
  SDL_Surface* line = r.renderLine("Song Ωδή 日本", testFont(), 36, false);
  ASSERT_NE(line, nullptr);
  auto plain = Label::create("Song Ωδή 日本", testFont(), 36);
  plain->setBold(false);
  EXPECT_NEAR(line->w, plain->contentSize().width, 2);
  SDL_FreeSurface(line);
}

// Where fonts come on demand, a text asks for the one fallback meant for its letters, once;
// once it has arrived the letters are drawn and the fonts' revision says so.
TEST(FallbackFonts, AFontFetchedOnDemandIsAskedForOnceAndUsedWhenItArrives) {
  TestEngine t;
  Resources& r = t.engine->resources();
  const std::string alphabets = "later/alphabets.ttf", cjk = "later/cjk.ttc";
  r.setFallbackFonts({{alphabets, {}}, {cjk, {{0x3040, 0x30FF}, {0x4E00, 0x9FFF}}}});
  std::vector<std::string> asked;
  r.setAssetWanted([&](const std::string& name) { asked.push_back(name); });

  struct Case {
    const char* text;
    std::string font;
    const char* source;
  };
  // The alphabets' font first: the other font has Greek letters too, and would draw them
  // once it is there.
  const Case cases[] = {{"Ελληνικά", alphabets, "DejaVuSans.ttf"}, {"さくら 日本", cjk, "wqy-microhei.ttc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    asked.clear();
    EXPECT_GT(r.missingGlyphs(c.text, testFont(), 30, false), 0);
    auto label = Label::create(c.text, testFont(), 30);
    EXPECT_EQ(asked, std::vector<std::string>{c.font}) << "the font for these letters, and only once";
    // It arrives.
    fs::create_directories(t.dir.path() / "later");
    fs::copy_file(kBaked / c.source, t.dir.path() / c.font, fs::copy_options::overwrite_existing);
    unsigned before = r.fontsRevision();
    r.assetArrived(c.font);
    EXPECT_GT(r.fontsRevision(), before);
    EXPECT_EQ(r.missingGlyphs(c.text, testFont(), 30, false), 0);
    EXPECT_EQ(asked.size(), 1u);
  }
  // Letters that no fallback has ask for nothing more.
  asked.clear();
  EXPECT_EQ(r.missingGlyphs("\xF0\x9F\x8E\xB5", testFont(), 30, false), 1);  // a musical note emoji
  EXPECT_TRUE(asked.empty());
}
