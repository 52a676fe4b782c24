// The splash: three pictures, no input, and one hand-over to the main screen at 2.0 s.
#include <gtest/gtest.h>

#include "app/globals.h"
#include "engine/core/engine.h"
#include "engine/headless/recording_host.h"
#include "engine/host/host.h"
#include "launch_fixture.h"

using nlohmann::json;

namespace {

// One frame at 60 a second. The timing tests step to a frame short of the expected moment, check
// that nothing has happened, then step this much more, which pins the hand-over to a single frame.
constexpr double kFrame = 1.0 / 60;

// Taking the events also empties the record, so each call reports only the scene changes since the
// last one. The splash's own scene event from the launch is kept apart in launchEvents and does
// not turn up here.
std::vector<json> scenes(launch::Game& game) {
  return launch::ofType(game.headless.takeEvents(), "scene");
}

TEST(Splash, IsTheFirstSceneAndShowsItsThreePictures) {
  launch::Game game({});
  game.launch();
  auto first = launch::ofType(game.launchEvents, "scene");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["name"], "SplashScreen");
  EXPECT_EQ(first[0]["transition"], "none");

  json layer = game.headless.tree()["children"][0];
  EXPECT_EQ(layer["class"], "SplashScreen");
  EXPECT_EQ(layer["scaleX"], 1.0);
  // Compared as a float because 0.8 has no exact binary form, while the 1.0 above can be compared
  // exactly.
  EXPECT_FLOAT_EQ(layer["scaleY"].get<float>(), 0.8f);
  struct Picture {
    const char* image;
    float x, y;
  };
  const Picture pictures[] = {
      {"grey bg.png", 384, 512}, {"vexa.png", 384, 300}, {"logo namme.png", 384, 475}};
  ASSERT_EQ(layer["children"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const json& sprite = layer["children"][i];
    EXPECT_EQ(sprite["type"], "Sprite");
    EXPECT_EQ(sprite["image"], pictures[i].image);
    EXPECT_EQ(sprite["x"], pictures[i].x);
    EXPECT_EQ(sprite["y"], pictures[i].y);
    EXPECT_EQ(sprite["z"], 0);
    EXPECT_EQ(sprite["scaleX"], 1.0);
    EXPECT_EQ(sprite["scaleY"], 1.0);
    // A node without an "actions" entry counts as having 0.
    EXPECT_EQ(sprite.value("actions", 0), 0) << "nothing on the splash moves";
  }
}

TEST(Splash, LandscapeCentresTheBackgroundButKeepsTheVerticalSqueeze) {
  launch::Game game({}, {1024, 768});
  game.launch();
  json layer = game.headless.tree()["children"][0];
  EXPECT_EQ(layer["scaleX"], 1.0);
  EXPECT_FLOAT_EQ(layer["scaleY"].get<float>(), 0.8f);
  // The centre follows the screen's shape: half of 1024 by 768 here, against 384, 512 in the
  // portrait test above.
  EXPECT_EQ(layer["children"][0]["x"], 512);
  EXPECT_EQ(layer["children"][0]["y"], 384);
}

TEST(Splash, HandsOverToTheMainScreenOnceAtTwoSecondsWithoutAFade) {
  launch::Game game({});
  game.launch();
  game.headless.step(2.0 - kFrame);
  EXPECT_TRUE(scenes(game).empty()) << "too early";
  game.headless.step(kFrame);
  auto change = scenes(game);
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(change[0]["name"], "MainScreen");
  EXPECT_EQ(change[0]["transition"], "none");
  EXPECT_NEAR(change[0]["t"].get<double>(), 2.0, 1e-6);
  game.headless.step(10.0);
  EXPECT_TRUE(scenes(game).empty()) << "the splash hands over once";
}

TEST(Splash, CountsTheTimeAPageAlreadyShowedItFrom) {
  struct Case {
    // The expected moment is 2.0 less the time already shown, but never before the first frame:
    // 0.5 gives 1.5, and 3.0 gives one frame.
    double shownBefore, handsOverAt;
  };
  // Half a second shown by the page leaves 1.5 s; more than the whole 2 s hands over at the
  // first frame; nothing shown (the desktop, the driver) keeps the whole 2 s.
  for (const Case c : {Case{0.5, 1.5}, Case{3.0, kFrame}, Case{0.0, 2.0}}) {
    SCOPED_TRACE(c.shownBefore);
    launch::Game game({});
    // Set before launch(), so that the value is in place when the splash starts.
    static_cast<engine::RecordingHost&>(engine::host()).setShownBeforeStart(c.shownBefore);
    game.launch();
    game.headless.step(c.handsOverAt - kFrame);
    // With 3.0 the step above is zero long, so there is no earlier frame to check.
    if (c.handsOverAt > kFrame) {
      EXPECT_TRUE(scenes(game).empty()) << "too early";
    }
    game.headless.step(kFrame);
    auto change = scenes(game);
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0]["name"], "MainScreen");
    EXPECT_NEAR(change[0]["t"].get<double>(), c.handsOverAt, 1e-6);
  }
}

TEST(Splash, IgnoresTapsAndKeys) {
  launch::Game game({});
  game.launch();
  for (double t : {0.0, 0.05, 0.2, 1.0, 1.9}) {
    // The times are absolute, so each step covers only what is left to reach the next one.
    game.headless.step(t - game.headless.time());
    for (float x : {100.0f, 384.0f, 700.0f})
      for (float y : {100.0f, 300.0f, 475.0f, 900.0f}) game.headless.tap(x, y);
    game.headless.key(engine::keys::kBack);
    game.headless.key(1);
    // Events of all types are taken, so a sound or a store write caused by a tap would fail this
    // too, not just a scene change.
    json events = game.headless.takeEvents();
    EXPECT_TRUE(events.empty()) << "at " << t << ": " << events.dump();
  }
  EXPECT_EQ(engine::Engine::current().director().events().listenerCount(), 0u);
  // The last 0.1 s: the input has neither hastened nor delayed the hand-over.
  game.headless.step(2.0 - game.headless.time());
  auto change = scenes(game);
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(change[0]["name"], "MainScreen");
}

TEST(Splash, FreezesWhileInTheBackground) {
  launch::Game game({});
  game.launch();
  game.headless.step(1.5);
  game.headless.background();
  game.headless.step(10.0);
  EXPECT_TRUE(scenes(game).empty()) << "the timer must not run in the background";
  game.headless.foreground();
  // 1.5 s ran before the pause, so 0.5 s remain. A timer that caught up on the ten background
  // seconds would hand over within this step and fail the check after it.
  game.headless.step(0.5 - kFrame);
  EXPECT_TRUE(scenes(game).empty());
  game.headless.step(kFrame);
  auto change = scenes(game);
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(change[0]["name"], "MainScreen");
}

}  // namespace
