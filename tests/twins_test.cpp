#include "modes/twins.h"

#include <algorithm>
#include <string>

#include "app/progress.h"
#include "scrolling_player.h"

namespace {

class TwinsTest : public ScrollingPlayer {
 protected:
  void SetUp() override {
    ScrollingPlayer::SetUp();
    start<Twins>();
  }
  /// Pops both twins of the current row, the right one first when asked.
  void popRow(bool rightFirst) {
    popTargets(popped + 1, 4, rightFirst ? 1 : 0);
    popTargets(popped + 1, 4);
  }
  engine::Node* ofRow(int row, int state) {
    for (int tag = 4 * row - 3; tag <= 4 * row; ++tag)
      if (auto* b = balloon(tag); b && b->opacity() == state) return b;
    return nullptr;
  }
  engine::Node* waitForEscape() {
    engine::Node* twin = currentTargets(4).at(0);
    EXPECT_TRUE(stepUntil([&] { return twin->numberOfRunningActions() > 0; }, 20)) << "no escape";
    return twin;
  }
};

TEST_F(TwinsTest, RowsOfFourHoldTwoTwinsAndTwoDots) {
  leaveIntro();
  ASSERT_EQ(highestTag(), 24);
  for (int row = 1; row <= 6; ++row) {
    int twins = 0, dots = 0;
    std::string color;
    for (int tag = 4 * row - 3; tag <= 4 * row; ++tag) {
      engine::Node* b = balloon(tag);
      EXPECT_FLOAT_EQ(b->scale(), 0.27f);
      EXPECT_FLOAT_EQ(b->positionY(), 150.0f * row + 150);
      if (image(b) == "baloon-8.png") {
        ++dots;
        EXPECT_EQ(b->opacity(), row == 1 ? 254 : 252);
      } else {
        ++twins;
        if (color.empty()) color = image(b);
        EXPECT_EQ(image(b), color);
        EXPECT_EQ(b->opacity(), row == 1 ? 250 : 251);
      }
    }
    EXPECT_EQ(twins, 2) << "row " << row;
    EXPECT_EQ(dots, 2) << "row " << row;
  }
  EXPECT_EQ(find("startLabel")->parent(), currentTargets(4).at(0));
}

TEST_F(TwinsTest, TwinsPopInEitherOrderAndTheScoreCountsPairs) {
  leaveIntro();
  popTargets(1, 4, /*right twin*/ 1);
  EXPECT_EQ(text("scoreLabel"), "0");
  // Half a row popped: the other twin and the dots stay armed, the next row waits.
  EXPECT_NE(ofRow(1, 250), nullptr);
  EXPECT_NE(ofRow(1, 254), nullptr);
  EXPECT_NE(ofRow(2, 251), nullptr);

  popTargets(2, 4);
  EXPECT_EQ(text("scoreLabel"), "1");
  EXPECT_NE(ofRow(2, 250), nullptr);
  EXPECT_NE(ofRow(2, 254), nullptr);
  for (int tag = 1; tag <= 4; ++tag) EXPECT_EQ(balloon(tag)->opacity(), 255);

  popTargets(3, 4);
  EXPECT_EQ(text("scoreLabel"), "1");
  popTargets(4, 4);
  EXPECT_EQ(text("scoreLabel"), "2");

  // A dot of a completed row is inert now: tapping it does nothing.
  events("sound");
  for (int tag = 1; tag <= 4; ++tag) tap(balloon(tag));
  EXPECT_TRUE(events("sound").empty());
  EXPECT_EQ(find("resultPanel")->numberOfRunningActions(), 0u);

  // Balloons of rows above the current one are ignored.
  tap(ofRow(5, 252));
  tap(ofRow(5, 251));
  EXPECT_EQ(find("resultPanel")->numberOfRunningActions(), 0u);
  EXPECT_EQ(text("scoreLabel"), "2");
}

TEST_F(TwinsTest, ArmedDotLosesWithTheSmallPulseAndHidesTheScore) {
  leaveIntro();
  popRow(false);
  int made = highestTag();
  headless->step(1.5);
  ASSERT_GT(highestTag(), made);  // the generator runs
  engine::Node* dot = ofRow(2, 254);
  ASSERT_NE(dot, nullptr);
  tap(dot);
  EXPECT_EQ(find("scoreLabel")->scale(), 0);
  float low = 1, high = 0;
  for (int i = 0; i < 30; ++i) {
    frame();
    low = std::min(low, dot->scale());
    high = std::max(high, dot->scale());
  }
  EXPECT_NEAR(low, 0.22f, 0.005f);
  EXPECT_NEAR(high, 0.27f, 0.005f);
  for (engine::Node* b : balloons()) EXPECT_EQ(b->opacity(), 255);
  int top = highestTag();
  headless->step(3.2);
  EXPECT_EQ(text("yourScoreLabel"), "Your Score:: 1");
  headless->step(10);
  EXPECT_EQ(highestTag(), top);  // the generator stopped with the run
}

// By twins, not pairs: D = 1.0, 0.9, 0.8, 0.7, 0.6 s; rows every 0.6, 0.6, 0.4, 0.4, 0.6 s.
TEST_F(TwinsTest, SpeedTiersSwitchAtTheirBoundaries) {
  leaveIntro();
  checkTiers({{30, 200, 0.6},
              {31, 200 / 0.9, 0.6},
              {70, 200 / 0.9, 0.6},
              {71, 250, 0.4},
              {100, 250, 0.4},
              {101, 200 / 0.7, 0.4},
              {150, 200 / 0.7, 0.4},
              {151, 1000 / 3.0, 0.6}},
             4);
}

// A player who clears every row there is before the next one arrives: that row is the
// current one as soon as it is made, so it starts armed instead of waiting for a pop.
TEST_F(TwinsTest, ARowMadeAfterEveryRowWasClearedStartsArmed) {
  leaveIntro();
  for (; popped < 12; ++popped) tap(currentTargets(4).at(0));
  EXPECT_EQ(text("scoreLabel"), "6");
  EXPECT_EQ(highestTag(), 24);  // the generator has not made row 7 yet
  ASSERT_TRUE(stepUntil([&] { return highestTag() == 28; }, 2));
  EXPECT_NE(ofRow(7, 250), nullptr);
  EXPECT_NE(ofRow(7, 254), nullptr);
  EXPECT_EQ(ofRow(7, 251), nullptr);
  popTargets(14, 4, 0, 5);
  EXPECT_EQ(text("scoreLabel"), "7");
}

// An escaped twin does not freeze the field: in the 3 s before the panel the other twins
// of the current row still pop, behind the hidden score label, and count in the result.
TEST_F(TwinsTest, AfterAnEscapeTheCurrentRowStillPops) {
  leaveIntro();
  popTargets(2, 4);
  engine::Node* missed = waitForEscape();
  engine::Node* other = currentTargets(4).at(1);
  ASSERT_EQ((other->tag() - 1) / 4, (missed->tag() - 1) / 4);
  headless->step(1.05);  // pulled back into view
  ASSERT_TRUE(onScreen(missed));
  events("sound");
  tap(missed);
  tap(other);
  EXPECT_EQ(events("sound").size(), 2u);  // two notes
  EXPECT_EQ(find("scoreLabel")->scale(), 0);
  EXPECT_EQ(text("scoreLabel"), "2");
  headless->step(2.1);
  EXPECT_EQ(text("yourScoreLabel"), "Your Score:: 2");
  EXPECT_EQ(engine::store().getInt(kTwinsHighScore), 2);
}

class TwinsRecordTest : public TwinsTest {
 protected:
  void SetUp() override {
    ScrollingPlayer::SetUp();
    engine::store().setInt(kTwinsHighScore, 2);
    start<Twins>();
  }
};

TEST_F(TwinsRecordTest, SevenTwinsStoreThreePairs) {
  EXPECT_EQ(text("highScoreLabel"), "High Score:: 2");
  leaveIntro();
  popTargets(7, 4);
  EXPECT_EQ(text("scoreLabel"), "3");
  // The escaped twin is pulled back; the balloons stay live for the 3 s before the panel.
  engine::Node* missed = waitForEscape();
  EXPECT_EQ(find("scoreLabel")->scale(), 0);
  EXPECT_EQ(missed->opacity(), 250);
  headless->takeEvents();
  headless->step(3.2);
  EXPECT_EQ(text("yourScoreLabel"), "Your Score:: 3");
  EXPECT_EQ(engine::store().getInt(kTwinsHighScore), 3);
  EXPECT_EQ(text("highScoreLabel"), "High Score:: 3");
  EXPECT_TRUE(played(events("sound"), "clap.mp3"));
}

TEST_F(TwinsRecordTest, AnEqualPairCountKeepsTheBest) {
  leaveIntro();
  popTargets(5, 4);  // two pairs and a half
  waitForEscape();
  headless->takeEvents();
  headless->step(3.2);
  for (const auto& e : headless->takeEvents()) {
    EXPECT_FALSE(e["type"] == "sound" && e["file"] == "clap.mp3");
    EXPECT_FALSE(e["type"] == "store" && e["key"] == kTwinsHighScore);
  }
  EXPECT_EQ(text("yourScoreLabel"), "Your Score:: 2");
  EXPECT_FALSE(engine::store().getBool(kTwinsLevel));  // Twins unlocks nothing
}

}  // namespace
