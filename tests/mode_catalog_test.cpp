// The mode catalog: the six modes as every screen reads them, and a seventh mode added by one
// entry alone, reachable through the navigator and counted by the records and statistics.

#include "app/mode_catalog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/game_records.h"
#include "app/navigator.h"
#include "app/progress.h"
#include "menu_harness.h"
#include "menus/level_screen.h"
#include "modes/play_scene.h"

namespace {

TEST(ModeCatalog, EachEntryMakesTheSceneOfItsOwnClassAndTheFactsAgree) {
  MenuHarness m;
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
  ASSERT_EQ(modeCatalog().size(), std::size(cases));
  for (int n = 1; n <= 6; ++n) {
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
    EXPECT_EQ(findModeOfKey(c.bestKey), mode);
    EXPECT_EQ(findModeOfClass(c.className), mode);
    EXPECT_EQ(findModeByWord(c.word), mode);
    sublevelNo = 1;
    auto scene = mode->makeScene();
    ASSERT_EQ(scene->childCount(), 1u);
    EXPECT_EQ(scene->children().front()->className(), c.className);
  }
  EXPECT_EQ(findMode(0), nullptr);
  EXPECT_EQ(findMode(7), nullptr);
  // A level selection opened for a mode without levels shows Classic's.
  EXPECT_STREQ(levelModeOf(2).className, "classic");
  EXPECT_STREQ(levelModeOf(5).className, "ColorSequence");
}

constexpr const char* kLanternsHighScore = "LanternsHighScore";

/// A seventh mode of the tests alone: any tap ends the game, won with 12.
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

std::unique_ptr<engine::Scene> makeLanterns() {
  return Screen::scene<Lanterns>();
}

/// The game's six and the lanterns, in play while it lives.
class SevenModes {
 public:
  SevenModes() {
    for (const ModeEntry& mode : gameModes()) modes_.push_back(mode);
    modes_.push_back({7,
                      "Lanterns",
                      "lanterns",
                      "Lanterns",
                      0,
                      {},
                      kLanternsHighScore,
                      RecordOrder::HigherWins,
                      RecordGames::Won,
                      nullptr,
                      nullptr,
                      3,
                      "Lanterns",
                      90,
                      {384, 40},
                      {270, 370},
                      makeLanterns});
    useModeCatalog(modes_);
  }
  ~SevenModes() { useModeCatalog({}); }
  SevenModes(const SevenModes&) = delete;
  SevenModes& operator=(const SevenModes&) = delete;

 private:
  std::vector<ModeEntry> modes_;
};

TEST(ModeCatalog, ASeventhModeByOneEntryIsPlayedRecordedAndCounted) {
  SevenModes seven;
  MenuHarness m;
  m.store().setInt(kLanternsHighScore, 5);
  m.show<LevelScreen>();
  m.step(1.3);

  // Its balloon with its name and, as a mode without levels, its best.
  EXPECT_EQ(m.as<engine::Label>(member("modeNameLabels", 7)).text(), "Lanterns");
  EXPECT_EQ(m.as<engine::Label>(member("bestValueLabels", 3)).text(), "5");
  EXPECT_EQ(m.node(member("bestValueLabels", 3)).parent(), &m.node(member("modeBalloons", 7)));
  EXPECT_FLOAT_EQ(m.node(member("lockShades", 7)).scale(), 0.0f);

  // A tap on it opens it at once, as a mode without levels.
  engine::Rect own = m.box(member("modeBalloons", 7));
  engine::Vec2 at = pointWhere(own, [&](engine::Vec2 p) {
    for (int i = 1; i <= 6; ++i)
      if (m.box(member("modeBalloons", i)).containsPoint(p)) return false;
    return !m.box("backButton").containsPoint(p);
  });
  m.clearEvents();
  m.tap(at);
  expectOneScene(m, "Lanterns", "none");
  EXPECT_EQ(whichLevel, 7);

  // Its game lands in `games` under its word, and its best by its order.
  m.step(0.2);
  m.tap({384, 512});
  EXPECT_EQ(m.store().getInt(kLanternsHighScore), 12);
  std::vector<GameRecord> games = loadGameRecords();
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].mode, 7);
  EXPECT_EQ(games[0].score, 12);
  EXPECT_EQ(games[0].level, 0);
  EXPECT_EQ(recordOrder(kLanternsHighScore), RecordOrder::HigherWins);

  // Its back key returns to the mode selection through the fade.
  m.step(0.5);
  m.clearEvents();
  m.key(engine::keys::kBack);
  m.step(0.6);
  expectOneScene(m, "LevelScreen", "fade");

  // The statistics give it a page of its own, between Twins and Classic.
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
  EXPECT_EQ(m.as<engine::Label>("modeLabel").text(), "Classic");
  m.tap(m.centreOf("previousPageButton"));
  m.tap(m.centreOf("previousPageButton"));
  EXPECT_EQ(m.as<engine::Label>("modeLabel").text(), "Twins");

  // And the navigator's table of changes knows its ways in and out.
  std::set<std::tuple<std::string, std::string, bool>> changes;
  for (const ScreenChange& c : navigator::screenChanges())
    changes.insert({std::string(c.from), std::string(c.to), c.fade});
  EXPECT_TRUE(changes.count({"LevelScreen", "Lanterns", false}));
  EXPECT_TRUE(changes.count({"Lanterns", "LevelScreen", true}));
  EXPECT_TRUE(changes.count({"Lanterns", "Lanterns", false}));
}

TEST(ModeCatalog, TheGameSixComeBackWhenTheSwapEnds) {
  {
    SevenModes seven;
    EXPECT_EQ(modeCatalog().size(), 7u);
  }
  EXPECT_EQ(modeCatalog().size(), 6u);
  EXPECT_EQ(modeWord(7), nullptr);
}

}  // namespace
