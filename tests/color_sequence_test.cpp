// Color Sequence through the headless engine: the two colours and their strip, the order
// inside every row, the states moving on, level 1 won on its 50th pop, and the loss.

#include "modes/color_sequence.h"

#include <string>
#include <vector>

#include "app/progress.h"
#include "play_fixture.h"

namespace {

// Adds colour reading to the shared fixture. These tests read a balloon's state from its opacity:
// 250 is the target to tap now, 254 its armed partner in the current row, 251 and 252 the first
// and second colour of a row still to come, 255 a balloon out of play. Each row has two tags, 2 *
// row - 1 and 2 * row, so row 2 holds tags 3 and 4.
class ColorSequenceTest : public PlayFixture {
 protected:
  // The colour is the number after the first dash of the image name: "baloon-8.png" gives 8, since
  // stoi stops at the dot. A name without a dash would be parsed from its start, and stoi throws
  // if no digit leads it.
  static int picture(const json& b) {
    std::string image = b["image"];
    return std::stoi(image.substr(image.find('-') + 1));
  }
  int sampleColor(const std::string& name) { return picture(node(name)); }
};

TEST_F(ColorSequenceTest, FirstBatchShowsTheStripAndSixRowsOfTheTwoColours) {
  start<ColorSequence>(3);
  EXPECT_EQ(classicNo, 75);
  EXPECT_EQ(textOf("titleLabel"), "Color Sequence Mode");
  // Drops the events of the start, so the log lines counted below come from leaving the intro.
  h->takeEvents();
  leaveIntro();
  int first = sampleColor("firstColorSample"), second = sampleColor("secondColorSample");
  EXPECT_NE(first, second);
  EXPECT_FALSE(node("sequenceIndicator").is_null());
  EXPECT_EQ(textOf("timerLabel"), "0");

  std::vector<json> made = balloons();
  ASSERT_EQ(made.size(), 12u);
  std::vector<std::string> logged;
  for (const json& e : ofType(h->takeEvents(), "log"))
    if (e["text"].get<std::string>().rfind("ballon no ", 0) == 0) logged.push_back(e["text"]);
  ASSERT_EQ(logged.size(), 12u);
  for (int row = 1; row <= 6; ++row) {
    const json& a = made[2 * row - 2];
    const json& b = made[2 * row - 1];
    // Either tag of a row may carry the first colour, so the pair is sorted by picture before the
    // states are compared.
    const json& firstBalloon = picture(a) == first ? a : b;
    const json& secondBalloon = picture(a) == first ? b : a;
    EXPECT_EQ(picture(secondBalloon), second);
    EXPECT_EQ(firstBalloon["opacity"], row == 1 ? 250 : 251) << "row " << row;
    EXPECT_EQ(secondBalloon["opacity"], row == 1 ? 254 : 252) << "row " << row;
    // Checks the odd tag of each row against its log line: row 3 reads logged[4], which must name
    // balloon 5 and its opacity.
    EXPECT_EQ(logged[2 * row - 2], "ballon no " + std::to_string(2 * row - 1) +
                                       "->opacity==" + std::to_string(a["opacity"].get<int>()));
  }
  EXPECT_EQ(findIn(currentTarget(), "startLabel")["text"], "Start");
}

TEST_F(ColorSequenceTest, TheOrderBoxStandsWholeOnTheScreenWithTheTimerUnderIt) {
  start<ColorSequence>(1);
  leaveIntro();
  // Box edges come as left, bottom, right, top, with y growing upwards. A missing node fails the
  // test but still yields four zeros, because ASSERT cannot be used in a lambda that returns a
  // value and the callers index the result.
  auto box = [&](const std::string& name) {
    json n = node(name);
    EXPECT_FALSE(n.is_null()) << name;
    if (n.is_null()) return std::vector<float>{0, 0, 0, 0};
    return std::vector<float>{n["box"][0], n["box"][1], n["box"][2], n["box"][3]};
  };
  for (const char* name : {"sequenceIndicator", "firstColorSample", "secondColorSample"}) {
    SCOPED_TRACE(name);
    std::vector<float> b = box(name);
    EXPECT_GE(b[0], 0);
    EXPECT_GE(b[1], 0);
    EXPECT_LE(b[2], 768);
    EXPECT_LE(b[3], 1024);
  }
  // The colours on their box, the timer below it.
  std::vector<float> strip = box("sequenceIndicator");
  for (const char* name : {"firstColorSample", "secondColorSample"}) {
    std::vector<float> b = box(name);
    EXPECT_TRUE(b[0] >= strip[0] && b[2] <= strip[2] && b[1] >= strip[1] && b[3] <= strip[3]) << name;
  }
  EXPECT_LE(box("timerLabel")[3], strip[1]);
}

TEST_F(ColorSequenceTest, SecondColourBeforeTheFirstLoses) {
  start<ColorSequence>(1);
  leaveIntro();
  h->takeEvents();
  json armed;
  for (const json& b : balloons())
    if (b["opacity"] == 254) armed = b;
  ASSERT_FALSE(armed.is_null());
  // Only row 1 is current at the start, so the one armed balloon must have tag 1 or 2.
  ASSERT_LE(armed["tag"].get<int>(), 2);
  // A balloon of a later row does nothing.
  tapNode(balloonTagged(4));
  json ignored = h->takeEvents();
  EXPECT_TRUE(sounds(ignored).empty());
  EXPECT_TRUE(storedKeys(ignored).empty());
  tapNode(armed);
  json events = h->takeEvents();
  // Exactly one key is written by the losing tap; the record is not among them and stays at 1000.
  EXPECT_EQ(storedKeys(events), std::vector<std::string>{"colorSeqinter"});
  EXPECT_EQ(stored("colorSeqinter"), 2);
  EXPECT_TRUE(played(events, "error.m4a"));
  for (const json& b : balloons()) EXPECT_EQ(b["opacity"], 255);
  seconds(3.2);
  EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 1.0f);
  EXPECT_FLOAT_EQ(scaleOf("failedLabel"), 1.0f);
  EXPECT_FLOAT_EQ(scaleOf("highScoreLabel"), 0);
  EXPECT_FLOAT_EQ(scaleOf("yourScoreLabel"), 0);
  EXPECT_EQ(stored("ColorSequenceHighScore1"), 1000);
}

TEST_F(ColorSequenceTest, StatesMoveOnAndTheFieldSlidesAfterEachCompletedRow) {
  start<ColorSequence>(1);
  leaveIntro();
  float layerY = node("balloonLayer")["y"];
  json first = currentTarget();
  tapNode(first);
  frames(1);
  EXPECT_EQ(textOf("timerLabel"), "1''");
  seconds(0.3);
  EXPECT_EQ(node("balloonLayer")["y"].get<float>(), layerY);  // half a row: no slide
  EXPECT_EQ(balloonTagged(first["tag"])["opacity"], 255);
  json second = currentTarget();
  // The next target is still in row 1: popping the first colour turned its armed partner into the
  // target.
  ASSERT_LE(second["tag"].get<int>(), 2);
  tapNode(second);
  seconds(0.3);
  EXPECT_FLOAT_EQ(node("balloonLayer")["y"].get<float>(), layerY - 250);
  // Row 2 is current now: its first colour is the target, its second armed.
  json b3 = balloonTagged(3), b4 = balloonTagged(4);
  std::vector<int> states{b3["opacity"].get<int>(), b4["opacity"].get<int>()};
  // Which of tags 3 and 4 has the first colour varies, so sorting makes 254, 250 and 250, 254
  // compare alike.
  std::sort(states.begin(), states.end());
  EXPECT_EQ(states, (std::vector<int>{250, 254}));
}

TEST_F(ColorSequenceTest, LevelOneIsWonOnTheFiftiethPopAndTheFieldStays) {
  start<ColorSequence>(1);
  leaveIntro();
  h->takeEvents();
  json events = json::array();
  // Level 1 is 25 rows of two, so 49 pops leave just the second colour of the last row. Events are
  // drained after each pop and gathered for the counts at the end.
  for (int pop = 1; pop <= 49; ++pop) {
    json target = currentTarget();
    ASSERT_FALSE(target.is_null()) << "pop " << pop;
    tapNode(target);
    seconds(0.2);
    for (json& e : h->takeEvents()) events.push_back(e);
  }
  EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 0);
  EXPECT_EQ(balloonsMade(), 50);
  json end = node("endLabel");
  ASSERT_FALSE(end.is_null());
  EXPECT_EQ(end["text"], "End");

  // Taken before the last pop: that pop completes a row, which would otherwise lower the layer by
  // 250.
  float layerY = node("balloonLayer")["y"];
  tapNode(currentTarget());
  seconds(0.5);
  for (json& e : h->takeEvents()) events.push_back(e);
  EXPECT_FLOAT_EQ(node("balloonLayer")["y"].get<float>(), layerY);
  EXPECT_FLOAT_EQ(scaleOf("resultPanel"), 1.0f);
  EXPECT_FLOAT_EQ(scaleOf("failedLabel"), 0);
  EXPECT_FLOAT_EQ(scaleOf("timerLabel"), 0);
  std::string shown = textOf("yourScoreLabel");
  // Skips past the double colon; stoi ignores the space that may follow it.
  int ticks = std::stoi(shown.substr(shown.find("::") + 2));
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(stored("ColorSequenceHighScore1"), ticks);
  EXPECT_EQ(textOf("highScoreLabel"), "High Score:: " + std::to_string(ticks));
  EXPECT_TRUE(played(events, "clap.mp3"));
  EXPECT_TRUE(clapsBeforeStoring(events, "ColorSequenceHighScore1"));
  std::vector<std::string> keys = storedKeys(events);
  // This key is stored once per pop, the record once per game.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "colorSeqinter"), 50);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "ColorSequenceHighScore1"), 1);
  int notes = 0;
  for (const std::string& s : sounds(events)) notes += s.rfind("sound", 0) == 0;
  EXPECT_EQ(notes, 50);
  // No rows after the end.
  seconds(2.0);
  EXPECT_EQ(balloonsMade(), 50);
}

}  // namespace
