// Zen through the headless engine: the countdown of each level, the end on its last tick
// with the record, the window before the panel grows, the loss, and no rows after the end.

#include "modes/zen.h"

#include <string>
#include <vector>

#include "app/progress.h"
#include "play_fixture.h"

namespace {

class ZenTest : public PlayFixture {
 protected:
  json armedDotOfCurrentRow() {
    for (const json& b : balloons())
      if (b["opacity"] == 254) {
        // The lowest armed dot that shares its row with the current target.
        int row = (b["tag"].get<int>() - 1) / 3;
        json target = currentTarget();
        if (!target.is_null() && (target["tag"].get<int>() - 1) / 3 == row) return b;
      }
    return nullptr;
  }
};

TEST_F(ZenTest, CountdownNeverStartsWithoutAPopAndStartsFromTheLevelTime) {
  struct Case {
    int level, ticks;
  };
  for (Case c : {Case{1, 30}, Case{2, 50}, Case{3, 80}, Case{4, 120}}) {
    SCOPED_TRACE(c.level);
    start<zen>(c.level);
    leaveIntro();
    seconds(3.0);
    EXPECT_EQ(textOf("timerLabel"), "0");
    EXPECT_EQ(balloonsMade(), 18);
    tapNode(currentTarget());
    frames(1);
    EXPECT_EQ(textOf("timerLabel"), std::to_string(c.ticks - 1) + "''");
  }
}

TEST_F(ZenTest, LevelOneEndsOnItsThirtiethTickWithTheRecord) {
  start<zen>(1);
  leaveIntro();
  h->takeEvents();
  // Three pops: the first starts the countdown.
  for (int pop = 0; pop < 3; ++pop) {
    tapNode(currentTarget());
    seconds(0.2);
  }
  // Tick k is due 0.01 + (k - 1) × 0.7 s after the first pop, which was 0.6 s ago.
  seconds(19.61 - 0.6 - 0.05);  // between ticks 28 and 29
  EXPECT_EQ(textOf("timerLabel"), "2''");
  seconds(0.7);  // between ticks 29 and 30
  EXPECT_EQ(textOf("timerLabel"), "1''");
  EXPECT_TRUE(node("yourScoreLabel").is_null());
  EXPECT_EQ(stored("ZenHighScore1"), 0);
  seconds(0.1);  // just after tick 30
  EXPECT_EQ(textOf("timerLabel"), "0''");
  json events = h->takeEvents();
  EXPECT_EQ(textOf("yourScoreLabel"), "Your Score:: 3");
  EXPECT_EQ(stored("ZenHighScore1"), 3);
  EXPECT_TRUE(played(events, "clap.mp3"));
  EXPECT_TRUE(clapsBeforeStoring(events, "ZenHighScore1"));
  EXPECT_EQ(textOf("highScoreLabel"), "High Score:: 3");
  seconds(0.35);
  EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 1.0f);
  EXPECT_FLOAT_EQ(scaleOf("timerLabel"), 0);
  EXPECT_FLOAT_EQ(scaleOf("failedLabel"), 0);

  // The generator stopped with the game.
  int made = balloonsMade();
  seconds(5.0);
  EXPECT_EQ(balloonsMade(), made);
}

TEST_F(ZenTest, AnEqualScoreKeepsTheStoredBest) {
  saveInt("ZenHighScore1", 1);
  start<zen>(1);
  leaveIntro();
  tapNode(currentTarget());
  h->takeEvents();
  seconds(21.0);
  json events = h->takeEvents();
  EXPECT_EQ(textOf("yourScoreLabel"), "Your Score:: 1");
  EXPECT_TRUE(storedKeys(events).empty());
  EXPECT_FALSE(played(events, "clap.mp3"));
  EXPECT_EQ(textOf("highScoreLabel"), "High Score:: 1");
}

TEST_F(ZenTest, TapsAreStillJudgedForTwoTenthsAfterTimeUp) {
  // A pop in the window plays its note and changes nothing shown or stored.
  start<zen>(1);
  leaveIntro();
  tapNode(currentTarget());
  seconds(20.31 + 0.05);
  ASSERT_EQ(textOf("timerLabel"), "0''");
  h->takeEvents();
  tapNode(currentTarget());
  json events = h->takeEvents();
  ASSERT_EQ(sounds(events).size(), 1u);
  EXPECT_EQ(sounds(events)[0].rfind("sound", 0), 0u);
  EXPECT_EQ(storedKeys(events), std::vector<std::string>{"zeninter"});
  EXPECT_EQ(textOf("yourScoreLabel"), "Your Score:: 1");
  EXPECT_EQ(stored("ZenHighScore1"), 1);

  // The pop did not start the row generator again: it would make a row 0.1 s later.
  int made = balloonsMade();
  frames(7);
  EXPECT_EQ(balloonsMade(), made);

  // A white dot in the window still loses: "Failed!" over the score, the best hidden.
  json dot = armedDotOfCurrentRow();
  ASSERT_FALSE(dot.is_null());
  tapNode(dot);
  events = h->takeEvents();
  EXPECT_TRUE(played(events, "error.m4a"));
  seconds(0.3);
  EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 1.0f);
  EXPECT_FLOAT_EQ(scaleOf("failedLabel"), 1.0f);
  EXPECT_FLOAT_EQ(scaleOf("highScoreLabel"), 0);
  EXPECT_FLOAT_EQ(scaleOf("yourScoreLabel"), 1.0f);
  EXPECT_EQ(stored("ZenHighScore1"), 1);
}

TEST_F(ZenTest, AWrongTapBeforeTheCountdownLosesWithNoScore) {
  start<zen>(2);
  leaveIntro();
  h->takeEvents();
  tapNode(armedDotOfCurrentRow());
  json events = h->takeEvents();
  EXPECT_EQ(storedKeys(events), std::vector<std::string>{"zeninter"});
  EXPECT_EQ(stored("zeninter"), 3);
  EXPECT_TRUE(played(events, "error.m4a"));
  seconds(3.2);
  EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 1.0f);
  EXPECT_FLOAT_EQ(scaleOf("failedLabel"), 1.0f);
  EXPECT_TRUE(node("yourScoreLabel").is_null());
  EXPECT_EQ(textOf("timerLabel"), "0");
  EXPECT_EQ(stored("ZenHighScore2"), 0);
}

TEST_F(ZenTest, TheColumnIsEndlessWhileTheGameRunsAndStopsWithALoss) {
  start<zen>(4);
  leaveIntro();
  tapNode(currentTarget());
  seconds(10.0);
  // A row every 0.2 s from the first pop.
  EXPECT_NEAR(balloonsMade(), 18 + 3 * 50, 6);
  tapNode(armedDotOfCurrentRow());
  int made = balloonsMade();
  seconds(5.0);
  EXPECT_EQ(balloonsMade(), made);
}

}  // namespace
