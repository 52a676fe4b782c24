// The end of an endless run (Arcade, Twister, Twins): the 3 s between the loss and the
// panel. A new best the game already knows survives leaving in that wait, by the back key
// or by the app closing; once the result is taken no tap changes the score.

#include <string>

#include "app/game_records.h"
#include "app/progress.h"
#include "engine/store/store.h"
#include "launch_fixture.h"
#include "modes/arcade_mode.h"
#include "modes/twins.h"
#include "modes/twister_mode.h"
#include "scrolling_player.h"

namespace {

struct Endless {
  const char* mode;
  int columns;
  const char* bestKey;
};
void PrintTo(const Endless& e, std::ostream* os) {
  *os << e.mode;
}

class RunEnd : public ScrollingPlayer, public ::testing::WithParamInterface<Endless> {
 protected:
  void begin() {
    std::string mode = GetParam().mode;
    if (mode == "ArcadeMode")
      start<ArcadeMode>();
    else if (mode == "TwisterMode")
      start<TwisterMode>();
    else
      start<Twins>();
    leaveAnyIntro();
  }
  /// Plays four rows' worth, then lets the current target slide out; the missed balloon.
  engine::Node* playThenMiss() {
    popTargets(4 * (GetParam().columns == 4 ? 2 : 1), GetParam().columns);
    engine::Node* target = currentTargets(GetParam().columns).at(0);
    EXPECT_TRUE(stepUntil([&] { return target->numberOfRunningActions() > 0; }, 20)) << "no escape";
    return target;
  }
  /// The engine on a save in dir, launched by the app (whose schema gives the file its
  /// games table), with the app kept until closeApp().
  void onFile(const launch::TempDir& dir) {
    closeApp();
    headless.reset();
    launch::restartGlobals();
    app = std::make_unique<GameApplication>();
    engine::Options options = launch::options(dir.path());
    options.seed = 20261222;
    headless = std::make_unique<engine::Headless>(options);
    headless->launch(*app);
    popped = 0;
  }
  /// The engine goes before its app.
  void closeApp() {
    if (!app) return;
    headless.reset();
    app.reset();
  }
  void TearDown() override { closeApp(); }
  /// The lowest armed white dot on screen in the current row; nullptr for none.
  engine::Node* armedDot() const {
    for (engine::Node* b : balloons())
      if (b->opacity() == 254 && onScreen(b)) return b;
    return nullptr;
  }
  std::unique_ptr<GameApplication> app;

  /// The score the run shows (Twins counts pairs).
  int score() const { return std::stoi(text("scoreLabel")); }
};

TEST_P(RunEnd, ANewBestSurvivesTheBackKeyDuringTheWait) {
  begin();
  playThenMiss();
  const int result = score();
  ASSERT_GT(result, 0);
  headless->takeEvents();
  headless->step(1.0);
  headless->key(engine::keys::kBack);
  headless->step(0.6);
  EXPECT_EQ(engine::store().getInt(GetParam().bestKey), result);
  EXPECT_FALSE(played(events("sound"), "clap.mp3")) << "the celebration belongs to the panel";
}

TEST_P(RunEnd, ANewBestSurvivesTheAppClosingDuringTheWait) {
  launch::TempDir dir;
  headless.reset();
  engine::Options options;
  options.seed = 20261222;
  options.dataDir = dir.path();
  headless = std::make_unique<engine::Headless>(options);
  engine::director().setView(engine::Engine::current().views().createView("gameView"));
  engine::director().view()->setDesignResolution(768, 1024, engine::FitPolicy::ExactFit);
  begin();
  playThenMiss();
  const int result = score();
  ASSERT_GT(result, 0);
  headless->step(1.5);
  headless.reset();  // the engine closes with the scene in its wait
  EXPECT_EQ(engine::openStore(dir.path() / "progress.db")->getInt(GetParam().bestKey), result);
}

// On a phone an app in the background is often killed without notice: a new best known at
// the loss is in the file once the app is in the background, and the clap and the panel still
// come 3 s after the loss, counted in the time the game runs.
TEST_P(RunEnd, ANewBestIsInTheFileOnceTheAppGoesToTheBackgroundDuringTheWait) {
  launch::TempDir dir;
  // The app itself goes to the background, so it is launched (its schema gives the file
  // its games table); the engine closes before the app goes.
  GameApplication app;
  struct CloseFirst {
    std::unique_ptr<engine::Headless>& engine;
    ~CloseFirst() { engine.reset(); }
  } closeFirst{headless};
  launch::restartGlobals();
  headless.reset();
  engine::Options options = launch::options(dir.path());
  options.seed = 20261222;
  headless = std::make_unique<engine::Headless>(options);
  headless->launch(app);
  begin();
  playThenMiss();
  const int result = score();
  ASSERT_GT(result, 0);
  headless->step(1.0);
  headless->takeEvents();
  headless->background();
  headless->step(10.0);  // in the background the game stands still
  {
    auto file = engine::openStore(dir.path() / "progress.db");
    EXPECT_EQ(file->getInt(GetParam().bestKey), result) << "a kill now would lose the best";
    EXPECT_EQ(file->rows("games").size(), 1u);
  }
  headless->foreground();
  headless->step(1.7);
  EXPECT_FALSE(played(events("sound"), "clap.mp3")) << "the clap came before its time";
  EXPECT_EQ(find("resultPanel")->scale(), 0);
  headless->step(0.6);
  EXPECT_TRUE(played(events("sound"), "clap.mp3")) << "the panel no longer celebrates the best";
  EXPECT_NE(find("resultPanel")->scale(), 0);
  EXPECT_EQ(text("yourScoreLabel"), "Your Score:: " + std::to_string(result));
  EXPECT_EQ(text("highScoreLabel"), "High Score:: " + std::to_string(result));
  EXPECT_EQ(engine::store().rows("games").size(), 1u) << "the game is counted once";
}

// A game killed in the wait before the panel keeps what the loss settled: the run's row and
// its new best are in the file in the frame of the loss, however it was lost, and the panel
// adds nothing to the file when it shows.
TEST_P(RunEnd, TheRowAndANewBestAreInTheFileAtTheLoss) {
  enum class Loss { WrongTap, Escape };
  for (Loss loss : {Loss::WrongTap, Loss::Escape}) {
    SCOPED_TRACE(loss == Loss::WrongTap ? "a wrong tap" : "an escape");
    launch::TempDir dir;
    onFile(dir);
    begin();
    popTargets(4 * (GetParam().columns == 4 ? 2 : 1), GetParam().columns);
    if (loss == Loss::WrongTap) {
      engine::Node* dot = armedDot();
      ASSERT_NE(dot, nullptr);
      tap(dot);
    } else {
      engine::Node* target = currentTargets(GetParam().columns).at(0);
      ASSERT_TRUE(stepUntil([&] { return target->numberOfRunningActions() > 0; }, 20)) << "no escape";
    }
    ASSERT_GT(find("resultPanel")->numberOfRunningActions(), 0u) << "the run is not lost";
    const int result = score();
    ASSERT_GT(result, 0);
    {
      auto file = engine::openStore(dir.path() / "progress.db");
      EXPECT_EQ(file->getInt(GetParam().bestKey), result) << "a kill now would lose the best";
      engine::TableRows games = file->rows("games");
      ASSERT_EQ(games.size(), 1u) << "a kill now would lose the game";
      EXPECT_EQ(games[0]["score"], engine::Cell{std::int64_t{result}});
      EXPECT_EQ(games[0]["outcome"], engine::Cell{std::string(loss == Loss::WrongTap ? "lost" : "escaped")});
    }
    headless->takeEvents();
    headless->step(3.2);
    nlohmann::json sounds = nlohmann::json::array(), rows = nlohmann::json::array();
    for (const auto& e : headless->takeEvents()) (e["type"] == "sound" ? sounds : rows).push_back(e);
    EXPECT_TRUE(played(sounds, "clap.mp3")) << "the panel no longer celebrates the best";
    EXPECT_EQ(text("yourScoreLabel"), "Your Score:: " + std::to_string(result));
    EXPECT_EQ(text("highScoreLabel"), "High Score:: " + std::to_string(result));
    for (const auto& e : rows) EXPECT_NE(e["type"], "row") << "the panel added a row: " << e.dump();
    auto file = engine::openStore(dir.path() / "progress.db");
    EXPECT_EQ(file->rows("games").size(), 1u) << "the game is counted twice";
    EXPECT_EQ(file->getInt(GetParam().bestKey), result);
    closeApp();
  }
}

// After an escape a pop in the wait still scores: the stored row and best follow it at
// once, so a kill before the panel keeps the score the panel would show.
TEST_P(RunEnd, APopAfterAnEscapeRaisesTheStoredRowAndBestAtOnce) {
  launch::TempDir dir;
  onFile(dir);
  begin();
  engine::Node* missed = playThenMiss();
  const int atLoss = score();
  headless->step(1.05);  // pulled back into view
  ASSERT_TRUE(onScreen(missed));
  headless->takeEvents();
  for (engine::Node* target : currentTargets(GetParam().columns)) tap(target);
  const int raised = score();
  ASSERT_EQ(raised, atLoss + 1) << "the row's targets did not pop";
  {
    auto file = engine::openStore(dir.path() / "progress.db");
    EXPECT_EQ(file->getInt(GetParam().bestKey), raised);
    engine::TableRows games = file->rows("games");
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0]["score"], engine::Cell{std::int64_t{raised}});
    EXPECT_EQ(games[0]["outcome"], engine::Cell{std::string("escaped")});
  }
  EXPECT_EQ(events("row").size(), 0u) << "a pop after the loss added a second row";
  headless->step(2.2);
  EXPECT_EQ(text("yourScoreLabel"), "Your Score:: " + std::to_string(raised));
  EXPECT_EQ(text("highScoreLabel"), "High Score:: " + std::to_string(raised));
  std::vector<GameRecord> games = loadGameRecords();
  ASSERT_EQ(games.size(), 1u);
  EXPECT_EQ(games[0].score, raised) << "the statistics disagree with the panel";
  closeApp();
}

// The frame in which the result is taken, while the panel has not started to grow: a tap
// on a live target (balloons stay live after an escape) must not score any more.
TEST_P(RunEnd, NoTapScoresOnceTheResultIsTaken) {
  begin();
  engine::Node* missed = playThenMiss();
  const std::string scoreBefore = text("scoreLabel");
  auto resultTaken = [&] {
    engine::Node* label = find("yourScoreLabel");
    return label && text("yourScoreLabel") != "Your Score:: 0";
  };
  ASSERT_TRUE(stepUntil(resultTaken, 3.5));
  const std::string shown = text("yourScoreLabel");
  const int stored = engine::store().getInt(GetParam().bestKey);
  ASSERT_EQ(find("resultPanel")->scale(), 0) << "the panel already takes the tap: the case shows nothing";
  ASSERT_TRUE(onScreen(missed));
  events("sound");
  tap(missed);
  EXPECT_TRUE(events("sound").empty()) << "a note: the tap popped";
  EXPECT_EQ(missed->opacity(), 255);
  headless->step(0.3);
  EXPECT_EQ(text("scoreLabel"), scoreBefore);
  EXPECT_EQ(text("yourScoreLabel"), shown);
  EXPECT_EQ(engine::store().getInt(GetParam().bestKey), stored);
  EXPECT_EQ(shown, "Your Score:: " + std::to_string(stored));
}

INSTANTIATE_TEST_SUITE_P(Modes, RunEnd,
                         ::testing::Values(Endless{"ArcadeMode", 3, kArcadeHighScore},
                                           Endless{"TwisterMode", 3, kTwisterHighScore},
                                           Endless{"Twins", 4, kTwinsHighScore}),
                         [](const auto& info) { return std::string(info.param.mode); });

}  // namespace
