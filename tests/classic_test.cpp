// Classic through the headless engine: levels, the stopwatch, a scripted perfect game and
// its record, the losing taps, and the row generator stopping at the end.

#include "modes/classic.h"

#include <string>
#include <vector>

#include "app/progress.h"
#include "play_fixture.h"

namespace {

class ClassicTest : public PlayFixture {
 protected:
  /// Pops every target in turn, one every `gap` seconds; returns the events of the game.
  json playPerfectly(double gap = 0.2) {
    leaveIntro();
    h->takeEvents();
    json events = json::array();
    for (int pop = 1; pop <= classicNo; ++pop) {
      json target = currentTarget();
      EXPECT_FALSE(target.is_null()) << "pop " << pop;
      if (target.is_null()) break;
      tapNode(target);
      seconds(gap);
      for (json& e : h->takeEvents()) events.push_back(e);
    }
    seconds(0.5);
    for (json& e : h->takeEvents()) events.push_back(e);
    return events;
  }
  int ticksShown() {
    std::string text = textOf("yourScoreLabel");
    return std::stoi(text.substr(text.find("::") + 2));
  }
  json armedDotOfRow(int row) {
    for (int tag = 3 * row - 2; tag <= 3 * row; ++tag) {
      json b = balloonTagged(tag);
      if (!b.is_null() && b["opacity"] == 254) return b;
    }
    return nullptr;
  }
};

TEST_F(ClassicTest, LevelFixesTheRowsAndTheSecondInstruction) {
  struct Case {
    int level, rows;
  };
  for (Case c : {Case{1, 25}, Case{2, 50}, Case{3, 75}, Case{4, 100}}) {
    start<classic>(c.level);
    EXPECT_EQ(classicNo, c.rows);
    EXPECT_EQ(textOf("instructionLabels[1]"),
              "Tap " + std::to_string(c.rows) + " color dots from the bottom up.");
    EXPECT_EQ(textOf("highScoreLabel"), "High Score:: 1000");
  }
}

TEST_F(ClassicTest, BuildWritesItsSevenLogLinesInOrder) {
  sublevelNo = 1;
  engine::director().replaceScene(Screen::scene<classic>());
  std::vector<std::string> lines;
  for (const json& e : ofType(h->takeEvents(), "log"))
    if (e["text"].get<std::string>().rfind("classic", 0) == 0) lines.push_back(e["text"]);
  EXPECT_EQ(lines, (std::vector<std::string>{"classic1", "classic2", "classic3", "classic4", "classic5",
                                             "classic6", "classic7"}));
}

TEST_F(ClassicTest, NextBringsSixArmedRowsWithStartAfterOneSecond) {
  start<classic>(1);
  tapNamed("nextButton");
  EXPECT_FLOAT_EQ(scaleOf("nextButton"), 0);
  EXPECT_FLOAT_EQ(scaleOf("instructionLabels[0]"), 0);
  seconds(0.95);
  EXPECT_TRUE(balloons().empty());
  EXPECT_FLOAT_EQ(scaleOf("timerLabel"), 0);
  seconds(0.1);
  std::vector<json> made = balloons();
  ASSERT_EQ(made.size(), 18u);
  EXPECT_EQ(textOf("timerLabel"), "0");
  EXPECT_FLOAT_EQ(scaleOf("timerLabel"), 1);
  for (int row = 1; row <= 6; ++row) {
    int targets = 0, dots = 0;
    for (int tag = 3 * row - 2; tag <= 3 * row; ++tag) {
      const json& b = made[tag - 1];
      if (b["opacity"] == 250) ++targets;
      if (b["opacity"] == 254 && b["image"] == "baloon-8.png") ++dots;
    }
    EXPECT_EQ(targets, 1) << "row " << row;
    EXPECT_EQ(dots, 2) << "row " << row;
  }
  EXPECT_FALSE(node("startLabel").is_null());
  EXPECT_EQ(findIn(currentTarget(), "startLabel")["text"], "Start");
  // The column stands still until the first pop.
  json before = node("balloonLayer");
  seconds(2.0);
  EXPECT_EQ(node("balloonLayer")["y"], before["y"]);
  EXPECT_EQ(balloonsMade(), 18);
}

TEST_F(ClassicTest, StopwatchTicksEverySevenTenthsFromOneHundredthAfterTheFirstPop) {
  start<classic>(1);
  leaveIntro();
  tapNode(currentTarget());
  EXPECT_EQ(textOf("timerLabel"), "0");
  // Frames are 1/60 s: the tick due at 0.01 s comes with the first frame, the one due at
  // 0.71 s with frame 43, the one due at 1.41 s with frame 85.
  frames(1);
  EXPECT_EQ(textOf("timerLabel"), "1''");
  frames(41);  // 0.70 s
  EXPECT_EQ(textOf("timerLabel"), "1''");
  frames(1);  // 0.717 s
  EXPECT_EQ(textOf("timerLabel"), "2''");
  frames(41);  // 1.40 s
  EXPECT_EQ(textOf("timerLabel"), "2''");
  frames(1);
  EXPECT_EQ(textOf("timerLabel"), "3''");
}

TEST_F(ClassicTest, PerfectPlayerWinsLevelOneAndSetsTheRecordWhichAnEqualTimeKeeps) {
  start<classic>(1);
  json events = playPerfectly();
  EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 1.0f);
  EXPECT_FLOAT_EQ(scaleOf("failedLabel"), 0);
  EXPECT_FLOAT_EQ(scaleOf("timerLabel"), 0);
  int ticks = ticksShown();
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(stored("ClassicHighScore1"), ticks);
  EXPECT_EQ(textOf("highScoreLabel"), "High Score:: " + std::to_string(ticks));
  EXPECT_TRUE(played(events, "clap.mp3"));
  EXPECT_TRUE(clapsBeforeStoring(events, "ClassicHighScore1"));
  EXPECT_FALSE(played(events, "error.m4a"));
  EXPECT_EQ(balloonsMade(), 75);
  for (const json& b : balloons()) EXPECT_EQ(b["opacity"], 255);
  std::vector<std::string> keys = storedKeys(events);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "classicinter"), 25);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "ClassicHighScore1"), 1);
  EXPECT_EQ(stored("classicinter"), 2);
  // 25 notes, one a pop.
  int notes = 0;
  for (const std::string& s : sounds(events)) notes += s.rfind("sound", 0) == 0;
  EXPECT_EQ(notes, 25);

  // The same game again: an equal time stores nothing and plays no clap.
  tapNamed("replayButton");
  frames(1);
  seconds(0.12);
  events = playPerfectly();
  EXPECT_EQ(ticksShown(), ticks);
  keys = storedKeys(events);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "ClassicHighScore1"), 0);
  EXPECT_FALSE(played(events, "clap.mp3"));
  EXPECT_EQ(stored("ClassicHighScore1"), ticks);
}

TEST_F(ClassicTest, TheLastTargetCarriesEnd) {
  start<classic>(1);
  leaveIntro();
  for (int pop = 1; pop <= 20; ++pop) {
    tapNode(currentTarget());
    seconds(0.2);
  }
  seconds(2.0);
  EXPECT_EQ(balloonsMade(), 75);
  json end = node("endLabel");
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["text"], "End");
  for (const json& b : balloons())
    if (b["tag"].get<int>() > 72 && b["opacity"] == 250) {
      EXPECT_FALSE(findIn(b, "endLabel").is_null());
    }
}

TEST_F(ClassicTest, WhiteDotOfTheCurrentOrAPassedRowLosesABalloonAboveDoesNothing) {
  struct Case {
    const char* what;
    int popsFirst;
    int dotRow;  // 0: a balloon above the current row
    bool loses;
  };
  for (Case c : {Case{"current row", 0, 1, true}, Case{"current row after pops", 2, 3, true},
                 Case{"passed row", 1, 1, true}, Case{"row above", 1, 0, false}}) {
    SCOPED_TRACE(c.what);
    start<classic>(1);
    leaveIntro();
    for (int pop = 0; pop < c.popsFirst; ++pop) {
      tapNode(currentTarget());
      seconds(0.2);
    }
    h->takeEvents();
    json tapped = c.dotRow ? armedDotOfRow(c.dotRow) : balloonTagged(3 * (c.popsFirst + 2));
    ASSERT_FALSE(tapped.is_null());
    tapNode(tapped);
    json events = h->takeEvents();
    if (!c.loses) {
      EXPECT_TRUE(events.empty() || (storedKeys(events).empty() && sounds(events).empty()));
      EXPECT_EQ(currentTarget()["opacity"], 250);
      seconds(3.5);
      EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 0);
      continue;
    }
    EXPECT_EQ(storedKeys(events), std::vector<std::string>{"classicinter"});
    EXPECT_TRUE(played(events, "error.m4a"));
    for (const json& b : balloons()) EXPECT_EQ(b["opacity"], 255);
    seconds(2.9);
    EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 0);
    seconds(0.3);
    EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 1.0f);
    EXPECT_FLOAT_EQ(scaleOf("failedLabel"), 1.0f);
    EXPECT_FLOAT_EQ(scaleOf("highScoreLabel"), 0);
    EXPECT_FLOAT_EQ(scaleOf("yourScoreLabel"), 0);
    EXPECT_EQ(stored("ClassicHighScore1"), 1000);
  }
}

TEST_F(ClassicTest, ATapWhereATargetOverlapsTheBalloonAboveJudgesOnlyTheCurrentRow) {
  start<classic>(1);
  leaveIntro();
  json target = currentTarget();
  json above = balloonTagged(target["tag"].get<int>() + 3);
  ASSERT_FALSE(above.is_null());
  // A point inside both boxes: the top of the target, the foot of the balloon above.
  float bottomOfAbove = above["box"][1].get<float>(), topOfTarget = target["box"][3].get<float>();
  ASSERT_LT(bottomOfAbove, topOfTarget);
  h->takeEvents();
  h->tap(centre(target).x, (bottomOfAbove + topOfTarget) / 2);
  json events = h->takeEvents();
  EXPECT_EQ(sounds(events).size(), 1u);  // one note, no error and no second note
  EXPECT_FALSE(played(events, "error.m4a"));
  EXPECT_EQ(balloonTagged(target["tag"])["opacity"], 255);
  EXPECT_NE(balloonTagged(above["tag"])["opacity"], 255);
  seconds(3.5);
  EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 0);
}

TEST_F(ClassicTest, APoppedTargetCannotBePoppedAgain) {
  start<classic>(1);
  leaveIntro();
  json first = currentTarget();
  tapNode(first);
  h->takeEvents();
  // Tap where it stood, before the column has moved.
  engine::Vec2 at = centre(first);
  h->tap(at.x, at.y);
  json events = h->takeEvents();
  EXPECT_TRUE(sounds(events).empty());
  EXPECT_TRUE(storedKeys(events).empty());
}

TEST_F(ClassicTest, APopWithinTheSlideCutsItShort) {
  start<classic>(1);
  leaveIntro();
  tapNode(currentTarget());
  frames(3);  // a third of the 0.15 s slide: the column stands 66.7 lower
  tapNode(currentTarget());
  seconds(1.0);
  // The second slide starts where the first was cut: the lost part is not made up.
  EXPECT_NEAR(node("balloonLayer")["y"].get<float>(), -200 - 200.0f / 3, 1.0f);
  EXPECT_EQ((currentTarget()["tag"].get<int>() - 1) / 3, 2) << "both pops counted";
}

TEST_F(ClassicTest, NoRowsAreMadeAfterALostGame) {
  start<classic>(2);  // 50 rows: the generator would otherwise run for a while
  leaveIntro();
  tapNode(currentTarget());
  seconds(0.25);
  tapNode(armedDotOfRow(2));
  int made = balloonsMade();
  EXPECT_LT(made, 150);
  seconds(10.0);
  EXPECT_EQ(balloonsMade(), made);
}

}  // namespace
