// The mode catalog: the six modes as every screen reads them, every entry's facts agreeing,
// and a mode added after the game's by one entry alone: reachable through the navigator,
// standing whole on the mode selection, counted by the records and statistics.

#include "app/mode_catalog.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/game_application.h"
#include "app/game_records.h"
#include "app/navigator.h"
#include "app/progress.h"
#include "engine/headless/headless.h"
#include "menu_harness.h"
#include "menus/level_screen.h"
#include "modes/play_scene.h"
#include "rules_modes.h"

namespace {

TEST(ModeCatalog, TheRulesModesComeFirstWithTheirFacts) {
  struct Case {
    const char* className;
    const char* word;
    bool levels, timed;
    std::string bestKey;  // at level 2
  };
  const Case cases[] = {
      {"classic", "classic", true, true, "ClassicHighScore2"},
      {"TwisterMode", "twister", false, false, "TwisterHighScore"},
      {"zen", "zen", true, false, "ZenHighScore2"},
      {"ArcadeMode", "arcade", false, false, "ArcadeHighScore"},
      {"ColorSequence", "colorSequence", true, true, "ColorSequenceHighScore2"},
      {"Twins", "twins", false, false, "TwinsHighScore"},
  };
  static_assert(std::size(cases) == kRulesModes);
  ASSERT_GE(modeCatalog().size(), std::size(cases));
  for (int n = 1; n <= kRulesModes; ++n) {
    const Case& c = cases[n - 1];
    SCOPED_TRACE(c.className);
    const ModeEntry* mode = findMode(n);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode, &modeCatalog()[n - 1]);
    EXPECT_STREQ(mode->className, c.className);
    EXPECT_STREQ(mode->word, c.word);
    EXPECT_EQ(mode->levels > 0, c.levels);
    EXPECT_EQ(isTimed(*mode), c.timed);
    EXPECT_EQ(recordKeyOf(*mode, 2), c.bestKey);
  }
  // A level selection opened for a mode without levels shows Classic's.
  EXPECT_STREQ(levelModeOf(2).className, "classic");
  EXPECT_STREQ(levelModeOf(5).className, "ColorSequence");
}

TEST(ModeCatalog, EveryEntryIsFoundByEachOfItsNamesAndMakesItsOwnScene) {
  MenuHarness m;
  const auto modes = modeCatalog();
  std::set<std::string> classes, words, keys;
  for (std::size_t k = 0; k < modes.size(); ++k) {
    const ModeEntry& mode = modes[k];
    SCOPED_TRACE(mode.name);
    EXPECT_EQ(mode.whichLevel, static_cast<int>(k) + 1) << "numbered by its place";
    EXPECT_TRUE(classes.insert(mode.className).second);
    EXPECT_TRUE(words.insert(mode.word).second);
    EXPECT_TRUE(keys.insert(mode.recordKey).second);
    EXPECT_EQ(findMode(mode.whichLevel), &mode);
    EXPECT_EQ(findModeOfClass(mode.className), &mode);
    EXPECT_EQ(findModeByWord(mode.word), &mode);
    EXPECT_EQ(findModeOfKey(recordKeyOf(mode, 3)), &mode);
    EXPECT_EQ(modeWord(mode.whichLevel), std::string(mode.word));
    for (int level = 0; level < mode.levels; ++level) EXPECT_NE(mode.levelNames[level], nullptr);
    EXPECT_EQ(mode.unlockKey == nullptr, mode.hint == nullptr) << "a locked mode says how to open it";
    whichLevel = mode.whichLevel;
    sublevelNo = 1;
    auto scene = mode.makeScene();
    ASSERT_EQ(scene->childCount(), 1u);
    EXPECT_EQ(scene->children().front()->className(), mode.className);
  }
  EXPECT_EQ(findMode(0), nullptr);
  EXPECT_EQ(findMode(static_cast<int>(modes.size()) + 1), nullptr);
}

constexpr const char* kLanternsHighScore = "LanternsHighScore";

/// A mode of the tests alone: any tap ends the game, won with 12.
class Lanterns : public PlayMode<Lanterns> {
 public:
  std::string_view className() const override { return "Lanterns"; }

 protected:
  bool buildMode() override {
    addBackdrop();
    addBalloonLayer();
    addStandardPanel("Lanterns Mode", engine::store().getInt(kLanternsHighScore));
    return true;
  }
  void modeTouchBegan() override {
    if (isGameOver()) return;
    endGame(0.2f);
    finishGame(GameOutcome::Won, 12, kLanternsHighScore);
  }
  void balloonGenerate(float) override {}
};

/// The number the lanterns take: after every mode of the game's.
int lanternsNumber() {
  return static_cast<int>(gameModes().size()) + 1;
}

/// The game's modes and the lanterns after them, in play while it lives.
class WithLanterns {
 public:
  explicit WithLanterns(RecordOrder order = RecordOrder::HigherWins) {
    for (const ModeEntry& mode : gameModes()) modes_.push_back(mode);
    modes_.push_back({.whichLevel = lanternsNumber(),
                      .name = "Lanterns",
                      .word = "lanterns",
                      .className = "Lanterns",
                      .recordKey = kLanternsHighScore,
                      .order = order,
                      .recordGames = RecordGames::Won,
                      .picture = 3,
                      .label = "Lanterns",
                      .makeScene = [] { return Screen::scene<Lanterns>(); }});
    useModeCatalog(modes_);
  }
  ~WithLanterns() { useModeCatalog({}); }
  WithLanterns(const WithLanterns&) = delete;
  WithLanterns& operator=(const WithLanterns&) = delete;

  /// The lanterns' place among the modes without levels, as the bests on the mode selection
  /// are numbered.
  int bestIndex() const {
    int before = 0;
    for (const ModeEntry& mode : gameModes()) before += mode.levels ? 0 : 1;
    return before;
  }

 private:
  std::vector<ModeEntry> modes_;
};

/// The mode selection, turned to the page with the lanterns' balloon.
void showLanternsPage(MenuHarness& m) {
  m.show<LevelScreen>();
  m.step(1.3);
  std::string balloon = member("modeBalloons", lanternsNumber());
  for (int turn = 0; turn < 10 && m.node(balloon).scale() == 0.0f; ++turn) {
    m.tap(m.centreOf("nextPageButton"));
    m.step(0.3);
  }
}

TEST(ModeCatalog, AModeAfterTheGamesIsPlayedRecordedAndCounted) {
  WithLanterns lanterns;
  const int n = lanternsNumber();
  MenuHarness m;
  m.store().setInt(kLanternsHighScore, 5);
  showLanternsPage(m);

  // Its balloon with its name and, as a mode without levels, its best.
  EXPECT_FLOAT_EQ(m.node(member("modeBalloons", n)).scale(), 0.55f);
  EXPECT_EQ(m.as<engine::Label>(member("modeNameLabels", n)).text(), "Lanterns");
  EXPECT_EQ(m.as<engine::Label>(member("bestValueLabels", lanterns.bestIndex())).text(), "5");
  EXPECT_EQ(m.node(member("bestValueLabels", lanterns.bestIndex())).parent(),
            &m.node(member("modeBalloons", n)));
  EXPECT_FLOAT_EQ(m.node(member("lockShades", n)).scale(), 0.0f);

  // A tap on it opens it at once, as a mode without levels.
  m.clearEvents();
  m.tap(m.anchorOf(member("modeBalloons", n)));
  expectOneScene(m, "Lanterns", "none");
  EXPECT_EQ(whichLevel, n);

  // Its game lands in `games` under its word, and its best by its order.
  m.step(0.2);
  m.tap({384, 512});
  EXPECT_EQ(m.store().getInt(kLanternsHighScore), 12);
  std::vector<GameRecord> games = loadGameRecords();
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].mode, n);
  EXPECT_EQ(games[0].score, 12);
  EXPECT_EQ(games[0].level, 0);
  EXPECT_EQ(recordOrder(kLanternsHighScore), RecordOrder::HigherWins);

  // Its back key returns to the mode selection through the fade.
  m.step(0.5);
  m.clearEvents();
  m.key(engine::keys::kBack);
  m.step(0.6);
  expectOneScene(m, "LevelScreen", "fade");

  // The statistics give it a page of its own, between the game's last mode and its first.
  navigator::go(ScreenId::statistics);
  m.step(kFrame);
  EXPECT_EQ(m.as<engine::Label>("modeLabel").text(), "Lanterns");
  engine::Node* card = m.node("cardLayer").childByName("card");
  ASSERT_NE(card, nullptr);
  auto* games1 = dynamic_cast<engine::Label*>(card->childByName("gamesLabel"));
  ASSERT_NE(games1, nullptr);
  EXPECT_EQ(games1->text(), "Games won: 1");
  m.step(0.2);
  m.tap(m.centreOf("nextPageButton"));
  EXPECT_EQ(m.as<engine::Label>("modeLabel").text(), gameModes().front().name);
  m.tap(m.centreOf("previousPageButton"));
  m.tap(m.centreOf("previousPageButton"));
  EXPECT_EQ(m.as<engine::Label>("modeLabel").text(), gameModes().back().name);

  // And the navigator's table of changes knows its ways in and out.
  std::set<std::tuple<std::string, std::string, bool>> changes;
  for (const ScreenChange& c : navigator::screenChanges())
    changes.insert({std::string(c.from), std::string(c.to), c.fade});
  EXPECT_TRUE(changes.count({"LevelScreen", "Lanterns", false}));
  EXPECT_TRUE(changes.count({"Lanterns", "LevelScreen", true}));
  EXPECT_TRUE(changes.count({"Lanterns", "Lanterns", false}));
}

TEST(ModeCatalog, AModeAfterTheGamesStandsWholeOnItsPageAndTheirsStay) {
  WithLanterns lanterns;
  const int n = lanternsNumber();
  MenuHarness m;
  m.store().setInt(kLanternsHighScore, 1234);
  m.show<LevelScreen>();
  m.step(1.3);
  // The first page is the rules' own: the first six where they stand, the others hidden.
  const auto modes = modeCatalog();
  for (std::size_t k = 0; k < modes.size(); ++k)
    EXPECT_FLOAT_EQ(m.node(member("modeBalloons", modes[k].whichLevel)).scale(),
                    k < static_cast<std::size_t>(kRulesModes) ? 0.55f : 0.0f)
        << k;
  // Its place in the grid: that of the first page's balloon in the same slot.
  engine::Vec2 slotPlace = m.node(member("modeBalloons", (n - 1) % kRulesModes + 1)).position();

  showLanternsPage(m);
  engine::Rect screen(0, 0, 768, 1024);
  engine::Rect balloon = m.box(member("modeBalloons", n));
  auto overlaps = [](engine::Rect a, engine::Rect b) {
    return !a.empty() && !b.empty() && a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() &&
           b.minY() < a.maxY();
  };
  auto inside = [](engine::Rect inner, engine::Rect outer) {
    return inner.minX() >= outer.minX() && inner.maxX() <= outer.maxX() && inner.minY() >= outer.minY() &&
           inner.maxY() <= outer.maxY();
  };
  EXPECT_TRUE(inside(balloon, screen));
  EXPECT_EQ(m.node(member("modeBalloons", n)).position(), slotPlace) << "in the grid's places";
  for (const char* label : {"modeNameLabels", "bestValueLabels", "bestTitleLabels"}) {
    int index = std::string(label) == "modeNameLabels" ? n : lanterns.bestIndex();
    SCOPED_TRACE(member(label, index));
    EXPECT_TRUE(inside(m.box(member(label, index)), balloon));
  }
  EXPECT_EQ(m.as<engine::Label>(member("bestValueLabels", lanterns.bestIndex())).text(), "1234");
  // Nothing else shown stands over it.
  for (const ModeEntry& mode : modes) {
    if (mode.whichLevel == n) continue;
    EXPECT_FALSE(overlaps(m.box(member("modeBalloons", mode.whichLevel)), balloon)) << mode.name;
  }
  EXPECT_FALSE(overlaps(m.box("nextPageButton"), balloon));
  EXPECT_FALSE(overlaps(m.box("backButton"), balloon));

  // The arrow goes round to the first page again.
  for (int turn = 0; turn < 10 && m.node("modeBalloons[1]").scale() == 0.0f; ++turn) {
    m.tap(m.centreOf("nextPageButton"));
    m.step(0.3);
  }
  EXPECT_FLOAT_EQ(m.node("modeBalloons[1]").scale(), 0.55f);
  EXPECT_FLOAT_EQ(m.node(member("modeBalloons", n)).scale(), 0.0f);
}

TEST(ModeCatalog, TheGamesOwnModesFitOnePageWithoutAnArrow) {
  if (gameModes().size() > static_cast<std::size_t>(kRulesModes)) GTEST_SKIP() << "more modes than a page";
  MenuHarness m;
  m.show<LevelScreen>();
  EXPECT_EQ(m.headless().find("nextPageButton"), nullptr);
}

TEST(ModeCatalog, ATimedBestOfAModeWithoutLevelsShowsAsTheTimesDo) {
  struct Case {
    const char* name;
    std::optional<int> stored;  ///< none: the key is absent
    const char* modeSelection;
    const char* statistics;
  };
  const Case cases[] = {
      {"absent", std::nullopt, "0''", "Best: -"},
      {"seeded as none", kNoTime, "0''", "Best: -"},
      {"a time", 37, "37''", "Best: 37''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WithLanterns lanterns(RecordOrder::LowerWins);
    MenuHarness m;
    if (c.stored) m.store().setInt(kLanternsHighScore, *c.stored);
    // One game left in its middle: a game played, which sets no best.
    addGameRecord(lanternsNumber(), 0, 3, GameOutcome::Left);
    showLanternsPage(m);
    EXPECT_EQ(m.as<engine::Label>(member("bestValueLabels", lanterns.bestIndex())).text(), c.modeSelection);
    whichLevel = lanternsNumber();
    navigator::go(ScreenId::statistics);
    m.step(kFrame);
    EXPECT_EQ(m.as<engine::Label>("modeLabel").text(), "Lanterns");
    engine::Node* card = m.node("cardLayer").childByName("card");
    ASSERT_NE(card, nullptr);
    auto* best = dynamic_cast<engine::Label*>(card->childByName("bestLabel"));
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(best->text(), c.statistics);
  }
}

TEST(ModeCatalog, TheDriverAsksForTheModesInPlayAndTheirScreens) {
  for (bool withLanterns : {false, true}) {
    SCOPED_TRACE(withLanterns ? "with the lanterns" : "the game's own");
    std::optional<WithLanterns> lanterns;
    if (withLanterns) lanterns.emplace(RecordOrder::LowerWins);
    engine::Options options;
    options.headless = true;
    engine::Headless headless(options, /*memoryStore=*/true);
    GameApplication app;
    headless.launch(app);
    nlohmann::json reply = nlohmann::json::parse(headless.handleLine(R"({"cmd":"modes"})"));
    ASSERT_EQ(reply["ok"], true) << reply;
    const auto modes = modeCatalog();
    ASSERT_EQ(reply["modes"].size(), modes.size());
    for (std::size_t k = 0; k < modes.size(); ++k) {
      const nlohmann::json& told = reply["modes"][k];
      EXPECT_EQ(told["className"], modes[k].className);
      EXPECT_EQ(told["word"], modes[k].word);
      EXPECT_EQ(told["recordKey"], modes[k].recordKey);
      EXPECT_EQ(told["levels"], modes[k].levels);
      EXPECT_EQ(told["lowerWins"], isTimed(modes[k]));
      EXPECT_EQ(told["unlockKey"].is_null(), modes[k].unlockKey == nullptr);
    }
    EXPECT_EQ(reply["modes"][0]["lowerWins"], true) << "Classic's times";
    EXPECT_EQ(reply["modes"][1]["lowerWins"], false) << "Twister's scores";
    std::set<std::string> screens(reply["screens"].begin(), reply["screens"].end());
    for (const char* screen : {"SplashScreen", "MainScreen", "LevelScreen", "subLevelScreen",
                               "StatisticsScreen", "SongScreen", "classic", "Twins"})
      EXPECT_TRUE(screens.count(screen)) << screen;
    EXPECT_EQ(screens.count("Lanterns"), withLanterns ? 1u : 0u);
  }
}

TEST(ModeCatalog, TheGamesModesComeBackWhenTheSwapEnds) {
  {
    WithLanterns lanterns;
    EXPECT_EQ(modeCatalog().size(), gameModes().size() + 1);
  }
  EXPECT_EQ(modeCatalog().size(), gameModes().size());
  EXPECT_EQ(modeWord(lanternsNumber()), nullptr);
}

}  // namespace
