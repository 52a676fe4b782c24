#include <string>

#include "app/progress.h"
#include "modes/arcade_mode.h"
#include "scrolling_player.h"

namespace {

class ArcadeTest : public ScrollingPlayer {
 protected:
  void SetUp() override {
    ScrollingPlayer::SetUp();
    start<ArcadeMode>();
  }
  void popTo(int pops) { popTargets(pops, 3); }
  bool lost() {
    return find("resultPanel")->numberOfRunningActions() > 0 || find("resultPanel")->scale() != 0;
  }
  /// Stops playing and waits for the current target to slide out; the escaped balloon.
  engine::Node* waitForEscape() {
    engine::Node* target = currentTargets(3).at(0);
    EXPECT_TRUE(stepUntil([&] { return target->numberOfRunningActions() > 0; }, 20)) << "no escape";
    return target;
  }
};

TEST_F(ArcadeTest, FieldStandsStillUntilHalfASecondAfterTheFirstPop) {
  leaveIntro();
  EXPECT_EQ(text("scoreLabel"), "0");
  EXPECT_EQ(find("scoreLabel")->scale(), 1.0f);
  ASSERT_EQ(highestTag(), 18);  // six rows of three
  EXPECT_EQ(find("startLabel")->parent(), currentTargets(3).at(0));
  headless->step(3);
  EXPECT_EQ(layer()->positionY(), 0);

  popTo(1);
  headless->step(0.45);
  EXPECT_EQ(layer()->positionY(), 0);
  headless->step(0.1);
  EXPECT_LT(layer()->positionY(), 0);
}

// Speed by score: 200 / D units a second with D = 1.0, 0.8, 0.6, 0.4; rows every 0.8, 0.6,
// 0.4 and 0.4 s.
TEST_F(ArcadeTest, SpeedTiersSwitchAtTheirBoundaries) {
  leaveIntro();
  checkTiers({{30, 200, 0.8},
              {31, 250, 0.6},
              {70, 250, 0.6},
              {71, 1000 / 3.0, 0.4},
              {100, 1000 / 3.0, 0.4},
              {101, 500, 0.4}},
             3);
}

TEST_F(ArcadeTest, EveryPopLogsTheNewRowBase) {
  leaveIntro();
  events("log");
  popTo(3);
  std::vector<std::string> lines;
  for (const auto& e : events("log"))
    if (e["text"].get<std::string>().rfind("BALLOON:", 0) == 0) lines.push_back(e["text"]);
  EXPECT_EQ(lines, (std::vector<std::string>{"BALLOON:3", "BALLOON:6", "BALLOON:9"}));
}

TEST_F(ArcadeTest, EscapedTargetEndsTheRunWithoutATouchAndATapStillScoresBeforeThePanel) {
  leaveIntro();
  popTo(1);
  engine::Node* missed = waitForEscape();
  double escapedAt = headless->time();
  float layerY = layer()->positionY();
  EXPECT_EQ(missed->opacity(), kTarget);  // not made inert on this path

  headless->step(1.05);  // pulled back into view over 1.0 s
  EXPECT_NEAR(layer()->positionY(), layerY + 200, 0.5);
  ASSERT_TRUE(onScreen(missed));
  events("sound");
  tap(missed);
  EXPECT_EQ(text("scoreLabel"), "2");
  EXPECT_EQ(events("sound").size(), 1u);  // the next note

  headless->step(escapedAt + 2.95 - headless->time());
  EXPECT_EQ(find("resultPanel")->scale(), 0);
  EXPECT_EQ(find("yourScoreLabel"), nullptr);
  headless->step(0.25);
  EXPECT_EQ(find("resultPanel")->scale(), 1.0f);
  EXPECT_EQ(text("yourScoreLabel"), "Your Score:: 2");
  EXPECT_EQ(engine::store().getInt(kArcadeHighScore), 2);
}

// The driver is a single-touch screen: a began while the touch is down (a second finger)
// is not reported, so it can neither pop nor, by judging the same target again, lose; a tap
// meanwhile is a second finger too. The touch that is down ends as usual.
TEST_F(ArcadeTest, ASecondFingerWhileATouchIsDownIsNotHeard) {
  leaveIntro();
  engine::Node* first = currentTargets(3).at(0);
  engine::Vec2 at = centre(first);
  events("sound");
  headless->touch(engine::TouchPhase::Began, at.x, at.y);
  EXPECT_EQ(text("scoreLabel"), "1");
  engine::Node* next = currentTargets(3).at(0);
  for (int i = 0; i < 2; ++i) headless->touch(engine::TouchPhase::Began, at.x, at.y);
  tap(next);
  EXPECT_EQ(events("sound").size(), 1u) << "only the first touch's note";
  EXPECT_EQ(text("scoreLabel"), "1");
  EXPECT_FALSE(lost());
  events("log");
  headless->touch(engine::TouchPhase::Ended, at.x, at.y);
  EXPECT_EQ(events("log").size(), 1u) << "the touch that was down ends and is logged";
  tap(next);
  EXPECT_EQ(text("scoreLabel"), "2");
  EXPECT_FALSE(lost());
}

// The loss is timed from the escape: a wrong tap in the 3 s before the panel runs its own
// steps (every balloon inert, the pulse) but moves neither the panel nor the result.
TEST_F(ArcadeTest, WrongTapAfterAnEscapeFreezesTheFieldButKeepsTheEscapesTiming) {
  leaveIntro();
  popTo(1);
  engine::Node* missed = waitForEscape();
  double escapedAt = headless->time();
  headless->step(1.05);
  engine::Node* dot = nullptr;
  int row = (missed->tag() - 1) / 3;
  for (int tag = 3 * row + 1; tag <= 3 * row + 3; ++tag)
    if (balloon(tag)->opacity() == 254) dot = balloon(tag);
  ASSERT_NE(dot, nullptr);
  tap(dot);
  EXPECT_GT(dot->numberOfRunningActions(), 0u);
  for (engine::Node* b : balloons()) EXPECT_EQ(b->opacity(), 255) << "tag " << b->tag();

  headless->step(escapedAt + 3.15 - headless->time());
  EXPECT_EQ(find("resultPanel")->scale(), 1.0f);
  EXPECT_EQ(text("yourScoreLabel"), "Your Score:: 1");
  EXPECT_EQ(engine::store().getInt(kArcadeHighScore), 1);
}

// After the first pop, row 1 is passed and row 2 (tags 4 to 6) is current.
struct TapCase {
  const char* name;
  std::function<engine::Node*(ScrollingPlayer&)> pick;
  bool loses;
};
void PrintTo(const TapCase& c, std::ostream* os) {
  *os << c.name;
}

class ArcadeTapTest : public ArcadeTest, public ::testing::WithParamInterface<TapCase> {};

engine::Node* dotOfRow(ScrollingPlayer& p, int row) {
  for (int tag = 3 * row - 2; tag <= 3 * row; ++tag) {
    auto* b = p.layer()->childByTag(tag);
    if (b && b->opacity() == 254) return b;
  }
  return nullptr;
}

TEST_P(ArcadeTapTest, OnlyDotsOfTheCurrentOrPassedRowsLose) {
  leaveIntro();
  popTo(1);
  engine::Node* chosen = GetParam().pick(*this);
  ASSERT_NE(chosen, nullptr);
  events("sound");
  tap(chosen);
  EXPECT_EQ(lost(), GetParam().loses);
  EXPECT_EQ(text("scoreLabel"), "1");
  if (GetParam().loses) {
    EXPECT_GT(chosen->numberOfRunningActions(), 0u);  // the pulse
    for (engine::Node* b : balloons()) EXPECT_EQ(b->opacity(), 255) << "tag " << b->tag();
    headless->step(3.2);
    EXPECT_EQ(text("yourScoreLabel"), "Your Score:: 1");
    EXPECT_EQ(find("failedLabel")->scale(), 0);  // Arcade never shows it
  } else {
    EXPECT_TRUE(events("sound").empty());
    EXPECT_EQ(chosen->numberOfRunningActions(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Taps, ArcadeTapTest,
    ::testing::Values(TapCase{"DotOfCurrentRow", [](ScrollingPlayer& p) { return dotOfRow(p, 2); }, true},
                      TapCase{"DotOfPassedRow", [](ScrollingPlayer& p) { return dotOfRow(p, 1); }, true},
                      TapCase{"BalloonAboveTheCurrentRow",
                              [](ScrollingPlayer& p) { return p.layer()->childByTag(10); }, false},
                      TapCase{"PoppedTarget",
                              [](ScrollingPlayer& p) {
                                for (int tag = 1; tag <= 3; ++tag)
                                  if (p.layer()->childByTag(tag)->opacity() == 255)
                                    return p.layer()->childByTag(tag);
                                return static_cast<engine::Node*>(nullptr);
                              },
                              false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArcadeTest, NextReactsOnlyOnce) {
  engine::Node* next = find("nextButton");
  engine::Vec2 at = centre(next);
  headless->tap(at.x, at.y);
  EXPECT_EQ(next->opacity(), 250);
  EXPECT_EQ(next->scale(), 0);
  events("sound");
  headless->tap(at.x, at.y);
  EXPECT_TRUE(events("sound").empty());
  headless->step(1.1);
  EXPECT_EQ(highestTag(), 18);
}

// Rows made after the run would never be seen: the generator stops with the loss.
TEST_F(ArcadeTest, NoRowIsMadeAfterTheRunEnds) {
  leaveIntro();
  popTo(12);
  waitForEscape();
  int top = highestTag();
  headless->step(10);
  EXPECT_EQ(highestTag(), top);
  EXPECT_EQ(find("resultPanel")->scale(), 1.0f);
}

struct RecordCase {
  int stored;
  int score;
  bool replaced;
};
void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << "best " << c.stored << ", score " << c.score;
}

class ArcadeRecordTest : public ArcadeTest, public ::testing::WithParamInterface<RecordCase> {
 protected:
  void SetUp() override {
    ScrollingPlayer::SetUp();
    engine::store().setInt(kArcadeHighScore, GetParam().stored);
    start<ArcadeMode>();  // reads the best at build
  }
};

TEST_P(ArcadeRecordTest, OnlyAStrictlyGreaterScoreReplacesTheBest) {
  const RecordCase& c = GetParam();
  EXPECT_EQ(text("highScoreLabel"), "High Score:: " + std::to_string(c.stored));
  leaveIntro();
  popTo(c.score);
  // The best is written at the loss, the clap comes with the panel: both are in view.
  headless->takeEvents();
  waitForEscape();
  headless->step(3.2);
  auto all = headless->takeEvents();
  bool clapped = false, wrote = false;
  for (const auto& e : all) {
    if (e["type"] == "sound" && e["file"] == "clap.mp3") clapped = true;
    if (e["type"] == "store" && e["key"] == kArcadeHighScore) wrote = true;
  }
  EXPECT_EQ(clapped, c.replaced);
  EXPECT_EQ(wrote, c.replaced);
  int best = c.replaced ? c.score : c.stored;
  EXPECT_EQ(engine::store().getInt(kArcadeHighScore), best);
  EXPECT_EQ(text("highScoreLabel"), "High Score:: " + std::to_string(best));
}

INSTANTIATE_TEST_SUITE_P(Records, ArcadeRecordTest,
                         ::testing::Values(RecordCase{5, 5, false}, RecordCase{5, 4, false},
                                           RecordCase{5, 6, true}),
                         [](const auto& info) {
                           return "Best" + std::to_string(info.param.stored) + "Score" +
                                  std::to_string(info.param.score);
                         });

// 215 opens Color Sequence: written when the touch that holds 215 ends, not before, and the
// mode selection then shows the mode open.
TEST_F(ArcadeTest, ScoreOf215OpensColorSequenceWhenTheTouchEnds) {
  leaveIntro();
  popTo(214);
  EXPECT_FALSE(engine::store().getBool(kColorSeqLevel));

  engine::Node* target = currentTargets(3).at(0);
  ASSERT_TRUE(stepUntil([&] { return onScreen(target); }, 5));
  engine::Vec2 at = centre(target);
  headless->touch(engine::TouchPhase::Began, at.x, at.y);
  EXPECT_EQ(text("scoreLabel"), "215");
  EXPECT_FALSE(engine::store().getBool(kColorSeqLevel));
  headless->touch(engine::TouchPhase::Ended, at.x, at.y);
  EXPECT_TRUE(engine::store().getBool(kColorSeqLevel));
  // Past 215 a touch end writes nothing.
  ++popped;
  events("store");
  popTo(216);
  EXPECT_TRUE(events("store").empty());

  // A long run keeps only balloons near the screen.
  EXPECT_EQ(layer()->childByTag(1), nullptr);
  int layerY = static_cast<int>(layer()->positionY());
  for (engine::Node* b : balloons()) EXPECT_GE(static_cast<int>(b->positionY()) + layerY, -700);

  waitForEscape();
  headless->step(3.2);
  tap(find("backButton"));
  headless->step(0.1);
  EXPECT_EQ(engine::director().runningScene()->className(), "LevelScreen");
  ASSERT_NE(find("lockShades[5]"), nullptr);
  EXPECT_EQ(find("lockShades[5]")->scale(), 0);
  EXPECT_NE(find("lockShades[6]")->scale(), 0);
}

}  // namespace
