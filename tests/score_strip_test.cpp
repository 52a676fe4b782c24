// The score and the timer at the top of a play screen stand in a strip of sky: no balloon,
// however the field moves, is drawn under them, where the screen's edge cuts the top row.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "modes/arcade_mode.h"
#include "modes/classic.h"
#include "modes/twins.h"
#include "modes/twister_mode.h"
#include "modes/zen.h"
#include "play_fixture.h"

namespace {

struct Box {
  float x0, y0, x1, y1;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Box boxOf(const nlohmann::json& values) {
  return {values[0].get<float>(), values[1].get<float>(), values[2].get<float>(), values[3].get<float>()};
}

Box meet(Box a, Box b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

class ScoreStrip : public PlayFixture {
 protected:
  /// Checks the frame now; true when a balloon cut by the top edge lay under the score.
  bool checkFrame(const std::string& score) {
    json label = node(score);
    if (label.is_null() || label["scaleX"].get<float>() == 0) return false;
    // What of the field is drawn: all of it where nothing cuts it.
    json field = node("balloonField");
    Box shown = field.contains("clip") ? boxOf(field["clip"]) : Box{-1e6f, -1e6f, 1e6f, 1e6f};
    Box text = boxOf(label["box"]);
    bool cutUnder = false;
    for (const json& b : balloons()) {
      if (!b["visible"].get<bool>() || b["scaleX"].get<float>() == 0) continue;
      Box whole = boxOf(b["box"]);
      if (whole.y1 > 1024 && !meet(whole, text).empty()) cutUnder = true;
      EXPECT_TRUE(meet(meet(whole, shown), text).empty())
          << "balloon " << b["tag"] << " is drawn under the " << score << " at " << h->time();
    }
    return cutUnder;
  }

  void play(const std::string& score) {
    if (!node("heartBalloon").is_null()) {
      tapNamed("heartBalloon");
      seconds(5.4);
    }
    tapNamed("nextButton");
    seconds(1.1);
    bool sawCut = false;
    // A perfect player for a while, the field sliding or scrolling under the score.
    for (int moment = 0; moment < 40; ++moment) {
      sawCut = checkFrame(score) || sawCut;
      json target = currentTarget();
      if (!target.is_null() && centre(target).y > 0 && centre(target).y < 1024) tapNode(target);
      seconds(0.25);
    }
    EXPECT_TRUE(sawCut) << "no balloon cut by the top edge came under the " << score;
  }
};

TEST_F(ScoreStrip, NoBalloonIsDrawnUnderTheScoreOrTimerAtTheTop) {
  struct Case {
    const char* mode;
    void (ScoreStrip::*start)(int, bool);
    int level;
    const char* score;
  };
  const Case cases[] = {
      {"classic", &ScoreStrip::start<classic>, 1, "timerLabel"},
      {"zen", &ScoreStrip::start<zen>, 1, "timerLabel"},
      {"ArcadeMode", &ScoreStrip::start<ArcadeMode>, 0, "scoreLabel"},
      {"Twins", &ScoreStrip::start<Twins>, 0, "scoreLabel"},
      {"TwisterMode", &ScoreStrip::start<TwisterMode>, 0, "scoreLabel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    (this->*c.start)(c.level, true);
    play(c.score);
  }
}

}  // namespace
