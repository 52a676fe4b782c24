// The end of an endless run (Arcade, Twister, Twins): the 3 s between the loss and the
// panel. A new best the game already knows survives leaving in that wait, by the back key
// or by the app closing; once the result is taken no tap changes the score.

#include <string>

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
  engine::director().setView(engine::Engine::current().platform().createView("gameView"));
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
