/*
 * Runs the level selection in a MenuHarness and checks its labels, its layout and what taps and
 * the back key do. The mode goes in through the global whichLevel and the bests through the store,
 * both set before the screen is shown; the chosen level comes out in the global sublevelNo. Sounds
 * and scene changes are read from the harness's events, and a scene change is looked for after a
 * further step. The globals outlive each harness, so tests that check sublevelNo reset it first.
 */
#include "menus/sub_level_screen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/progress.h"
#include "engine/core/label.h"
#include "engine/store/store.h"
#include "menu_harness.h"

namespace {

// The tests pass 1, 3 and 5; 1 takes the last branch, as would a number that has no branch of its
// own.
std::string keyOf(int mode, int level) {
  return mode == 3   ? zenHighScoreKey(level)
         : mode == 5 ? colorSequenceHighScoreKey(level)
                     : classicHighScoreKey(level);
}

/// The level selection of a mode with the given stored bests, its balloons popped in.
void showLevels(MenuHarness& m, int mode, const std::vector<int>& bests = {}) {
  // Mode and bests are put in place before show, so that the screen is built with them. Levels
  // count from 1, so bests[0] goes to level 1; an empty list stores nothing.
  whichLevel = mode;
  for (std::size_t i = 0; i < bests.size(); ++i) m.store().setInt(keyOf(mode, int(i) + 1), bests[i]);
  m.show<subLevelScreen>();
  // Long enough for the balloons to reach full size: they are still at scale 0 after 0.95 s and at
  // 0.6 after 1.25 s. Clearing the events afterwards lets a test count only what its own taps
  // cause.
  m.step(1.3);
  m.clearEvents();
}

TEST(subLevelScreen, ShowsEachModesGoalsAndStoredBests) {
  struct Case {
    int mode;
    std::vector<int> stored;
    std::vector<const char*> names, bests;
  };
  const std::vector<Case> cases = {
      // Time-based: 1000 is "never completed" and shows as 0 with the seconds mark.
      {1, {1000, 1000, 1000, 1000}, {"25", "50", "75", "100"}, {"0''", "0''", "0''", "0''"}},
      {1, {37, 1000, 999, 1001}, {"25", "50", "75", "100"}, {"37''", "0''", "999''", "1001''"}},
      {5, {1000, 37, 0, 1000}, {"25", "50", "75", "100"}, {"0''", "37''", "0''", "0''"}},
      // Zen keeps scores: 1000 is a score like any other.
      {3, {1000, 0, 37, 120}, {"30''", "50''", "80''", "120''"}, {"1000", "0", "37", "120"}},
      // Nothing stored reads as 0.
      {3, {}, {"30''", "50''", "80''", "120''"}, {"0", "0", "0", "0"}},
  };
  // Only exactly 1000 is turned into 0 in the timed modes: the neighbours 999 and 1001 show as
  // they are, and a stored 0 in mode 5 looks the same as a level never completed.
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + ", " + c.bests[1]);
    MenuHarness m;
    showLevels(m, c.mode, c.stored);
    for (int i = 1; i <= 4; ++i) {
      SCOPED_TRACE(i);
      engine::Node& balloon = m.node(member("levelBalloons", i));
      auto& name = m.as<engine::Label>(member("levelNameLabels", i));
      auto& best = m.as<engine::Label>(member("bestValueLabels", i));
      EXPECT_EQ(name.text(), c.names[i - 1]);
      EXPECT_EQ(best.text(), c.bests[i - 1]);
      EXPECT_EQ(m.as<engine::Label>(member("bestTitleLabels", i)).text(), "Best");
      EXPECT_EQ(m.as<engine::Label>(member("dashLabels", i)).text(), "------");
      // The texts have to be children of the balloon, so that they move and scale with it.
      EXPECT_EQ(name.parent(), &balloon);
      EXPECT_EQ(best.parent(), &balloon);
    }
  }
}

TEST(subLevelScreen, TextsHaveTheirSizesAndStylesAndDrawInOrder) {
  MenuHarness m;
  showLevels(m, 1);
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    engine::Node& balloon = m.node(member("levelBalloons", i));
    // The order of this list is part of the check: entry k is compared with the balloon's child k.
    const std::vector<std::pair<std::string, float>> labels = {{member("bestTitleLabels", i), 90},
                                                               {member("bestValueLabels", i), 90},
                                                               {member("levelNameLabels", i), 120},
                                                               {member("dashLabels", i), 110}};
    // Drawn in the order added: "Best", the best, the name, the separator.
    ASSERT_EQ(balloon.children().size(), labels.size());
    for (std::size_t k = 0; k < labels.size(); ++k) {
      SCOPED_TRACE(labels[k].first);
      EXPECT_EQ(balloon.children()[k]->name(), labels[k].first);
      auto& label = m.as<engine::Label>(labels[k].first);
      EXPECT_EQ(label.fontFile(), "egg and basket font.ttf");
      EXPECT_EQ(label.fontSize(), labels[k].second);
      EXPECT_TRUE(label.bold());
      EXPECT_EQ(label.color(), engine::Color3B::white());
      EXPECT_TRUE(label.wrap());
      EXPECT_EQ(label.maxLineWidth(), 350);
    }
  }
  // The BACK button comes last, above the balloons.
  EXPECT_EQ(m.screen()->children().back()->name(), "backButton");
  EXPECT_EQ(m.node("backButton").position(), engine::Vec2(99.6f, 1082.14f));
  EXPECT_FLOAT_EQ(m.node("backButton").scale(), 0.6f);
}

TEST(subLevelScreen, BalloonsFanOutAsAnXWithEveryTextUpright) {
  MenuHarness m;
  // The screen is shown directly, because showLevels would already step past the moment when the
  // balloons are still at scale 0.
  whichLevel = 1;
  m.show<subLevelScreen>();
  m.step(0.95);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(m.node(member("levelBalloons", i)).scale(), 0.0f);
  m.step(0.3);
  // Index 0 is a filler, so that the tables can be read with the level numbers 1 to 4.
  const float turns[5] = {0, -45, 45, -135, 135};
  const char* pictures[5] = {"", "baloon-1.png", "baloon-2.png", "baloon-7.png", "baloon-4.png"};
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    auto& balloon = m.as<engine::Sprite>(member("levelBalloons", i));
    EXPECT_EQ(balloon.imageFile(), pictures[i]);
    EXPECT_FLOAT_EQ(balloon.rotation(), turns[i]);
    EXPECT_FLOAT_EQ(balloon.scaleX(), 0.6f);
    EXPECT_FLOAT_EQ(balloon.scaleY(), 0.6f);
    for (const char* label : {"levelNameLabels", "bestTitleLabels", "bestValueLabels", "dashLabels"}) {
      engine::Node& n = m.node(member(label, i));
      // Each text turns against its balloon by the same angle: the balloon of level 1 is at -45
      // and its texts at 45, which adds up to 0.
      EXPECT_FLOAT_EQ(n.rotation(), -turns[i]) << label;
      // Upright on the screen: the world transform only scales.
      engine::Affine w = n.nodeToWorldTransform();
      // With b and c at 0 the transform has no quarter or slanted turn left. A half turn would
      // pass that too, with a and d negative, so both must also be above 0.
      EXPECT_NEAR(w.b, 0, 1e-4) << label;
      EXPECT_NEAR(w.c, 0, 1e-4) << label;
      EXPECT_GT(w.a, 0) << label;
      EXPECT_GT(w.d, 0) << label;
    }
  }
  EXPECT_EQ(m.node("levelBalloons[3]").position(), engine::Vec2(252.4f, 393.69f));
  EXPECT_EQ(m.node("levelNameLabels[4]").position(), engine::Vec2(241.07f, 209.5f));
}

TEST(subLevelScreen, EveryLevelStartsItsModeWithItsNumber) {
  struct Mode {
    int whichLevel;
    const char* scene;
  };
  for (Mode mode : {Mode{1, "classic"}, Mode{3, "zen"}, Mode{5, "ColorSequence"}}) {
    for (int level = 1; level <= 4; ++level) {
      SCOPED_TRACE(std::string(mode.scene) + " level " + std::to_string(level));
      // Left as it was, the number from the previous round would still be there when this tap is
      // tried.
      sublevelNo = 0;
      MenuHarness m;
      showLevels(m, mode.whichLevel);
      // The middle of the balloon as the player sees it.
      m.tap(m.anchorOf(member("levelBalloons", level)));
      EXPECT_EQ(sublevelNo, level);
      EXPECT_EQ(whichLevel, mode.whichLevel);
      ASSERT_EQ(m.events("sound").size(), 1u);
      // The tap sets the level and plays its sound at once; the scene change is checked one frame
      // later.
      m.step(kFrame);
      expectOneScene(m, mode.scene, "none");
    }
  }
}

TEST(subLevelScreen, ATapOnALevelsTextsStartsThatLevel) {
  // The boxes of the turned balloons overlap, and so do the pictures' own rectangles: a tap
  // on the texts the player reads must still start the level they belong to.
  struct Point {
    int level;
    std::string where;
    engine::Vec2 at;
  };
  for (int mode : {1, 3, 5}) {
    // Places are measured on one screen and tapped on others. That works because showLevels brings
    // each screen of a mode to the same layout at the same moment.
    std::vector<Point> points;
    {
      // One engine at a time: the probe goes before the taps are tried.
      MenuHarness probe;
      showLevels(probe, mode);
      for (int level = 1; level <= 4; ++level) {
        for (const char* label : {"levelNameLabels", "bestValueLabels", "bestTitleLabels", "dashLabels"}) {
          engine::Rect r = probe.box(member(label, level));
          // The middle of the text and points a quarter of the way in from its sides.
          for (engine::Vec2 f :
               {engine::Vec2{0.5f, 0.5f}, engine::Vec2{0.25f, 0.25f}, engine::Vec2{0.75f, 0.25f},
                engine::Vec2{0.25f, 0.75f}, engine::Vec2{0.75f, 0.75f}}) {
            // Turns a fraction of the box into a point: in a box that starts at x 100 and is 40
            // wide, 0.25 gives 110 and 0.75 gives 130.
            engine::Vec2 at{r.minX() + f.x * r.size.width, r.minY() + f.y * r.size.height};
            points.push_back({level, label, at});
          }
        }
      }
    }
    // Four levels with four texts and five points make 80 taps a mode, each on a fresh harness
    // since a tap leaves the screen.
    for (const Point& p : points) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " level " + std::to_string(p.level) + " " + p.where +
                   " at " + std::to_string(p.at.x) + "," + std::to_string(p.at.y));
      // Several points in a row belong to the same level, so without the reset a tap that did
      // nothing would pass on the number left by the one before.
      sublevelNo = 0;
      MenuHarness m;
      showLevels(m, mode);
      m.tap(p.at);
      EXPECT_EQ(sublevelNo, p.level);
      EXPECT_EQ(m.events("sound").size(), 1u);
      m.step(kFrame);
      EXPECT_EQ(m.events("scene").size(), 1u);
    }
  }
}

TEST(subLevelScreen, TapBeforeTheBalloonsPopInSelectsNothing) {
  sublevelNo = 0;
  whichLevel = 1;
  MenuHarness m;
  m.show<subLevelScreen>();
  // At 0.5 s the balloons are still at scale 0, so the taps below land where they will appear but
  // must find nothing.
  m.step(0.5);
  m.clearEvents();
  for (int i = 1; i <= 4; ++i) m.tap(m.anchorOf(member("levelBalloons", i)));
  m.step(kFrame);
  EXPECT_EQ(sublevelNo, 0);
  EXPECT_TRUE(m.events("scene").empty());
}

TEST(subLevelScreen, BackButtonLeavesAtOnceAndTheBackKeyFades) {
  {
    MenuHarness m;
    showLevels(m, 3);
    // The button's change of scene has no transition and is there after a single frame, with one
    // sound for the tap.
    m.tap(m.centreOf("backButton"));
    m.step(kFrame);
    expectOneScene(m, "LevelScreen", "none");
    EXPECT_EQ(m.events("sound").size(), 1u);
  }
  {
    MenuHarness m;
    showLevels(m, 3);
    m.key();
    m.step(0.2);
    // A second press 0.2 s after the first must not add a scene: both together give one change,
    // with a fade, and the mode stays 3.
    m.key();
    m.step(1.0);
    expectOneScene(m, "LevelScreen", "fade");
    EXPECT_EQ(whichLevel, 3);
  }
}

TEST(subLevelScreen, AsksForAnInterstitialThreeSecondsAfterInputIsRegistered) {
  MenuHarness m;
  whichLevel = 5;
  // Shown without showLevels, which would run the clock on by 1.3 s before the wait for the ad is
  // measured.
  m.show<subLevelScreen>();
  expectOneAdAt(m, 3.1);
}

}  // namespace
