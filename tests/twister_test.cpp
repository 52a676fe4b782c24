/*
 * Plays whole Twister runs through the scrolling fixture and checks labels, balloons, sound events
 * and the store. A tap on the heart draws the run's colour, a tap on NEXT starts the field, and
 * rows of three then arrive with one target in that colour and two distractors. Because the field
 * is only filled after NEXT, the tests that pop balloons go through drawColorAndStart first. The
 * remaining tests cover the speed tiers, both ways of losing and the score that opens Twins.
 */
#include <set>
#include <string>

#include "app/progress.h"
#include "modes/twister_mode.h"
#include "scrolling_player.h"

namespace {

class TwisterTest : public ScrollingPlayer {
 protected:
  void SetUp() override {
    ScrollingPlayer::SetUp();
    start<TwisterMode>();
  }
  /// Taps the heart, waits for NEXT to grow and taps it; returns the run's picture.
  std::string drawColorAndStart() {
    tap(find("heartBalloon"));
    // The flashes take 15 × 0.3 = 4.5 s and NEXT has grown by about 5.35 s, so a shorter step
    // would tap a button that is still too small to hit.
    headless->step(5.4);
    std::string color = image(find("heartBalloon"));
    tap(find("nextButton"));
    headless->step(1.1);
    return color;
  }
  // The number is the run's total, not an addition: popTo(20) after popTo(10) pops ten more.
  void popTo(int pops) { popTargets(pops, 3); }
  engine::Node* waitForEscape() {
    engine::Node* target = currentTargets(3).at(0);
    // An escape shows as an action starting on the target, which has none while it merely scrolls.
    // The target is picked once, before stepping, so the wait follows that same balloon.
    EXPECT_TRUE(stepUntil([&] { return target->numberOfRunningActions() > 0; }, 20)) << "no escape";
    return target;
  }
};

TEST_F(TwisterTest, HeartFlashesFifteenColoursAndStopsOnTheRunsColour) {
  engine::Node* next = find("nextButton");
  engine::Node* heart = find("heartBalloon");
  EXPECT_EQ(next->scale(), 0);
  EXPECT_EQ(text("instructionLabel"), "Tap on the heart shape.");

  // NEXT cannot be hit before the heart, and a tap beside the heart does nothing.
  events("sound");
  // NEXT still has scale 0 here. Reading the sound events also drains them, so the later check
  // sees only what these two taps caused.
  tap(next);
  headless->tap(100, 900);
  EXPECT_TRUE(events("sound").empty());
  EXPECT_EQ(heart->numberOfRunningActions(), 0u);

  tap(heart);
  EXPECT_TRUE(played(events("sound"), "button_click.mp3"));
  EXPECT_EQ(find("handHint")->scale(), 0);
  EXPECT_EQ(find("instructionLabel")->scale(), 0);

  // Fifteen frames of 0.3 s; the last one stays.
  headless->step(4.4);
  // 4.4 s is just short of the 4.5 s the flashes last, and the next step goes just past it to 4.55
  // s.
  EXPECT_GT(heart->numberOfRunningActions(), 0u);
  headless->step(0.15);
  EXPECT_EQ(heart->numberOfRunningActions(), 0u);
  std::string last = image(heart);
  EXPECT_NE(last, "");
  headless->step(0.2);
  EXPECT_EQ(image(heart), last);

  // The heart reacts once.
  tap(heart);
  EXPECT_TRUE(events("sound").empty());

  headless->step(0.2);  // 4.95 s after the tap
  EXPECT_EQ(find("instructionLabel")->scale(), 0);
  EXPECT_EQ(next->scale(), 0);
  headless->step(0.1);
  EXPECT_EQ(find("instructionLabel")->scale(), 1.0f);
  EXPECT_EQ(text("instructionLabel"), "Tap on the color \n which below heart shown.");
  headless->step(0.3);
  EXPECT_GT(next->scale(), 0.9f);

  tap(next);
  EXPECT_EQ(next->opacity(), 250);
  EXPECT_EQ(heart->scale(), 0);
  headless->step(1.1);
  // Six rows of three balloons are there at the start.
  ASSERT_EQ(highestTag(), 18);
  for (engine::Node* target : currentTargets(3)) EXPECT_EQ(image(target), last);
}

TEST_F(TwisterTest, DistractorsNeverCarryTheTargetColour) {
  std::string color = drawColorAndStart();
  std::set<int> rows;
  std::set<std::string> distractors;
  bool sharedColour = false;
  for (int pops = 10; pops <= 150; pops += 10) {
    popTo(pops);
    // The complete rows in the field now.
    for (engine::Node* b : balloons()) {
      // Maps a tag to its row, counted from 1: tag 5 gives (5 + 2) / 3 = 2, whose cells are tags
      // 4, 5 and 6.
      int row = (b->tag() + 2) / 3;
      engine::Node* cells[3] = {balloon(3 * row - 2), balloon(3 * row - 1), balloon(3 * row)};
      // The insert comes last on purpose. A row with a missing cell is not marked as seen, so a
      // later sample can still check it, while a complete row is checked once.
      if (!cells[0] || !cells[1] || !cells[2] || !rows.insert(row).second) continue;
      std::vector<std::string> others;
      for (engine::Node* cell : cells)
        if (image(cell) != color) others.push_back(image(cell));
      // Two others out of three cells also proves that exactly one cell has the run's colour.
      ASSERT_EQ(others.size(), 2u) << "row " << row;
      distractors.insert(others.begin(), others.end());
      sharedColour |= others[0] == others[1];
    }
  }
  EXPECT_GT(rows.size(), 150u);
  EXPECT_EQ(distractors.count(color), 0u);
  EXPECT_EQ(distractors.size(), 6u);  // every other colour shows up
  EXPECT_TRUE(sharedColour);          // two distractors of one row may share a colour
}

// Faster than Arcade: D = 0.8, 0.6, 0.4, 0.35 s; rows every 0.6, 0.6, 0.4, 0.35 s.
TEST_F(TwisterTest, SpeedTiersSwitchAtTheirBoundaries) {
  drawColorAndStart();
  // Each entry holds a pop count, 200 / D and the row interval. For D = 0.8 that is 200 / 0.8 =
  // 250. The counts come in pairs on either side of a switch, such as 30 and 31.
  checkTiers({{30, 250, 0.6},
              {31, 1000 / 3.0, 0.6},
              {70, 1000 / 3.0, 0.6},
              {71, 500, 0.4},
              {100, 500, 0.4},
              {101, 200 / 0.35, 0.35}},
             3);
}

TEST_F(TwisterTest, WrongTapLosesSilentlyAndTheGeneratorStops) {
  drawColorAndStart();
  popTo(4);
  int made = highestTag();
  headless->step(1.5);
  ASSERT_GT(highestTag(), made);  // the generator runs
  engine::Node* distractor = nullptr;
  for (engine::Node* b : currentTargets(3)) {
    // Here rows count from 0: tag 5 gives (5 - 1) / 3 = 1, so tags 4 to 6 are searched for the
    // armed distractor, the one with opacity 254.
    int row = (b->tag() - 1) / 3;
    for (int tag = 3 * row + 1; tag <= 3 * row + 3; ++tag)
      if (balloon(tag)->opacity() == 254) distractor = balloon(tag);
  }
  ASSERT_NE(distractor, nullptr);
  events("sound");
  tap(distractor);
  EXPECT_TRUE(events("sound").empty());  // Twister has no error sound
  EXPECT_GT(distractor->numberOfRunningActions(), 0u);
  int top = highestTag();
  headless->step(3.2);
  EXPECT_EQ(find("resultPanel")->scale(), 1.0f);
  EXPECT_EQ(find("failedLabel")->scale(), 0);
  EXPECT_EQ(text("yourScoreLabel"), "Your Score:: 4");
  headless->step(10);
  EXPECT_EQ(highestTag(), top);
}

TEST_F(TwisterTest, EscapedTargetEndsTheRunAndAnEqualScoreKeepsTheBest) {
  engine::store().setInt(kTwisterHighScore, 3);
  // SetUp has already started the mode with an empty best score, so it is started again to show
  // the stored 3.
  start<TwisterMode>();
  EXPECT_EQ(text("highScoreLabel"), "High Score:: 3");
  EXPECT_EQ(text("yourScoreLabel"), "Your Score:: 0");
  drawColorAndStart();
  popTo(3);
  waitForEscape();
  headless->takeEvents();
  headless->step(3.2);
  for (const auto& e : headless->takeEvents()) {
    EXPECT_FALSE(e["type"] == "sound" && e["file"] == "clap.mp3");
    EXPECT_FALSE(e["type"] == "store" && e["key"] == kTwisterHighScore);
  }
  EXPECT_EQ(text("yourScoreLabel"), "Your Score:: 3");
  EXPECT_EQ(engine::store().getInt(kTwisterHighScore), 3);
}

TEST_F(TwisterTest, ScoreOf215OpensTwinsWhenTheTouchEnds) {
  drawColorAndStart();
  popTo(214);
  engine::Node* target = currentTargets(3).at(0);
  ASSERT_TRUE(stepUntil([&] { return onScreen(target); }, 5));
  engine::Vec2 at = centre(target);
  // The touch is sent in two halves because the level must stay locked until the finger lifts.
  headless->touch(engine::TouchPhase::Began, at.x, at.y);
  EXPECT_FALSE(engine::store().getBool(kTwinsLevel));
  headless->touch(engine::TouchPhase::Ended, at.x, at.y);
  EXPECT_TRUE(engine::store().getBool(kTwinsLevel));
  EXPECT_FALSE(engine::store().getBool(kColorSeqLevel));

  waitForEscape();
  headless->step(3.2);
  EXPECT_EQ(engine::store().getInt(kTwisterHighScore), 215);
  tap(find("backButton"));
  headless->step(0.1);
  EXPECT_EQ(engine::director().runningScene()->className(), "LevelScreen");
  ASSERT_NE(find("lockShades[6]"), nullptr);
  EXPECT_EQ(find("lockShades[6]")->scale(), 0);
  EXPECT_NE(find("lockShades[5]")->scale(), 0);
}

}  // namespace
